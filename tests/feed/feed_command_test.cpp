// The feed options as a user gives them: a wrong one ends with a message
// naming the option or the file, never a panel run from nothing.
#include <gtest/gtest.h>

#include "tests/support/command_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using qor::test::CommandRun;
using qor::test::qorpanel;

struct BadOption {
    const char* name;
    std::string arguments;
    int exit_code;
    const char* must_say;
};

class FeedOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(FeedOption, EndsWithAMessageNamingIt)
{
    const CommandRun run = qorpanel(GetParam().arguments);
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.output;
    EXPECT_NE(run.output.find(GetParam().must_say), std::string::npos) << run.output;
}

const std::string kGauge = QOR_GAUGE_DIR "/qorasp.so";
// Every test of this file runs in a process of its own, and each writes the
// file at its start: one name per process, so none reads another's half-written copy.
const std::string kNoSamples = ::testing::TempDir() + "no-samples-" + std::to_string(::getpid()) + ".txt";

INSTANTIATE_TEST_SUITE_P(
    Feed, FeedOption,
    ::testing::Values(
        BadOption{"a_missing_flight_file", "render " + kGauge + " --feed /no/such/flight.txt -o /dev/null", 1,
                  "/no/such/flight.txt: cannot be read"},
        BadOption{"a_flight_file_without_a_sample", "render " + kGauge + " --feed " + kNoSamples + " -o /dev/null", 1,
                  "holds no flight sample: 1 line refused"},
        BadOption{"a_start_without_a_flight", "render " + kGauge + " --feed-start 5 -o /dev/null", 2,
                  "--feed-start applies to a recorded flight"},
        BadOption{"a_port_out_of_range", "serve " + kGauge + " --feed udp:70000", 2, "--feed: 'udp:70000'"},
        BadOption{"not_a_udp_feed", "serve " + kGauge + " --feed tcp:5500", 2, "expected udp:PORT"},
        BadOption{"night_auto_without_a_feed", "render " + kGauge + " --night auto -o /dev/null", 2,
                  "--night auto follows a flight feed's lighting"},
        BadOption{"night_neither_auto_on_nor_off", "serve " + kGauge + " --night dusk", 2,
                  "'dusk' is not one of auto, on, off"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --night was a flag before it took a word: alone, even in front of the
// panel file, it still means on.
TEST(NightOption, AloneMeansOnAndWithAFeedTheFlightsLightingDecides)
{
    const std::string dir = ::testing::TempDir() + "night-" + std::to_string(::getpid()) + "-";
    const std::string dusk = QOR_SOURCE_DIR "/panels/flights/c172p-dusk.txt";
    struct Picture {
        const char* name;
        std::string arguments;
    };
    const std::string at_dusk = "render " + kGauge + " --feed " + dusk + " --seconds 30";  // the lights just on
    const Picture pictures[] = {
        {"bare", "render --night " + kGauge + " --seconds 0"},
        {"on", "render " + kGauge + " --night on --seconds 0"},
        {"off", "render " + kGauge + " --night off --seconds 0"},
        {"dusk", at_dusk},
        {"dusk_on", at_dusk + " --night on"},
        {"dusk_off", at_dusk + " --night off"},
    };
    std::map<std::string, std::string> drawn;
    for (const Picture& picture : pictures) {
        const std::string file = dir + picture.name + ".png";
        const CommandRun run = qorpanel(picture.arguments + " -o " + file);
        EXPECT_EQ(run.exit_code, 0) << picture.name << ": " << run.output;
        drawn[picture.name] = read_file(file);
        std::remove(file.c_str());
    }
    EXPECT_TRUE(drawn["bare"] == drawn["on"]);
    EXPECT_TRUE(drawn["on"] != drawn["off"]);
    EXPECT_TRUE(drawn["dusk"] == drawn["dusk_on"]);
    EXPECT_TRUE(drawn["dusk"] != drawn["dusk_off"]);
}

class FeedFiles : public ::testing::Environment {
    void SetUp() override { std::ofstream(kNoSamples) << "# a flight that never was\n1,2,3\n"; }
    void TearDown() override { std::remove(kNoSamples.c_str()); }
};
const auto* const kFiles = ::testing::AddGlobalTestEnvironment(new FeedFiles);

}  // namespace
