// Bad feed input on a served panel: each kind of bad datagram is counted
// as its kind and named on the page's status, the tokens keep the last good
// sample's values, and the panel goes on answering. A lost feed is said to
// be lost, and back when samples return.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/feed/udp_feed.h"
#include "host/web/panel_server.h"
#include "tests/feed/feed_test_support.h"

namespace qor::host {
namespace {

// The fields of the lines below.
const std::string kHeader = "# fields: sim_time_s, time_of_day_s, airspeed_kt, altitude_ft, fuel_pressure_psi";

std::string line(double time, const std::string& airspeed, const std::string& fuel = "3")
{
    return std::to_string(time) + ",43200," + airspeed + ",3000," + fuel;
}

struct BadInput {
    const char* name;
    // Sent after a good sample at time 10: where faults differ in their
    // detail, a second one follows the first, and the page keeps the first.
    std::vector<std::string> datagrams;
    FeedFaultKind kind;
    std::string first;  // in the first fault's detail, not in a later one's
};

const std::string kOversized = line(11, "95") + "," + std::string(5000, '1');

const BadInput kBadInputs[] = {
    {"text_in_a_number_field", {line(11, "fast"), line(12, "slow")}, FeedFaultKind::not_a_number, "'fast'"},
    {"a_number_with_trailing_text", {line(11, "95kt"), line(12, "96mph")}, FeedFaultKind::not_a_number, "'95kt'"},
    {"nan", {line(11, "nan"), line(12, "-nan")}, FeedFaultKind::not_finite, "'nan'"},
    {"infinity", {line(11, "-inf"), line(12, "inf")}, FeedFaultKind::not_finite, "'-inf'"},
    {"too_few_values", {"11,43200,95", "12,43200"}, FeedFaultKind::field_count, "3 values"},
    {"too_many_values", {line(11, "95") + ",7", line(12, "95") + ",7,8"}, FeedFaultKind::field_count, "6 values"},
    {"a_time_that_runs_backwards",
     {line(9.5, "95"), line(9, "95")},
     FeedFaultKind::time_backwards,
     "sim_time_s 9.5 after 10"},
    {"an_airspeed_no_aircraft_flies", {line(11, "1e300"), line(12, "5000")}, FeedFaultKind::out_of_range, "1e300"},
    // 100 to 400 kt in a second is 15 g: the sample, and the next that comes
    // back from it, are refused.
    {"a_jump_no_aircraft_can_make", {line(11, "400"), line(11.1, "100.5")}, FeedFaultKind::jump, "400"},
    {"binary_bytes", {std::string("11,4\x01\x02", 6)}, FeedFaultKind::malformed, "control characters"},
    {"a_header_naming_an_unknown_field",
     {"# fields: sim_time_s, airspeed_mph", "# fields: sim_time_s, speed"},
     FeedFaultKind::unknown_field,
     "'airspeed_mph'"},
    {"a_header_naming_a_field_twice",
     {"# fields: sim_time_s, airspeed_kt, airspeed_kt", "# fields: sim_time_s, altitude_ft, altitude_ft"},
     FeedFaultKind::unknown_field,
     "airspeed_kt twice"},
    {"a_header_without_the_time", {"# fields: airspeed_kt"}, FeedFaultKind::malformed, "sim_time_s"},
    {"an_oversized_datagram",
     {kOversized, kOversized + "1"},
     FeedFaultKind::oversized,
     "a datagram of " + std::to_string(kOversized.size()) + " bytes"},
    {"a_flood_of_datagrams", std::vector<std::string>(40, line(10, "100", "")), FeedFaultKind::flood, "more than 20"},
};

// The token `name` on the page.
double page_token(const nlohmann::json& state, const std::string& name)
{
    for (const auto& token : state["tokens"])
        if (token["name"] == name) return token["value"].get<double>();
    ADD_FAILURE() << "the page has no token " << name;
    return 0;
}

// The number of seconds that follows `after` in `text`; NaN without it.
double seconds_after(const std::string& text, const std::string& after)
{
    const std::size_t at = text.find(after);
    if (at == std::string::npos) return std::nan("");
    return std::stod(text.substr(at + after.size()));
}

// Failures name the row, not its bytes.
void PrintTo(const BadInput& row, std::ostream* out)
{
    *out << row.name;
}

class BadFeed : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadFeed, IsCountedByKindNamedOnThePageAndTheGaugesKeepTheLastGoodValues)
{
    SessionOptions options;
    options.assignments = {"fuel_pressure=0.25"};
    auto session = PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0, options);
    UdpFeedOptions feed_options;
    feed_options.max_datagrams_per_second = 20;
    feed_options.log = [](const std::string&) {};
    auto owned = std::make_unique<UdpFeed>(feed_options);
    UdpFeed& feed = *owned;
    web::ServerOptions server_options;
    server_options.port = 0;
    server_options.paused = true;
    web::PanelServer server(std::move(session), server_options);
    server.add_source(std::move(owned));
    server.start();

