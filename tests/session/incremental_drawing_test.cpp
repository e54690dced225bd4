// The renderer keeps the panel's picture and repaints only what moved. Every
// frame it makes so must equal, pixel for pixel, the frame a fresh renderer
// draws from scratch: each row below runs real gauges through a scenario
// that moves one family of elements (needles with and without calibration
// tables, sliders, sprites behind their windows, lamps that come and go,
// failures, lighting, clicks), on the default panel and on a crowded panel
// of odd scales and overlapping gauges, with the modules' native code and
// with the shipped files run in the emulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/panel_ids.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

// Gauges at widths that scale their bitmaps by odd factors, some larger than
// drawn, covering one another and running off the panel's right and bottom
// edges.
constexpr const char* kCrowdedPanel = R"([panel]
size = 701, 433
background = 38, 40, 42

[gauges]
attitude   = qoratti!qorAttitude,          0,  11, 263
airspeed   = qorasp!QorAirspeed,         150,  60, 171
altimeter  = qoralti!qorAlti,            300,   0, 233
clock      = qorclock!qorClock,          250, 200, 119
vsi        = qorvsi!qorvsi,              430, 150, 199
fuel       = qorfuel!qorfuel,            520, 200, 211
warn       = qorwarn!qorwarn,             20, 280, 347
gearlever  = qorgearlever!qorgearlever,  380, 300,  47
gear_red   = qorgear_r!qorgear_red,      400, 330, 143
gear_green = qorgear_g!qorgear_green,    420, 360, 331
oil        = qoroil!qoroil,              610,  20, 133
accel      = qoraccl!qorAccelerator,     560, 380, 190
)";

enum class Layout { default_panel, crowded };

// Called before each cycle with the cycle's number, from 0.
using CycleStep = std::function<void(PanelSession&, int cycle)>;

struct Scenario {
    const char* name;
    Layout layout;
    CycleStep step;
};

void set(PanelSession& session, const std::string& token, double value)
{
    session.panel().tokens().assign(token + "=" + std::to_string(value));
}

const Scenario kScenarios[] = {
    {"needles_through_tables_sweep", Layout::default_panel,
     [](PanelSession& s, int c) {
         set(s, "airspeed", 40 + 9 * c);
         set(s, "load_factor", 1 + 0.3 * c);
         set(s, "oil_temperature", 20 + 4 * c);
         set(s, "oil_pressure", 1 + 0.2 * c);
         set(s, "vertical_speed", -8 + 0.7 * c);
     }},
    {"needles_without_tables_turn_by_their_angle", Layout::crowded,
     [](PanelSession& s, int c) {
         set(s, "altitude", 1000 + 370 * c);
         set(s, "clock_minute", c * 2.5);
         set(s, "clock_second", c % 60);
     }},
    {"slip_balls_slide", Layout::crowded, [](PanelSession& s, int c) { set(s, "slip", (c % 9 - 4) * 0.3); }},
    {"sprites_move_and_turn_behind_their_windows", Layout::default_panel,
     [](PanelSession& s, int c) {
         set(s, "pitch", -15 + 1.5 * c);
         set(s, "bank", -40 + 4 * c);
         s.panel().systems().handle_event(KEY_BARO_SETTING_UP);
     }},
    {"sprites_at_odd_scales_over_other_gauges", Layout::crowded,
     [](PanelSession& s, int c) {
         set(s, "pitch", 12 - 1.1 * c);
         set(s, "bank", 25 - 3 * c);
         set(s, "airspeed", 60 + 7 * c);
         if (c % 3 == 0) s.panel().systems().handle_event(KEY_BARO_SETTING_DOWN);
     }},
    {"lamps_appear_and_hide", Layout::crowded,
     [](PanelSession& s, int c) {
         set(s, "left_tank", 100 - 5 * c);
         set(s, "right_tank", 5 * c);
         set(s, "stall_warning", c % 2);
         set(s, "pitot_heat", c / 3 % 2);
         set(s, "load_factor", c % 4 == 0 ? 6 : 1);
         if (c == 2 || c == 14) s.panel().systems().handle_event(KEY_GEAR_TOGGLE);
     }},
    {"failures_freeze_and_zero_then_clear", Layout::default_panel,
     [](PanelSession& s, int c) {
         set(s, "airspeed", 80 + 5 * c);
         set(s, "altitude", 2000 + 200 * c);
         set(s, "pitch", 5 - c * 0.5);
         set(s, "vertical_speed", 3 - 0.3 * c);
         const std::uint32_t keys[] = {FAIL_KEY_AIRSPEED,       FAIL_KEY_ALTIMETER,        FAIL_KEY_ATTITUDE,
                                       FAIL_KEY_VERTICAL_SPEED, FAIL_KEY_ELECTRICAL,       FAIL_KEY_PITOT_STATIC,
                                       FAIL_KEY_VACUUM,         FAIL_KEY_ELECTRICAL_PANELS};
         for (std::uint32_t key : keys) s.panel().set_failure(key, c >= 4 && c < 14);
     }},
    {"night_lighting_on_and_off", Layout::crowded,
     [](PanelSession& s, int c) {
         s.panel().set_night(c / 5 % 2 == 1);
         set(s, "airspeed", 50 + 6 * c);
         set(s, "left_tank", 100 - 4 * c);
     }},
    {"gear_lever_clicked_up_and_down", Layout::default_panel,
     [](PanelSession& s, int c) {
         if (c == 1) s.apply(PanelChange{.clicks = {{360, 792}}});   // the knob with the lever down
         if (c == 16) s.apply(PanelChange{.clicks = {{360, 583}}});  // and with it up
     }},
};

