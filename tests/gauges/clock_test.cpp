// The clock driven by the host: its hands following the host's time of day
// through a whole day and across midnight, the hands at telling times, the
// sub-dial hands at the top whatever happens, the electrical failure zeroing
// every hand, and a gauge with nothing to click.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/engine/panel.h"

namespace qor::host {
namespace {

constexpr double kCycleSeconds = 1.0 / Panel::kCycleRate;
constexpr double kSecondsPerDay = 86400;

enum Element { dial, lower_sub_dial_hand, upper_sub_dial_hand, hour_hand, minute_hand, seconds_hand };

// Where a hand points on the dial: degrees clockwise from 12 o'clock, in [0, 360).
double bearing(double needle_degrees)
{
    double reduced = std::fmod(needle_degrees + 90.0, 360.0);
    if (reduced < 0) reduced += 360.0;
    return reduced;
}

// The shortest way between two bearings, so 359.99 and 0.01 are close.
double bearing_difference(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

struct Bearings {
    double hour, minute, second;
};

// A twelve-hour clock at `seconds` after midnight, kept to the millisecond:
// the hour and minute hands move on smoothly, the seconds hand steps from one
// whole second to the next.
Bearings clock_face_at(double seconds)
{
    seconds = std::round(seconds * 1000) / 1000;
    return {std::fmod(seconds / 120.0, 360.0), std::fmod(seconds / 10.0, 360.0),
            std::fmod(std::floor(seconds), 60.0) * 6.0};
}

class ClockOnPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        gauge = &panel.add_gauge(QOR_GAUGE_DIR "/qorclock.so", "qorClock");
        ASSERT_FALSE(gauge->stopped());
    }

    // Sets the host's clock to a whole time of day and runs one cycle, which
    // moves it on by one cycle's time.
    void set_time_and_cycle(int hour, int minute, int second)
    {
        panel.tokens().set_user(TOKEN_CLOCK_HOUR, hour);
        panel.tokens().set_user(TOKEN_CLOCK_MINUTE, minute);
        panel.tokens().set_user(TOKEN_CLOCK_SECOND, second);
        cycle();
    }

