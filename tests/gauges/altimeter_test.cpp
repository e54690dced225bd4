// The altimeter driven through the host: pointers following the altitude,
// the setting knob turning the barometric card behind its window, failures
// freezing the pointers, and the bitmaps the module carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <set>
#include <string>

#include "host/engine/panel.h"
#include "host/loader/module_file.h"

namespace qor::host {
namespace {

// The key events the knob's two halves send; the click tests compare them with the clicked child
// area's key_event, down lowering the setting by 0.01 inHg per click and up raising it.
constexpr std::uint32_t kEventSettingDown = 0x1015c;
constexpr std::uint32_t kEventSettingUp = 0x1015b;

// Resource ids of the barometric card and of the window bitmap it is drawn through; card_item
// finds the card as the draw item carrying a window.
constexpr std::uint32_t kCardBitmap = 0x1500;
constexpr std::uint32_t kWindowBitmap = 0x1503;

// Indices into both draw_list().items and element_status(), in drawing order; they hold only while
// the gauge draws exactly these five items, as the zero-feet test asserts.
enum Element { dial, card, triangle, short_needle, long_needle };

// The long needle's angle as the dial reads it: clockwise from straight up.
double long_needle_degrees(double feet)
{
    // The feet are truncated toward zero first, so -1234.9 ft reads as -1234 ft; 1000 ft gives
    // about 109.73 degrees. The result is never reduced modulo 360.
    return std::trunc(feet) * 0.10972598981986649;
}

class AltimeterOnPanel : public ::testing::Test {
protected:
    // The panel owns the gauge instance; the fixture keeps only a pointer to it, valid while the
    // panel lives.
    void SetUp() override
    {
        panel.systems().set_clock_running(false);
        gauge = &panel.add_gauge(QOR_GAUGE_DIR "/qoralti.so", "qorAlti");
        ASSERT_FALSE(gauge->stopped());
    }

