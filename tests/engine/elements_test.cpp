// What the engine makes of element values: where they come from, hidden
// elements, sprites seen through their window, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

// Labels in draw order, so a comparison checks both which elements were drawn and their order.
std::vector<std::string> labels(const GaugeDrawList& list)
{
    std::vector<std::string> result;
    for (const DrawItem& item : list.items) result.push_back(item.label);
    return result;
}

// With airspeed=12.5 this returns 25, which shows that the callback's answer, not the token,
// reaches the needle.
double QOR_CALL doubled(MODULE_VAR* var)
{
    return var->var_value.n * 2;
}

// ---- where a value comes from ---------------------------------------------------

struct ValueCase {
    const char* name;
    std::uint32_t token;
    // nullptr means the token's value is shown unchanged.
    ValueCallback callback;
    const char* assignment;
    // Expected needle_degrees; with no nonlinearity table this is the value itself.
    double shown;
};

class ElementValue : public ::testing::TestWithParam<ValueCase> {};

// A needle without a table shows its value as its angle.
TEST_P(ElementValue, ComesFromTokenAndCallback)
{
    const ValueCase& row = GetParam();
    FixtureGauge fixture;
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, row.token, row.callback);
    fixture.add(needle.header);
    fixture.bitmaps[0x2000] = solid_bitmap(10, 1);
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");
    panel.tokens().assign(row.assignment);
    panel.run_cycle();
    EXPECT_EQ(gauge.element_status().at(1).needle_degrees, row.shown);
}