    void cycle()
    {
        panel.run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    Bearings shown() const
    {
        const auto status = gauge->element_status();
        return {bearing(status[hour_hand].needle_degrees), bearing(status[minute_hand].needle_degrees),
                bearing(status[seconds_hand].needle_degrees)};
    }

    void expect_face(const Bearings& expected, double tolerance) const
    {
        const Bearings hands = shown();
        EXPECT_LE(bearing_difference(hands.hour, expected.hour), tolerance) << "hour hand at " << hands.hour;
        EXPECT_LE(bearing_difference(hands.minute, expected.minute), tolerance) << "minute hand at " << hands.minute;
        EXPECT_LE(bearing_difference(hands.second, expected.second), tolerance) << "seconds hand at " << hands.second;
    }

    void expect_sub_dial_hands_at_the_top() const
    {
        const auto status = gauge->element_status();
        for (Element hand : {lower_sub_dial_hand, upper_sub_dial_hand}) {
            EXPECT_EQ(status[hand].values[0], 0.0) << status[hand].label;
            EXPECT_EQ(bearing(status[hand].needle_degrees), 0.0) << status[hand].label;
            EXPECT_TRUE(status[hand].visible) << status[hand].label;
        }
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// ---- telling times ---------------------------------------------------------------

struct TellingTime {
    const char* name;
    int hour, minute, second;
    Bearings face;      // a twelfth of a second later the hands have barely moved
    double hour_value;  // what the hour hand shows after the fold
};

class ClockTellingTime : public ClockOnPanel, public ::testing::WithParamInterface<TellingTime> {};

void PrintTo(const TellingTime& row, std::ostream* out)
{
    *out << row.name;
}

TEST_P(ClockTellingTime, HandsStandWhereTheDialReadsTheTime)
{
    const TellingTime& row = GetParam();
    set_time_and_cycle(row.hour, row.minute, row.second);
    expect_face(row.face, 0.01);
    EXPECT_NEAR(gauge->element_status()[hour_hand].values[0], row.hour_value, 1e-4) << "the folded hour";
    expect_sub_dial_hands_at_the_top();
}

INSTANTIATE_TEST_SUITE_P(
    Times, ClockTellingTime,
    ::testing::Values(TellingTime{"midnight", 0, 0, 0, {0, 0, 0}, 0},
                      TellingTime{"three_oclock", 3, 0, 0, {90, 0, 0}, 3},
                      TellingTime{"half_past_six", 6, 30, 0, {195, 180, 0}, 6.5},
                      TellingTime{
                          "quarter_to_ten_and_45_seconds", 9, 45, 45, {292.5 + 45.0 / 120, 270 + 4.5, 270}, 9.7625},
                      TellingTime{"noon", 12, 0, 0, {0, 0, 0}, 0},
                      TellingTime{"three_in_the_afternoon_reads_as_three", 15, 0, 0, {90, 0, 0}, 3},
                      TellingTime{"half_past_six_in_the_evening", 18, 30, 0, {195, 180, 0}, 6.5},
                      TellingTime{"last_second_of_the_day", 23, 59, 59, {359.99, 359.9, 354}, 11.9997}),
    [](const auto& info) { return std::string(info.param.name); });

// The hour token exactly 0, 12 or 24 (the fold leaves 12 and makes 12 of 24):
// the top of the dial every time.
TEST_F(ClockOnPanel, HourOnTheTwelveStandsAtTheTopUnfoldedOrFolded)
{
    panel.systems().set_clock_running(false);
    struct Row {
        double token, shown;
    };
    for (const Row row : {Row{0, 0}, Row{12, 12}, Row{24, 12}, Row{6, 6}, Row{18, 6}}) {
        SCOPED_TRACE("hour token " + std::to_string(row.token));
        panel.tokens().set_raw(TOKEN_CLOCK_HOUR, row.token);
        cycle();
        EXPECT_EQ(gauge->element_status()[hour_hand].values[0], row.shown);
        EXPECT_NEAR(bearing(gauge->element_status()[hour_hand].needle_degrees), row.shown == 6 ? 180 : 0, 1e-9);
    }
}

// ---- the host's clock running ------------------------------------------------------

// Every 599 seconds through the day (every minute and second of the hour comes
// round), the hands read the time the host's clock keeps.
TEST_F(ClockOnPanel, HandsFollowTheHostClockThroughAWholeDay)
{
    for (int t = 0; t < kSecondsPerDay; t += 599) {
        SCOPED_TRACE(std::to_string(t / 3600) + ":" + std::to_string(t / 60 % 60) + ":" + std::to_string(t % 60));
        set_time_and_cycle(t / 3600, t / 60 % 60, t % 60);
        expect_face(clock_face_at(t + kCycleSeconds), 1e-3);
        expect_sub_dial_hands_at_the_top();
        if (HasFailure()) break;
    }
}

// Run cycle by cycle over noon and over midnight: the hour hand passes the
// top without jumping back, the seconds hand ticks once a second.
TEST_F(ClockOnPanel, HandsRunOnOverNoonAndMidnight)
{
    for (const int start_hour : {11, 23}) {
        SCOPED_TRACE("from " + std::to_string(start_hour) + ":59:50");
        set_time_and_cycle(start_hour, 59, 50);
        const int start = 3600 * start_hour + 59 * 60 + 50;
        double previous_second = shown().second;
        int ticks = 0;
        for (int cycles = 2; cycles <= 1 + 20 * 18; ++cycles) {
            cycle();
            expect_face(clock_face_at(start + cycles * kCycleSeconds), 1e-3);
            ticks += shown().second != previous_second;
            previous_second = shown().second;
            if (HasFailure()) return;
        }
        EXPECT_EQ(ticks, 20);
        EXPECT_LT(shown().hour, 1.0) << "just past the top";
    }
}

// ---- failures -------------------------------------------------------------------------

struct FailureRow {
    const char* name;
    std::uint32_t key;
    bool zeroes_the_hands;
};

class ClockFailure : public ClockOnPanel, public ::testing::WithParamInterface<FailureRow> {};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

// The electrical failure sends every hand to its value 0, the top; the
// sub-dial hands, at the top already, stay there. No other failure touches
// the clock. Over a failure the host's clock runs on, and the hands show its
// time again once the failure ends.
TEST_P(ClockFailure, OnlyTheElectricalFailureZeroesTheHands)
{
    const FailureRow& row = GetParam();
    set_time_and_cycle(4, 20, 40);
    panel.set_failure(row.key, true);
    cycle();
    const auto status = gauge->element_status();
    for (Element hand : {lower_sub_dial_hand, upper_sub_dial_hand, hour_hand, minute_hand, seconds_hand}) {
        SCOPED_TRACE(status[hand].label);
        EXPECT_EQ(status[hand].failure, row.zeroes_the_hands ? FAIL_ACTION_ZERO : FAIL_ACTION_NONE);
        EXPECT_TRUE(status[hand].visible);
    }
    EXPECT_EQ(status[dial].failure, FAIL_ACTION_NONE) << "the dial has no failure list";
    EXPECT_TRUE(status[dial].visible);
    const double running = 4 * 3600 + 20 * 60 + 40 + 2 * kCycleSeconds;
    expect_face(row.zeroes_the_hands ? Bearings{0, 0, 0} : clock_face_at(running), 1e-3);
    expect_sub_dial_hands_at_the_top();

    for (int i = 0; i < 10 * 18; ++i) cycle();
    panel.set_failure(row.key, false);
    cycle();
    expect_face(clock_face_at(running + 181 * kCycleSeconds), 1e-3);
    expect_sub_dial_hands_at_the_top();
}

INSTANTIATE_TEST_SUITE_P(Keys, ClockFailure,
                         ::testing::Values(FailureRow{"electrical", FAIL_KEY_ELECTRICAL, true},
                                           FailureRow{"pitot_static", FAIL_KEY_PITOT_STATIC, false},
                                           FailureRow{"vacuum", FAIL_KEY_VACUUM, false},
                                           FailureRow{"airspeed_indicator", FAIL_KEY_AIRSPEED, false},
                                           FailureRow{"altimeter", FAIL_KEY_ALTIMETER, false},
                                           FailureRow{"attitude_indicator", FAIL_KEY_ATTITUDE, false},
                                           FailureRow{"vertical_speed_indicator", FAIL_KEY_VERTICAL_SPEED, false},
                                           FailureRow{"electrical_panels", FAIL_KEY_ELECTRICAL_PANELS, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- nothing to click ---------------------------------------------------------------

// The knobs are painted, not wired: a click anywhere sends nothing, and the
// whole gauge shows the clock's tooltip with no cursor of its own.
TEST_F(ClockOnPanel, ClicksTriggerNothingAndTheGaugeCarriesItsTooltip)
{
    set_time_and_cycle(10, 8, 0);
    const Bearings before = shown();
    struct Spot {
        const char* name;
        int x, y;
    };
    for (const Spot spot : {Spot{"centre", 151, 151}, Spot{"red knob", 17, 234}, Spot{"grey knob", 283, 233},
                            Spot{"upper sub-dial", 151, 80}, Spot{"corner", 0, 0}}) {
        SCOPED_TRACE(spot.name);
        const MouseHit hit = gauge->hit_test(spot.x, spot.y, 0);
        EXPECT_FALSE(hit.child.has_value());
        EXPECT_EQ(hit.help_id, 0xa017u);
        EXPECT_EQ(hit.cursor, CURSOR_NONE);
        const ClickResult result = gauge->click(spot.x, spot.y);
        EXPECT_FALSE(result.event.has_value());
        EXPECT_FALSE(result.mouse_function_called);
        EXPECT_TRUE(result.token_changes.empty());
    }
    EXPECT_EQ(shown().hour, before.hour);
}

}  // namespace
}  // namespace qor::host
