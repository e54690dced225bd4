// The attitude indicator driven through the host: the horizon card moved by
// pitch and turned by bank, the slip ball, the failures that zero them, the
// click area, and the bitmaps as the module file carries them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>

#include "host/engine/panel.h"

namespace qor::host {
namespace {

// Failure keys passed to panel.set_failure. The failure test runs both and expects each to make
// every element report FAIL_ACTION_ZERO.
constexpr std::uint32_t kFailVacuum = 4;
constexpr std::uint32_t kFailAttitudeIndicator = 8;

// The card bitmap is 256 x 256, so texture point (128, 128) is its centre on both axes;
// card_centre maps that point through a placement.
constexpr int kCardCentre = 128;  // of the 256 x 256 card
// Pitch 13 should move the card centre 26 units along the card's own vertical axis.
constexpr double kPitchShiftPerValue = 2.0;
constexpr double kBallSideways = 0.585938;
constexpr double kBallVertical = 0.085938;

struct Point {
    double x, y;
};

// Maps a bitmap-space point through the placement. x comes from xx and xy plus x0, and y from yx
// and yy plus y0.
Point apply(const Affine& a, double bx, double by)
{
    return {a.xx * bx + a.xy * by + a.x0, a.yx * bx + a.yy * by + a.y0};
}

// Where the card's centre lands, and which way its own x axis points.
Point card_centre(const Affine& a)
{
    return apply(a, kCardCentre, kCardCentre);
}
// Angle of the image of the card's x axis (the column xx, yx), from atan2, so it lies in (-180,
// 180]. A level card gives 0.
double card_turn_degrees(const Affine& a)
{
    return std::atan2(a.yx, a.xx) * 180.0 / std::numbers::pi;
}

// Loads the attitude module into a Panel that records services into service_log, then runs one
// level cycle. It keeps the level card placement as the reference the other tests compare against.
class AttitudeThroughHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start-up test reads the service numbers collected here during start-up and the first
        // cycle.
        gauge = &panel.add_gauge(QOR_GAUGE_DIR "/qoratti.so", "qorAttitude", &service_log);
        set(0, 0, 0);
        // card() and ball() index items 1 and 2 with at(). A fatal failure in SetUp keeps the test
        // body from running on a shorter list.
        ASSERT_EQ(gauge->draw_list().items.size(), 3u);
        level_card = card().placement;
    }

    // Writes the three raw tokens and runs one gauge cycle. The ASSERT only returns from this
    // helper, so the caller carries on after a stopped gauge. The streamed message, and with it
    // error(), is evaluated only when the gauge has stopped.
    void set(double pitch, double bank, double slip)
    {
        panel.tokens().set_raw(TOKEN_PITCH, pitch);
        panel.tokens().set_raw(TOKEN_BANK, bank);
        panel.tokens().set_raw(TOKEN_SLIP_BALL, slip);
        gauge->run_cycle();
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // By the bitmap ids checked at start-up, item 0 is the dial, item 1 the card and item 2 the
    // ball.
    const DrawItem& card() const { return gauge->draw_list().items.at(1); }
    const DrawItem& ball() const { return gauge->draw_list().items.at(2); }

    // Declared before panel, so it is built first and destroyed last, outliving the panel that was
    // given its address.
    std::vector<unsigned> service_log;
    Panel panel;
    // Points into panel and is set in SetUp, so it is valid for as long as the fixture lives.
    GaugeInstance* gauge = nullptr;
    // Card placement at pitch 0, bank 0, captured in SetUp.
    Affine level_card;
};

TEST_F(AttitudeThroughHost, StartsUpWithTheStartupRecordBoundBeforeTheElements)
{
    // The service log holds the start-up and the cycle run since.
    const std::vector<unsigned>& log = service_log;
    // 38 must appear exactly once and before the first 26. If 26 never appears, find returns end,
    // whose distance exceeds every index, so the ordering check still passes.
    const auto bind = std::find(log.begin(), log.end(), 38u);
    ASSERT_NE(bind, log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), 38u), 1);
    EXPECT_LT(bind - log.begin(), std::find(log.begin(), log.end(), 26u) - log.begin());

    const GaugeDrawList& picture = gauge->draw_list();
    // The picture size equals the size of dial bitmap 0x1000 checked in the bitmap tests.
    EXPECT_EQ(picture.width, 412);
    EXPECT_EQ(picture.height, 336);
    EXPECT_EQ(picture.items[0].bitmap->id, 0x1000u);
    EXPECT_EQ(picture.items[1].bitmap->id, 0x2000u);
    ASSERT_NE(picture.items[1].window, nullptr);
    // The card is clipped by window bitmap 0x2003 placed at (101, 45). The window test relies on
    // this same offset.
    EXPECT_EQ(picture.items[1].window->id, 0x2003u);
    EXPECT_EQ(picture.items[1].window_x, 101);
    EXPECT_EQ(picture.items[1].window_y, 45);
    EXPECT_EQ(picture.items[2].bitmap->id, 0x3000u);
    // Rest position of the ball, which the slip test measures displacement from.
    EXPECT_DOUBLE_EQ(picture.items[2].placement.x0, 191);
    EXPECT_DOUBLE_EQ(picture.items[2].placement.y0, 273);

    // Level, the card's centre lies on the texture centre and it is not turned.
    const Point centre = card_centre(level_card);
    EXPECT_NEAR(centre.x, 208.5, 1e-9);
    EXPECT_NEAR(centre.y, 145.5, 1e-9);
    EXPECT_NEAR(card_turn_degrees(level_card), 0, 1e-12);
    // 0.65f is a float literal and not exact, so the scale is compared within 1e-6 rather than
    // exactly.
    EXPECT_NEAR(level_card.xx, 1 / 0.65f, 1e-6) << "shown at 1/0.65 of its size";
}