// A token id of 0 reads as 0 even though airspeed is assigned; an integer token shows its integer,
// here -7.
INSTANTIATE_TEST_SUITE_P(
    Engine, ElementValue,
    ::testing::Values(ValueCase{"FloatTokenWithoutCallback", TOKEN_AIRSPEED, nullptr, "airspeed=12.5", 12.5},
                      ValueCase{"IntegerTokenWithoutCallbackIsThatInteger", TOKEN_GENERATOR_FAILURE, nullptr,
                                "generator_failure=-7", -7},
                      ValueCase{"TokenZeroWithoutCallbackIsZero", 0, nullptr, "airspeed=12.5", 0},
                      ValueCase{"CallbackAnswerIsUsed", TOKEN_AIRSPEED, doubled, "airspeed=12.5", 25}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// The probe copies the whole VAR_VALUE here so the test can inspect its raw bytes after the cycle.
VAR_VALUE probed_value;

// Returns 0 because only the value handed in matters, not what the icon shows.
double QOR_CALL probe(MODULE_VAR* var)
{
    probed_value = var->var_value;
    return 0;
}

TEST(ElementValue, IntegerTokenFillsTheFirstFourBytesOnly)
{
    FixtureGauge fixture;
    ICON_ELEMENT icon = make_icon(0x2000, {0, 0}, TOKEN_GENERATOR_FAILURE, probe);
    fixture.add(icon.header);
    fixture.bitmaps[0x2000] = solid_bitmap(4, 4);
    Panel panel;
    panel.add_gauge(fixture.module(), "fixture");
    panel.tokens().assign("generator_failure=-2");
    panel.run_cycle();
    EXPECT_EQ(probed_value.d, -2);
    // The integer lands in d and the upper four bytes stay zero, so reading it as a double would
    // not give -2.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(probed_value.bytes[i], 0) << "byte " << i;

    panel.tokens().assign("airspeed=1.5");
    // The host rereads the record each cycle, so changing the id after install takes effect on the
    // next run_cycle.
    icon.source_var.id = TOKEN_AIRSPEED;  // the same record read as a float token
    panel.run_cycle();
    EXPECT_EQ(probed_value.n, 1.5);
}

// ---- hidden elements and lighting ------------------------------------------------

ICON_ELEMENT* pitot_lamp;

// Only the exact value 1.0 shows the lamp; any other value sets IMAGE_HIDDEN on its own element,
// the one flag a callback may write. pitot_lamp must point at the element before the first cycle.
double QOR_CALL pitot_lamp_rule(MODULE_VAR* var)
{
    if (var->var_value.n == 1.0)
        pitot_lamp->header.image_flags &= ~IMAGE_HIDDEN;
    else
        pitot_lamp->header.image_flags |= IMAGE_HIDDEN;
    return var->var_value.n;
}

TEST(HiddenElement, IsSkippedButItsNextListStillDraws)
{
    FixtureGauge fixture;
    ICON_ELEMENT lamp = make_icon(0x3000, {10, 10}, TOKEN_PITOT_HEAT, pitot_lamp_rule);
    ICON_ELEMENT caption = make_icon(0x3100, {20, 20}, 0);
    ELEMENT_HEADER* lamp_next[] = {&caption.header, nullptr};
    lamp.header.image_flags |= IMAGE_USE_BRIGHT;
    lamp.header.next_elements = lamp_next;
    pitot_lamp = &lamp;
    fixture.add(lamp.header);
    // The caption is owned, not added, so it is reached only through the lamp's next list, which
    // is what lets the test show that a hidden element's next list still draws.
    fixture.own(caption.header);
    fixture.bitmaps[0x3000] = solid_bitmap(8, 8);
    fixture.bitmaps[0x3100] = solid_bitmap(8, 8);
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");

    panel.tokens().assign("pitot_heat=0");
    panel.run_cycle();
    // Labels keep element indices, so the hidden lamp (#1) leaves a gap and the caption stays #2.
    EXPECT_EQ(labels(gauge.draw_list()),
              (std::vector<std::string>{"element #0 (static image 0x1000)", "element #2 (icon 0x3100)"}));

    panel.tokens().assign("pitot_heat=1");
    // Only the lamp carries IMAGE_USE_BRIGHT, so at night only items[1] is bright.
    panel.set_night(true);
    panel.run_cycle();
    const GaugeDrawList& list = gauge.draw_list();
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_TRUE(list.items[1].bright);
    EXPECT_FALSE(list.items[2].bright);
    EXPECT_TRUE(list.items[0].transparent);
}

// ---- sprites -----------------------------------------------------------------------

// The texture is shifted along its own axes, then turned about the texture
// centre; it is seen through the window bitmap at id + 3.
TEST(Sprite, IsPlacedByShiftThenTurnAndSeenThroughItsWindow)
{
    // x has token 0 and reads 0; y = 5 * 2 = 10 texture px; rotation = 90 * -1 = -90, which is
    // anticlockwise on a y-down screen.
    FixtureGauge fixture;
    SPRITE_ELEMENT card{
        .header =
            {
                .element_type = ELEMENT_SPRITE,
                .resource_id = 0x4000,
                .position = {30, 40},
                .offset = {20, 25},
            },
        .x_var = {.id = 0},
        .x_scale = 1.0,
        .y_var = {.id = TOKEN_AIRSPEED},
        .y_scale = 2.0,
        .rotation_var = {.id = TOKEN_BANK},
        .rotation_scale = -1.0,
        .texture_scale_x = 0.5f,
        .texture_scale_y = 0.5f,
    };
    fixture.add(card.header);
    fixture.bitmaps[0x4000] = solid_bitmap(16, 16);
    // 0x4003 is the window id, resource id + 3.
    fixture.bitmaps[0x4003] = solid_bitmap(8, 6);
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");
    panel.tokens().assign("airspeed=5");  // shift 10 px down the texture
    panel.tokens().assign("bank=90");     // turned 90 degrees anticlockwise
    panel.run_cycle();

    const DrawItem& item = gauge.draw_list().items.at(1);
    ASSERT_NE(item.window, nullptr);
    EXPECT_EQ(item.window->width, 8);
    EXPECT_EQ(item.window_x, 30);
    EXPECT_EQ(item.window_y, 40);
    const Affine& p = item.placement;
    // The anticlockwise turn sends texture +y to screen +x, so the 10 px shift adds 10 to x: the
    // centre (8, 8) of the 16x16 texture lands at offset 20 + 0.5 + 10, y = 25 + 0.5. Position
    // (30, 40) goes only to window_x/y.
    EXPECT_NEAR(p.xx * 8 + p.xy * 8 + p.x0, 20.5 + 10, 1e-9);  // the texture's centre
    EXPECT_NEAR(p.yx * 8 + p.yy * 8 + p.y0, 25.5, 1e-9);
    EXPECT_NEAR(p.xx, 0, 1e-12);  // texture +x now points up, two pixels per texel
    EXPECT_NEAR(p.yx, -2, 1e-12);
}

// ---- failures ----------------------------------------------------------------------

int needle_callback_calls;

double QOR_CALL counted_pass_through(MODULE_VAR* var)
{
    ++needle_callback_calls;
    return var->var_value.n;
}

TEST(Failure, FreezeKeepsThePictureAndZeroShowsValueZero)
{
    FixtureGauge fixture;
    // Ids 7 freeze and 1 zero, ended by an all-zero record; the same list goes to all four
    // elements, background included.
    FAILURE_RECORD failures[] = {{7, FAIL_ACTION_FREEZE, 0}, {1, FAIL_ACTION_ZERO, 0}, {0, 0, 0}};
    // The points are from the pivot (50, 50): value 0 straight up (-90 deg), 90 to the right (0
    // deg), 180 straight down (+90 deg). So 45 reads -45, 135 reads 45, and 0 reads -90.
    NONLINEARITY table[] = {{{50, 10}, 0, 0}, {{90, 50}, 90, 0}, {{50, 90}, 180, 0}};
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED, counted_pass_through);
    needle.nonlinearity_table = table;
    needle.nonlinearity_count = 3;
    // With scales 1 and 0.5, slip 10 puts the ball at (40 + 10, 70 + 5) = (50, 75), and -10 at
    // (30, 65).
    SLIDER_ELEMENT ball = make_slider(0x3000, {40, 70}, TOKEN_SLIP_BALL, 1.0, 0.5);
    ICON_ELEMENT lamp = make_icon(0x3100, {5, 5}, TOKEN_PITOT_HEAT, pitot_lamp_rule);
    pitot_lamp = &lamp;
    for (ELEMENT_HEADER* element : {&fixture.background.header, &needle.header, &ball.header, &lamp.header})
        element->failure_records = failures;
    fixture.add(needle.header);
    fixture.add(ball.header);
    fixture.add(lamp.header);
    fixture.bitmaps[0x2000] = solid_bitmap(10, 1);
    fixture.bitmaps[0x3000] = solid_bitmap(6, 6);
    fixture.bitmaps[0x3100] = solid_bitmap(6, 6);
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");

    const auto needle_degrees = [&] { return gauge.element_status().at(1).needle_degrees; };
    const auto ball_at = [&] {
        const Affine& p = gauge.draw_list().items.at(2).placement;
        return std::pair(p.x0, p.y0);
    };
    const auto lamp_drawn = [&] { return gauge.element_status().at(3).visible; };

    panel.tokens().set_raw(TOKEN_AIRSPEED, 45);
    panel.tokens().set_raw(TOKEN_SLIP_BALL, 10);
    panel.tokens().assign("pitot_heat=1");
    panel.run_cycle();
    EXPECT_NEAR(needle_degrees(), -45, 1e-9);
    EXPECT_EQ(ball_at(), std::pair(50.0, 75.0));
    EXPECT_TRUE(lamp_drawn());

    {
        SCOPED_TRACE("freeze: callbacks still run, the picture stays");
        panel.set_failure(7, true);
        panel.tokens().set_raw(TOKEN_AIRSPEED, 135);
        panel.tokens().set_raw(TOKEN_SLIP_BALL, -10);
        panel.tokens().assign("pitot_heat=0");
        const int calls = needle_callback_calls;
        panel.run_cycle();
        // The callback ran once and, with pitot_heat=0, set the lamp hidden, yet the lamp is still
        // reported drawn: freeze holds visibility as well as position.
        EXPECT_EQ(needle_callback_calls, calls + 1);
        EXPECT_NEAR(needle_degrees(), -45, 1e-9);
        EXPECT_EQ(ball_at(), std::pair(50.0, 75.0));
        EXPECT_TRUE(lamp_drawn());
        EXPECT_EQ(gauge.element_status().at(1).failure, FAIL_ACTION_FREEZE);
    }
    {
        SCOPED_TRACE("thawed: the element follows again");
        panel.set_failure(7, false);
        panel.run_cycle();
        EXPECT_NEAR(needle_degrees(), 45, 1e-9);
        EXPECT_EQ(ball_at(), std::pair(30.0, 65.0));
        EXPECT_FALSE(lamp_drawn());
    }
    {
        SCOPED_TRACE("zero: the value-0 position, the background unchanged");
        panel.set_failure(1, true);
        panel.run_cycle();
        // Value 0 gives -90 from the table and the ball at its own position (40, 70).
        EXPECT_NEAR(needle_degrees(), -90, 1e-9);
        EXPECT_EQ(ball_at(), std::pair(40.0, 70.0));
        EXPECT_TRUE(gauge.element_status().at(0).visible);
    }
    {
        SCOPED_TRACE("the first record of the list that is active decides");
        panel.set_failure(7, true);
        panel.tokens().set_raw(TOKEN_AIRSPEED, 90);
        panel.run_cycle();
        EXPECT_EQ(gauge.element_status().at(1).failure, FAIL_ACTION_FREEZE);
        // Both 7 and 1 are active; 7 comes first in the list, so the picture held is the zeroed
        // one at -90 despite airspeed 90.
        EXPECT_NEAR(needle_degrees(), -90, 1e-9);
    }
}

// A gauge installed while its freeze failure is already active shows its
// first reading and holds it: there is no earlier picture to keep.
TEST(Failure, FreezeActiveFromTheStartHoldsTheFirstReading)
{
    FixtureGauge fixture;
    FAILURE_RECORD failures[] = {{7, FAIL_ACTION_FREEZE, 0}, {0, 0, 0}};
    NONLINEARITY table[] = {{{50, 10}, 0, 0}, {{90, 50}, 90, 0}, {{50, 90}, 180, 0}};
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED, counted_pass_through);
    needle.nonlinearity_table = table;
    needle.nonlinearity_count = 3;
    needle.header.failure_records = failures;
    fixture.add(needle.header);
    fixture.bitmaps[0x2000] = solid_bitmap(10, 1);
    Panel panel;
    // The failure is set before add_gauge, so no earlier picture exists to hold.
    panel.set_failure(7, true);
    panel.tokens().set_raw(TOKEN_AIRSPEED, 45);
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");
    panel.run_cycle();
    EXPECT_NEAR(gauge.element_status().at(1).needle_degrees, -45, 1e-9) << "the first reading";
    panel.tokens().set_raw(TOKEN_AIRSPEED, 135);
    panel.run_cycle();
    EXPECT_NEAR(gauge.element_status().at(1).needle_degrees, -45, 1e-9) << "held";
}

