// The host's units make the instruments read true: the attitude card's
// ladder shows the pitch, the altimeter's window the set pressure, and full
// slip takes both balls to the ends of their tubes. The records here carry
// the numbers of the shipped gauges.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "host/engine/panel.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180;

struct Point {
    double x, y;
};

Point apply(const Affine& a, Point p)
{
    return {a.xx * p.x + a.xy * p.y + a.x0, a.yx * p.x + a.yy * p.y + a.y0};
}

SPRITE_ELEMENT card_sprite(std::uint32_t bitmap, PIXPOINT window_corner, PIXPOINT texture_centre, float texture_scale)
{
    return {
        .header =
            {
                .element_type = ELEMENT_SPRITE,
                .resource_id = bitmap,
                .position = window_corner,
                .offset = texture_centre,
            },
        .texture_scale_x = texture_scale,
        .texture_scale_y = texture_scale,
    };
}

TEST(HostUnits, AttitudeCardLadderReadsThePitchAndTurnsAgainstTheBank)
{
    FixtureGauge fixture;
    SPRITE_ELEMENT card = card_sprite(0x2000, {101, 45}, {208, 145}, 0.65f);
    card.x_scale = 1.0;
    card.y_var.id = 78;
    card.y_scale = 2.0;
    card.rotation_var.id = 80;
    card.rotation_scale = -1.0;
    fixture.add(card.header);
    fixture.bitmaps[0x2000] = solid_bitmap(256, 256);
    fixture.bitmaps[0x2003] = solid_bitmap(199, 199);
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");

    // Ten degrees nose up puts the first climb mark, 17 card pixels below
    // the horizon line, on the symbol at the texture centre.
    for (double pitch : {10.0, -20.0, 40.0}) {
        SCOPED_TRACE(pitch);
        panel.tokens().set_user(78, pitch);
        panel.run_cycle();
        const Point mark = apply(gauge.draw_list().items.at(1).placement, {128, 128 + 1.7 * pitch});
        EXPECT_NEAR(mark.x, 208.5, 1e-3);
        EXPECT_NEAR(mark.y, 145.5, 1e-3);
    }

    panel.tokens().set_user(78, 0);
    panel.tokens().set_user(80, 30);  // right wing down: the horizon turns anticlockwise
    panel.run_cycle();
    const Affine& turned = gauge.draw_list().items.at(1).placement;
    EXPECT_NEAR(std::atan2(turned.yx, turned.xx) / kRadiansPerDegree, -30, 1e-9);
}

TEST(HostUnits, AltimeterWindowShowsTheSetPressure)
{
    FixtureGauge fixture;
    SPRITE_ELEMENT card = card_sprite(0x1500, {223, 127}, {149, 150}, 1.1f);
    card.rotation_var.id = 76;
    card.rotation_scale = 1.0;
    fixture.add(card.header);
    fixture.bitmaps[0x1500] = solid_bitmap(256, 256);
    fixture.bitmaps[0x1503] = solid_bitmap(37, 49);
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");

    // The card is printed 10 degrees per 0.1 inHg clockwise, 28.1 at 3 o'clock.
    for (double inhg : {28.10, 29.92, 31.50}) {
        SCOPED_TRACE(inhg);
        panel.tokens().set_user(76, inhg);
        panel.run_cycle();
        const double bearing = (90 + (inhg - 28.1) * 100) * kRadiansPerDegree;
        const Point mark = apply(gauge.draw_list().items.at(1).placement,
                                 {128 + 100 * std::sin(bearing), 128 - 100 * std::cos(bearing)});
        EXPECT_NEAR(mark.y, 150.5, 1e-6) << "level with the texture centre, at 3 o'clock";
        EXPECT_GT(mark.x, 223);
        EXPECT_LT(mark.x, 223 + 37) << "inside the window";
    }
}

struct SlipBall {
    const char* name;
    PIXPOINT position;
    int width;
    double tube_left, tube_right;
};

TEST(HostUnits, FullSlipTakesBothBallsToTheirTubesEnds)
{
    const SlipBall balls[] = {{"vertical speed", {148, 207}, 19, 83, 225}, {"attitude", {191, 273}, 24, 140, 262}};
    for (const SlipBall& ball : balls) {
        SCOPED_TRACE(ball.name);
        FixtureGauge fixture;
        SLIDER_ELEMENT slider = make_slider(0x3000, ball.position, 69, 0.585938, 0.085938);
        fixture.add(slider.header);
        fixture.bitmaps[0x3000] = solid_bitmap(ball.width, 20);
        Panel panel;
        GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");

        panel.tokens().assign("slip=100");
        panel.run_cycle();
        EXPECT_NEAR(gauge.draw_list().items.at(1).placement.x0 + ball.width, ball.tube_right, 10);
        panel.tokens().assign("slip=-100");
        panel.run_cycle();
        EXPECT_NEAR(gauge.draw_list().items.at(1).placement.x0, ball.tube_left, 10);
    }
}

}  // namespace
}  // namespace qor::host::testing