    // Sets the raw altitude and runs one cycle. A failed ASSERT here returns from this helper
    // only, so the calling test goes on after it.
    void cycle_at(double feet)
    {
        panel.tokens().set_raw(TOKEN_ALTITUDE, feet);
        panel.run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // Ordered triangle, short needle, long needle; the tests use index 2 for the long needle.
    std::vector<double> pointer_degrees() const
    {
        const auto status = gauge->element_status();
        return {status[triangle].needle_degrees, status[short_needle].needle_degrees,
                status[long_needle].needle_degrees};
    }

    // The card is the only draw item with a window; any other layout throws rather than reading a
    // wrong item.
    const DrawItem& card_item() const
    {
        for (const DrawItem& item : gauge->draw_list().items)
            if (item.window) return item;
        throw std::runtime_error("the card is not in the picture");
    }

    // The card reading at 3 o'clock in the window: the card's bearing that the
    // placement turns onto the gauge's +x direction, read on its scale of
    // 28.10 inHg at 90 degrees and 10 degrees per 0.1 inHg clockwise.
    double window_reading() const
    {
        const Affine& m = card_item().placement;
        // Inverts the placement's 2x2 part to find which texture direction lands on the gauge's
        // +x.
        const double det = m.xx * m.yy - m.xy * m.yx;
        const double tx = m.yy / det, ty = -m.yx / det;  // the texture direction shown along +x
        // Texture y grows downwards, so atan2(tx, -ty) is the bearing clockwise from the card's
        // up.
        double bearing = std::atan2(tx, -ty) * 180 / std::numbers::pi;
        while (bearing < 80) bearing += 360;
        return 28.10 + (bearing - 90) / 100;
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// Each pointer must show its angle exactly, not wrapped into a turn: at 10000 ft the long needle
// stands near 1097 - 90 degrees.
TEST_F(AltimeterOnPanel, PointersTakeTheCallbackAnglesUnreduced)
{
    for (const double feet : {0.0, 1000.0, 10000.0, -1234.9}) {
        SCOPED_TRACE(std::to_string(feet) + " ft");
        cycle_at(feet);
        const double degrees = long_needle_degrees(feet);
        // The triangle turns at a hundredth of the long needle's rate and the short needle at a
        // tenth; subtracting 90 moves the dial's straight-up zero onto the host's angle origin.
        const std::vector<double> expected = {degrees * 0.01 - 90, degrees * 0.1 - 90, degrees - 90};
        const std::vector<double> shown = pointer_degrees();
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(shown[i], expected[i]) << "pointer " << i;
    }
}

TEST_F(AltimeterOnPanel, AtZeroFeetEveryTipPointsStraightUpAtTheZero)
{
    struct Tip {
        Element element;
        double x, y;
    };
    // Each tip's pixel centre inside its own bitmap, mapped through the element's placement to
    // background pixels.
    const Tip tips[] = {{triangle, 154.5, 61.5}, {short_needle, 103.5, 13.5}, {long_needle, 173.5, 8.5}};
    cycle_at(0.0);
    const auto& items = gauge->draw_list().items;
    ASSERT_EQ(items.size(), 5u);
    for (const Tip& tip : tips) {
        SCOPED_TRACE(items[tip.element].label);
        const Affine& m = items[tip.element].placement;
        const double x = m.xx * tip.x + m.xy * tip.y + m.x0;
        const double y = m.yx * tip.x + m.yy * tip.y + m.y0;
        // Straight up at zero means the tip sits over the pivot's column, within a pixel, and more
        // than 80 pixels above the pivot row.
        EXPECT_NEAR(x, 154.5, 1.0) << "over the pivot column";
        EXPECT_LT(y, 155.5 - 80) << "well above the pivot";
    }
}

// One click on the knob or near it: what it sends, by how much the setting moves, and what
// hovering there shows.
struct KnobClick {
    const char* name;
    int x, y;
    std::uint32_t event;    // 0: the click sends nothing
    double setting_change;  // inHg
    std::int32_t cursor;
    std::uint32_t help_id;
};

class AltimeterKnob : public AltimeterOnPanel, public ::testing::WithParamInterface<KnobClick> {};

// Lets googletest name a failing row by its name instead of dumping its bytes.
void PrintTo(const KnobClick& row, std::ostream* out)
{
    *out << row.name;
}

TEST_P(AltimeterKnob, ClickTurnsTheCardInTheWindow)
{
    const KnobClick& row = GetParam();
    const double setting_before = panel.tokens().user(TOKEN_BARO_SETTING);
    // The window must already agree with the setting before any click, so a later match is not a
    // coincidence of starting values.
    EXPECT_NEAR(window_reading(), setting_before, 1e-9) << "the window shows the setting before any click";

    const MouseHit hit = gauge->hit_test(row.x, row.y);
    EXPECT_EQ(hit.cursor, row.cursor);
    EXPECT_EQ(hit.help_id, row.help_id);
    const ClickResult result = gauge->click(row.x, row.y);
    // The knob's areas send key events; none of them calls a mouse function.
    EXPECT_FALSE(result.mouse_function_called);
    if (row.event == 0) {
        EXPECT_FALSE(result.event.has_value());
    } else {
        ASSERT_TRUE(result.event.has_value());
        EXPECT_TRUE(result.event->known);
        ASSERT_TRUE(result.hit.child.has_value());
        EXPECT_EQ(result.hit.child->key_event, row.event);
    }
    // The setting is read only after a cycle has run following the click.
    panel.run_cycle();

    const double setting_after = panel.tokens().user(TOKEN_BARO_SETTING);
    EXPECT_NEAR(setting_after - setting_before, row.setting_change, 1e-9);
    // The card element is given the raw token value, not the inHg value the test reads.
    EXPECT_EQ(gauge->element_status()[card].values[2], panel.tokens().raw(TOKEN_BARO_SETTING))
        << "the card turns by the raw setting, passed through unchanged";
    EXPECT_NEAR(window_reading(), setting_after, 1e-9);
}

// Columns 157 and 158 are the last of the left half and the first of the right; the rows just
// outside the knob and at the dial centre show no cursor and the gauge-wide help id.
INSTANTIATE_TEST_SUITE_P(
    HalvesAndElsewhere, AltimeterKnob,
    ::testing::Values(KnobClick{"left_half_sets_down", 140, 320, kEventSettingDown, -0.01, CURSOR_DOWNARROW, 0xa034},
                      KnobClick{"last_column_of_left_half", 157, 297, kEventSettingDown, -0.01, CURSOR_DOWNARROW,
                                0xa034},
                      KnobClick{"right_half_sets_up", 175, 320, kEventSettingUp, 0.01, CURSOR_UPARROW, 0xa034},
                      KnobClick{"first_column_of_right_half", 158, 297, kEventSettingUp, 0.01, CURSOR_UPARROW, 0xa034},
                      KnobClick{"just_left_of_the_knob", 125, 320, 0, 0.0, CURSOR_NONE, 0xa001},
                      KnobClick{"just_above_the_knob", 154, 296, 0, 0.0, CURSOR_NONE, 0xa001},
                      KnobClick{"dial_centre", 154, 155, 0, 0.0, CURSOR_NONE, 0xa001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AltimeterOnPanel, CardIsSeenThroughItsWindowAtOneEleventhSmaller)
{
    const DrawItem& item = card_item();
    ASSERT_NE(item.bitmap, nullptr);
    EXPECT_EQ(item.bitmap->id, kCardBitmap);
    EXPECT_EQ(item.window->id, kWindowBitmap);
    EXPECT_EQ(item.window_x, 223);
    EXPECT_EQ(item.window_y, 127);
    const Affine& m = item.placement;
    // The length of the placement's x column is the drawing scale, 1/1.1 of the card bitmap's
    // pixels.
    EXPECT_NEAR(std::hypot(m.xx, m.yx), 1 / 1.1, 1e-6);
    // The card bitmap's centre pixel, (128, 128), must land at (149.5, 150.5) on the gauge.
    const double centre_x = m.xx * 128 + m.xy * 128 + m.x0, centre_y = m.yx * 128 + m.yy * 128 + m.y0;
    EXPECT_NEAR(centre_x, 149.5, 1e-6);
    EXPECT_NEAR(centre_y, 150.5, 1e-6);
}

struct FailureRow {
    const char* name;
    std::uint32_t key;
};

class AltimeterFailure : public AltimeterOnPanel, public ::testing::WithParamInterface<FailureRow> {};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

TEST_P(AltimeterFailure, FreezesThePointersButNotTheCard)
{
    cycle_at(1000.0);
    const std::vector<double> before = pointer_degrees();

    panel.set_failure(GetParam().key, true);
    // Clicking the knob's left half while failed lowers the setting, so the card must still follow
    // even though the pointers do not.
    gauge->click(140, 320);
    cycle_at(5000.0);
    // Exact equality: frozen pointers keep the very angles they had at 1000 ft.
    EXPECT_EQ(pointer_degrees(), before);
    const auto status = gauge->element_status();
    for (Element pointer : {triangle, short_needle, long_needle}) {
        SCOPED_TRACE(status[pointer].label);
        EXPECT_EQ(status[pointer].failure, FAIL_ACTION_FREEZE);
        EXPECT_TRUE(status[pointer].visible);
    }
    EXPECT_EQ(status[card].failure, FAIL_ACTION_NONE);
    EXPECT_NEAR(window_reading(), panel.tokens().user(TOKEN_BARO_SETTING), 1e-9) << "the card still turns";

    panel.set_failure(GetParam().key, false);
    // After the failure is cleared, a single cycle is enough for the pointers to follow the
    // altitude again.
    cycle_at(5000.0);
    EXPECT_DOUBLE_EQ(pointer_degrees()[2], long_needle_degrees(5000.0) - 90) << "the long needle follows again";
}

INSTANTIATE_TEST_SUITE_P(Failures, AltimeterFailure,
                         ::testing::Values(FailureRow{"altimeter", 7}, FailureRow{"pitot_static", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AltimeterOnPanel, OtherFailuresLeaveThePointersMoving)
{
    cycle_at(1000.0);
    // The pointers must follow the altitude under a failure that is not in the freezing set.
    panel.set_failure(1, true);  // electrical
    cycle_at(2000.0);
    EXPECT_DOUBLE_EQ(pointer_degrees()[2], long_needle_degrees(2000.0) - 90);
}

// ---- the bitmaps the module files carry ----------------------------------------

struct BitmapRow {
    std::uint32_t id;
    int width, height;
    bool window;
    // Pixels that must be drawn and their transparent neighbours: a pointer's
    // pivot and its tip on the pivot's row, the long needle's hub (12 wide,
    // three rows proud of the bar, as far as the bitmap allows about row 7),
    // the short needle's counterweight reaching x 0 on rows 7 to 17 only, the
    // dial's zero mark, the card's 28.1 mark.
    std::vector<std::pair<int, int>> drawn;
    std::vector<std::pair<int, int>> transparent;
};

const std::vector<BitmapRow>& altimeter_bitmaps()
{
    // The window bitmap lists no points here; its opening is checked separately at the end of
    // check_altimeter_bitmaps.
    static const std::vector<BitmapRow> rows = {
        {0x1000, 310, 351, false, {{154, 39}, {270, 155}, {154, 315}}, {{0, 0}, {309, 0}, {0, 350}, {309, 350}}},
        {0x1500, 256, 256, false, {{128, 128}, {245, 127}}, {{0, 0}, {255, 255}}},
        {0x1503, 37, 49, true, {}, {}},
        {0x4000,
         174,
         17,
         false,
         {{50, 7}, {173, 7}, {49, 0}, {58, 14}, {48, 1}, {59, 13}},
         {{173, 2}, {0, 0}, {48, 0}, {59, 14}, {47, 1}, {60, 13}, {50, 16}}},
        {0x4500, 104, 27, false, {{15, 12}, {103, 12}, {0, 7}, {0, 17}}, {{103, 3}, {0, 6}, {0, 18}}},
        {0x5000, 187, 128, false, {{67 + 70, 60}, {154, 60}, {0, 56}}, {{67, 60}, {155, 60}}},
    };
    return rows;
}

void check_altimeter_bitmaps(const std::filesystem::path& file)
{
    const ModuleResources resources = read_module_resources(file);
    std::set<std::uint32_t> ids;
    for (const auto& [id, bitmap] : resources.bitmaps) ids.insert(id);
    // The module must carry exactly these six bitmaps, no more and no fewer.
    EXPECT_EQ(ids, (std::set<std::uint32_t>{0x1000, 0x1500, 0x1503, 0x4000, 0x4500, 0x5000}));

    for (const BitmapRow& row : altimeter_bitmaps()) {
        char label[16];
        std::snprintf(label, sizeof label, "bitmap 0x%x", row.id);
        SCOPED_TRACE(label);
        const auto found = resources.bitmaps.find(row.id);
        ASSERT_NE(found, resources.bitmaps.end());
        const Bitmap& bitmap = found->second;
        ASSERT_EQ(bitmap.width, row.width);
        ASSERT_EQ(bitmap.height, row.height);
        // Palette entry 0 is transparent black; any other index counted as pure black below would
        // be drawn as black.
        EXPECT_EQ(bitmap.palette[0], kTransparentBlack);
        int black_drawn = 0, window_pixels = 0;
        for (int y = 0; y < bitmap.height; ++y) {
            for (int x = 0; x < bitmap.width; ++x) {
                // Index 0 pixels are transparent, so only drawn pixels are counted.
                if (bitmap.index_at(x, y) == 0) continue;
                black_drawn += bitmap.colour_at(x, y) == kTransparentBlack;
                window_pixels += bitmap.colour_at(x, y) == kWindowColour;
            }
        }
        EXPECT_EQ(black_drawn, 0) << "pure black only as the transparent entry";
        if (row.window)
            EXPECT_GT(window_pixels, 0);
        else
            EXPECT_EQ(window_pixels, 0) << "the window colour belongs to the companion bitmap alone";
        for (const auto& [x, y] : row.drawn) EXPECT_NE(bitmap.index_at(x, y), 0) << "(" << x << ", " << y << ")";
        for (const auto& [x, y] : row.transparent) EXPECT_EQ(bitmap.index_at(x, y), 0) << "(" << x << ", " << y << ")";
    }

    // The keystone opening: straight on the left, widening away from the dial
    // centre, its right edge reaching nearly the full height.
    const Bitmap& window = resources.bitmaps.at(kWindowBitmap);
    // Points inside the window's opening, followed by their neighbours just outside it.
    const std::pair<int, int> opening[] = {{20, 25}, {4, 9}, {4, 41}, {33, 1}, {33, 48}, {35, 24}};
    const std::pair<int, int> surround[] = {{3, 25}, {4, 8}, {4, 42}, {36, 24}, {20, 0}, {20, 48}};
    for (const auto& [x, y] : opening)
        EXPECT_EQ(window.colour_at(x, y), kWindowColour) << "opening at (" << x << ", " << y << ")";
    for (const auto& [x, y] : surround)
        EXPECT_NE(window.colour_at(x, y), kWindowColour) << "surround at (" << x << ", " << y << ")";
}

// The card's scale runs clockwise from 28.1 at 3 o'clock, 10 degrees per
// tenth: a mirrored or turned scale puts its marks in the empty sector or
// leaves a tenth unmarked.
TEST(AltimeterBitmaps, PressureCardScaleRunsClockwiseFrom28Point1AtThreeOClock)
{
    const ModuleResources resources = read_module_resources(QOR_GAUGE_DIR "/qoralti.so");
    const Bitmap& card = resources.bitmaps.at(kCardBitmap);
    // Bearing is clockwise from the card's up, measured about its centre (128, 128). A mark counts
    // as found when any pixel of the 3x3 block around the point has all three channels above 150.
    auto near_white = [&](double bearing, double radius) {
        const double x = 128 + radius * std::sin(bearing * M_PI / 180),
                     y = 128 - radius * std::cos(bearing * M_PI / 180);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const Rgb colour = card.colour_at(int(x) + dx, int(y) + dy);
                if (colour.r > 150 && colour.g > 150 && colour.b > 150) return true;
            }
        return false;
    };
    struct Tenth {
        const char* setting;
        double bearing;
    };
    // At 10 degrees per tenth, 29.0 lies 9 tenths past 28.1 at 180 degrees, and 31.5 lies 34
    // tenths past it at 430, which is 70 degrees.
    for (const Tenth& tenth :
         {Tenth{"28.1", 90}, Tenth{"29.0", 180}, Tenth{"30.0", 280}, Tenth{"30.8", 0}, Tenth{"31.5", 70}})
        EXPECT_TRUE(near_white(tenth.bearing, 114)) << "the long mark of " << tenth.setting;
    // Between 31.5 at 70 degrees and 28.1 at 90 degrees lies the empty sector, where no mark may
    // be found.
    for (double bearing : {76.0, 80.0, 84.0})
        EXPECT_FALSE(near_white(bearing, 122)) << "a mark in the empty sector at " << bearing << " degrees";
}

TEST(AltimeterBitmaps, ModuleOfThisBuildCarriesThemAsDescribed)
{
    check_altimeter_bitmaps(QOR_GAUGE_DIR "/qoralti.so");
}

// The shipped gauge file must carry the same bitmaps as this build's module; the test is skipped
// when that file has not been built.
TEST(AltimeterBitmaps, ShippedGaugeFileCarriesThemAsDescribed)
{
    const std::filesystem::path gau = std::filesystem::path(QOR_GAU_DIR) / "qoralti.gau";
    if (!std::filesystem::exists(gau)) GTEST_SKIP() << gau << " is not built";
    check_altimeter_bitmaps(gau);
}

}  // namespace
}  // namespace qor::host
