// The tutorial's voltmeter reads what its dial says: for each state of the
// bus the needle stands on the painted mark of the volts it should show.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "examples/voltmeter/voltmeter_layout.h"
#include "host/engine/panel.h"

namespace qor::host {
namespace {

using namespace voltmeter_layout;

const std::filesystem::path kModule = std::filesystem::path(QOR_BINARY_DIR) / "examples" / "qorvolt.so";

// The needle's angle (clockwise from +x) that points at the mark of `volts`.
double mark_angle(int volts)
{
    for (const ScaleMark& mark : kMarks)
        if (mark.volts == volts) return mark.bearing - 90.0;
    ADD_FAILURE() << "no mark for " << volts << " V";
    return 0;
}

// Angles a whole number of turns apart are the same direction.
double turn_difference(double a, double b)
{
    const double d = std::fmod(a - b, 360.0);
    return std::min(std::abs(d), 360.0 - std::abs(d));
}

struct BusCase {
    const char* name;
    std::function<void(Panel&, GaugeInstance&)> act;
    int volts;
};

const BusCase kCases[] = {
    {"GeneratorOnLine", [](Panel& panel, GaugeInstance&) { panel.tokens().assign("generator_failure=0"); }, 28},
    {"GeneratorFailed", [](Panel& panel, GaugeInstance&) { panel.tokens().assign("generator_failure=1"); }, 24},
    {"TestButtonPressed",
     [](Panel&, GaugeInstance& gauge) {
         EXPECT_TRUE(gauge.click(kTestButtonCentre.x, kTestButtonCentre.y).mouse_function_called);
     },
     30},
    {"TestButtonPressedTwice",
     [](Panel&, GaugeInstance& gauge) {
         gauge.click(kTestButtonCentre.x, kTestButtonCentre.y);
         gauge.click(kTestButtonCentre.x, kTestButtonCentre.y);
     },
     28},
    {"ElectricalFailure", [](Panel& panel, GaugeInstance&) { panel.set_failure(FAIL_KEY_ELECTRICAL, true); }, 0},
};

class VoltmeterReads : public ::testing::TestWithParam<BusCase> {};

TEST_P(VoltmeterReads, NeedleOnTheMarkOfTheBusVolts)
{
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(kModule, "qorVoltmeter");
    GetParam().act(panel, gauge);
    for (int cycle = 0; cycle < 60; ++cycle) panel.run_cycle();  // the needle turns 6 degrees a cycle
    ASSERT_FALSE(gauge.stopped());
    const ElementStatus needle = gauge.element_status().at(1);
    ASSERT_EQ(needle.kind, ELEMENT_NEEDLE);
    EXPECT_LT(turn_difference(needle.needle_degrees, mark_angle(GetParam().volts)), 1.0)
        << needle.needle_degrees << " degrees";
}

INSTANTIATE_TEST_SUITE_P(Bus, VoltmeterReads, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A click beside the painted button does nothing.
TEST(Voltmeter, OnlyTheButtonAnswersAClick)
{
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(kModule, "qorVoltmeter");
    EXPECT_FALSE(gauge.click(kNeedlePivot.x, kNeedlePivot.y).mouse_function_called);
    EXPECT_FALSE(gauge.click(kTestButtonCentre.x + kTestButtonRadius + 2, kTestButtonCentre.y).mouse_function_called);
}

}  // namespace
}  // namespace qor::host
