// Needles: calibration tables seen from the pivot, values without a table,
// and the maximum rate.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/engine/panel.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

constexpr std::uint32_t kNeedleBitmap = 0x2000;
constexpr PIXPOINT kPivot = {50, 50};
// Points on a circle about the pivot.
constexpr PIXPOINT kUp = {50, 10}, kRight = {90, 50}, kDown = {50, 90}, kLeft = {10, 50};

double placement_degrees(const DrawItem& item)
{
    return std::atan2(item.placement.yx, item.placement.xx) * 180.0 / std::numbers::pi;
}

const DrawItem& needle_item(const GaugeInstance& gauge)
{
    return gauge.draw_list().items.at(1);
}

struct NeedleRig {
    explicit NeedleRig(std::vector<NONLINEARITY> entries = {}, int max_rate = 0, double first_value = 0)
        : table(std::move(entries))
    {
        // No callback: the knots are the needle value.
        needle = make_needle(kNeedleBitmap, kPivot, {0, 2}, TOKEN_AIRSPEED);
        needle.nonlinearity_table = table.empty() ? nullptr : table.data();
        needle.nonlinearity_count = static_cast<std::uint32_t>(table.size());
        needle.max_degrees_per_tick = max_rate;
        fixture.add(needle.header);
        fixture.bitmaps[kNeedleBitmap] = solid_bitmap(40, 4);
        panel.tokens().set_raw(TOKEN_AIRSPEED, first_value);
        gauge = &panel.add_gauge(fixture.module(), "fixture");
        panel.systems().set_clock_running(false);
    }

    double show(double value)
    {
        panel.tokens().set_raw(TOKEN_AIRSPEED, value);
        panel.run_cycle();
        return gauge->element_status().at(1).needle_degrees;
    }

    std::vector<NONLINEARITY> table;
    FixtureGauge fixture;
    NEEDLE_ELEMENT needle{};
    Panel panel;
    GaugeInstance* gauge = nullptr;
};

struct TableCase {
    const char* name;
    std::vector<NONLINEARITY> table;
    double value;
    double degrees;  // clockwise from +x, along the sweep from the first entry
};

class CalibrationTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(CalibrationTable, PointsTheNeedleAlongTheSweep)
{
    const TableCase& row = GetParam();
    NeedleRig rig(row.table);
    EXPECT_NEAR(rig.show(row.value), row.degrees, 1e-9);
    EXPECT_NEAR(std::remainder(placement_degrees(needle_item(*rig.gauge)) - row.degrees, 360.0), 0.0, 1e-9);
}

const std::vector<NONLINEARITY> kQuarterTurns = {{kUp, 0, 0}, {kRight, 10, 0}, {kDown, 20, 0}, {kLeft, 30, 0}};
const std::vector<NONLINEARITY> kFalling = {{kUp, 30, 0}, {kRight, 20, 0}, {kDown, 10, 0}, {kLeft, 0, 0}};
const std::vector<NONLINEARITY> kUneven = {{kUp, 0, 0}, {kRight, 10, 0}, {kDown, 100, 0}};
const std::vector<NONLINEARITY> kClock = {{kUp, 0, 0}, {kDown, 6, 0}, {kUp, 12, 0}};
const std::vector<NONLINEARITY> kAnticlockwise = {{kUp, 0, 0}, {kLeft, 10, 0}, {kRight, 20, 0}};
// Two entries on one point: the sweep between them is a whole turn, not none.
const std::vector<NONLINEARITY> kOnePointTurn = {{kUp, 0, 0}, {kUp, 60, 0}};
// Out a quarter and back to the first point: the last step goes on round the
// dial (three quarters), not back the short way.
const std::vector<NONLINEARITY> kQuarterThenRound = {{kUp, 0, 0}, {kRight, 10, 0}, {kUp, 40, 0}};

