// The warning-light panel loaded and driven by the host engine: the lamps in
// the draw list follow the tokens from cycle to cycle, and the bitmaps the
// module carries fit the panel they are drawn on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "host/loader/module_image.h"
#include "tests/gauges/gauge_test_support.h"
#include "warn/warn_layout.h"

namespace qor::host {
namespace {

// The panel bitmap's id; every draw list the tests expect starts with it, and a lamp's id appears
// only while that lamp is lit.
constexpr std::uint32_t kPanelBitmap = 0x1000;
// The lit plates' bitmap ids; the draw list is compared against these, in drawing order.
constexpr std::uint32_t kStallingSpeed = 0x2000;
constexpr std::uint32_t kMaxLoadLimit = 0x2500;
constexpr std::uint32_t kApproachStall = 0x3000;
constexpr std::uint32_t kGyrocompUncoupled = 0x3500;
constexpr std::uint32_t kChipDetector = 0x4000;
constexpr std::uint32_t kGeneratorFailure = 0x5000;
constexpr std::uint32_t kPitotHeating = 0x5500;

// The windows of the panel: the lit plate's id, size and lamp position, as the
// module lays them out, and the colour its caption is lit in.
struct WindowRow {
    // The lit plate's bitmap id, the key window() matches against a draw item's bitmap id.
    std::uint32_t id;
    // Lamp position on the 548 by 154 panel and the lit plate's size, which bound the dim plate
    // the panel bitmap must carry there.
    int x, y, width, height;
    // Used as an index into the colour runs in PlatesCarryTheirNamedColoursTopAndBottom, so the
    // order red, orange, blue must match the rows there.
    enum Hue { red, orange, blue } hue;
};

// Taken from warn_layout, so the tests check against the same positions and sizes the module is
// built from.
constexpr WindowRow window_row(const warn_layout::Plate& plate, WindowRow::Hue hue)
{
    return {plate.bitmap, plate.position.x, plate.position.y, plate.size.width, plate.size.height, hue};
}

constexpr std::array<WindowRow, 8> kWindows = {{
    window_row(warn_layout::kStallingSpeed, WindowRow::red),
    window_row(warn_layout::kMaxLoadLimit, WindowRow::red),
    window_row(warn_layout::kApproachStall, WindowRow::orange),
    window_row(warn_layout::kGyrocompUncoupled, WindowRow::orange),
    window_row(warn_layout::kChipDetector, WindowRow::orange),
    window_row(warn_layout::kStallWarnHeating, WindowRow::blue),
    window_row(warn_layout::kGeneratorFailure, WindowRow::red),
    window_row(warn_layout::kPitotHeating, WindowRow::blue),
}};

// Linear search for the first row with this id; the id must be one of the eight in kWindows.
const WindowRow& window(std::uint32_t id)
{
    return *std::find_if(kWindows.begin(), kWindows.end(), [&](const WindowRow& w) { return w.id == id; });
}

struct Cycle {
    const char* name;
    // Only the listed tokens are written, and the rest keep their values from earlier cycles, so
    // each cycle builds on the state left by the one before.
    std::vector<std::pair<std::uint32_t, double>> tokens;  // raw values set before the cycle
    // Excludes the panel bitmap, which fly() puts in front.
    std::vector<std::uint32_t> lit;                        // lamps drawn, in drawing order
};

// One instance per module file from module_files("qorwarn"); a file that is not built skips its
// tests.
class WarnThroughHost : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not built";
        // The panel owns the gauge; the pointer stays valid as long as the fixture's panel member.
        gauge = &panel.add_gauge(GetParam(), "qorwarn");
    }

    // The bitmaps drawn, in drawing order.
    std::vector<std::uint32_t> drawn() const
    {
        std::vector<std::uint32_t> ids;
        for (const DrawItem& item : gauge->draw_list().items) ids.push_back(item.bitmap->id);
        return ids;
    }

