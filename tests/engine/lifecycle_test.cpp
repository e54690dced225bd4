// A gauge's lifecycle: the state it is in from start to release, and the
// services a module calls out of the host's order, each refused with its
// code while the gauge stops and keeps its picture.
#include <gtest/gtest.h>

#include "host/engine/panel.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

// These globals let observing_callback, which the engine calls with only the variable, reach the
// fixture and gauge and know which out-of-order call a case wants.
FixtureGauge* running_fixture;
GaugeInstance* running_gauge;
GaugeState state_inside_callback;
void (*misstep)(PANEL_SERVICES&, FixtureGauge&);

// Notes the gauge's state while the engine is inside the gauge's code, then makes the case's
// service call. It returns the variable's own value, so the needle still gets a reading.
double QOR_CALL observing_callback(MODULE_VAR* var)
{
    // running_gauge stays null until the test has its gauge, so earlier calls record no state.
    if (running_gauge) state_inside_callback = running_gauge->state();
    if (misstep) misstep(*running_fixture->imports.services, *running_fixture);
    return var->var_value.n;
}

struct ObservedNeedle {
    FixtureGauge fixture;
    // This is the needle the callback watches: bitmap 0x2000 (a 10 x 1 solid bitmap, set in the
    // constructor), pivot (50, 50), on TOKEN_AIRSPEED.
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED, observing_callback);
    ObservedNeedle()
    {
        fixture.add(needle.header);
        fixture.bitmaps[0x2000] = solid_bitmap(10, 1);
        // The globals are reset here, so a gauge or misstep left by an earlier test does not reach
        // this one.
        running_fixture = &fixture;
        running_gauge = nullptr;
        misstep = nullptr;
    }
};

TEST(Lifecycle, AGaugeIsInitializedBetweenCyclesUpdatingInItsCallbacksAndStoppedForGood)
{
    ObservedNeedle setup;
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(setup.fixture.module(), "fixture");
    EXPECT_EQ(gauge.state(), GaugeState::initialized);
    running_gauge = &gauge;
    panel.run_cycle();
    EXPECT_EQ(state_inside_callback, GaugeState::updating);
    EXPECT_EQ(gauge.state(), GaugeState::initialized);

    // Calling update from inside the gauge's own update is out of order. The engine is expected to
    // stop the gauge during this second cycle.
    misstep = [](PANEL_SERVICES& host, FixtureGauge& f) { host.element_list_update(f.root_cell); };
    panel.run_cycle();
    EXPECT_EQ(gauge.state(), GaugeState::stopped);
    // The picture size is taken once the gauge has stopped. The third cycle must leave it
    // unchanged.
    const std::size_t picture = gauge.draw_list().items.size();
    misstep = nullptr;
    // unclaimed serves as a sentinel: if the stopped gauge's callback ran again, it would
    // overwrite it.
    state_inside_callback = GaugeState::unclaimed;
    panel.run_cycle();
    EXPECT_EQ(gauge.state(), GaugeState::stopped);
    EXPECT_EQ(state_inside_callback, GaugeState::unclaimed) << "a stopped gauge's code is not entered again";
    EXPECT_EQ(gauge.draw_list().items.size(), picture);
}

struct MisstepCase {
    const char* name;
    void (*misstep)(PANEL_SERVICES&, FixtureGauge&);
    EngineErrorCode code;
};

class ServiceOutOfOrder : public ::testing::TestWithParam<MisstepCase> {};

TEST_P(ServiceOutOfOrder, StopsTheGaugeWithItsCode)
{
    ObservedNeedle setup;
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(setup.fixture.module(), "fixture");
    // The misstep is set only after add_gauge, so install and initialize run cleanly and only the
    // first cycle's callback misbehaves.
    misstep = GetParam().misstep;
    panel.run_cycle();
    ASSERT_TRUE(gauge.stopped());
    EXPECT_EQ(gauge.error()->code(), GetParam().code) << gauge.error()->what();
    // If the assertion above fails this line is skipped, but the next ObservedNeedle constructor
    // clears the misstep anyway.
    misstep = nullptr;
}

// The first four cases call a service at the wrong point in the lifecycle (out_of_order). The last
// three pass a record the host does not hold for that call (foreign_record): the needle instead of
// the root, the mouse list one record in, and a null header.
const MisstepCase kMissteps[] = {
    {"update_from_its_own_callback", [](PANEL_SERVICES& h, FixtureGauge& f) { h.element_list_update(f.root_cell); },
     EngineErrorCode::out_of_order},
    {"install_a_second_time", [](PANEL_SERVICES& h, FixtureGauge& f) { h.element_list_install(f.root_cell, 0); },
     EngineErrorCode::out_of_order},
    {"kill_while_mouse_areas_are_live", [](PANEL_SERVICES& h, FixtureGauge& f) { h.element_list_kill(f.root_cell); },
     EngineErrorCode::out_of_order},
    {"plot_after_kill",
     [](PANEL_SERVICES& h, FixtureGauge& f) {
         // Unregistering first makes the kill itself acceptable, leaving the plot as the one
         // refused call.
         h.mouse_list_unregister(f.mouse.data(), &f.header);
         h.element_list_kill(f.root_cell);
         h.element_list_plot(f.root_cell);
     },
     EngineErrorCode::out_of_order},
    {"plot_of_an_element_not_the_root",
     [](PANEL_SERVICES& h, FixtureGauge& f) { h.element_list_plot(f.background_next[0]); },
     EngineErrorCode::foreign_record},
    {"register_a_list_never_installed",
     [](PANEL_SERVICES& h, FixtureGauge& f) { h.mouse_list_register(f.mouse.data() + 1, &f.header); },
     EngineErrorCode::foreign_record},
    {"unregister_with_another_gauge_header",
     [](PANEL_SERVICES& h, FixtureGauge& f) { h.mouse_list_unregister(f.mouse.data(), nullptr); },
     EngineErrorCode::foreign_record},
};

INSTANTIATE_TEST_SUITE_P(Missteps, ServiceOutOfOrder, ::testing::ValuesIn(kMissteps),
                         [](const ::testing::TestParamInfo<MisstepCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qor::host::testing