struct Case {
    const Scenario* scenario;
    ModulePreference modules;
};

std::unique_ptr<PanelSession> open(Layout layout, ModulePreference modules)
{
    SessionOptions options;
    options.gauge_dir = modules == ModulePreference::so ? QOR_GAUGE_DIR : QOR_GAU_DIR;
    options.prefer = modules;
    if (layout == Layout::default_panel) return PanelSession::open_panel(QOR_SOURCE_DIR "/panels/default.ini", options);
    const fs::path file = fs::temp_directory_path() / ("qor_crowded_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(file) << kCrowdedPanel;
    auto session = PanelSession::open_panel(file, options);
    fs::remove(file);
    return session;
}

// The first pixel where two frames differ, for the failure message.
std::string first_difference(const RgbaFrame& a, const RgbaFrame& b)
{
    long differing = 0;
    std::string first;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const Rgba8 p = a.at(x, y), q = b.at(x, y);
            if (p == q) continue;
            if (differing++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(p.r) + "," +
                        std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a) + " against " +
                        std::to_string(q.r) + "," + std::to_string(q.g) + "," + std::to_string(q.b) + "," +
                        std::to_string(q.a);
        }
    return std::to_string(differing) + " pixels differ, the first at " + first;
}

class IncrementalDrawing : public ::testing::TestWithParam<Case> {};

TEST_P(IncrementalDrawing, EveryFrameEqualsTheFullRedraw)
{
    const Scenario& scenario = *GetParam().scenario;
    auto session = open(scenario.layout, GetParam().modules);
    PanelRenderer kept(session->render_options());
    kept.render(session->placements(), session->width(), session->height());

    long repainted = 0;
    for (int cycle = 0; cycle < 24; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        scenario.step(*session, cycle);
        session->panel().run_cycle();
        // The panel colour dims at night.
        PanelRenderer& renderer = kept;
        renderer.set_options(session->render_options());
        const RgbaFrame& incremental = renderer.render(session->placements(), session->width(), session->height());
        const RgbaFrame full =
            render_panel(session->placements(), session->width(), session->height(), session->render_options());
        ASSERT_EQ(incremental.width, full.width);
        ASSERT_EQ(incremental.height, full.height);
        ASSERT_TRUE(incremental.rgba == full.rgba) << first_difference(incremental, full);
        for (const PixelBox& box : renderer.repainted()) repainted += box.area();
    }
    // The scenario moved something, and what moved was repainted.
    EXPECT_GT(repainted, 0);
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Scenario& scenario : kScenarios)
        for (ModulePreference modules : {ModulePreference::so, ModulePreference::gau})
            all.push_back({&scenario, modules});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IncrementalDrawing, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.scenario->name) +
                                    (info.param.modules == ModulePreference::so ? "_so" : "_emulated_gau");
                         });

// Nothing moves, nothing is drawn: a panel at rest (its clock stopped)
// repaints no pixel, and one needle moving repaints only within its gauge.
TEST(IncrementalDrawing, RepaintsOnlyWhatMoved)
{
    auto session = open(Layout::default_panel, ModulePreference::so);
    session->panel().systems().set_clock_running(false);
    PanelRenderer renderer(session->render_options());
    for (int cycle = 0; cycle < 3 * Panel::kCycleRate; ++cycle) session->panel().run_cycle();
    renderer.render(session->placements(), session->width(), session->height());

    session->panel().run_cycle();
    renderer.render(session->placements(), session->width(), session->height());
    EXPECT_TRUE(renderer.repainted().empty());

    set(*session, "airspeed", 120);
    session->panel().run_cycle();
    renderer.render(session->placements(), session->width(), session->height());
    const PlacedGauge* airspeed = nullptr;
    for (const PlacedGauge& gauge : session->gauges())
        if (gauge.reference == "qorasp!QorAirspeed") airspeed = &gauge;
    ASSERT_NE(airspeed, nullptr);
    ASSERT_FALSE(renderer.repainted().empty());
    for (const PixelBox& box : renderer.repainted()) {
        EXPECT_GE(box.x0, airspeed->x);
        EXPECT_GE(box.y0, airspeed->y);
        EXPECT_LE(box.x1, airspeed->x + airspeed->width);
        EXPECT_LE(box.y1, airspeed->y + airspeed->height);
    }
}

}  // namespace
}  // namespace qor::host