struct AttitudeCase {
    const char* name;
    double pitch;
    double bank;
    // The row name is printed here and also becomes the test name in the instantiation.
    friend void PrintTo(const AttitudeCase& row, std::ostream* out) { *out << row.name; }
};

class AttitudeCard : public AttitudeThroughHost, public ::testing::WithParamInterface<AttitudeCase> {};

// Pitch shifts the card along its own vertical axis by twice the value, bank
// turns it about the texture centre by minus the value; neither disturbs
// what the other does, and nothing moves the card sideways.
TEST_P(AttitudeCard, PitchShiftsAndBankTurnsIndependently)
{
    const AttitudeCase& row = GetParam();
    set(row.pitch, row.bank, 0);

    // Element 1 is the card. Its values are the variables as read, before any scaling or rotation.
    const auto status = gauge->element_status();
    EXPECT_EQ(status[1].values[0], 0.0) << "the sideways axis reads no variable";
    EXPECT_EQ(status[1].values[1], row.pitch) << "pitch passed through unchanged";
    EXPECT_EQ(status[1].values[2], row.bank) << "bank passed through unchanged";

    const Affine& placed = card().placement;
    // std::remainder against 360 brings turn plus bank into [-180, 180]. For bank 180, a measured
    // turn of -180 gives 0, and a turn of 180 gives 360, which reduces to 0.
    EXPECT_NEAR(std::remainder(card_turn_degrees(placed) + row.bank, 360.0), 0, 1e-9) << "turned by -1 x bank";
    // The length of the x column is unchanged, so the card is only rotated, not rescaled.
    EXPECT_NEAR(std::hypot(placed.xx, placed.yx), std::hypot(level_card.xx, level_card.yx), 1e-12) << "same size";

    const Point centre = card_centre(placed), level = card_centre(level_card);
    const Point moved{centre.x - level.x, centre.y - level.y};
    // Projects the centre's displacement onto the unit vectors of the card's own x and y axes, the
    // columns of the placement. At pitch 10 and bank 45, both screen components are nonzero, yet
    // the projection is 0 along x and 20 along y.
    const double along_card_x = (moved.x * placed.xx + moved.y * placed.yx) / std::hypot(placed.xx, placed.yx);
    const double along_card_y = (moved.x * placed.xy + moved.y * placed.yy) / std::hypot(placed.xy, placed.yy);
    EXPECT_NEAR(along_card_x, 0, 1e-9) << "never sideways";
    EXPECT_NEAR(along_card_y, kPitchShiftPerValue * row.pitch, 1e-9);

    // Exact comparison with 0 holds because the rows use the literal 0.
    if (row.pitch == 0) {
        EXPECT_NEAR(moved.x, 0, 1e-9) << "bank alone only turns the card";
        EXPECT_NEAR(moved.y, 0, 1e-9) << "bank alone only turns the card";
    }
    if (row.bank == 0) {
        EXPECT_NEAR(moved.x, 0, 1e-9) << "pitch alone moves the card only up or down";
        // With no bank, the linear part must be bitwise identical to the level card, hence exact
        // equality.
        EXPECT_EQ(placed.xx, level_card.xx);
        EXPECT_EQ(placed.xy, level_card.xy);
        EXPECT_EQ(placed.yx, level_card.yx);
        EXPECT_EQ(placed.yy, level_card.yy);
    }
}