    // Sets each cycle's tokens, runs one panel cycle and compares the lamps drawn.
    void fly(const std::vector<Cycle>& cycles);

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

void WarnThroughHost::fly(const std::vector<Cycle>& cycles)
{
    // An ASSERT in a void helper returns only from fly(), so a stopped gauge ends this run of
    // cycles.
    ASSERT_FALSE(gauge->stopped());
    for (const Cycle& cycle : cycles) {
        SCOPED_TRACE(cycle.name);
        for (const auto& [token, raw] : cycle.tokens) panel.tokens().set_raw(token, raw);
        panel.run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
        // The panel bitmap is always drawn first, under the lamps.
        std::vector<std::uint32_t> expected = {kPanelBitmap};
        expected.insert(expected.end(), cycle.lit.begin(), cycle.lit.end());
        // Compares ids and their order, so a lamp drawn in a different position in the list fails
        // too.
        EXPECT_EQ(drawn(), expected);
    }
}

// One flight's worth of token changes, each followed by one panel cycle. The
// parked aircraft (1 g, oil pressure up, everything off) starts with every
// lamp dark.
const std::vector<Cycle> kFlight = {
    {"stall warning off while noting 62.7 kt", {{TOKEN_AIRSPEED, 62.7}}, {}},
    {"warning on at 60.2 kt lights both stall lamps",
     {{TOKEN_STALL_WARNING, 1.0}, {TOKEN_AIRSPEED, 60.2}},
     {kApproachStall, kStallingSpeed}},
    {"67.9 kt is still within five whole knots", {{TOKEN_AIRSPEED, 67.9}}, {kApproachStall, kStallingSpeed}},
    {"68 kt leaves only Approach Stall", {{TOKEN_AIRSPEED, 68.0}}, {kApproachStall}},
    {"pitot heat on", {{TOKEN_PITOT_HEAT, 1.0}}, {kPitotHeating, kApproachStall}},
    {"generator and gyrocompass flags on",
     {{TOKEN_GENERATOR_FAILURE, 1}, {TOKEN_GYROCOMPASS_UNCOUPLED, 1}},
     {kPitotHeating, kGeneratorFailure, kGyrocompUncoupled, kApproachStall}},
    {"flag value 2 leaves the gyrocompass lamp, 0 darkens the generator",
     {{TOKEN_GYROCOMPASS_UNCOUPLED, 2}, {TOKEN_GENERATOR_FAILURE, 0}},
     {kPitotHeating, kGyrocompUncoupled, kApproachStall}},
    {"6 g and oil pressure at 4000 light their lamps",
     {{TOKEN_LOAD_FACTOR, 6 * 624.0}, {TOKEN_OIL_PRESSURE, 4000.0}},
     {kPitotHeating, kChipDetector, kGyrocompUncoupled, kApproachStall, kMaxLoadLimit}},
    {"back below the airspeed limit, all seven lit",
     {{TOKEN_AIRSPEED, 66.0}, {TOKEN_GENERATOR_FAILURE, 1}},
     {kPitotHeating, kGeneratorFailure, kChipDetector, kGyrocompUncoupled, kApproachStall, kMaxLoadLimit,
      kStallingSpeed}},
    {"stall warning off, pitot heat half on, one unit under 6 g",
     {{TOKEN_STALL_WARNING, 0.0}, {TOKEN_PITOT_HEAT, 0.5}, {TOKEN_LOAD_FACTOR, 6 * 624.0 - 1}},
     {kGeneratorFailure, kChipDetector, kGyrocompUncoupled}},
    {"oil pressure up and both flags off: dark again",
     {{TOKEN_OIL_PRESSURE, 4000.5}, {TOKEN_GYROCOMPASS_UNCOUPLED, 0}, {TOKEN_GENERATOR_FAILURE, 0}},
     {}},
};

TEST_P(WarnThroughHost, LampsInTheDrawListFollowTheTokensCycleByCycle)
{
    // Before any cycle runs, the draw list already holds only the panel.
    EXPECT_EQ(drawn(), std::vector<std::uint32_t>{kPanelBitmap}) << "parked aircraft: every lamp dark";
    fly(kFlight);
}

// The stall rule's whole knots wrap modulo 2^32 and take NaN as 0 in every
// build, the shipped file included.
const double kBeyond64Bits = 0x1p70 + 62 * 0x1p20;  // 62 * 2^20 modulo 2^32
// Each row trace follows one rule. While the stall warning is off, the whole knots are noted.
// While it is on, Stalling Speed stays lit only while the whole knots are at most the noted value
// plus five, in 32-bit arithmetic. For example, -3.5 truncates to -3 and is noted as 2^32 - 3.
// Adding five wraps to 2, so 2.0 kt lights both lamps and 3.0 kt lights only Approach Stall.
const std::vector<Cycle> kAirspeedExtremes = {
    {"NaN noted as 0 kt", {{TOKEN_AIRSPEED, std::numeric_limits<double>::quiet_NaN()}}, {}},
    {"5.5 kt is within five of 0",
     {{TOKEN_STALL_WARNING, 1.0}, {TOKEN_AIRSPEED, 5.5}},
     {kApproachStall, kStallingSpeed}},
    {"6 kt is not", {{TOKEN_AIRSPEED, 6.0}}, {kApproachStall}},
    {"-3.5 kt noted as 2^32 - 3", {{TOKEN_STALL_WARNING, 0.0}, {TOKEN_AIRSPEED, -3.5}}, {}},
    {"entry plus five wraps to 2",
     {{TOKEN_STALL_WARNING, 1.0}, {TOKEN_AIRSPEED, 2.0}},
     {kApproachStall, kStallingSpeed}},
    {"3 kt is past the wrapped limit", {{TOKEN_AIRSPEED, 3.0}}, {kApproachStall}},
    {"an airspeed beyond 64 bits noted modulo 2^32", {{TOKEN_STALL_WARNING, 0.0}, {TOKEN_AIRSPEED, kBeyond64Bits}}, {}},
    {"its remainder plus five",
     {{TOKEN_STALL_WARNING, 1.0}, {TOKEN_AIRSPEED, 62 * 0x1p20 + 5}},
     {kApproachStall, kStallingSpeed}},
    {"minus one knot is a huge speed", {{TOKEN_AIRSPEED, -1.0}}, {kApproachStall}},
};

TEST_P(WarnThroughHost, StallRuleWrapsWholeKnotsTheSameInEveryBuild)
{
    fly(kAirspeedExtremes);
}

// A lit lamp is its plate, opaque and bright, placed exactly over its window.
TEST_P(WarnThroughHost, LitLampsLieOverTheirWindowsAtFullBrightness)
{
    // These values light all seven lamps: -4 g in raw units of 624 per g for Max Load Limit, and
    // zero oil pressure for Chip Detector.
    for (auto [token, raw] : std::initializer_list<std::pair<std::uint32_t, double>>{{TOKEN_STALL_WARNING, 1.0},
                                                                                     {TOKEN_LOAD_FACTOR, -4 * 624.0},
                                                                                     {TOKEN_OIL_PRESSURE, 0.0},
                                                                                     {TOKEN_GYROCOMPASS_UNCOUPLED, 1},
                                                                                     {TOKEN_GENERATOR_FAILURE, 1},
                                                                                     {TOKEN_PITOT_HEAT, 1.0}})
        panel.tokens().set_raw(token, raw);
    panel.set_night(true);
    panel.run_cycle();
    const auto& items = gauge->draw_list().items;
    // The panel plus seven lit lamps.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(gauge->draw_list().width, 548);
    EXPECT_EQ(gauge->draw_list().height, 154);
    // Index 0 is the panel, which has no window row.
    for (std::size_t i = 1; i < items.size(); ++i) {
        const WindowRow& row = window(items[i].bitmap->id);
        SCOPED_TRACE(items[i].label);
        EXPECT_EQ(items[i].placement.x0, row.x);
        EXPECT_EQ(items[i].placement.y0, row.y);
        // Only the diagonal scale factors are checked; each must be 1, so the plate is drawn at
        // its own size.
        EXPECT_EQ(items[i].placement.xx, 1.0);
        EXPECT_EQ(items[i].placement.yy, 1.0);
        EXPECT_TRUE(items[i].bright) << "lamps keep full brightness at night";
    }
    EXPECT_FALSE(items[0].bright) << "the panel itself dims at night";
}

// The electrical failure zeroes the panel's picture, but the lamps carry no
// failure list and their callbacks keep running.
TEST_P(WarnThroughHost, ElectricalFailureLeavesTheLampRulesRunning)
{
    // Set before the first cycle, so that cycle already runs under the failure.
    panel.set_failure(1, true);
    panel.tokens().set_raw(TOKEN_PITOT_HEAT, 1.0);
    panel.run_cycle();
    // The pitot heating lamp is still drawn, even though the panel element reports the zero
    // action.
    EXPECT_EQ(drawn(), (std::vector<std::uint32_t>{kPanelBitmap, kPitotHeating}));
    const auto status = gauge->element_status();
    ASSERT_EQ(status.size(), 8u);
    EXPECT_EQ(status[0].failure, FAIL_ACTION_ZERO);
    for (std::size_t i = 1; i < status.size(); ++i) EXPECT_EQ(status[i].failure, FAIL_ACTION_NONE) << status[i].label;

    // Darkening the lamp on the next cycle shows its callback still reads the token while the
    // failure is active.
    panel.tokens().set_raw(TOKEN_PITOT_HEAT, 0.0);
    panel.run_cycle();
    EXPECT_EQ(drawn(), std::vector<std::uint32_t>{kPanelBitmap});
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, WarnThroughHost, ::testing::ValuesIn(module_files("qorwarn")), module_file_name);

// ---- bitmaps, as the module carries them ---------------------------------------------

class WarnBitmaps : public ::testing::Test {
protected:
    // Reads the built module file directly, with no panel or cycle, so these checks see the
    // bitmaps exactly as stored.
    std::unique_ptr<ModuleImage> module = ModuleImage::open(std::filesystem::path(QOR_GAUGE_DIR) / "qorwarn.so");
    const Bitmap& panel_bitmap() { return module->bitmap(kPanelBitmap); }
};

bool saturated(Rgb c)
{
    // The spread between the brightest and darkest channel: greys such as {40, 40, 40} give 0 and
    // count as plain, while {85, 20, 20} gives 65 and counts as plate colour.
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi - lo >= 25;
}

TEST_F(WarnBitmaps, EveryBitmapHasItsSizeAndNoWindowColour)
{
    std::vector<std::uint32_t> ids;
    // The ids are compared in the order the resource table yields them, so order matters as well
    // as content.
    for (const auto& [id, bitmap] : module->resources().bitmaps) ids.push_back(id);
    EXPECT_EQ(ids,
              (std::vector<std::uint32_t>{0x1000, 0x2000, 0x2500, 0x3000, 0x3500, 0x4000, 0x4500, 0x5000, 0x5500}));
    EXPECT_EQ(panel_bitmap().width, 548);
    EXPECT_EQ(panel_bitmap().height, 154);
    for (const WindowRow& row : kWindows) {
        const Bitmap& plate = module->bitmap(row.id);
        EXPECT_EQ(plate.width, row.width) << std::hex << row.id;
        EXPECT_EQ(plate.height, row.height) << std::hex << row.id;
    }
    for (const auto& [id, bitmap] : module->resources().bitmaps) {
        SCOPED_TRACE(::testing::Message() << "bitmap 0x" << std::hex << id);
        // Palette entry 0 must be the transparent black.
        EXPECT_EQ(bitmap.palette[0], kTransparentBlack);
        int window_pixels = 0, black_pixels = 0;
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x) {
                window_pixels += bitmap.colour_at(x, y) == kWindowColour;
                black_pixels += bitmap.colour_at(x, y) == kTransparentBlack;
            }
        EXPECT_EQ(window_pixels, 0) << "no sprite here, so no window colour";
        // The panel may hold transparent black, but a lit plate must not.
        if (id != kPanelBitmap) EXPECT_EQ(black_pixels, 0) << "a lit plate is opaque and never black";
    }
}

