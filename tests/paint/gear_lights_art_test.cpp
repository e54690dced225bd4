// The gear lights' art, both editions, against what the strip must show: three
// housings on 42-pixel columns, a lit lens that covers the housing's glass
// when laid on its column, and each edition's glass and light colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "paint/art_registry.h"

namespace qor::paint {
namespace {

struct EditionColours {
    const char* module;
    std::vector<Rgb> unlit_glass;  // in the housing's lens
    Rgb unlit_lower;               // its lower part, catching the light
    Rgb lit_core;
    std::vector<Rgb> lit_rim;
};

// The red edition lists one unlit glass shade and two rim shades, the green lists two and three;
// each listed colour only has to appear somewhere, not at any fixed pixel.
const EditionColours kRed = {"qorgear_r", {{85, 20, 20}}, {170, 40, 40}, {252, 0, 0}, {{144, 32, 32}, {124, 28, 28}}};
const EditionColours kGreen = {"qorgear_g",
                               {{20, 85, 20}, {12, 60, 12}},
                               {32, 145, 32},
                               {64, 252, 64},
                               {{40, 168, 40}, {28, 124, 28}, {24, 104, 24}}};

// Lets gtest name a parameter by its module string instead of dumping the struct's bytes.
void PrintTo(const EditionColours& e, std::ostream* out)
{
    *out << e.module;
}

// Palette index 0 counts as an empty pixel; any other index is painted, whatever its colour.
bool opaque(const IndexedBitmap& b, int x, int y)
{
    return b.at(x, y) != 0;
}
// A colour counts as coloured when its channels spread by 20 or more, so greys fall out: (85, 20,
// 20) spreads 65, while (120, 120, 110) spreads only 10.
bool coloured(Rgb c)
{
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) >= 20;
}

// Starts inverted so the first pixel taken sets all four bounds; an extent that took nothing keeps
// x1 at -1, which the glint check relies on.
struct Extent {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};

// Scans every row but only columns left to left + width - 1, and reports x relative to left so
// each strip column reads as if it began at 0.
template <typename Take>
Extent extent(const IndexedBitmap& b, int left, int width, Take take)
{
    Extent e;
    for (int y = 0; y < b.height; ++y)
        for (int x = left; x < left + width; ++x)
            if (take(x, y)) {
                e.x0 = std::min(e.x0, x - left), e.x1 = std::max(e.x1, x - left);
                e.y0 = std::min(e.y0, y), e.y1 = std::max(e.y1, y);
            }
    return e;
}

// True once any painted pixel has exactly this colour; empty pixels are skipped even if their
// palette entry matches.
bool uses(const IndexedBitmap& b, Rgb colour)
{
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (opaque(b, x, y) && b.colour_at(x, y) == colour) return true;
    return false;
}

class GearLightsArt : public ::testing::TestWithParam<EditionColours> {
protected:
    // Painted anew for each test from the parameter's module; strip() and lens() use at(), so a
    // short list throws instead of reading past its end.
    std::vector<IndexedBitmap> bitmaps = paint_module(GetParam().module);
    const IndexedBitmap& strip() { return bitmaps.at(0); }
    const IndexedBitmap& lens() { return bitmaps.at(1); }
};

TEST_P(GearLightsArt, StripAndThreeIdenticalLensesOfTheirSizes)
{
    // ASSERT stops the test here, so the loop's indices 1 to 3 are in range.
    ASSERT_EQ(bitmaps.size(), 4u);
    EXPECT_EQ(strip().id, 0x1000u);
    EXPECT_EQ(strip().width, 126);
    EXPECT_EQ(strip().height, 41);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(bitmap_label(bitmaps[i].id));
        // Ids step by 0x1000 per bitmap: 0x2000, 0x3000, 0x4000 for i = 1, 2, 3.
        EXPECT_EQ(bitmaps[i].id, 0x1000u + 0x1000u * i);
        EXPECT_EQ(bitmaps[i].width, 42);
        EXPECT_EQ(bitmaps[i].height, 41);
        // Every bitmap is compared with bitmaps[1], so all three lenses must match; at i = 1 it
        // compares with itself.
        EXPECT_EQ(bitmaps[i].pixels, lens().pixels);
        EXPECT_EQ(bitmaps[i].palette, lens().palette);
    }
}

