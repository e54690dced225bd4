// The vertical speed, turn and slip indicator driven through the host: each
// needle on the mark of its value, held at the ends of its scale, sweeping
// round the full-circle dial; the turn needle's tail clear of the descent 10;
// the ball on its line; the failures that freeze or zero each element; the
// two help halves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "host/engine/panel.h"
#include "vsi/vsi_layout.h"

namespace qor::host {
namespace {

constexpr std::uint32_t kFailPitotStatic = 3;
constexpr std::uint32_t kFailVerticalSpeedIndicator = 18;
constexpr std::uint32_t kFailElectricalPanels = 19;

constexpr PIXPOINT kPivot = {153, 151};
constexpr double kBallRestX = 148, kBallRestY = 207;
constexpr double kBallSideways = 0.585938, kBallDown = 0.085938;
constexpr double kInf = std::numeric_limits<double>::infinity();

enum Element { dial, vs_needle, turn_needle, ball };

// Screen direction from the pivot to a dial point, clockwise from +x, in [0, 360).
double direction_to(double x, double y)
{
    const double degrees = std::atan2(y - kPivot.y, x - kPivot.x) * 180 / std::numbers::pi;
    return degrees < 0 ? degrees + 360 : degrees;
}

double reduced(double degrees)
{
    const double r = std::fmod(degrees, 360.0);
    return r < 0 ? r + 360 : r;
}

// Degrees between two directions, the short way.
double apart(double a, double b)
{
    return std::abs(std::remainder(a - b, 360.0));
}

class VsiOnPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        gauge = &panel.add_gauge(QOR_GAUGE_DIR "/qorvsi.so", "qorvsi");
        ASSERT_FALSE(gauge->stopped());
        ASSERT_EQ(gauge->draw_list().items.size(), 4u);
    }

    void set(double vertical_speed, double turn_rate, double slip)
    {
        panel.tokens().set_raw(TOKEN_VERTICAL_SPEED, vertical_speed);
        panel.tokens().set_raw(TOKEN_TURN_RATE, turn_rate);
        panel.tokens().set_raw(TOKEN_SLIP_BALL, slip);
    }