// Each window's dim plate is the lit plate's rectangle at the lamp position:
// the plate colour reaches every edge of it and goes nowhere outside it, so
// the lit plate drawn there covers it completely.
TEST_F(WarnBitmaps, EachLitPlateCoversItsDimPlate)
{
    const Bitmap& panel = panel_bitmap();
    for (const WindowRow& row : kWindows) {
        SCOPED_TRACE(::testing::Message() << "window of 0x" << std::hex << row.id);
        int outside = 0, edge_gaps = 0, hidden_black = 0;
        // The scan covers a margin of 12 rows and 16 columns around the window, with columns
        // clipped to the panel's 548-pixel width.
        for (int y = row.y - 12; y < row.y + row.height + 12; ++y)
            for (int x = std::max(0, row.x - 16); x < std::min(548, row.x + row.width + 16); ++x) {
                const bool inside = x >= row.x && x < row.x + row.width && y >= row.y && y < row.y + row.height;
                const bool edge =
                    inside && (x == row.x || y == row.y || x == row.x + row.width - 1 || y == row.y + row.height - 1);
                const Rgb c = panel.colour_at(x, y);
                // Any coloured pixel in the margin would be left showing beside a lit plate drawn
                // over the window.
                if (!inside && saturated(c)) ++outside;
                if (edge && !saturated(c)) ++edge_gaps;
                if (inside && c == kTransparentBlack) ++hidden_black;
            }
        EXPECT_EQ(outside, 0) << "plate colour outside the lit plate's rectangle";
        EXPECT_EQ(edge_gaps, 0) << "the dim plate does not fill the rectangle";
        EXPECT_EQ(hidden_black, 0) << "the dim plate is opaque";
    }
}