// Rows cover both signs, fractions, an inverted bank of 180, and pitch 400. At that pitch the
// shift must still be 800, with no clamp at the end of the drawn ladder.
INSTANTIATE_TEST_SUITE_P(Attitudes, AttitudeCard,
                         ::testing::Values(AttitudeCase{"bank_alone_right", 0, 30},
                                           AttitudeCase{"bank_alone_left_fraction", 0, -12.75},
                                           AttitudeCase{"bank_alone_inverted", 0, 180},
                                           AttitudeCase{"pitch_alone_positive", 13, 0},
                                           AttitudeCase{"pitch_alone_negative_fraction", -7.5, 0},
                                           AttitudeCase{"pitch_far_beyond_the_ladder", 400, 0},
                                           AttitudeCase{"pitch_and_bank_together", 10, 45},
                                           AttitudeCase{"pitch_and_bank_both_negative", -20, -60}),
                         [](const auto& info) { return std::string(info.param.name); });

// One value drives both ball axes with no callback: the two displacements
// keep the fixed ratio and change sign together.
TEST_F(AttitudeThroughHost, BallMovesAlongAStraightLineOfFixedSlope)
{
    // Covers both signs, a fraction, zero and the two extremes of ±100.
    for (double slip : {-100.0, -37.5, -0.25, 0.0, 1.0, 42.0, 100.0}) {
        SCOPED_TRACE(slip);
        set(0, 0, slip);
        // Displacement is measured from the rest position (191, 273) checked at start-up.
        const double sideways = ball().placement.x0 - 191, down = ball().placement.y0 - 273;
        EXPECT_NEAR(sideways, slip * kBallSideways, 1e-9);
        EXPECT_NEAR(down, slip * kBallVertical, 1e-9);
        // Cross-multiplying checks the ratio without dividing by zero at slip 0.
        EXPECT_NEAR(down * kBallSideways, sideways * kBallVertical, 1e-9) << "ratio 0.085938 : 0.585938";
        // At slip 0 both differences are zero, so the sign bits still agree.
        EXPECT_EQ(std::signbit(down), std::signbit(sideways)) << "signs change together";
    }
}

// Either failure zeroes every element: the card comes back level and
// centred, the ball to rest; clearing it brings the attitude back.
TEST_F(AttitudeThroughHost, FailureZeroesCardAndBall)
{
    // Each iteration clears its failure at the end, so the next key starts from an unfailed gauge.
    for (std::uint32_t key : {kFailAttitudeIndicator, kFailVacuum}) {
        SCOPED_TRACE(key);
        set(15, 40, 60);
        const Affine turned = card().placement;
        // Confirms the unfailed card really is turned, so the level check below cannot pass
        // trivially.
        ASSERT_NE(card_turn_degrees(turned), 0);

        panel.set_failure(key, true);
        set(15, 40, 60);
        for (const ElementStatus& element : gauge->element_status())
            EXPECT_EQ(element.failure, FAIL_ACTION_ZERO) << element.label;
        const Affine& failed = card().placement;
        // Zeroed inputs must reproduce the level start-up placement exactly.
        EXPECT_EQ(failed.xx, level_card.xx);
        EXPECT_EQ(failed.xy, level_card.xy);
        EXPECT_EQ(failed.yx, level_card.yx);
        EXPECT_EQ(failed.yy, level_card.yy);
        EXPECT_EQ(failed.x0, level_card.x0);
        EXPECT_EQ(failed.y0, level_card.y0);
        EXPECT_EQ(ball().placement.x0, 191);
        EXPECT_EQ(ball().placement.y0, 273);

        panel.set_failure(key, false);
        set(15, 40, 60);
        // After clearing, the same inputs bring back the turned position to within 1e-9.
        EXPECT_NEAR(card().placement.x0, turned.x0, 1e-9);
        EXPECT_NEAR(card().placement.y0, turned.y0, 1e-9);
    }
}