INSTANTIATE_TEST_SUITE_P(
    Engine, CalibrationTable,
    ::testing::Values(TableCase{"OnAnEntry", kQuarterTurns, 20, 90},
                      TableCase{"HalfwayBetweenEntries", kQuarterTurns, 5, -45},
                      TableCase{"LinearInValueNotInAngle", kUneven, 55, 45},
                      TableCase{"BelowTheFirstEntryHoldsIt", kQuarterTurns, -7, -90},
                      TableCase{"AboveTheLastEntryHoldsIt", kQuarterTurns, 1e6, 180},
                      TableCase{"FallingTableBetweenEntries", kFalling, 25, -45},
                      TableCase{"FallingTableAboveItsFirstEntry", kFalling, 45, -90},
                      TableCase{"FallingTableBelowItsLastEntry", kFalling, -3, 180},
                      TableCase{"FullTurnFirstHalf", kClock, 3, 0},
                      TableCase{"FullTurnSecondHalfGoesOnClockwise", kClock, 9, 180},
                      TableCase{"FullTurnEndsOneTurnOn", kClock, 12, 270},
                      TableCase{"OnePointTableHalfwayPointsDown", kOnePointTurn, 30, 90},
                      TableCase{"OnePointTableThreeQuartersPointsLeft", kOnePointTurn, 45, 180},
                      TableCase{"BackToTheFirstPointGoesOnRound", kQuarterThenRound, 25, 135},
                      TableCase{"AnticlockwiseSweep", kAnticlockwise, 5, -135},
                      TableCase{"HalfTurnStepFollowsAnAnticlockwiseSweep", kAnticlockwise, 15, -270},
                      TableCase{"NotANumberHoldsTheFirstEntry", kQuarterTurns, std::nan(""), -90},
                      TableCase{"NotANumberFirstShowsTheMarkOfZeroNotAScaleEnd", kFalling, std::nan(""), 180}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// The pivot pixel of the bitmap stays on the pivot whatever the angle.
TEST(Needle, WithoutTableTakesTheValueAsDegreesUnreduced)
{
    NeedleRig rig;
    EXPECT_EQ(rig.show(450), 450);
    const Affine& placement = needle_item(*rig.gauge).placement;
    EXPECT_NEAR(placement.xx, 0, 1e-12);
    EXPECT_NEAR(placement.yx, 1, 1e-12);
    const double pivot_x = 0.5, pivot_y = 2.5;
    EXPECT_NEAR(placement.xx * pivot_x + placement.xy * pivot_y + placement.x0, kPivot.x + 0.5, 1e-9);
    EXPECT_NEAR(placement.yx * pivot_x + placement.yy * pivot_y + placement.y0, kPivot.y + 0.5, 1e-9);
}

TEST(Needle, MaximumRateLimitsEachCycleAfterTheFirstUpdate)
{
    NeedleRig rig({}, 6, 100);
    EXPECT_EQ(rig.gauge->element_status().at(1).needle_degrees, 100) << "the first update jumps to the target";
    const std::vector<double> expected = {106, 112, 118, 124, 130, 130};
    for (double degrees : expected) EXPECT_EQ(rig.show(130), degrees);
    EXPECT_EQ(rig.show(127), 127);
    EXPECT_EQ(rig.show(-500), 121);
}

// A failed sender must not read as full scale: the needle stays put.
TEST(Needle, NotANumberAfterAReadingLeavesTheNeedleWhereItWas)
{
    NeedleRig rig(kFalling);
    EXPECT_EQ(rig.show(20), 0);
    EXPECT_EQ(rig.show(std::nan("")), 0);
    EXPECT_EQ(rig.show(10), 90);
}

// Before the needle has shown anything, a reading that is no number puts it
// on the mark of 0, here inside the scale, not at either end.
TEST(Needle, NotANumberFirstShowsTheMarkOfZeroInsideTheScale)
{
    NeedleRig rig({{kUp, -10, 0}, {kRight, 0, 0}, {kDown, 10, 0}, {kLeft, 20, 0}}, 0, std::nan(""));
    rig.panel.run_cycle();
    EXPECT_EQ(rig.gauge->element_status().at(1).needle_degrees, 0);
    EXPECT_EQ(rig.show(10), 90);
}

TEST(Needle, MaximumRateSweepsAlongTheTableNotTheShortWay)
{
    NeedleRig rig(kQuarterTurns, 90);
    rig.show(0);
    EXPECT_EQ(rig.show(30), 0);  // -90 -> 180 goes clockwise through the right
    EXPECT_EQ(rig.show(30), 90);
    EXPECT_EQ(rig.show(30), 180);
}

}  // namespace
}  // namespace qor::host::testing
