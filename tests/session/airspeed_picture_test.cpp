// The airspeed gauge run by the engine and drawn by the renderer: in the
// picture, the needle lies along the line from its pivot to the calibration
// point of the value shown.
#include <gtest/gtest.h>

#include <cmath>

#include "host/render/panel_renderer.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

constexpr double kPivotX = 152.5, kPivotY = 149.5;  // pixel centre of the pivot (152, 149)

struct Reading {
    const char* name;
    double knots;
    double point_x, point_y;  // where the needle must point, background pixels
};

bool is_needle_white(const Rgba8& pixel)
{
    return pixel.r > 200 && pixel.g > 200 && pixel.b > 200;
}

class AirspeedPicture : public ::testing::TestWithParam<Reading> {};

TEST_P(AirspeedPicture, NeedleLiesOnTheLineToItsCalibrationPoint)
{
    auto session = PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0);
    session->panel().tokens().set_user(61, GetParam().knots);
    session->panel().advance(5.0);  // more than a full sweep at six degrees a cycle
    const RgbaFrame frame = render_gauge(session->gauges().front().instance->draw_list());

    const double dx = GetParam().point_x + 0.5 - kPivotX, dy = GetParam().point_y + 0.5 - kPivotY;
    const double length = std::hypot(dx, dy);
    auto pixel_along = [&](double radius, double side) {
        const double x = kPivotX + (dx * radius - dy * side) / length;
        const double y = kPivotY + (dy * radius + dx * side) / length;
        return frame.at(static_cast<int>(x), static_cast<int>(y));
    };
    // The white pointer runs from 1 to 107 pixels out; well to either side
    // of it lies the dark face.
    for (double radius : {20.0, 50.0, 80.0, 100.0})
        EXPECT_TRUE(is_needle_white(pixel_along(radius, 0))) << "radius " << radius;
    for (double side : {-9.0, 9.0}) EXPECT_FALSE(is_needle_white(pixel_along(60, side))) << "side " << side;
}

// 100 knots is 185.2 km/h: 70.4 % of the way from the 150 entry (260, 157)
// to the 200 entry (228, 232), interpolated in value along the sweep.
Reading between_150_and_200()
{
    const double a150 = std::atan2(157 + 0.5 - kPivotY, 260 + 0.5 - kPivotX);
    const double a200 = std::atan2(232 + 0.5 - kPivotY, 228 + 0.5 - kPivotX);
    const double angle = a150 + (a200 - a150) * (185.2 - 150) / 50;
    return {"hundred_knots_between_150_and_200", 100, kPivotX - 0.5 + 100 * std::cos(angle),
            kPivotY - 0.5 + 100 * std::sin(angle)};
}

INSTANTIATE_TEST_SUITE_P(Readings, AirspeedPicture,
                         ::testing::Values(Reading{"zero_knots_straight_up", 0, 153, 47}, between_150_and_200(),
                                           Reading{"three_hundred_knots_on_450", 300, 132, 49}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AirspeedPicture, ElectricalFailureZeroesTheNeedle)
{
    auto session = PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0);
    session->panel().tokens().set_user(61, 150);
    session->panel().advance(5.0);
    session->panel().set_failure(1, true);
    session->panel().advance(5.0);
    const RgbaFrame frame = render_gauge(session->gauges().front().instance->draw_list());
    // Zero is straight up, towards (153, 47).
    EXPECT_TRUE(is_needle_white(frame.at(152, 90)));
    EXPECT_FALSE(is_needle_white(frame.at(200, 190)));
}

}  // namespace
}  // namespace qor::host
