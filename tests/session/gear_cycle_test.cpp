// The gear system end to end on the default panel: the scenario that renders
// the gear cycle, clicked on the lever where it stands on the screen, read
// moment by moment in the gauges' pictures and on the panel itself — the
// lever follows the handle, never the click, the red lamps burn while the
// legs travel, and the green ones only once a leg is down and locked.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/render/panel_renderer.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

enum Lever { up, down };

// What the panel must show at a moment of the cycle: the lever picture and,
// left to right, which red and which green lamps are lit.
struct Moment {
    double at_seconds;
    const char* what;
    Lever lever;
    std::vector<bool> red;
    std::vector<bool> green;
};

constexpr bool on = true, off = false;

// The scenario clicks at 1 s (gear up) and 7 s (gear down). The nose leg is
// the quickest (4.0 s), the left 4.4 s, the right 4.8 s.
const std::vector<Moment> kCycle = {
    {0.5, "parked, down and locked", down, {off, off, off}, {on, on, on}},
    {1.5, "retracting: all three travelling", up, {on, on, on}, {off, off, off}},
    {5.2, "nose up, left and right still travelling", up, {on, off, on}, {off, off, off}},
    {6.5, "all three up", up, {off, off, off}, {off, off, off}},
    {7.5, "extending: all three travelling", down, {on, on, on}, {off, off, off}},
    {11.2, "nose down and locked, the mains still travelling", down, {on, off, on}, {off, on, off}},
    {12.5, "all three down and locked", down, {off, off, off}, {on, on, on}},
};

class GearCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionOptions options;
        options.gauge_dir = QOR_GAUGE_DIR;
        session = PanelSession::open_panel(QOR_SOURCE_DIR "/panels/default.ini", options);
        session->panel().systems().set_clock_running(false);
        scenario = load_scenario(QOR_SOURCE_DIR "/panels/gear-cycle.ini");
        lever = placed("qorgearlever!qorgearlever");
        red = placed("qorgear_r!qorgear_red");
        green = placed("qorgear_g!qorgear_green");
        ASSERT_TRUE(lever && red && green) << "the default panel names the lever and both strips";
    }

    PlacedGauge* placed(const std::string& reference)
    {
        for (PlacedGauge& gauge : session->gauges())
            if (gauge.reference == reference) return &gauge;
        return nullptr;
    }

    // Runs the panel to `seconds`, applying each scenario step when its time
    // comes; returns the clicks of the steps applied.
    std::vector<PanelClick> run_to(double seconds)
    {
        std::vector<PanelClick> clicks;
        while (next_step < scenario.steps.size() && scenario.steps[next_step].at_seconds <= seconds) {
            advance(scenario.steps[next_step].at_seconds);
            for (PanelClick& click : session->apply(scenario.steps[next_step++]).clicks)
                clicks.push_back(std::move(click));
        }
        advance(seconds);
        return clicks;
    }

    void advance(double seconds)
    {
        if (seconds > now) session->panel().advance(seconds - now);
        now = std::max(now, seconds);
    }

    // The lever picture in the lever's last drawing.
    Lever lever_shown() const
    {
        const auto& items = lever->instance->draw_list().items;
        EXPECT_EQ(items.size(), 2u) << "the gate and exactly one lever picture";
        return items.back().bitmap->id == 0x3000 ? down : up;
    }

    // Which lamps of a strip are lit in its last drawing, left to right.
    static std::vector<bool> lamps_shown(const PlacedGauge& strip)
    {
        std::vector<bool> lit(3, false);
        for (const DrawItem& item : strip.instance->draw_list().items)
            if (item.bitmap->id != 0x1000) lit.at(static_cast<std::size_t>(item.placement.x0) / 42) = true;
        return lit;
    }

    // A panel pixel at a point of a gauge's background.
    static Rgba8 on_screen(const RgbaFrame& frame, const PlacedGauge& gauge, double x, double y)
    {
        const double scale = static_cast<double>(gauge.width) / gauge.instance->draw_list().width;
        return frame.at(static_cast<int>(gauge.x + (x + 0.5) * scale), static_cast<int>(gauge.y + (y + 0.5) * scale));
    }

    std::unique_ptr<PanelSession> session;
    Scenario scenario;
    std::size_t next_step = 0;
    double now = 0;
    PlacedGauge* lever = nullptr;
    PlacedGauge* red = nullptr;
    PlacedGauge* green = nullptr;
};

