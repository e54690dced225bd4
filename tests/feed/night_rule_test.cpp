// The panel's night lighting over a recorded dusk: FlightGear's c172p at
// KSFO with the sun going down from the horizon to 12 degrees below, while
// the pilot turns the instrument lights up by steps, dims them and turns
// them off. With the light control the panel follows the knob; without it
// (an aircraft that has none) the sun decides, once, with no flicker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "host/feed/feed_replay.h"
#include "host/session/scenario_clock.h"

namespace qor::host {
namespace {

const std::string kDusk = QOR_SOURCE_DIR "/panels/flights/c172p-dusk.txt";

std::unique_ptr<PanelSession> one_gauge()
{
    return PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0);
}

struct Moment {
    const char* name;
    double seconds;  // into the recording
    bool night;
};

// The knob, by the recording's samples: 0 to 9 s, 0.04 to 15 s, 0.08 to
// 25.7 s, 0.30 to 47.8 s, 0.07 to 58.3 s, then 0.
const Moment kKnob[] = {
    {"lights_off_at_sunset", 5, false},
    {"a_knob_barely_turned_is_not_lighting", 12, false},
    {"just_below_the_on_threshold_stays_day", 24, false},
    {"lights_turned_up", 27, true},
    {"dimmed_but_still_on_stays_night", 55, true},
    {"lights_off_is_day_again_whatever_the_sun", 62, false},
};

TEST(NightRule, WithTheInstrumentLightControlFollowsTheKnobThroughTheDusk)
{
    auto session = one_gauge();
    FeedReplay replay(kDusk, 0, true);
    EXPECT_EQ(replay.start_night(), false);
    ScenarioClock clock(*session, {});
    for (const Moment& moment : kKnob) {
        SCOPED_TRACE(moment.name);
        replay.run_to(clock, moment.seconds);
        EXPECT_EQ(session->panel().night(), moment.night);
    }
    EXPECT_EQ(replay.faults().total(), 0u) << replay.faults().summary();
}

// The same dusk from an aircraft without the control: its column empty.
std::string without_light_control(std::vector<double>& sun_elevations, std::vector<double>& times)
{
    std::ifstream in(kDusk);
    const std::string path = ::testing::TempDir() + "dusk-without-lights-" + std::to_string(::getpid()) + ".txt";
    std::ofstream out(path);
    std::vector<std::string> names;
    std::size_t lights = 0, sun = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> values;
        for (std::size_t from = line.rfind("# fields: ", 0) == 0 ? 10 : 0;;) {
            const std::size_t comma = line.find(',', from);
            std::string value = line.substr(from, comma - from);
            value.erase(0, value.find_first_not_of(' '));
            values.push_back(value);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        if (line.rfind("# fields: ", 0) == 0) {
            names = values;
            lights = std::find(names.begin(), names.end(), "panel_lights_norm") - names.begin();
            sun = std::find(names.begin(), names.end(), "sun_angle_rad") - names.begin();
            out << line << "\n";
            continue;
        }
        values.at(lights).clear();
        times.push_back(std::stod(values.at(0)));
        sun_elevations.push_back(90 - std::stod(values.at(sun)) * 180 / std::numbers::pi);
        for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
        out << "\n";
    }
    return path;
}

TEST(NightRule, WithoutALightControlTheSunDecidesOnceWhenItIsFiveDegreesDown)
{
    std::vector<double> elevations, times;
    const std::string file = without_light_control(elevations, times);
    ASSERT_GT(elevations.front(), 0) << "the recording starts at sunset";
    ASSERT_LT(elevations.back(), -10) << "and ends in the dark";
    auto session = one_gauge();
    FeedReplay replay(file, 0, true);
    EXPECT_EQ(replay.start_night(), false);
    ScenarioClock clock(*session, {});
    // Sample by sample: day until the sun is 5 degrees down, then night
    // to the end; nothing at 3 degrees down, on the way.
    for (std::size_t i = 0; i < times.size(); ++i) {
        replay.run_to(clock, times[i] - times.front());
        SCOPED_TRACE("sun " + std::to_string(elevations[i]) + " degrees");
        const bool past_five_degrees =
            std::any_of(elevations.begin(), elevations.begin() + i + 1, [](double e) { return e < -5; });
        ASSERT_EQ(session->panel().night(), past_five_degrees);
    }
    std::remove(file.c_str());
}

TEST(NightRule, HoldsBetweenItsThresholdsWhicheverWayTheyAreCrossed)
{
    // Light control values, each sample; the lighting after each.
    const struct {
        double lights;
        bool night;
    } kSteps[] = {{0.0, false}, {0.08, false}, {0.11, true}, {0.07, true}, {0.09, true}, {0.04, false}, {0.08, false}};
    NightRule rule;
    FeedSample sample;
    sample.values.assign(feed_fields().size(), std::nullopt);
    const auto lights = static_cast<std::size_t>(find_feed_field("panel_lights_norm") - feed_fields().data());
    int changes = 0;
    for (const auto& step : kSteps) {
        sample.values[lights] = step.lights;
        if (rule.update(sample)) ++changes;
        EXPECT_EQ(rule.night(), step.night) << "lights at " << step.lights;
    }
    EXPECT_EQ(changes, 3) << "the first decision, on, off";
}

TEST(NightRule, IsLeftAloneWithNightOnOrOff)
{
    auto session = one_gauge();
    FeedReplay replay(kDusk, 0, false);
    ScenarioClock clock(*session, {});
    session->apply(PanelChange{.source = "--night on", .night = true});
    replay.run_to(clock, 65);
    EXPECT_TRUE(session->panel().night()) << "the lights went off, but the user asked for night";
}

}  // namespace
}  // namespace qor::host