    // Long enough for a needle to sweep the whole dial at 6 degrees a cycle.
    void settle()
    {
        panel.advance(4.0);
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    double degrees(Element needle) const { return gauge->element_status()[needle].needle_degrees; }
    double shown(Element needle) const { return reduced(degrees(needle)); }
    double ball_x() const { return gauge->draw_list().items[ball].placement.x0; }
    double ball_y() const { return gauge->draw_list().items[ball].placement.y0; }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// ---- needles on their marks ------------------------------------------------------

struct Reading {
    const char* name;
    Element needle;
    double value;
    PIXPOINT mark;                 // the point of the dial mark the needle must aim at
    PIXPOINT mark_after = {0, 0};  // set: halfway between the two marks' directions
    friend void PrintTo(const Reading& row, std::ostream* out) { *out << row.name; }
};

class VsiReading : public VsiOnPanel, public ::testing::WithParamInterface<Reading> {};

TEST_P(VsiReading, NeedleAimsAtTheMarkOfItsValue)
{
    const Reading& row = GetParam();
    const Element other = row.needle == vs_needle ? turn_needle : vs_needle;
    const double other_at_rest = shown(other);
    if (row.needle == vs_needle)
        set(row.value, 0, 0);
    else
        set(0, row.value, 0);
    settle();

    double expected = direction_to(row.mark.x, row.mark.y);
    if (row.mark_after.x != 0) {
        const double after = direction_to(row.mark_after.x, row.mark_after.y);
        // Clockwise from the first mark to the second.
        expected = reduced(expected + reduced(after - expected) / 2);
    }
    EXPECT_LT(apart(shown(row.needle), expected), 1e-9) << "shown " << shown(row.needle) << ", mark at " << expected;
    EXPECT_EQ(shown(other), other_at_rest) << "the other needle does not move";
}

INSTANTIATE_TEST_SUITE_P(
    Marks, VsiReading,
    ::testing::Values(Reading{"descent_30_just_below_3_o_clock", vs_needle, -4095, {256, 154}},
                      Reading{"descent_20", vs_needle, -2730, {217, 231}},
                      Reading{"descent_10_near_the_bottom", vs_needle, -1365, {132, 254}},
                      Reading{"descent_5", vs_needle, -682, {67, 211}},
                      Reading{"zero_at_9_o_clock", vs_needle, 0, {46, 152}},
                      Reading{"climb_5", vs_needle, 682, {67, 93}},
                      Reading{"climb_10_near_the_top", vs_needle, 1365, {132, 50}},
                      Reading{"climb_20", vs_needle, 2730, {217, 72}},
                      Reading{"climb_30_just_above_3_o_clock", vs_needle, 4095, {256, 148}},
                      Reading{"climb_15_halfway_across_the_top", vs_needle, 2047.5, {132, 50}, {217, 72}},
                      Reading{"turn_left_end_of_the_arc", turn_needle, -900, {89, 98}},
                      Reading{"turn_second_tick_left", turn_needle, -600, {108, 88}},
                      Reading{"turn_first_tick_left", turn_needle, -300, {131, 82}},
                      Reading{"turn_straight_up", turn_needle, 0, {153, 82}},
                      Reading{"turn_standard_rate_right", turn_needle, 300, {175, 82}},
                      Reading{"turn_second_tick_right", turn_needle, 600, {198, 88}},
                      Reading{"turn_right_end_of_the_arc", turn_needle, 900, {217, 98}}),
    [](const auto& info) { return std::string(info.param.name); });

// Values past the ends of a scale hold the needle on the end mark; without
// the limit a full-circle needle would have nowhere sensible to go.
TEST_F(VsiOnPanel, ValuesBeyondTheScalesHoldTheNeedlesOnTheEndMarks)
{
    struct Beyond {
        double vertical_speed, turn_rate;
        PIXPOINT vs_mark, turn_mark;
    };
    const Beyond rows[] = {
        {5000, 901, {256, 148}, {217, 98}},    {1e9, 1e9, {256, 148}, {217, 98}},
        {kInf, kInf, {256, 148}, {217, 98}},   {-4095.5, -900.01, {256, 154}, {89, 98}},
        {-1e300, -5000, {256, 154}, {89, 98}}, {-kInf, -kInf, {256, 154}, {89, 98}},
    };
    for (const Beyond& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.vertical_speed << ", " << row.turn_rate);
        set(row.vertical_speed, row.turn_rate, 0);
        settle();
        const auto status = gauge->element_status();
        EXPECT_EQ(std::abs(status[vs_needle].values[0]), 4095.0);
        EXPECT_EQ(std::abs(status[turn_needle].values[0]), 900.0);
        EXPECT_LT(apart(shown(vs_needle), direction_to(row.vs_mark.x, row.vs_mark.y)), 1e-9);
        EXPECT_LT(apart(shown(turn_needle), direction_to(row.turn_mark.x, row.turn_mark.y)), 1e-9);
    }
}

// From full climb to full descent the two end marks are only 6 pixels apart,
// but the needle must go the long way round the dial, through the top, zero
// and the bottom, never across the gap, turning at most 6 degrees a cycle.
TEST_F(VsiOnPanel, VerticalSpeedNeedleSweepsRoundTheDialAtItsRate)
{
    set(4095, 0, 0);
    settle();
    const double climb_end = degrees(vs_needle);
    set(-4095, 0, 0);
    double before = climb_end;
    int cycles = 0;
    for (; cycles < 100 && apart(degrees(vs_needle), direction_to(256, 154)) > 1e-9; ++cycles) {
        panel.run_cycle();
        const double now = degrees(vs_needle);
        EXPECT_LE(before - now, 6.0 + 1e-9) << "cycle " << cycles;
        EXPECT_GT(before - now, 0.0) << "anticlockwise, back over the top, cycle " << cycles;
        before = now;
    }
    EXPECT_NEAR(climb_end - degrees(vs_needle), 360 - apart(direction_to(256, 148), direction_to(256, 154)), 1e-9);
    EXPECT_EQ(cycles, 60) << "356.7 degrees at 6 a cycle";
}

// ---- the turn needle's tail and the descent 10 ---------------------------------

// The turn needle's tail sweeps the lower dial, 50 degrees either side of
// straight down; at rest and at every left turn rate it stays at least 2
// pixels clear of the descent 10 figure (3 between pixel centres).
TEST_F(VsiOnPanel, TurnTailKeepsClearOfTheDescentTenAtRestAndInLeftTurns)
{
    const Bitmap& face = *gauge->draw_list().items[dial].bitmap;
    const vsi_layout::PixelBox box = vsi_layout::kDescentTenFigure;
    std::vector<std::pair<double, double>> figure;
    for (int y = box.y_first - 2; y <= box.y_last + 2; ++y)
        for (int x = box.x_first - 2; x <= box.x_last + 2; ++x) {
            const Rgb c = face.colour_at(x, y);
            if (c.r == c.g && c.g == c.b && c.r >= 150) figure.push_back({x + 0.5, y + 0.5});
        }
    ASSERT_GT(figure.size(), 60u) << "no figure painted at its place";

    double closest = kInf, closest_rate = 0;
    for (double rate = -900; rate <= 0; rate += 10) {
        set(0, rate, 0);
        settle();
        const DrawItem& needle = gauge->draw_list().items[turn_needle];
        const Affine& a = needle.placement;
        for (int by = 0; by < needle.bitmap->height; ++by)
            for (int bx = 0; bx < vsi_layout::kTurnNeedlePivot.x; ++bx) {
                if (needle.bitmap->index_at(bx, by) == 0) continue;
                const double x = a.xx * (bx + 0.5) + a.xy * (by + 0.5) + a.x0;
                const double y = a.yx * (bx + 0.5) + a.yy * (by + 0.5) + a.y0;
                for (const auto& [fx, fy] : figure)
                    if (std::hypot(x - fx, y - fy) < closest) closest = std::hypot(x - fx, y - fy), closest_rate = rate;
            }
    }
    EXPECT_GE(closest, 3.0) << "the tail comes within " << closest << " px of the figure at turn " << closest_rate;
}

// ---- slip ball --------------------------------------------------------------------

// One value drives both axes with no callback: the ball moves on a straight
// line, its two displacements in the fixed ratio, changing sign together.
TEST_F(VsiOnPanel, BallMovesOnAStraightLineOfFixedSlope)
{
    for (double slip : {-96.0, -37.5, -0.25, 0.0, 1.0, 42.0, 96.0}) {
        SCOPED_TRACE(slip);
        set(0, 0, slip);
        panel.run_cycle();
        const double sideways = ball_x() - kBallRestX, down = ball_y() - kBallRestY;
        EXPECT_NEAR(sideways, slip * kBallSideways, 1e-9);
        EXPECT_NEAR(down, slip * kBallDown, 1e-9);
        EXPECT_NEAR(down * kBallSideways, sideways * kBallDown, 1e-9) << "ratio 0.085938 : 0.585938";
        EXPECT_EQ(std::signbit(down), std::signbit(sideways));
    }
}

// ---- failures -----------------------------------------------------------------------

enum class Shows { follows, frozen, zero };

struct FailureRow {
    const char* name;
    std::uint32_t key;
    Shows vs, turn, ball;
    FailureAction dial_action;
    friend void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }
};

