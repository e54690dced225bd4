// The gear lever loaded and driven by the host engine: the picture follows
// the gear handle, a click anywhere on the lever sends the gear toggle but
// moves nothing by itself, the electrical failure as the host applies it,
// and the gauge's extent holding both pictures whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "tests/gauges/gauge_test_support.h"

namespace qor::host {
namespace {

constexpr std::uint32_t kGate = 0x1000;
constexpr std::uint32_t kLeverUp = 0x2000;
constexpr std::uint32_t kLeverDown = 0x3000;

class GearLeverThroughHost : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not built";
        gauge = &panel.add_gauge(GetParam(), "qorgearlever");
    }

    void show_handle(double handle)
    {
        panel.tokens().set_raw(TOKEN_GEAR_HANDLE, handle);
        gauge->run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // The gate at (3, 51), then the one lever picture shown, where it stands.
    void expect_lever(std::uint32_t picture)
    {
        const auto& items = gauge->draw_list().items;
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].bitmap->id, kGate);
        EXPECT_EQ(items[0].placement.x0, 3);
        EXPECT_EQ(items[0].placement.y0, 51);
        EXPECT_EQ(items[1].bitmap->id, picture);
        EXPECT_EQ(items[1].placement.x0, 0);
        EXPECT_EQ(items[1].placement.y0, picture == kLeverUp ? 0 : 103);
        EXPECT_TRUE(items[1].transparent);
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

TEST_P(GearLeverThroughHost, PictureFollowsTheGearHandle)
{
    const struct {
        double handle;
        std::uint32_t picture;
    } steps[] = {{1.0, kLeverDown},
                 {0.0, kLeverUp},
                 {0.5, kLeverDown},
                 {-1.0, kLeverUp},
                 {std::numeric_limits<double>::quiet_NaN(), kLeverUp},
                 {1.0, kLeverDown}};
    for (const auto& step : steps) {
        SCOPED_TRACE("handle " + std::to_string(step.handle));
        show_handle(step.handle);
        expect_lever(step.picture);
    }
}

// The host sizes the gauge from (0, 0) to the lowest picture's foot, so the
// knob above the gate and the knob below it are both inside the gauge.
TEST_P(GearLeverThroughHost, GaugeHoldsBothPicturesWhole)
{
    EXPECT_EQ(gauge->draw_list().width, 50);
    EXPECT_EQ(gauge->draw_list().height, 213);
}

// A left click anywhere in the 50 x 220 area, below the pictures included,
// sends the gear toggle under the hand cursor; the picture moves only when
// the next update sees the handle the host has moved.
TEST_P(GearLeverThroughHost, ClickSendsTheGearToggleAndThePictureWaitsForTheHandle)
{
    show_handle(1.0);
    bool down = true;
    for (auto [x, y] : {std::pair{0, 0}, {49, 0}, {25, 110}, {0, 219}, {49, 219}}) {
        SCOPED_TRACE("click at " + std::to_string(x) + ", " + std::to_string(y));
        const ClickResult click = gauge->click(x, y);
        ASSERT_TRUE(click.hit.child.has_value());
        EXPECT_EQ(click.hit.cursor, CURSOR_HAND);
        EXPECT_EQ(click.hit.help_id, 0xa014u);
        EXPECT_EQ(click.hit.child->key_event, KEY_GEAR_TOGGLE);
        ASSERT_TRUE(click.event.has_value());
        EXPECT_TRUE(click.event->known);
        EXPECT_FALSE(click.mouse_function_called);
        down = !down;
        EXPECT_EQ(panel.tokens().raw(TOKEN_GEAR_HANDLE) > 0, down) << "the host moved the handle";

        expect_lever(down ? kLeverUp : kLeverDown);  // still the picture from before the click
        gauge->run_cycle();
        expect_lever(down ? kLeverDown : kLeverUp);
    }
    for (auto [x, y] : {std::pair{50, 100}, {10, 220}, {-1, 5}}) {
        SCOPED_TRACE("outside, at " + std::to_string(x) + ", " + std::to_string(y));
        EXPECT_FALSE(gauge->click(x, y).event.has_value());
    }
}

// Failure 1 zeroes the gate, a picture with no value: it is drawn as before,
// and the lever pictures, which carry no failure list, follow the handle.
TEST_P(GearLeverThroughHost, ElectricalFailureLeavesTheLeverFollowingTheHandle)
{
    panel.set_failure(FAIL_KEY_ELECTRICAL, true);
    for (auto [handle, picture] : {std::pair{0.0, kLeverUp}, {1.0, kLeverDown}}) {
        show_handle(handle);
        expect_lever(picture);
        const auto status = gauge->element_status();
        ASSERT_EQ(status.size(), 3u);
        EXPECT_EQ(status[0].failure, FAIL_ACTION_ZERO);
        EXPECT_EQ(status[1].failure, FAIL_ACTION_NONE);
        EXPECT_EQ(status[2].failure, FAIL_ACTION_NONE);
    }
    EXPECT_TRUE(gauge->click(25, 20).event.has_value()) << "the lever still works the gear";
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, GearLeverThroughHost, ::testing::ValuesIn(module_files("qorgearlever")),
                         module_file_name);

}  // namespace
}  // namespace qor::host