    UdpSender sender(feed.port());
    sender.send(kHeader);
    // No fuel pressure gauge on this aircraft: the user's value stays.
    sender.send(line(10, "100", ""));
    ASSERT_TRUE(eventually([&] { return feed.samples() == 1; }));
    for (const std::string& datagram : GetParam().datagrams) sender.send(datagram);
    const std::size_t sent = 2 + GetParam().datagrams.size();
    ASSERT_TRUE(eventually([&] { return feed.status()["datagrams"] == sent; }));
    EXPECT_GT(feed.faults().count_of(GetParam().kind), 0u);
    EXPECT_EQ(feed.faults().total(), feed.faults().count_of(GetParam().kind)) << feed.faults().summary();

    // One step applies what the feed has and runs a cycle.
    const std::string step = server.answer_raw(
        "POST /step HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 8\r\n\r\ncycles=1");
    EXPECT_NE(step.find("200 OK"), std::string::npos) << step;
    const std::string answer = server.answer_raw("GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(answer.find("200 OK"), std::string::npos) << answer;
    const auto state = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    const auto& status = state["sources"].at(0);
    const char* kind = code_name(GetParam().kind);
    ASSERT_TRUE(status["faults"].contains(kind)) << status.dump();
    EXPECT_EQ(status["faults"][kind]["count"], feed.faults().count_of(GetParam().kind));
    const std::string first = status["faults"][kind]["first"].get<std::string>();
    EXPECT_NE(first.find(GetParam().first), std::string::npos) << first;
    EXPECT_EQ(page_token(state, "airspeed"), 100.0);
    EXPECT_EQ(page_token(state, "fuel_pressure"), 0.25);
}

INSTANTIATE_TEST_SUITE_P(Feed, BadFeed, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LostFeed, IsSaidToBeLostAfterItsSilenceAndBackWhenSamplesReturnEvenFromAnEarlierTime)
{
    auto session = PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0);
    std::vector<std::string> logged;
    UdpFeedOptions options;
    options.lost_after_seconds = 0.2;
    options.steady_seconds = 0;
    options.log = [&](const std::string& text) { logged.push_back(text); };
    UdpFeed feed(options);
    feed.start();
    UdpSender sender(feed.port());
    EXPECT_EQ(feed.status()["state"], "waiting");

    sender.send(kHeader);
    sender.send(line(500, "100"));
    ASSERT_TRUE(eventually([&] { return feed.status()["state"] == "live"; }));
    ASSERT_TRUE(eventually([&] { return feed.status()["state"] == "lost"; }));
    // The simulator started again: its time begins afresh.
    sender.send(line(1, "80"));
    ASSERT_TRUE(eventually([&] { return feed.status()["state"] == "back"; }));
    feed.apply_due(*session, 0);
    EXPECT_EQ(session->panel().tokens().user(TOKEN_AIRSPEED), 80);
    // How long it was gone: at least the silence that made it lost.
    const std::string back = feed.status()["text"];
    EXPECT_GE(seconds_after(back, "back after "), 0.2) << back;
    feed.stop();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_NE(logged[0].find("live"), std::string::npos);
    EXPECT_NE(logged[1].find("lost"), std::string::npos);
    EXPECT_NE(logged[2].find("back"), std::string::npos);
    EXPECT_GE(seconds_after(logged[2], "back after "), 0.2) << logged[2];
}

// A simulator loading sends samples whose time stands, then stalls as its
// flight starts: no "lost" until the feed has first been live, and "live"
// is said once.
TEST(StartingFeed, IsNotLostBeforeItWasFirstSteadyAndIsSaidLiveOnce)
{
    std::vector<std::string> logged;
    UdpFeedOptions options;
    options.lost_after_seconds = 0.2;
    options.steady_seconds = 0.5;
    options.log = [&](const std::string& text) { logged.push_back(text); };
    UdpFeed feed(options);
    feed.start();
    UdpSender sender(feed.port());
    sender.send(kHeader);
    auto send_for = [&](double seconds, double& time, double step) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            sender.send(line(time += step, "100"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    double time = 0;
    send_for(0.8, time, 0);  // loading: time stands
    EXPECT_EQ(feed.status()["state"], "waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the stall
    send_for(0.3, time, 0.02);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // another, before it was steady
    EXPECT_EQ(feed.status()["state"], "waiting");
    EXPECT_TRUE(logged.empty()) << logged.front();
    send_for(0.7, time, 0.02);
    EXPECT_EQ(feed.status()["state"], "live");
    feed.stop();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("live"), std::string::npos);
}

// Samples a second are the last whole second's: 10 in one second, 2 in the
// next and 1 since read as 2 a second, not as the 13 sent so far.
TEST(LiveFeed, SamplesASecondAreTheLastSecondsNotAllSoFar)
{
    UdpFeedOptions options;
    options.lost_after_seconds = 60;
    options.steady_seconds = 0;
    options.log = [](const std::string&) {};
    UdpFeed feed(options);
    feed.start();
    UdpSender sender(feed.port());
    sender.send(kHeader);
    double time = 0;
    std::uint64_t sent = 0;
    for (int burst : {10, 2, 1}) {
        if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (int i = 0; i < burst; ++i) sender.send(line(++time, "100"));
        sent += burst;
        ASSERT_TRUE(eventually([&] { return feed.samples() == sent; }));
    }
    EXPECT_EQ(feed.status()["text"], "feed live, 2 samples a second");
    feed.stop();
}

}  // namespace
}  // namespace qor::host
