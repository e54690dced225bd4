// The feed options as a user gives them: a wrong one ends with a message
// naming the option or the file, never a panel run from nothing.
#include <gtest/gtest.h>

#include "tests/support/command_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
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
        BadOption{"not_a_udp_feed", "serve " + kGauge + " --feed tcp:5500", 2, "expected udp:PORT"}),
    [](const auto& info) { return std::string(info.param.name); });

class FeedFiles : public ::testing::Environment {
    void SetUp() override { std::ofstream(kNoSamples) << "# a flight that never was\n1,2,3\n"; }
    void TearDown() override { std::remove(kNoSamples.c_str()); }
};
const auto* const kFiles = ::testing::AddGlobalTestEnvironment(new FeedFiles);

}  // namespace
