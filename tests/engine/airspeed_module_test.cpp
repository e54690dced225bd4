// The airspeed indicator end to end through its real module file: the .so
// of this build and, in the 32-bit build, the shipped .gau through the PE
// loader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "host/engine/panel.h"

namespace qor::host {
namespace {

// Every expected reading is a direction from this point to a pixel on the dial, so the needle is
// checked against dial marks rather than against raw angles.
constexpr PIXPOINT kPivot = {152, 149};

struct ModuleFile {
    const char* name;
    std::filesystem::path path;
};

// Both files are always listed; the shipped one is skipped in SetUp when it is missing, while a
// missing .so is left to fail the test.
std::vector<ModuleFile> airspeed_module_files()
{
    std::vector<ModuleFile> files = {{"SharedObject", std::filesystem::path(QOR_GAUGE_DIR) / "qorasp.so"}};
    files.push_back({"ShippedGau", std::filesystem::path(QOR_GAU_DIR) / "qorasp.gau"});
    return files;
}

// In radians, with y growing downward as in the bitmap, which is the same convention
// needle_direction reads back, so the two compare directly.
double direction_to(double x, double y)
{
    return std::atan2(y - kPivot.y, x - kPivot.x);
}

// Item 1 is the needle, drawn after the background at item 0; atan2 of the first column gives the
// turn of the placement's x axis.
double needle_direction(const GaugeInstance& gauge)
{
    const Affine& placement = gauge.draw_list().items.at(1).placement;
    return std::atan2(placement.yx, placement.xx);
}

class AirspeedModule : public ::testing::TestWithParam<ModuleFile> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam().name) == "ShippedGau" && !std::filesystem::exists(GetParam().path))
            GTEST_SKIP() << "no shipped gauge file at " << GetParam().path << " (configure QOR_GAU_DIR)";
    }
};

// Each slot number the module calls is appended to slots in call order, so a missing, extra or
// reordered call fails the exact comparison.
TEST_P(AirspeedModule, RoutinesCallExactlyTheirSlotsInOrder)
{
    Panel panel;
    std::vector<unsigned> slots;
    GaugeInstance& gauge = panel.add_gauge(GetParam().path, "QorAirspeed", &slots);
    EXPECT_EQ(slots, (std::vector<unsigned>{24, 25, 32, 33, 26, 27, 28, 29}));
    slots.clear();
    panel.run_cycle();
    EXPECT_EQ(slots, (std::vector<unsigned>{27, 28, 29}));
    slots.clear();
    panel.remove_gauge(gauge);
    EXPECT_EQ(slots, (std::vector<unsigned>{34, 31}));
}

TEST_P(AirspeedModule, NeedleReadsTheCalibratedDialAfterItsSweep)
{
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(GetParam().path, "QorAirspeed");
    ASSERT_FALSE(gauge.stopped()) << gauge.error()->what();
    ASSERT_EQ(gauge.draw_list().items.size(), 2u);

    struct Reading {
        double knots;
        double direction;
    };
    // 100 kt is 185.2 km/h, so t = 35.2 / 50 = 0.704, and the needle lies that fraction of the
    // way, by angle, from the 150 dial mark to the 200 one.
    const double t = (185.2 - 150) / 50;  // 100 kt between the 150 and 200 km/h entries
    // The last return to 0 checks that the needle sweeps back as well as forward.
    const Reading readings[] = {
        {0, direction_to(153, 47)},
        {300, direction_to(132, 49)},
        {100, direction_to(260, 157) + t * (direction_to(228, 232) - direction_to(260, 157))},
        {0, direction_to(153, 47)},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.knots);
        panel.tokens().set_user(61, reading.knots);
        panel.advance(5.0);  // 90 cycles; a full sweep at 6 degrees a cycle takes 59
        // The tight tolerance holds only once the sweep has finished, not while the needle is
        // still moving.
        EXPECT_NEAR(needle_direction(gauge), reading.direction, 1e-9);
    }
}

TEST_P(AirspeedModule, ElectricalFailureZeroesDialAndNeedle)
{
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(GetParam().path, "QorAirspeed");
    panel.tokens().set_user(61, 100);
    panel.advance(5.0);
    panel.set_failure(1, true);
    panel.advance(5.0);
    // With the electrical failure active, the needle shows the 0 kt mark although the speed is
    // still 100, and every element reports the zero action.
    EXPECT_NEAR(needle_direction(gauge), direction_to(153, 47), 1e-9);
    for (const ElementStatus& element : gauge.element_status()) EXPECT_EQ(element.failure, FAIL_ACTION_ZERO);

    panel.set_failure(1, false);
    panel.advance(5.0);
    // 0.704 is the t worked out in the previous test: clearing the failure returns the needle to
    // 100 kt.
    EXPECT_NEAR(needle_direction(gauge),
                direction_to(260, 157) + 0.704 * (direction_to(228, 232) - direction_to(260, 157)), 1e-9);
}

// The param's name becomes the test suffix, e.g. .../SharedObject or .../ShippedGau.
INSTANTIATE_TEST_SUITE_P(Engine, AirspeedModule, ::testing::ValuesIn(airspeed_module_files()),
                         [](const ::testing::TestParamInfo<ModuleFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
