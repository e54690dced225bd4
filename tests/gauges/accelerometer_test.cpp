// The accelerometer driven through the host: the needle's tip on the mark of
// the load factor, the stops at -6 and +9 g, the corner click area that calls
// a function doing nothing, the push-button with no area, and no failure that
// acts on the instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "tests/gauges/gauge_test_support.h"

namespace qor::host {
namespace {

constexpr double kRawPerG = 624;

// Where the dial's marks are: the point of each whole g from -6 to +9, and
// the needle's pivot.
constexpr PIXPOINT kMarkPoints[] = {{77, 225},  {56, 194},  {49, 152},  {56, 114},  {79, 77},   {114, 57},
                                    {151, 48},  {191, 56},  {226, 79},  {248, 113}, {255, 152}, {248, 192},
                                    {226, 227}, {191, 247}, {152, 255}, {112, 247}};
constexpr PIXPOINT kPivot{154, 153};
constexpr double kNeedleTipX = 115.5, kNeedleTipY = 11.5;  // centre of the tip pixel in the needle bitmap

enum Element { dial, needle };

double degrees_towards(double dx, double dy)
{
    return std::atan2(dy, dx) * 180 / std::numbers::pi;
}

// Clockwise on the screen from +x, unwrapped along the scale.
double mark_degrees(int g)
{
    double previous = 0;
    for (int i = 0; i <= g + 6; ++i) {
        double a = degrees_towards(kMarkPoints[i].x - kPivot.x, kMarkPoints[i].y - kPivot.y);
        while (i > 0 && a < previous) a += 360;
        previous = a;
    }
    return previous;
}

// The needle's direction for a value in g on the scale, read between marks.
double scale_degrees(double g)
{
    const int below = static_cast<int>(std::floor(g));
    if (below == g) return mark_degrees(below);
    return mark_degrees(below) + (g - below) * (mark_degrees(below + 1) - mark_degrees(below));
}

double difference_degrees(double a, double b)
{
    return std::remainder(a - b, 360.0);
}

class AccelerometerOnPanel : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not built";
        panel.systems().set_clock_running(false);
        gauge = &panel.add_gauge(GetParam(), "qorAccelerator");
        ASSERT_FALSE(gauge->stopped());
    }

