// The recorded FlightGear flight replayed through the live path: every line
// sent as a datagram on loopback, and at moments through the flight each
// instrument shows the log's value in its own terms (knots as km/h on the
// airspeed dial, feet as metres on the altimeter, ...).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host/feed/udp_feed.h"
#include "tests/feed/feed_test_support.h"

namespace qor::host {
namespace {

const char* const kFlight = QOR_SOURCE_DIR "/panels/flights/c172p-climb-turns.txt";

struct LogLine {
    std::string text;
    FeedSample sample;
};

// The flight's samples with their lines, read with the feed's own reader.
std::vector<LogLine> read_flight(std::string& header)
{
    std::ifstream in(kFlight);
    std::vector<LogLine> lines;
    FeedReader reader;
    for (std::string text; std::getline(in, text);) {
        FeedReader::Line line = reader.read(text);
        if (line.outcome == FeedReader::Outcome::header) header = text;
        if (line.outcome == FeedReader::Outcome::sample) lines.push_back({text, std::move(line.sample)});
    }
    return lines;
}

// Element `index` of the placed gauge `reference` as last drawn.
ElementStatus shown(PanelSession& session, const std::string& reference, std::size_t index)
{
    for (const PlacedGauge& gauge : session.gauges())
        if (gauge.reference == reference) return gauge.instance->element_status().at(index);
    ADD_FAILURE() << "no gauge " << reference;
    return {};
}

// Where a needle points, in turns clockwise from 12 o'clock, 0 to 1.
double turns_from_top(double needle_degrees)
{
    const double turns = std::fmod((needle_degrees + 90) / 360, 1.0);
    return turns < 0 ? turns + 1 : turns;
}

double turn_difference(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 1.0);
    return std::min(d, 1 - d);
}

TEST(RecordedFlight, EachInstrumentShowsTheLogsValueAtMomentsThroughTheFlight)
{
    std::string header;
    const std::vector<LogLine> flight = read_flight(header);
    ASSERT_GT(flight.size(), 1200u) << "two minutes at ten samples a second";
    ASSERT_FALSE(header.empty());

    SessionOptions options;
    options.gauge_dir = QOR_GAUGE_DIR;
    options.prefer = ModulePreference::so;
    auto session = PanelSession::open_panel(QOR_SOURCE_DIR "/panels/default.ini", options);
    // The clock shows what the feed last said, not the time run since.
    session->panel().systems().set_clock_running(false);

    UdpFeedOptions feed_options;
    feed_options.max_datagrams_per_second = 1 << 30;  // faster than real time
    feed_options.log = [](const std::string&) {};
    UdpFeed feed(feed_options);
    feed.start();
    UdpSender sender(feed.port());
    sender.send(header);

    // Both climbing turns, the climb, a descending turn and the last line.
    const std::vector<std::size_t> moments = {flight.size() / 5, flight.size() * 3 / 8, flight.size() / 2,
                                              flight.size() * 3 / 4, flight.size() - 1};
    std::size_t sent = 0;
    for (std::size_t moment : moments) {
        while (sent <= moment) {
            sender.send(flight[sent++].text);
            // A few at a time, so that the socket's queue never overflows.
            if (sent % 32 == 0 || sent > moment) ASSERT_TRUE(eventually([&] { return feed.samples() == sent; }));
        }
        feed.apply_due(*session, 0);
        // Long enough for the rate-limited needles to arrive.
        session->panel().advance(3.0);

        const FeedSample& log = flight[moment].sample;
        auto value = [&](const char* field) { return log.value(field).value(); };
        SCOPED_TRACE("sim_time_s " + std::to_string(log.time));
        EXPECT_NEAR(shown(*session, "qorasp!QorAirspeed", 1).values[0], value("airspeed_kt") * 1.852, 1e-6);
        // The long hand: one turn per 1000 m, to a third of a degree.
        EXPECT_LT(turn_difference(turns_from_top(shown(*session, "qoralti!qorAlti", 4).needle_degrees),
                                  value("altitude_ft") * 0.3048 / 1000),
                  1e-3);
        // 136.5 a m/s, held at the dial's end (30 m/s).
        EXPECT_NEAR(shown(*session, "qorvsi!qorvsi", 1).values[0],
                    std::clamp(value("vertical_speed_fpm") * 0.3048 / 60 * 136.5, -4095.0, 4095.0), 1e-6);
        // Hundredths of a degree a second, held at 9 degrees a second.
        EXPECT_NEAR(shown(*session, "qorvsi!qorvsi", 2).values[0],
                    std::clamp(value("turn_rate_std") * 300, -900.0, 900.0), 1e-6);
        const ElementStatus card = shown(*session, "qoratti!qorAttitude", 1);
        EXPECT_NEAR(card.values[1], -value("pitch_deg") * 17 / 13, 1e-6);
        EXPECT_NEAR(card.values[2], value("bank_deg"), 1e-6);
        // The ball goes against the sideways force, 100 % of its tube at 2.5.
        EXPECT_NEAR(shown(*session, "qoratti!qorAttitude", 2).values[0],
                    std::clamp(-value("slip_ball") * 40, -100.0, 100.0) * 0.96, 1e-6);
        EXPECT_NEAR(shown(*session, "qoraccl!qorAccelerator", 1).values[0], value("load_factor_g"), 1e-6);
        EXPECT_NEAR(shown(*session, "qoroil!qoroil", 1).values[0], (value("oil_temperature_degf") - 32) * 5 / 9, 1e-6);
        // Tenths of kg/cm2.
        EXPECT_NEAR(shown(*session, "qoroil!qoroil", 3).values[0], value("oil_pressure_psi") * 0.0703069578 * 10, 1e-6);

        const double time_of_day = value("time_of_day_s");
        EXPECT_NEAR(std::fmod(turns_from_top(shown(*session, "qorclock!qorClock", 3).needle_degrees) * 12, 12),
                    std::fmod(time_of_day / 3600, 12), 1e-6);
        EXPECT_NEAR(shown(*session, "qorclock!qorClock", 4).values[0], std::fmod(time_of_day, 3600) / 60, 1e-9);
        EXPECT_EQ(shown(*session, "qorclock!qorClock", 5).values[0], std::floor(std::fmod(time_of_day, 60)));
    }
    EXPECT_EQ(feed.faults().total(), 0u) << feed.faults().summary();
}

}  // namespace
}  // namespace qor::host
