// Bad feed input on a served panel: each kind of bad datagram is counted
// as its kind and named on the page's status, the tokens keep the last good
// sample's values, and the panel goes on answering. A lost feed is said to
// be lost, and back when samples return.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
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
    std::vector<std::string> datagrams;  // sent after a good sample at time 10
    FeedFaultKind kind;
};

const BadInput kBadInputs[] = {
    {"text_in_a_number_field", {line(11, "fast")}, FeedFaultKind::not_a_number},
    {"a_number_with_trailing_text", {line(11, "95kt")}, FeedFaultKind::not_a_number},
    {"nan", {line(11, "nan")}, FeedFaultKind::not_finite},
    {"infinity", {line(11, "-inf")}, FeedFaultKind::not_finite},
    {"too_few_values", {"11,43200,95"}, FeedFaultKind::field_count},
    {"too_many_values", {line(11, "95") + ",7"}, FeedFaultKind::field_count},
    {"a_time_that_runs_backwards", {line(9.5, "95")}, FeedFaultKind::time_backwards},
    {"an_airspeed_no_aircraft_flies", {line(11, "1e300")}, FeedFaultKind::out_of_range},
    // 100 to 400 kt in a second is 15 g: the sample, and the next that comes
    // back from it, are refused.
    {"a_jump_no_aircraft_can_make", {line(11, "400"), line(11.1, "100.5")}, FeedFaultKind::jump},
    {"binary_bytes", {std::string("11,4\x01\x02", 6)}, FeedFaultKind::malformed},
    {"a_header_naming_an_unknown_field", {"# fields: sim_time_s, airspeed_mph"}, FeedFaultKind::unknown_field},
    {"a_header_naming_a_field_twice", {"# fields: sim_time_s, airspeed_kt, airspeed_kt"}, FeedFaultKind::unknown_field},
    {"a_header_without_the_time", {"# fields: airspeed_kt"}, FeedFaultKind::malformed},
    {"an_oversized_datagram", {line(11, "95") + "," + std::string(5000, '1')}, FeedFaultKind::oversized},
    {"a_flood_of_datagrams", std::vector<std::string>(40, line(10, "100", "")), FeedFaultKind::flood},
};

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
    ASSERT_TRUE(eventually([&] { return feed.faults().count_of(GetParam().kind) > 0; }));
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
    EXPECT_EQ(status["faults"][kind]["first"], feed.faults().first_of(GetParam().kind));
    EXPECT_FALSE(status["faults"][kind]["first"].get<std::string>().empty());
    for (const auto& token : state["tokens"]) {
        if (token["name"] == "airspeed") EXPECT_EQ(token["value"], 100.0);
        if (token["name"] == "fuel_pressure") EXPECT_EQ(token["value"], 0.25);
    }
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
    feed.stop();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_NE(logged[0].find("live"), std::string::npos);
    EXPECT_NE(logged[1].find("lost"), std::string::npos);
    EXPECT_NE(logged[2].find("back"), std::string::npos);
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

}  // namespace
}  // namespace qor::host