// Callbacks may write only IMAGE_HIDDEN; one that repoints its element's
// failure list must not lead the host to read whatever it now names.
NEEDLE_ELEMENT* repointing_needle;

double QOR_CALL repointing_failure_list(MODULE_VAR* var)
{
    // Callbacks may write only IMAGE_HIDDEN; this one rewrites failure_records so the test can
    // show the host keeps the list it captured at install.
    repointing_needle->header.failure_records = reinterpret_cast<FAILURE_RECORD*>(std::uintptr_t{0x10});
    return var->var_value.n;
}

TEST(Failure, TheListAsInstalledDecidesWhateverTheModuleWritesLater)
{
    FixtureGauge fixture;
    FAILURE_RECORD failures[] = {{6, FAIL_ACTION_ZERO, 0}, {0, 0, 0}};
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED, repointing_failure_list);
    needle.header.failure_records = failures;
    repointing_needle = &needle;
    fixture.add(needle.header);
    fixture.bitmaps[0x2000] = solid_bitmap(10, 1);
    Panel panel;
    panel.tokens().set_raw(TOKEN_AIRSPEED, 30);
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");
    ASSERT_FALSE(gauge.stopped()) << gauge.error()->what();
    // add_gauge already runs a first update, so the reading is 30 before any run_cycle.
    EXPECT_EQ(gauge.element_status().at(1).needle_degrees, 30);

    panel.set_failure(6, true);
    panel.run_cycle();
    ASSERT_FALSE(gauge.stopped()) << gauge.error()->what();
    EXPECT_EQ(gauge.element_status().at(1).failure, FAIL_ACTION_ZERO);
    // Id 6 from the installed list still applies the zero action, and the gauge is not stopped.
    EXPECT_EQ(gauge.element_status().at(1).needle_degrees, 0);
    needle.header.failure_records = failures;  // as the gauge's kill leaves it
}

}  // namespace
}  // namespace qor::host::testing
