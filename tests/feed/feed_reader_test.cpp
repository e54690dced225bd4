// Feed lines as the reader takes them, one table: lines as a Windows
// recording or editor leaves them, a simulator restarted under a new header,
// signs, and times that run backwards.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/feed/flight_feed.h"

namespace qor::host {
namespace {

const std::string kHeader = "# fields: sim_time_s, airspeed_kt";

struct FeedLines {
    const char* name;
    std::vector<std::string> lines;          // read in order; the last one is judged
    std::optional<FeedFaultKind> fault;      // refused as this, or else a sample
    std::optional<double> airspeed_kt = {};  // the sample's airspeed, when it has one
};

const FeedLines kLines[] = {
    {"crlf_endings_from_a_windows_recording", {kHeader + "\r\n", "12.5,95.5\r\n", "12.6,96\r\n"}, {}, 96},
    {"crlf_header_names_its_last_field", {kHeader + "\r", "1,80\r"}, {}, 80},
    {"a_new_header_lets_time_start_afresh", {kHeader, "300,90", kHeader, "2,80"}, {}, 80},
    {"time_running_backwards_under_one_header", {kHeader, "300,90", "299.5,80"}, FeedFaultKind::time_backwards},
    {"the_same_time_twice_is_not_backwards", {kHeader, "300,90", "300,91"}, {}, 91},
    {"a_plus_sign", {kHeader, "1,+95"}, {}, 95},
    {"a_plus_before_a_minus", {kHeader, "1,+-95"}, FeedFaultKind::not_a_number},
    {"an_empty_value_leaves_the_field_out", {kHeader, "1,"}, {}, std::nullopt},
};

// Failures name the row, not its bytes.
void PrintTo(const FeedLines& row, std::ostream* out)
{
    *out << row.name;
}

class FeedLine : public ::testing::TestWithParam<FeedLines> {};

TEST_P(FeedLine, IsReadAsASampleOrRefusedAsItsKind)
{
    const FeedLines& row = GetParam();
    FeedReader reader;
    FeedReader::Line line;
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
        line = reader.read(row.lines[i]);
        if (i + 1 < row.lines.size())
            ASSERT_NE(line.outcome, FeedReader::Outcome::fault)
                << "line " << i + 1 << ": " << code_name(line.fault.kind) << ": " << line.fault.detail;
    }
    if (row.fault) {
        ASSERT_EQ(line.outcome, FeedReader::Outcome::fault);
        EXPECT_EQ(line.fault.kind, *row.fault) << line.fault.detail;
        return;
    }
    ASSERT_EQ(line.outcome, FeedReader::Outcome::sample) << code_name(line.fault.kind) << ": " << line.fault.detail;
    EXPECT_EQ(line.sample.value("airspeed_kt"), row.airspeed_kt);
}

INSTANTIATE_TEST_SUITE_P(Feed, FeedLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