TEST_F(AttitudeThroughHost, ClickingAnywhereTriggersNothingAndShowsTheTooltip)
{
    // One parent rectangle covering the whole 412 x 336 picture.
    const std::vector<MouseArea> areas = gauge->mouse_areas();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].type, MOUSE_RECT_PARENT);
    EXPECT_EQ(areas[0].box.width, 412);
    EXPECT_EQ(areas[0].box.height, 336);

    // Snapshot taken before any click. changes_since must be empty afterwards, so no click writes
    // a token.
    const TokenSnapshot before = panel.tokens().snapshot();
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{200, 145}, std::pair{201, 280}, std::pair{381, 168}, std::pair{411, 335}}) {
        SCOPED_TRACE(::testing::Message() << x << ", " << y);
        // Both corners and three interior points must all give the same empty hit.
        const ClickResult result = gauge->click(x, y);
        EXPECT_FALSE(result.hit.child.has_value());
        EXPECT_EQ(result.hit.help_id, 0xa505u);
        EXPECT_EQ(result.hit.cursor, CURSOR_NONE);
        EXPECT_FALSE(result.event.has_value());
        EXPECT_FALSE(result.mouse_function_called);
    }
    EXPECT_TRUE(panel.tokens().changes_since(before).empty());
}

// ---- bitmaps, as the module file carries them -------------------------------------

class AttitudeBitmaps : public AttitudeThroughHost {
protected:
    // Bitmaps come from the module loaded in SetUp.
    const Bitmap& bitmap(std::uint32_t id) const { return gauge->module().bitmap(id); }
};

TEST_F(AttitudeBitmaps, SizesAndTransparentBlack)
{
    // Collects the keys of the resource map, which must be exactly these four ids.
    const auto& bitmaps = gauge->module().resources().bitmaps;
    std::set<std::uint32_t> ids;
    for (const auto& [id, unused] : bitmaps) ids.insert(id);
    EXPECT_EQ(ids, (std::set<std::uint32_t>{0x1000, 0x2000, 0x2003, 0x3000}));

    struct Size {
        std::uint32_t id;
        int width, height;
    };
    for (const Size& size :
         {Size{0x1000, 412, 336}, Size{0x2000, 256, 256}, Size{0x2003, 199, 199}, Size{0x3000, 24, 26}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << size.id);
        const Bitmap& image = bitmap(size.id);
        EXPECT_EQ(image.width, size.width);
        EXPECT_EQ(image.height, size.height);
        // Entry 0 is the transparent colour. The loop then reports the first nonzero index whose
        // palette colour is also transparent black, which would be black meant to show that
        // vanishes instead.
        EXPECT_EQ(image.palette[0], kTransparentBlack);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            if (image.pixels[i] != 0 && image.palette[image.pixels[i]] == kTransparentBlack) {
                ADD_FAILURE() << "visible pure black at pixel " << i;
                break;
            }
        }
    }

    // Outside the instrument and in the window the dial is transparent.
    const Bitmap& dial = bitmap(0x1000);
    // The four corners lie outside the instrument. (200, 100), (140, 180) and (260, 110) lie
    // inside the window opening.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{411, 0}, std::pair{0, 335}, std::pair{411, 335}, std::pair{200, 100},
                        std::pair{140, 180}, std::pair{260, 110}})
        EXPECT_EQ(dial.index_at(x, y), 0) << x << ", " << y;
    // The symbol's wing and the reference bar are drawn, white.
    for (auto [x, y] : {std::pair{160, 145}, std::pair{240, 145}, std::pair{110, 148}, std::pair{290, 148}})
        EXPECT_EQ(dial.colour_at(x, y), (Rgb{246, 246, 246})) << x << ", " << y;

    const Bitmap& ball = bitmap(0x3000);
    EXPECT_EQ(ball.index_at(0, 0), 0);
    EXPECT_EQ(ball.index_at(23, 25), 0);
    EXPECT_NE(ball.index_at(12, 13), 0);
    // The highlight sits near the middle, at about (10, 11), and goes no brighter than 178.
    int brightest_x = 0, brightest_y = 0, brightest = -1;
    // Scans every opaque pixel for the largest red value. The strict > keeps the first row-major
    // pixel on ties.
    for (int y = 0; y < ball.height; ++y)
        for (int x = 0; x < ball.width; ++x)
            if (ball.index_at(x, y) != 0 && ball.colour_at(x, y).r > brightest) {
                brightest = ball.colour_at(x, y).r;
                brightest_x = x;
                brightest_y = y;
            }
    EXPECT_LE(std::abs(brightest_x - 10), 1) << "highlight at " << brightest_x << ", " << brightest_y;
    EXPECT_LE(std::abs(brightest_y - 11), 1) << "highlight at " << brightest_x << ", " << brightest_y;
    EXPECT_LE(brightest, 178);
}

