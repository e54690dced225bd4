// The oil gauge driven through the host: each needle points at the mark of
// the value its token carries and stops at its scale's ends, the right-hand
// pressure needle climbs its arc steadily, the needles follow only their own
// tokens, the electrical failure takes all three to zero, and the scales
// carry their tooltips.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "tests/gauges/gauge_test_support.h"

namespace qor::host {
namespace {

enum Element { dial, temperature_needle, left_pressure_needle, right_pressure_needle };

struct Mark {
    int x, y;
};

struct NeedleOnDial {
    Element element;
    std::uint32_t token;
    Mark pivot;
};

constexpr NeedleOnDial kTemperature = {temperature_needle, TOKEN_OIL_TEMPERATURE, {151, 122}};
constexpr NeedleOnDial kLeftPressure = {left_pressure_needle, TOKEN_PRESSURE_KGCM2, {76, 206}};
constexpr NeedleOnDial kRightPressure = {right_pressure_needle, TOKEN_OIL_PRESSURE, {227, 206}};

// The direction from the pivot to a mark on the dial, clockwise from +x.
double degrees_towards(const NeedleOnDial& needle, Mark mark)
{
    return std::atan2(mark.y - needle.pivot.y, mark.x - needle.pivot.x) * 180 / std::numbers::pi;
}

// Two angles as the same direction, to within `tolerance` degrees.
::testing::AssertionResult same_direction(double shown, double expected, double tolerance = 1e-9)
{
    const double difference = std::remainder(shown - expected, 360.0);
    if (std::abs(difference) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shown " << shown << " deg, expected " << expected << " deg (mod 360)";
}

class OilOnPanel : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not built";
        gauge = &panel.add_gauge(GetParam(), "qoroil");
        ASSERT_FALSE(gauge->stopped());
    }