// The colour runs are kept exactly where the plates begin and end.
TEST_F(WarnBitmaps, PlatesCarryTheirNamedColoursTopAndBottom)
{
    struct Run {
        Rgb dim_top, dim_bottom, lit_top, lit_bottom;
    };
    // One row per hue, in the enum's order, giving the dim and lit colours at each plate's top and
    // bottom rows.
    const Run runs[] = {
        {{85, 20, 20}, {190, 44, 44}, {170, 40, 40}, {255, 60, 60}},
        {{85, 40, 0}, {198, 97, 0}, {198, 97, 0}, {255, 125, 0}},
        {{27, 63, 84}, {72, 161, 190}, {99, 221, 255}, {99, 221, 255}},
    };
    const Bitmap& panel = panel_bitmap();
    for (const WindowRow& row : kWindows) {
        SCOPED_TRACE(::testing::Message() << "window of 0x" << std::hex << row.id);
        const Run& run = runs[row.hue];
        const Bitmap& lit = module->bitmap(row.id);
        const int bottom = row.height - 1;
        // Both the leftmost and rightmost columns are checked, at the top and bottom rows, on the
        // panel's dim plate and on the lit plate.
        for (int x : {0, row.width - 1}) {
            EXPECT_EQ(panel.colour_at(row.x + x, row.y), run.dim_top);
            EXPECT_EQ(panel.colour_at(row.x + x, row.y + bottom), run.dim_bottom);
            EXPECT_EQ(lit.colour_at(x, 0), run.lit_top);
            EXPECT_EQ(lit.colour_at(x, bottom), run.lit_bottom);
        }
        // Blue lit plates must use the darker {8, 8, 8} caption; red and orange ones use {40, 40,
        // 40}.
        const Rgb caption = row.hue == WindowRow::blue ? Rgb{8, 8, 8} : Rgb{40, 40, 40};
        // Returns true on the first pixel of the given colour inside the rectangle.
        const auto uses = [](const Bitmap& b, int x0, int y0, int w, int h, Rgb colour) {
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x)
                    if (b.colour_at(x, y) == colour) return true;
            return false;
        };
        EXPECT_TRUE(uses(lit, 0, 0, row.width, row.height, caption)) << "lit caption colour";
        // The dim caption uses {40, 40, 40} on every hue.
        EXPECT_TRUE(uses(panel, row.x, row.y, row.width, row.height, Rgb{40, 40, 40})) << "dim caption colour";
    }
}

}  // namespace
}  // namespace qor::host