// Each column holds one round housing about 40 pixels across, centred near
// (20, 20), whose glass (every coloured pixel inside the bezel) is hidden under the lit lens
// laid on that column; the lens never reaches past the housing.
TEST_P(GearLightsArt, LitLensCoversTheHousingGlassOnEveryColumn)
{
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE("column " + std::to_string(column));
        // Columns start at x 0, 42 and 84 across the 126-pixel strip.
        const int left = 42 * column;
        const Extent housing = extent(strip(), left, 42, [&](int x, int y) { return opaque(strip(), x, y); });
        EXPECT_GE(housing.x0, 0);
        EXPECT_LE(housing.x1, 41);
        // Size within 2 of 40 and centre within 1 of 20: x0 1 and x1 40 give 40 pixels and a
        // centre of 20.5, both passing.
        EXPECT_NEAR(housing.x1 - housing.x0 + 1, 40, 2);
        EXPECT_NEAR(housing.y1 - housing.y0 + 1, 40, 2);
        EXPECT_NEAR((housing.x0 + housing.x1) / 2.0, 20, 1);
        EXPECT_NEAR((housing.y0 + housing.y1) / 2.0, 20, 1);

        int glass = 0, uncovered = 0, overhanging = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 42; ++x) {
                // Glass is painted, coloured and has its pixel centre within 13 of (20.5, 19.5);
                // the radius keeps coloured pixels farther out from counting.
                const bool housing_glass = opaque(strip(), left + x, y) && coloured(strip().colour_at(left + x, y)) &&
                                           std::hypot(x + 0.5 - 20.5, y + 0.5 - 19.5) < 13;
                glass += housing_glass;
                if (housing_glass && !opaque(lens(), x, y)) ++uncovered;
                // Any lens pixel over an empty strip pixel counts, so the lens must stay inside
                // the housing's painted area.
                if (opaque(lens(), x, y) && !opaque(strip(), left + x, y)) ++overhanging;
            }
        // A disc about 22 across holds roughly 380 pixels, so more than 250 rules out glass that
        // is mostly missing.
        EXPECT_GT(glass, 250) << "a lens about 22 pixels across";
        EXPECT_EQ(uncovered, 0);
        EXPECT_EQ(overhanging, 0);
    }
}

TEST_P(GearLightsArt, LitLensIsAFilledDiscWithAWhiteCrescentLow)
{
    // The lens is measured over all 42 of its columns.
    const Extent disc = extent(lens(), 0, 42, [&](int x, int y) { return opaque(lens(), x, y); });
    EXPECT_EQ(disc.x0, 9);
    EXPECT_EQ(disc.x1, 33);
    EXPECT_EQ(disc.y0, 7);
    EXPECT_EQ(disc.y1, 32);
    // Only the interior must be painted: 3 pixels in from each bound and within 10 of (21, 19.5),
    // leaving the disc's border free.
    for (int y = disc.y0 + 3; y <= disc.y1 - 3; ++y)
        for (int x = disc.x0 + 3; x <= disc.x1 - 3; ++x)
            if (std::hypot(x - 21.0, y - 19.5) < 10) EXPECT_TRUE(opaque(lens(), x, y)) << x << ", " << y << ": filled";

    const Rgb white{255, 255, 255};
    const Extent glint =
        extent(lens(), 0, 42, [&](int x, int y) { return opaque(lens(), x, y) && lens().colour_at(x, y) == white; });
    // With no white pixel, x1 stays -1, so this stops the test before the other bounds are read.
    ASSERT_GE(glint.x1, 0) << "a white glint";
    EXPECT_GE(glint.x0, 17);
    EXPECT_LE(glint.x1, 28);
    EXPECT_GE(glint.y0, 22) << "in the lower half";
    EXPECT_LE(glint.y1, 28);
    // x1 - x0 of at least 8 and y1 - y0 of at most 6 mean at least 9 pixels wide and at most 7
    // high.
    EXPECT_GE(glint.x1 - glint.x0, 8) << "a crescent, wider than high";
    EXPECT_LE(glint.y1 - glint.y0, 6);
}