    // Enough cycles for a needle at 6 degrees a cycle to cross any scale.
    void settle()
    {
        for (int i = 0; i < 40; ++i) panel.run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    double shown(const NeedleOnDial& needle) const { return gauge->element_status()[needle.element].needle_degrees; }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// Values in the dial's units (degrees Celsius, kg/cm2) set through the
// host's user units, and the mark each needle must then point at: every
// calibration mark, and the end marks for values beyond the scale.
struct Reading {
    const char* name;
    const NeedleOnDial* needle;
    double value;
    Mark mark;
};

const Reading kReadings[] = {
    {"temperature 0", &kTemperature, 0, {86, 78}},
    {"temperature 50", &kTemperature, 50, {122, 48}},
    {"temperature 100", &kTemperature, 100, {181, 48}},
    {"temperature 150", &kTemperature, 150, {219, 78}},
    {"temperature 400 stops at 150", &kTemperature, 400, {219, 78}},
    {"temperature -30 stops at 0", &kTemperature, -30, {86, 78}},
    {"small scale 0", &kLeftPressure, 0, {109, 264}},
    {"small scale 0.5", &kLeftPressure, 0.5, {145, 202}},
    {"small scale 1", &kLeftPressure, 1, {109, 141}},
    {"small scale 3 stops at 1", &kLeftPressure, 3, {109, 141}},
    {"small scale -0.5 stops at 0", &kLeftPressure, -0.5, {109, 264}},
    {"oil pressure 0", &kRightPressure, 0, {194, 266}},
    {"oil pressure 2", &kRightPressure, 2, {179, 255}},
    {"oil pressure 3", &kRightPressure, 3, {167, 242}},
    {"oil pressure 4", &kRightPressure, 4, {159, 222}},
    {"oil pressure 5", &kRightPressure, 5, {157, 202}},
    {"oil pressure 6", &kRightPressure, 6, {159, 180}},
    {"oil pressure 7", &kRightPressure, 7, {167, 163}},
    {"oil pressure 8", &kRightPressure, 8, {179, 149}},
    {"oil pressure 10", &kRightPressure, 10, {193, 141}},
    {"oil pressure 14 stops at 10", &kRightPressure, 14, {193, 141}},
    {"oil pressure -2 stops at 0", &kRightPressure, -2, {194, 266}},
};

TEST_P(OilOnPanel, NeedlesPointAtTheirMarksAndStopAtTheScaleEnds)
{
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(reading.name);
        panel.tokens().set_user(reading.needle->token, reading.value);
        settle();
        EXPECT_TRUE(same_direction(shown(*reading.needle), degrees_towards(*reading.needle, reading.mark)));
    }
}

// From 0 to 10 kg/cm2 the needle turns one way only, up the arc, and between
// two marks it stays between their directions (it never takes the long way
// through the gap under the arc).
TEST_P(OilOnPanel, OilPressureNeedleClimbsItsArcSteadily)
{
    const Mark bottom = {194, 266}, top = {193, 141};
    const double from = degrees_towards(kRightPressure, bottom);
    double to = degrees_towards(kRightPressure, top);
    while (to < from) to += 360;  // up the left-hand arc is clockwise on the screen
    ASSERT_NEAR(to - from, 123.6, 0.1);

    panel.tokens().set_user(TOKEN_OIL_PRESSURE, 0);
    settle();
    double previous = shown(kRightPressure);
    EXPECT_TRUE(same_direction(previous, from));
    for (int tenths = 1; tenths <= 100; ++tenths) {
        SCOPED_TRACE(std::to_string(tenths / 10.0) + " kg/cm2");
        panel.tokens().set_user(TOKEN_OIL_PRESSURE, tenths / 10.0);
        settle();
        const double angle = shown(kRightPressure);
        EXPECT_GT(angle, previous);
        const double past_bottom = std::remainder(angle - from, 360.0);
        EXPECT_GT(past_bottom, 0);
        EXPECT_LE(past_bottom, to - from + 1e-9);
        previous = angle;
    }
    EXPECT_TRUE(same_direction(previous, to));
}

// Each needle answers its own token: moving one leaves the other two where
// they stand.
TEST_P(OilOnPanel, EachNeedleFollowsOnlyItsOwnToken)
{
    const NeedleOnDial* needles[] = {&kTemperature, &kLeftPressure, &kRightPressure};
    const double changed[] = {120, 0.9, 8};
    for (int moved = 0; moved < 3; ++moved) {
        SCOPED_TRACE("moving token " + std::to_string(needles[moved]->token));
        double before[3];
        for (int i = 0; i < 3; ++i) before[i] = shown(*needles[i]);
        panel.tokens().set_user(needles[moved]->token, changed[moved]);
        settle();
        for (int i = 0; i < 3; ++i) {
            if (i == moved)
                EXPECT_NE(shown(*needles[i]), before[i]);
            else
                EXPECT_EQ(shown(*needles[i]), before[i]) << "needle " << i;
        }
    }
}

// The electrical failure zeroes the whole gauge: every needle goes to its
// value-0 mark at its rate and comes back when the failure ends. No other
// failure touches the gauge.
TEST_P(OilOnPanel, ElectricalFailureTakesEveryNeedleToZero)
{
    panel.tokens().set_user(TOKEN_OIL_TEMPERATURE, 90);
    panel.tokens().set_user(TOKEN_OIL_PRESSURE, 6);
    panel.tokens().set_user(TOKEN_PRESSURE_KGCM2, 0.7);
    settle();
    const double running[] = {shown(kTemperature), shown(kLeftPressure), shown(kRightPressure)};

    panel.set_failure(FAIL_KEY_ELECTRICAL, true);
    panel.run_cycle();
    EXPECT_FALSE(same_direction(shown(kTemperature), degrees_towards(kTemperature, {86, 78}), 1.0))
        << "the needle runs down at its rate, it does not jump";
    settle();
    const auto status = gauge->element_status();
    for (const auto& element : status) EXPECT_EQ(element.failure, FAIL_ACTION_ZERO) << element.label;
    EXPECT_TRUE(status[dial].visible) << "the printed dial stays";
    EXPECT_TRUE(same_direction(shown(kTemperature), degrees_towards(kTemperature, {86, 78})));
    EXPECT_TRUE(same_direction(shown(kLeftPressure), degrees_towards(kLeftPressure, {109, 264})));
    EXPECT_TRUE(same_direction(shown(kRightPressure), degrees_towards(kRightPressure, {194, 266})));
    for (Element needle : {temperature_needle, left_pressure_needle, right_pressure_needle})
        EXPECT_TRUE(status[needle].visible) << status[needle].label;

    panel.set_failure(FAIL_KEY_ELECTRICAL, false);
    settle();
    EXPECT_EQ(shown(kTemperature), running[0]);
    EXPECT_EQ(shown(kLeftPressure), running[1]);
    EXPECT_EQ(shown(kRightPressure), running[2]);
}

TEST_P(OilOnPanel, OtherFailuresLeaveTheNeedlesReading)
{
    panel.tokens().set_user(TOKEN_OIL_TEMPERATURE, 90);
    settle();
    const double running = shown(kTemperature);
    for (std::uint32_t key : {FAIL_KEY_PITOT_STATIC, FAIL_KEY_VACUUM, FAIL_KEY_AIRSPEED, FAIL_KEY_ALTIMETER,
                              FAIL_KEY_ATTITUDE, FAIL_KEY_VERTICAL_SPEED, FAIL_KEY_ELECTRICAL_PANELS})
        panel.set_failure(key, true);
    panel.tokens().set_user(TOKEN_OIL_TEMPERATURE, 50);
    settle();
    for (const auto& element : gauge->element_status()) EXPECT_EQ(element.failure, FAIL_ACTION_NONE) << element.label;
    EXPECT_NE(shown(kTemperature), running);
    EXPECT_TRUE(same_direction(shown(kTemperature), degrees_towards(kTemperature, {122, 48})));
}

// The upper band and the two lower quarters carry the tooltips of their
// scales; nothing answers a click.
TEST_P(OilOnPanel, ScalesCarryTheirTooltipsAndNothingIsClickable)
{
    struct Spot {
        const char* name;
        int x, y;
        std::uint32_t help_id;
    };
    const Spot spots[] = {
        {"temperature scale", 151, 40, 0xa10c},
        {"last row of the upper band", 10, 130, 0xa10c},
        {"first row of the lower-left quarter", 150, 131, 0xa606},
        {"left pressure badge", 76, 206, 0xa606},
        {"first column of the lower-right quarter", 151, 131, 0xa10d},
        {"right pressure badge", 227, 206, 0xa10d},
        {"bottom-right corner", 301, 301, 0xa10d},
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.name);
        const MouseHit hover = gauge->hit_test(spot.x, spot.y, 0);
        EXPECT_EQ(hover.help_id, spot.help_id);
        EXPECT_EQ(hover.cursor, CURSOR_NONE);
        EXPECT_FALSE(hover.child.has_value());
        const ClickResult click = gauge->click(spot.x, spot.y);
        EXPECT_FALSE(click.event.has_value());
        EXPECT_FALSE(click.mouse_function_called);
    }
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, OilOnPanel, ::testing::ValuesIn(module_files("qoroil")), module_file_name);

}  // namespace
}  // namespace qor::host
