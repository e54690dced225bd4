// The clock run by the engine and drawn by the renderer: in the picture each
// hand lies along the line from its pivot at the bearing of the time shown,
// as long as it is painted, with bare face to either side of it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/render/panel_renderer.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

bool is_hand_white(const Rgba8& pixel)
{
    return pixel.r > 200 && pixel.g > 200 && pixel.b > 200;
}

struct ShownHand {
    double pivot_x, pivot_y;  // pixel centre of the pivot
    double bearing;           // clockwise from 12 o'clock
    double length;            // pivot to tip
};

struct ClockReading {
    const char* name;
    double hour, minute, second;  // the tokens as the host holds them
    std::vector<ShownHand> hands;
};

void PrintTo(const ClockReading& row, std::ostream* out)
{
    *out << row.name;
}

constexpr double kCentre = 151.5;

class ClockPicture : public ::testing::TestWithParam<ClockReading> {};

TEST_P(ClockPicture, HandsLieAlongTheBearingsOfTheTime)
{
    auto session = PanelSession::open_module(QOR_GAUGE_DIR "/qorclock.so", "", 0);
    Panel& panel = session->panel();
    panel.systems().set_clock_running(false);
    panel.tokens().set_raw(TOKEN_CLOCK_HOUR, GetParam().hour);
    panel.tokens().set_raw(TOKEN_CLOCK_MINUTE, GetParam().minute);
    panel.tokens().set_raw(TOKEN_CLOCK_SECOND, GetParam().second);
    panel.run_cycle();
    const RgbaFrame frame = render_gauge(session->gauges().front().instance->draw_list());

    for (const ShownHand& hand : GetParam().hands) {
        SCOPED_TRACE("hand at bearing " + std::to_string(hand.bearing) + " from (" + std::to_string(hand.pivot_x) +
                     ", " + std::to_string(hand.pivot_y) + ")");
        const double a = hand.bearing * std::numbers::pi / 180;
        auto pixel_along = [&](double radius, double side) {
            const double x = hand.pivot_x + radius * std::sin(a) + side * std::cos(a);
            const double y = hand.pivot_y - radius * std::cos(a) + side * std::sin(a);
            return frame.at(static_cast<int>(x), static_cast<int>(y));
        };
        for (double share : {0.3, 0.6, 0.9, 0.97})
            EXPECT_TRUE(is_hand_white(pixel_along(hand.length * share, 0))) << "at " << share << " of its length";
        for (double side : {-7.0, 7.0})
            EXPECT_FALSE(is_hand_white(pixel_along(hand.length * 0.6, side))) << "beside it at " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Times, ClockPicture,
    ::testing::Values(
        // Hour right, minute and seconds up; the sub-dial hands up, under them.
        ClockReading{"three_oclock", 3, 0, 0, {{kCentre, kCentre, 90, 58}, {kCentre, kCentre, 0, 112}}},
        // Afternoon folded: hour left, minute right, seconds at ten to; the
        // sub-dial hands show clear of the main hands.
        ClockReading{"a_quarter_past_nine_in_the_evening",
                     21.25,
                     15,
                     50,
                     {{kCentre, kCentre, 277.5, 58},
                      {kCentre, kCentre, 90, 112},
                      {kCentre, kCentre, 300, 112},
                      {kCentre, 80.5, 0, 36},
                      {kCentre, 216.5, 0, 36}}},
        ClockReading{"twenty_to_five",
                     4 + 40.0 / 60,
                     40,
                     10,
                     {{kCentre, kCentre, 140, 58}, {kCentre, kCentre, 240, 112}, {kCentre, kCentre, 60, 112}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