class VsiFailure : public VsiOnPanel, public ::testing::WithParamInterface<FailureRow> {};

// With the failure active the readings change; each element then shows the
// old reading (frozen), its value-0 position (zero) or the new reading. When
// the failure ends every element follows again.
TEST_P(VsiFailure, EachElementFreezesZeroesOrFollowsAsItsListSays)
{
    const FailureRow& row = GetParam();
    set(1365, 300, -40);
    settle();
    const double old_vs = shown(vs_needle), old_turn = shown(turn_needle);
    const double old_ball_x = ball_x(), old_ball_y = ball_y();

    panel.set_failure(row.key, true);
    set(-2730, -600, 60);
    settle();
    const auto status = gauge->element_status();
    EXPECT_EQ(status[dial].failure, row.dial_action);
    EXPECT_TRUE(status[dial].visible);

    const auto expect_needle = [&](Element needle, Shows shows, double old, PIXPOINT now_mark) {
        SCOPED_TRACE(status[needle].label);
        const double expected = shows == Shows::frozen ? old
                                : shows == Shows::zero
                                    ? direction_to(needle == vs_needle ? 46 : 153, needle == vs_needle ? 152 : 82)
                                    : direction_to(now_mark.x, now_mark.y);
        EXPECT_LT(apart(shown(needle), expected), 1e-9) << shown(needle) << " vs " << expected;
        EXPECT_EQ(status[needle].failure, shows == Shows::frozen ? FAIL_ACTION_FREEZE
                                          : shows == Shows::zero ? FAIL_ACTION_ZERO
                                                                 : FAIL_ACTION_NONE);
    };
    expect_needle(vs_needle, row.vs, old_vs, {217, 231});
    expect_needle(turn_needle, row.turn, old_turn, {108, 88});
    {
        SCOPED_TRACE("ball");
        const double x = row.ball == Shows::frozen ? old_ball_x
                         : row.ball == Shows::zero ? kBallRestX
                                                   : kBallRestX + 60 * kBallSideways;
        const double y = row.ball == Shows::frozen ? old_ball_y
                         : row.ball == Shows::zero ? kBallRestY
                                                   : kBallRestY + 60 * kBallDown;
        EXPECT_NEAR(ball_x(), x, 1e-9);
        EXPECT_NEAR(ball_y(), y, 1e-9);
    }

    panel.set_failure(row.key, false);
    settle();
    EXPECT_LT(apart(shown(vs_needle), direction_to(217, 231)), 1e-9);
    EXPECT_LT(apart(shown(turn_needle), direction_to(108, 88)), 1e-9);
    EXPECT_NEAR(ball_x(), kBallRestX + 60 * kBallSideways, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, VsiFailure,
    ::testing::Values(FailureRow{"electrical_panels_freeze_all_but_the_turn_needle", kFailElectricalPanels,
                                 Shows::frozen, Shows::follows, Shows::frozen, FAIL_ACTION_FREEZE},
                      FailureRow{"pitot_static_zeroes_everything", kFailPitotStatic, Shows::zero, Shows::zero,
                                 Shows::zero, FAIL_ACTION_ZERO},
                      FailureRow{"vertical_speed_indicator_zeroes_the_turn_needle_only", kFailVerticalSpeedIndicator,
                                 Shows::follows, Shows::zero, Shows::follows, FAIL_ACTION_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- help halves ------------------------------------------------------------------------

TEST_F(VsiOnPanel, ClicksTriggerNothingAndEachHalfShowsItsHelp)
{
    struct Spot {
        int x, y;
        std::uint32_t help_id;
    };
    const Spot spots[] = {
        {0, 0, 0xa615},   {153, 120, 0xa615}, {306, 169, 0xa615},  // upper half, with the turn arc
        {0, 170, 0xa614}, {153, 215, 0xa614}, {306, 339, 0xa614},  // lower half, with the slip tube
        {154, 340, 0},                                             // the lug's last row: neither half
    };
    const TokenSnapshot before = panel.tokens().snapshot();
    for (const Spot& spot : spots) {
        SCOPED_TRACE(::testing::Message() << spot.x << ", " << spot.y);
        EXPECT_EQ(gauge->hit_test(spot.x, spot.y, 0).help_id, spot.help_id) << "hovering";
        const ClickResult result = gauge->click(spot.x, spot.y);
        EXPECT_EQ(result.hit.help_id, spot.help_id);
        EXPECT_EQ(result.hit.cursor, CURSOR_NONE);
        EXPECT_FALSE(result.hit.child.has_value());
        EXPECT_FALSE(result.event.has_value());
        EXPECT_FALSE(result.mouse_function_called);
    }
    EXPECT_TRUE(panel.tokens().changes_since(before).empty());
}

// The shipped .gau, its callbacks run as 32-bit Windows code (in this
// process in 32-bit builds, in the emulator otherwise), shows the same
// needles and ball as the module tested above, the limits included.
TEST(VsiShipped, GauFileDrivesLikeTheTestedModule)
{
    const std::filesystem::path shipped = QOR_GAU_DIR "/qorvsi.gau";
    if (!std::filesystem::exists(shipped)) GTEST_SKIP() << shipped << " is not built (build the win32 preset)";

    Panel tested_panel, shipped_panel;
    GaugeInstance& tested = tested_panel.add_gauge(QOR_GAUGE_DIR "/qorvsi.so", "qorvsi");
    GaugeInstance& gau = shipped_panel.add_gauge(shipped, "qorvsi");
    for (auto [vertical_speed, turn_rate, slip] : {std::tuple{-1e6, 450.5, -61.0}, std::tuple{12.75, -kInf, 96.0}}) {
        for (Panel* panel : {&tested_panel, &shipped_panel}) {
            panel->tokens().set_raw(TOKEN_VERTICAL_SPEED, vertical_speed);
            panel->tokens().set_raw(TOKEN_TURN_RATE, turn_rate);
            panel->tokens().set_raw(TOKEN_SLIP_BALL, slip);
            panel->advance(4.0);
        }
        ASSERT_FALSE(gau.stopped()) << gau.error()->what();
        const auto expected = tested.element_status(), found = gau.element_status();
        ASSERT_EQ(found.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(found[i].label);
            EXPECT_EQ(found[i].needle_degrees, expected[i].needle_degrees);
            for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(found[i].values[axis], expected[i].values[axis]);
        }
    }
}

}  // namespace
}  // namespace qor::host
