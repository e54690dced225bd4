// Both gear-light strips loaded and driven by the host engine: the lamps in
// the draw list follow the three legs, the electrical failure as the host
// applies it, and the strip's tooltip area that answers no click.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "host/engine/panel.h"
#include "tests/gauges/gauge_test_support.h"

namespace qor::host {
namespace {

constexpr double kFull = GEAR_LEG_EXTENDED;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct StripFile {
    std::filesystem::path file;
    const char* gauge;
    bool red;
};

std::vector<StripFile> strip_files()
{
    std::vector<StripFile> files;
    for (const auto& [module, gauge, red] :
         {std::tuple{"qorgear_r", "qorgear_red", true}, std::tuple{"qorgear_g", "qorgear_green", false}}) {
        for (const std::filesystem::path& file : module_files(module)) files.push_back({file, gauge, red});
    }
    return files;
}

std::string strip_name(const ::testing::TestParamInfo<StripFile>& info)
{
    return std::string(info.param.red ? "red_" : "green_") + module_file_kind(info.param.file);
}

// Left, nose, right: the extension of each leg and which lamps are lit for it.
struct Legs {
    const char* name;
    double left, nose, right;
    std::vector<int> red_lit;  // columns, left to right
    std::vector<int> green_lit;
};

const std::vector<Legs> kLegStates = {
    {"all down and locked", kFull, kFull, kFull, {}, {0, 1, 2}},
    {"left leaves the lock", kFull - 0.25, kFull, kFull, {0}, {1, 2}},
    {"all travelling", 100, 8000, 16000, {0, 1, 2}, {}},
    {"nose up first", 50, 0, 3000, {0, 2}, {}},
    {"all up", 0, 0, 0, {}, {}},
    {"beyond either end shows nothing", -1, 16384, kNaN, {}, {}},
    {"nose locked down again", 1, kFull, 0.5, {0, 2}, {1}},
};

class GearLightsThroughHost : public ::testing::TestWithParam<StripFile> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam().file)) GTEST_SKIP() << GetParam().file << " is not built";
        gauge = &panel.add_gauge(GetParam().file, GetParam().gauge);
    }

    void set_legs(const Legs& legs)
    {
        panel.tokens().set_raw(TOKEN_GEAR_LEFT, legs.left);
        panel.tokens().set_raw(TOKEN_GEAR_NOSE, legs.nose);
        panel.tokens().set_raw(TOKEN_GEAR_RIGHT, legs.right);
        gauge->run_cycle();  // the gauge alone: the systems would move the legs
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // The strip first, then a lamp icon at each lit column.
    void expect_lamps(const std::vector<int>& columns)
    {
        const auto& items = gauge->draw_list().items;
        ASSERT_EQ(items.size(), 1 + columns.size());
        EXPECT_EQ(items[0].bitmap->id, 0x1000u);
        EXPECT_EQ(items[0].placement.x0, 0);
        EXPECT_EQ(items[0].placement.y0, 0);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            SCOPED_TRACE("lamp of column " + std::to_string(columns[i]));
            EXPECT_EQ(items[1 + i].bitmap->id, 0x2000u + 0x1000u * columns[i]);
            EXPECT_EQ(items[1 + i].placement.x0, 42 * columns[i]);
            EXPECT_EQ(items[1 + i].placement.y0, 0);
            EXPECT_TRUE(items[1 + i].transparent);
        }
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

TEST_P(GearLightsThroughHost, LampsFollowTheirOwnLegsCycleByCycle)
{
    EXPECT_EQ(gauge->draw_list().width, 126);
    EXPECT_EQ(gauge->draw_list().height, 41);
    for (const Legs& legs : kLegStates) {
        SCOPED_TRACE(legs.name);
        set_legs(legs);
        expect_lamps(GetParam().red ? legs.red_lit : legs.green_lit);
    }
}

// Failure 1 zeroes the strip, which has no value to zero: the strip is drawn
// as before and the lamps, which carry no failure list, keep their rule.
TEST_P(GearLightsThroughHost, ElectricalFailureLeavesTheLampRulesRunning)
{
    panel.set_failure(FAIL_KEY_ELECTRICAL, true);
    const Legs& travelling = kLegStates[2];
    const Legs& down = kLegStates[0];
    for (const Legs* legs : {&travelling, &down}) {
        SCOPED_TRACE(legs->name);
        set_legs(*legs);
        expect_lamps(GetParam().red ? legs->red_lit : legs->green_lit);
        const auto status = gauge->element_status();
        ASSERT_EQ(status.size(), 4u);
        EXPECT_EQ(status[0].failure, FAIL_ACTION_ZERO) << "the strip";
        for (std::size_t i = 1; i < status.size(); ++i)
            EXPECT_EQ(status[i].failure, FAIL_ACTION_NONE) << status[i].label;
    }
    panel.set_failure(FAIL_KEY_ELECTRICAL, false);
    set_legs(travelling);
    EXPECT_EQ(gauge->element_status()[0].failure, FAIL_ACTION_NONE);
}

// The whole strip shows the gear tooltip; a click anywhere on it sends nothing.
TEST_P(GearLightsThroughHost, StripCarriesTheTooltipAndAnswersNoClick)
{
    const double handle = panel.tokens().raw(TOKEN_GEAR_HANDLE);
    for (auto [x, y] : {std::pair{0, 0}, {20, 19}, {62, 30}, {125, 40}}) {
        SCOPED_TRACE("at " + std::to_string(x) + ", " + std::to_string(y));
        const MouseHit hover = gauge->hit_test(x, y, 0);
        EXPECT_EQ(hover.help_id, 0xa014u);
        EXPECT_EQ(hover.cursor, CURSOR_NONE);
        EXPECT_FALSE(hover.child.has_value());
        const ClickResult click = gauge->click(x, y);
        EXPECT_FALSE(click.event.has_value());
        EXPECT_FALSE(click.mouse_function_called);
        EXPECT_TRUE(click.token_changes.empty());
    }
    EXPECT_EQ(gauge->hit_test(126, 20, 0).help_id, 0u) << "the tooltip ends with the strip";
    EXPECT_EQ(panel.tokens().raw(TOKEN_GEAR_HANDLE), handle);
}

INSTANTIATE_TEST_SUITE_P(StripFiles, GearLightsThroughHost, ::testing::ValuesIn(strip_files()), strip_name);

}  // namespace
}  // namespace qor::host
