// The FlightGear protocol file in the repository is the one the feed table
// writes, and a line FlightGear prints by its chunks' formats reads back as
// the sample it was printed from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "host/feed/flight_feed.h"

namespace qor::host {
namespace {

const char* const kProtocolFile = QOR_SOURCE_DIR "/panels/flightgear/qorpanel.xml";

std::string read_file(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProtocolFile, InTheRepositoryIsTheOneTheFeedTableWrites)
{
    EXPECT_EQ(read_file(kProtocolFile), flightgear_protocol())
        << "write it again: qorpanel feed-protocol -o panels/flightgear/qorpanel.xml";
}

// Piped straight into FlightGear's Protocol folder, standard output must
// hold the file and nothing else.
TEST(ProtocolFile, WrittenToStandardOutputIsTheFileAlone)
{
    for (const char* option : {"-o -", ""}) {
        SCOPED_TRACE(option);
        const std::string command = std::string(QORPANEL) + " feed-protocol --fixed-gear " + option + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
        EXPECT_EQ(output, flightgear_protocol(true));
    }
}

// Prints a line as FlightGear would: each chunk's format given a value of
// its type, joined by the separator; returns the values given.
TEST(ProtocolFile, ALineWrittenByItsChunksReadsBackAsTheSampleAfterItsPreamble)
{
    for (const bool fixed_gear : {false, true}) {
        SCOPED_TRACE(fixed_gear ? "fixed gear" : "all fields");
        const std::string xml = flightgear_protocol(fixed_gear);
        const std::regex chunk(R"(<name>([^<]+)</name>\s*<type>([^<]+)</type>\s*<format>([^<]+)</format>)");
        const std::regex preamble(R"(<preamble>([^<]*)\\n</preamble>)");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(xml, found, preamble));
        const std::string header = found[1];

        std::string line;
        std::vector<std::pair<std::string, double>> given;
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), chunk); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1], type = (*it)[2], format = (*it)[3];
            char text[64];
            double value = 0;
            if (type == "bool") {
                value = 1;
                std::snprintf(text, sizeof text, format.c_str(), 1);
            } else if (type == "int") {
                value = 43200;
                std::snprintf(text, sizeof text, format.c_str(), 43200);
            } else if (type == "string") {
                value = 0.25;
                std::snprintf(text, sizeof text, format.c_str(), "0.25");
            } else {
                // Within the field's range, and exact in any format's decimals.
                const FeedField* field = find_feed_field(name);
                ASSERT_NE(field, nullptr) << name;
                value = std::round((field->lowest + field->highest) / 2) + 0.5;
                std::snprintf(text, sizeof text, format.c_str(), value);
            }
            line += (line.empty() ? "" : ",") + std::string(text);
            given.emplace_back(name, value);
        }
        ASSERT_FALSE(given.empty());

        for (const bool with_header : {true, false}) {
            FeedReader reader;
            if (with_header) ASSERT_EQ(reader.read(header).outcome, FeedReader::Outcome::header);
            const FeedReader::Line read = reader.read(line);
            ASSERT_EQ(read.outcome, FeedReader::Outcome::sample) << read.fault.detail;
            for (const auto& [name, value] : given) EXPECT_EQ(read.sample.value(name), value) << name;
        }
    }
}

}  // namespace
}  // namespace qor::host