// The lit lens is the edition's light at full strength in the middle and
// darker at its rim; the unlit glass is its dull colour, lighter below.
TEST_P(GearLightsArt, EachEditionCarriesItsColours)
{
    const EditionColours& colours = GetParam();
    // A single fixed pixel stands for the lens middle.
    EXPECT_EQ(lens().colour_at(21, 16), colours.lit_core) << "the middle of the lit lens";
    for (const Rgb& rim : colours.lit_rim)
        EXPECT_TRUE(uses(lens(), rim)) << int(rim.r) << "," << int(rim.g) << "," << int(rim.b);
    for (const Rgb& glass : colours.unlit_glass)
        EXPECT_TRUE(uses(strip(), glass)) << int(glass.r) << "," << int(glass.g);

    // The hue is taken from the core: red (252, 0, 0) has r above g, green (64, 252, 64) does not.
    const bool red = colours.lit_core.r > colours.lit_core.g;
    int wrong_hue = 0, lower_found = 0;
    for (int column = 0; column < 3; ++column)
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 42; ++x) {
                const Rgb c = strip().colour_at(42 * column + x, y);
                if (!opaque(strip(), 42 * column + x, y) || !coloured(c)) continue;
                // Inside radius 12 of (20.5, 19.5), every painted coloured pixel must lean towards
                // the edition's hue.
                const bool lens_area = std::hypot(x - 20.5, y - 19.5) < 12;
                if (lens_area && (red ? c.r <= c.g : c.g <= c.r)) ++wrong_hue;
                // Every pixel of the lower shade must lie below row 19, and more than 9 must be
                // found across the three columns.
                if (c == colours.unlit_lower) {
                    EXPECT_GT(y, 19) << "the light-catching part is the lower one";
                    ++lower_found;
                }
            }
    EXPECT_EQ(wrong_hue, 0);
    EXPECT_GT(lower_found, 3 * 3);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 42; ++x)
            if (opaque(lens(), x, y) && coloured(lens().colour_at(x, y)) && lens().colour_at(x, y) != Rgb{140, 140, 0})
                EXPECT_TRUE(red ? lens().colour_at(x, y).r > lens().colour_at(x, y).g
                                : lens().colour_at(x, y).g > lens().colour_at(x, y).r)
                    << x << ", " << y;
}

// The bezel is dark metal: its pixels are greys (or brown specks), none
// brighter than the glints on its top and sides.
TEST_P(GearLightsArt, BezelIsDarkMetalWithGlintsAboveAndBeside)
{
    int brightest_low = 0, brightest_high = 0;
    for (int column = 0; column < 3; ++column)
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 42; ++x) {
                const int px = 42 * column + x;
                // Distance is from the pixel centre to (20.5, 20.5); pixels nearer than 15 belong
                // to the glass checks, so only the outer ring is judged as bezel.
                const double r = std::hypot(x + 0.5 - 20.5, y + 0.5 - 20.5);
                if (!opaque(strip(), px, y) || r < 15) continue;
                const Rgb c = strip().colour_at(px, y);
                if (coloured(c)) {
                    // Coloured bezel pixels pass only with r above g above b.
                    EXPECT_TRUE(c.r > c.g && c.g > c.b) << px << ", " << y << ": only brown specks are coloured";
                    continue;
                }
                // Greys are judged by the red channel alone, which must not exceed 137.
                EXPECT_LE(c.r, 137) << px << ", " << y;
                (y > 30 ? brightest_low : brightest_high) = std::max(y > 30 ? brightest_low : brightest_high, int(c.r));
            }
    EXPECT_GE(brightest_high, 120) << "glints on the top and sides";
    EXPECT_LT(brightest_low, brightest_high) << "the bottom of the bezel is in shadow";
}

// The name generator makes the module string each instance's test name suffix.
INSTANTIATE_TEST_SUITE_P(Editions, GearLightsArt, ::testing::Values(kRed, kGreen),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
}  // namespace qor::paint
