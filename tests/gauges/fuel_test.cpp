// The fuel quantity indicator loaded and driven by the host engine: one plate
// lit per column as the tanks drain, the lamps standing on their plates at full
// brightness, the electrical failure as the host applies it, and a tooltip
// over each column.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "tests/gauges/gauge_test_support.h"

namespace qor::host {
namespace {

constexpr std::uint32_t kFace = 0x1000;
constexpr std::uint32_t kFailElectrical = 1;

// Plate bitmaps by figure, top to bottom.
enum Figure { p60, p50, p45, p40, p35, p30, p25, p20, p15, p12 };
constexpr std::uint32_t kLeftPlate[] = {0x1100, 0x1200, 0x1300, 0x1400, 0x1500, 0x1600, 0x1700, 0x1800, 0x1900, 0x2000};
constexpr std::uint32_t kRightPlate[] = {0x2100, 0x2200, 0x2300, 0x2400, 0x2500,
                                         0x2600, 0x2700, 0x2800, 0x2900, 0x3000};

class FuelThroughHost : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not built";
        gauge = &panel.add_gauge(GetParam(), "qorfuel");
    }

    // Sets the tanks in percent of full, runs one panel cycle and returns the
    // bitmaps drawn, in drawing order.
    std::vector<std::uint32_t> drawn_at(double left_percent, double right_percent)
    {
        panel.tokens().set_user(TOKEN_LEFT_TANK, left_percent);
        panel.tokens().set_user(TOKEN_RIGHT_TANK, right_percent);
        return drawn_after_cycle();
    }

    std::vector<std::uint32_t> drawn_after_cycle()
    {
        panel.run_cycle();
        EXPECT_FALSE(gauge->stopped());
        std::vector<std::uint32_t> ids;
        for (const DrawItem& item : gauge->draw_list().items) ids.push_back(item.bitmap->id);
        return ids;
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// A tank draining from full to empty walks its plate down the column, the
// other tank's plate staying where its own level puts it.
TEST_P(FuelThroughHost, OnePlatePerColumnFollowsItsTankDown)
{
    struct Reading {
        double left, right;
        Figure left_plate, right_plate;
    };
    const Reading readings[] = {
        {100, 80, p60, p50}, {83.5, 80, p60, p50}, {79, 80, p50, p50}, {72, 80, p45, p50},
        {64, 80, p40, p50},  {52, 80, p35, p50},   {50, 80, p30, p50}, {40, 80, p25, p50},
        {30, 80, p20, p50},  {22, 80, p15, p50},   {20, 80, p12, p50}, {0, 80, p12, p50},
        {0, 44, p12, p30},   {0, 25, p12, p15},    {0, 2, p12, p12},   {110, 18, p60, p12},
    };
    EXPECT_EQ(drawn_after_cycle(), (std::vector<std::uint32_t>{kFace, kLeftPlate[p50], kRightPlate[p50]}))
        << "both tanks at 80 % on a parked aircraft";
    for (const Reading& r : readings) {
        SCOPED_TRACE(std::to_string(r.left) + " % left, " + std::to_string(r.right) + " % right");
        EXPECT_EQ(drawn_at(r.left, r.right),
                  (std::vector<std::uint32_t>{kFace, kLeftPlate[r.left_plate], kRightPlate[r.right_plate]}));
    }
}

// Raw levels the simulator might hand over that no gauge setting would.
TEST_P(FuelThroughHost, LevelsBeyondTheScaleLightTheEndPlates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Raw {
        double left, right;
        Figure left_plate, right_plate;
    } const levels[] = {{nan, 2 * 8388606.0, p12, p60}, {-1.0, inf, p12, p60}, {inf, -inf, p60, p12}};
    for (const Raw& level : levels) {
        SCOPED_TRACE(std::to_string(level.left) + " left, " + std::to_string(level.right) + " right");
        panel.tokens().set_raw(TOKEN_LEFT_TANK, level.left);
        panel.tokens().set_raw(TOKEN_RIGHT_TANK, level.right);
        EXPECT_EQ(drawn_after_cycle(),
                  (std::vector<std::uint32_t>{kFace, kLeftPlate[level.left_plate], kRightPlate[level.right_plate]}));
    }
}

// A lit plate stands on its dim copy, unscaled, and keeps full brightness at
// night while the face dims.
TEST_P(FuelThroughHost, LitPlatesStandOnTheirRowsAtFullBrightness)
{
    panel.set_night(true);
    drawn_at(90, 10);
    const auto& items = gauge->draw_list().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(gauge->draw_list().width, 250);
    EXPECT_EQ(gauge->draw_list().height, 395);
    EXPECT_FALSE(items[0].bright) << "the face dims at night";
    const struct {
        int x, y;
    } expected[] = {{0, 0}, {41, 23}, {142, 348}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].label);
        EXPECT_EQ(items[i].placement.x0, expected[i].x);
        EXPECT_EQ(items[i].placement.y0, expected[i].y);
        EXPECT_EQ(items[i].placement.xx, 1.0);
        EXPECT_EQ(items[i].placement.yy, 1.0);
        EXPECT_TRUE(items[i].transparent);
        if (i > 0) EXPECT_TRUE(items[i].bright) << "lamps keep full brightness at night";
    }
}

// The electrical failure zeroes the face, which shows no value; the lamps
// carry no failure list, so their band rule keeps running.
TEST_P(FuelThroughHost, ElectricalFailureZeroesTheFaceAndLeavesTheLampsRunning)
{
    panel.set_failure(kFailElectrical, true);
    EXPECT_EQ(drawn_at(60, 30), (std::vector<std::uint32_t>{kFace, kLeftPlate[p40], kRightPlate[p20]}));
    const auto status = gauge->element_status();
    ASSERT_EQ(status.size(), 21u);
    EXPECT_EQ(status[0].failure, FAIL_ACTION_ZERO);
    for (std::size_t i = 1; i < status.size(); ++i) EXPECT_EQ(status[i].failure, FAIL_ACTION_NONE) << status[i].label;

    EXPECT_EQ(drawn_at(15, 95), (std::vector<std::uint32_t>{kFace, kLeftPlate[p12], kRightPlate[p60]}));
    panel.set_failure(kFailElectrical, false);
    EXPECT_EQ(drawn_at(15, 95), (std::vector<std::uint32_t>{kFace, kLeftPlate[p12], kRightPlate[p60]}));
    EXPECT_EQ(gauge->element_status()[0].failure, FAIL_ACTION_NONE);
}

// Nothing answers a click; each half of the gauge names its own tank.
TEST_P(FuelThroughHost, EachHalfCarriesItsTooltipAndNothingIsClickable)
{
    const struct {
        int x, y;
        std::uint32_t help_id;
    } points[] = {
        {0, 0, 0xa029}, {70, 200, 0xa029}, {124, 394, 0xa029}, {125, 0, 0xa02a}, {180, 200, 0xa02a}, {249, 394, 0xa02a},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(std::to_string(point.x) + ", " + std::to_string(point.y));
        const MouseHit hover = gauge->hit_test(point.x, point.y, 0);
        EXPECT_EQ(hover.help_id, point.help_id);
        EXPECT_EQ(hover.cursor, CURSOR_NONE);
        EXPECT_FALSE(hover.child.has_value());
        const ClickResult click = gauge->click(point.x, point.y);
        EXPECT_FALSE(click.event.has_value());
        EXPECT_FALSE(click.mouse_function_called);
    }
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, FuelThroughHost, ::testing::ValuesIn(module_files("qorfuel")), module_file_name);

}  // namespace
}  // namespace qor::host