TEST_F(AttitudeBitmaps, CardHasThreeColoursAndTheHorizonAcrossTheMiddle)
{
    const Bitmap& card = bitmap(0x2000);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < card.height; ++y)
        for (int x = 0; x < card.width; ++x) {
            // A fatal assertion here aborts the whole test at the first transparent pixel.
            ASSERT_NE(card.index_at(x, y), 0) << "no transparent pixel at " << x << ", " << y;
            const Rgb c = card.colour_at(x, y);
            // Packs r, g and b into 0xRRGGBB so colours compare as one integer.
            colours.insert(c.r << 16 | c.g << 8 | c.b);
        }
    EXPECT_EQ(colours, (std::set<std::uint32_t>{0x181818, 0xF4F4F4, 0xA8A8A8}));
    // Rows 126 to 129 straddle texture centre 128: dark at 126, light at 127 and 128, grey from
    // 129.
    for (int x : {0, 60, 200, 255}) {
        EXPECT_EQ(card.colour_at(x, 126), (Rgb{24, 24, 24}));
        EXPECT_EQ(card.colour_at(x, 127), (Rgb{244, 244, 244}));
        EXPECT_EQ(card.colour_at(x, 128), (Rgb{244, 244, 244}));
        EXPECT_EQ(card.colour_at(x, 129), (Rgb{168, 168, 168}));
    }
    // Pitch bars 17 rows per 10 units, the same above and below.
    for (int tens = 1; tens <= 7; ++tens) {
        SCOPED_TRACE(tens);
        const int x = tens % 2 == 1 ? 115 : 90;
        EXPECT_EQ(card.colour_at(x, 127 - 17 * tens), (Rgb{244, 244, 244}));
        EXPECT_EQ(card.colour_at(x, 128 + 17 * tens), (Rgb{24, 24, 24}));
    }
}