TEST_F(GearCycle, LeverAndSixLampsFollowAClickedUpAndDownCycle)
{
    std::size_t moment = 0;
    int clicks_seen = 0;
    auto check_moments_until = [&](double seconds) {
        for (; moment < kCycle.size() && kCycle[moment].at_seconds < seconds; ++moment) {
            const Moment& m = kCycle[moment];
            SCOPED_TRACE(std::to_string(m.at_seconds) + " s: " + m.what);
            run_to(m.at_seconds);
            EXPECT_EQ(lever_shown(), m.lever);
            EXPECT_EQ(lamps_shown(*red), m.red) << "red lamps";
            EXPECT_EQ(lamps_shown(*green), m.green) << "green lamps";

            // The same on the panel: the rod shines where the lever is, and
            // each lamp's lens is its light colour only when lit.
            const RgbaFrame frame =
                render_panel(session->placements(), session->width(), session->height(), session->render_options());
            const Rgba8 rod_up = on_screen(frame, *lever, 25, 45), rod_down = on_screen(frame, *lever, 25, 168);
            EXPECT_EQ(rod_up.g > 180, m.lever == up) << "the rod of the lever up";
            EXPECT_EQ(rod_down.g > 180, m.lever == down) << "the rod of the lever down";
            for (int column = 0; column < 3; ++column) {
                SCOPED_TRACE("lamp " + std::to_string(column));
                const Rgba8 r = on_screen(frame, *red, 42 * column + 21, 14);
                const Rgba8 g = on_screen(frame, *green, 42 * column + 21, 14);
                EXPECT_EQ(r.r > 220 && r.g < 80, m.red[column]) << "red lens " << int(r.r) << "," << int(r.g);
                EXPECT_EQ(g.g > 220 && g.r < 120, m.green[column]) << "green lens " << int(g.r) << "," << int(g.g);
            }
        }
    };

    for (const ScenarioStep& step : scenario.steps) {
        check_moments_until(step.at_seconds);
        const Lever before = lever_shown();
        const double handle_before = session->panel().tokens().raw(TOKEN_GEAR_HANDLE);
        const std::vector<PanelClick> clicks = run_to(step.at_seconds);
        SCOPED_TRACE("the click at " + std::to_string(step.at_seconds) + " s");
        ASSERT_EQ(clicks.size(), 1u);
        ++clicks_seen;
        const PanelClick& click = clicks[0];
        EXPECT_EQ(click.gauge, lever) << "the click lands on the lever";
        ASSERT_TRUE(click.result.hit.child.has_value());
        EXPECT_EQ(click.result.hit.child->key_event, 0x10022u);
        EXPECT_EQ(click.result.hit.cursor, CURSOR_HAND);
        ASSERT_TRUE(click.result.event.has_value());
        EXPECT_TRUE(click.result.event->known);
        EXPECT_NE(session->panel().tokens().raw(TOKEN_GEAR_HANDLE) > 0, handle_before > 0)
            << "the host moved the handle";
        EXPECT_EQ(lever_shown(), before) << "the click itself moves no picture";
    }
    check_moments_until(1e9);
    EXPECT_EQ(clicks_seen, 2);
    EXPECT_EQ(moment, kCycle.size());
}

// A scenario click where no gauge stands, or on a gauge where no area
// answers, sends nothing: the handle stays where it was.
TEST_F(GearCycle, ClickBesideTheLeverSendsNothing)
{
    ScenarioStep step;
    step.clicks = {{5, 5, {}}, {lever->x + lever->width + 2, lever->y + 40, {}}, {red->x + 10, red->y + 10, {}}};
    const std::vector<PanelClick> clicks = session->apply(step).clicks;
    ASSERT_EQ(clicks.size(), 1u) << "only the strip is under one of them";
    EXPECT_EQ(clicks[0].gauge, red);
    EXPECT_FALSE(clicks[0].result.event.has_value());
    EXPECT_EQ(session->panel().tokens().raw(TOKEN_GEAR_HANDLE), 1.0);
}

}  // namespace
}  // namespace qor::host