    void cycle_at(double raw)
    {
        panel.tokens().set_raw(TOKEN_LOAD_FACTOR, raw);
        panel.run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // Where the tip of the needle as drawn lies, in background pixels.
    std::pair<double, double> needle_tip() const
    {
        const auto& items = gauge->draw_list().items;
        if (items.size() != 2) throw std::runtime_error("the needle is not in the picture");
        const Affine& m = items[needle].placement;
        return {m.xx * kNeedleTipX + m.xy * kNeedleTipY + m.x0, m.yx * kNeedleTipX + m.yy * kNeedleTipY + m.y0};
    }

    // The drawn tip's direction from the pivot, clockwise from +x.
    double tip_degrees() const
    {
        const auto [x, y] = needle_tip();
        return degrees_towards(x - (kPivot.x + 0.5), y - (kPivot.y + 0.5));
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// Every whole g in turn, in no particular order: the needle has no rate limit,
// so each cycle shows the new value, and the tip lies on the mark's point.
TEST_P(AccelerometerOnPanel, NeedleTipLiesOnTheMarkOfEachWholeG)
{
    for (int g : {1, -6, 9, 0, 8, -5, 2, -4, 7, -3, 6, -2, 5, -1, 4, 3}) {
        SCOPED_TRACE(std::to_string(g) + " g");
        cycle_at(g * kRawPerG);
        const PIXPOINT point = kMarkPoints[g + 6];
        const auto [x, y] = needle_tip();
        EXPECT_NEAR(difference_degrees(tip_degrees(), mark_degrees(g)), 0, 0.05);
        EXPECT_LT(std::hypot(x - (point.x + 0.5), y - (point.y + 0.5)), 3.5) << "tip at (" << x << ", " << y << ")";
        EXPECT_EQ(gauge->element_status()[needle].values[0], g);
    }
}

struct ValueRow {
    const char* name;
    double raw;
    double shown_g;  // where on the scale the needle stands
};

TEST_P(AccelerometerOnPanel, ValuesBetweenAndBeyondTheMarks)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const ValueRow rows[] = {
        {"half a g midway between 0 and 1", 312, 0.5},
        {"-5.5 g in the red sector", -5.5 * kRawPerG, -5.5},
        {"12 g rests on +9", 12 * kRawPerG, 9},
        {"-8 g rests on -6", -8 * kRawPerG, -6},
        {"infinity rests on +9", kInf, 9},
        {"minus infinity rests on -6", -kInf, -6},
        {"not a number rests on -6", std::numeric_limits<double>::quiet_NaN(), -6},
    };
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(row.name);
        cycle_at(0);
        cycle_at(row.raw);
        EXPECT_EQ(gauge->element_status()[needle].values[0], row.shown_g);
        EXPECT_NEAR(difference_degrees(tip_degrees(), scale_degrees(row.shown_g)), 0, 0.05);
    }
}

// Only the corner area at the lower left answers a left click, with the hand
// cursor: it calls the mouse function, which sends nothing, changes no token
// and leaves the picture as it was. The painted push-button has no area.
TEST_P(AccelerometerOnPanel, CornerAreaCallsTheMouseFunctionAndNothingChanges)
{
    struct ClickRow {
        const char* name;
        int x, y;
        bool calls_function;
        std::uint32_t help_id;
    };
    const ClickRow rows[] = {
        {"corner area's middle", 25, 280, true, 0xa527},
        {"corner area's top left pixel", 0, 250, true, 0xa527},
        {"corner area's bottom right pixel", 49, 309, true, 0xa527},
        {"just right of the corner area", 50, 280, false, 0xa51c},
        {"just above the corner area", 25, 249, false, 0xa51c},
        {"push-button", 271, 273, false, 0xa51c},
        {"push-button's edge", 283, 283, false, 0xa51c},
        {"dial centre", 154, 153, false, 0xa51c},
    };
    cycle_at(2.5 * kRawPerG);
    const double degrees_before = gauge->element_status()[needle].needle_degrees;
    for (const ClickRow& row : rows) {
        SCOPED_TRACE(row.name);
        const MouseHit hover = gauge->hit_test(row.x, row.y);
        EXPECT_EQ(hover.help_id, row.help_id);
        EXPECT_EQ(hover.cursor, row.calls_function ? CURSOR_HAND : CURSOR_NONE);

        const ClickResult result = gauge->click(row.x, row.y);
        EXPECT_FALSE(result.error.has_value());
        EXPECT_EQ(result.mouse_function_called, row.calls_function);
        EXPECT_EQ(result.mouse_function_result, 0);
        EXPECT_FALSE(result.event.has_value()) << "no key event";
        EXPECT_TRUE(result.token_changes.empty());

        panel.run_cycle();
        ASSERT_FALSE(gauge->stopped());
        EXPECT_EQ(gauge->element_status()[needle].needle_degrees, degrees_before);
        EXPECT_EQ(panel.tokens().raw(TOKEN_LOAD_FACTOR), 2.5 * kRawPerG);
    }
}

// The g-meter needs neither power nor air: under every failure the host
// knows, both elements go on as before and the needle follows the load.
TEST_P(AccelerometerOnPanel, NoFailureActsOnTheInstrument)
{
    struct FailureRow {
        const char* name;
        std::uint32_t key;
    };
    const FailureRow rows[] = {
        {"electrical", FAIL_KEY_ELECTRICAL},
        {"pitot-static", FAIL_KEY_PITOT_STATIC},
        {"vacuum", FAIL_KEY_VACUUM},
        {"airspeed indicator", FAIL_KEY_AIRSPEED},
        {"altimeter", FAIL_KEY_ALTIMETER},
        {"attitude indicator", FAIL_KEY_ATTITUDE},
        {"vertical speed", FAIL_KEY_VERTICAL_SPEED},
        {"electrical panels", FAIL_KEY_ELECTRICAL_PANELS},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        cycle_at(2 * kRawPerG);
        panel.set_failure(row.key, true);
        cycle_at(5 * kRawPerG);
        const auto status = gauge->element_status();
        EXPECT_EQ(status[dial].failure, FAIL_ACTION_NONE);
        EXPECT_EQ(status[needle].failure, FAIL_ACTION_NONE);
        EXPECT_TRUE(status[dial].visible && status[needle].visible);
        EXPECT_EQ(status[needle].values[0], 5.0) << "not zeroed";
        EXPECT_NEAR(difference_degrees(tip_degrees(), mark_degrees(5)), 0, 0.05) << "not frozen at 2 g";
        panel.set_failure(row.key, false);
    }
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, AccelerometerOnPanel, ::testing::ValuesIn(module_files("qoraccl")),
                         module_file_name);

}  // namespace
}  // namespace qor::host