// The window bitmap is the dial under the card's area, pixel for pixel and
// with the dial's palette, but for the window colour at entry 128 exactly
// where the dial is transparent.
TEST_F(AttitudeBitmaps, CardWindowCopiesTheDialWithItsOpeningMarked)
{
    const Bitmap& dial = bitmap(0x1000);
    const Bitmap& window = bitmap(0x2003);
    // Entry 128 holds kWindowColour; each of the other 255 entries must equal the dial's.
    EXPECT_EQ(window.palette[128], kWindowColour);
    for (int entry = 0; entry < 256; ++entry)
        if (entry != 128) EXPECT_EQ(window.palette[entry], dial.palette[entry]) << "palette entry " << entry;

    int opening = 0;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            // Window pixel (x, y) sits over dial pixel (x + 101, y + 45), the window offset from
            // start-up.
            const bool dial_transparent = dial.index_at(x + 101, y + 45) == 0;
            if (dial_transparent) {
                ++opening;
                // Every transparent dial pixel under the window must be index 128. ASSERT stops at
                // the first mismatch rather than reporting thousands.
                ASSERT_EQ(window.index_at(x, y), 128) << "opening at " << x << ", " << y;
            } else {
                ASSERT_EQ(window.colour_at(x, y), dial.colour_at(x + 101, y + 45)) << "surround at " << x << ", " << y;
            }
        }
    // Inner ring radius about 96, side lines 155 apart: most of that area.
    EXPECT_GT(opening, 20000);
    // The upper bound is 155 x 192 = 29760, a band 155 wide and twice the radius of 96 high.
    EXPECT_LT(opening, 155 * 192);
    // Picture point (200, 120) falls at window pixel (99, 75).
    EXPECT_EQ(window.index_at(200 - 101, 120 - 45), 128);
    EXPECT_EQ(window.colour_at(160 - 101, 145 - 45), (Rgb{246, 246, 246})) << "the symbol stands in front";
}

TEST_F(AttitudeBitmaps, WindowColourOnlyInTheCardWindowAtEntry128)
{
    // Across all four bitmaps, the window colour may appear only at entry 128 of 0x2003.
    for (const auto& [id, image] : gauge->module().resources().bitmaps) {
        SCOPED_TRACE(::testing::Message() << std::hex << id);
        for (int entry = 0; entry < 256; ++entry)
            if (image.palette[entry] == kWindowColour) EXPECT_TRUE(id == 0x2003 && entry == 128) << entry;
    }
}

// The shipped .gau, its code run in this process (32-bit builds) or in the
// emulator, shows
// the same card, ball and bitmaps as the module tested above.
TEST(AttitudeShipped, GauFileDrivesLikeTheTestedModule)
{
    const std::filesystem::path shipped = QOR_GAU_DIR "/qoratti.gau";
    // An absent .gau skips the test rather than failing it.
    if (!std::filesystem::exists(shipped)) GTEST_SKIP() << shipped << " is not built (build the win32 preset)";

    // Separate panels, so the two modules share no token or failure state.
    Panel tested_panel, shipped_panel;
    GaugeInstance& tested = tested_panel.add_gauge(QOR_GAUGE_DIR "/qoratti.so", "qorAttitude");
    GaugeInstance& gau = shipped_panel.add_gauge(shipped, "qorAttitude");
    // Both panels get identical inputs, and the whole panel is cycled rather than a single gauge.
    for (Panel* panel : {&tested_panel, &shipped_panel}) {
        panel->tokens().set_raw(TOKEN_PITCH, -9.25);
        panel->tokens().set_raw(TOKEN_BANK, 33.5);
        panel->tokens().set_raw(TOKEN_SLIP_BALL, -61);
        panel->run_cycle();
    }
    // Only the shipped gauge is asserted unstopped; the tested module serves as the reference.
    ASSERT_FALSE(gau.stopped()) << gau.error()->what();
    ASSERT_EQ(gau.draw_list().items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Affine& expected = tested.draw_list().items[i].placement;
        const Affine& found = gau.draw_list().items[i].placement;
        // Exact equality: the shipped code must produce the very same doubles.
        EXPECT_EQ(found.xx, expected.xx);
        EXPECT_EQ(found.xy, expected.xy);
        EXPECT_EQ(found.yx, expected.yx);
        EXPECT_EQ(found.yy, expected.yy);
        EXPECT_EQ(found.x0, expected.x0);
        EXPECT_EQ(found.y0, expected.y0);
    }
    for (std::uint32_t id : {0x1000u, 0x2000u, 0x2003u, 0x3000u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << id);
        const Bitmap& expected = tested.module().bitmap(id);
        const Bitmap& found = gau.module().bitmap(id);
        // Whole palettes and pixel buffers are compared, not sampled.
        EXPECT_EQ(found.palette, expected.palette);
        EXPECT_EQ(found.pixels, expected.pixels);
    }
}

}  // namespace
}  // namespace qor::host
