// The fuel indicator's art as painted and as the module's lamps place it:
// the octagonal face transparent outside the body, every lit plate
// lying exactly over its dim copy where the lamp record places it, the plate
// and strip colours, and the figures set towards the centre strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kDimFace{198, 176, 24};
constexpr Rgb kLitFace{255, 226, 32};
constexpr Rgb kDarkEdge{141, 127, 16};
constexpr Rgb kLightEdge{226, 201, 28};
constexpr Rgb kDimRed{125, 28, 28};
constexpr Rgb kDimRedDarkEdge{85, 20, 20};
constexpr Rgb kRedEdge{190, 44, 44};
constexpr Rgb kLitRed{230, 52, 52};
constexpr Rgb kFigureGrey{40, 40, 40};
constexpr Rgb kStripBlack{16, 16, 16};
constexpr Rgb kStripWhite{234, 234, 234};

constexpr int kStripLeft = 107;
constexpr int kStripRight = 141;

bool saturated(Rgb c)
{
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) >= 25;
}
bool is_grey(Rgb c)
{
    return c.r == c.g && c.g == c.b;
}

// A lamp as the module's record places it.
struct Lamp {
    std::uint32_t bitmap;
    PIXPOINT position;
    bool left_column;
    bool red;
};

class FuelArt : public ArtTest<FuelArt> {
public:
    static constexpr const char* kModule = "qorfuel";

protected:
    static const IndexedBitmap& face() { return art_->bitmap(0x1000); }

    // The face's next list, left column then right, each top to bottom.
    static std::vector<Lamp> lamps()
    {
        std::vector<Lamp> found;
        const ELEMENT_HEADER* root = art_->root();
        if (!root) return found;
        ELEMENT_HEADER** next = root->next_elements;
        for (int i = 0; next[i]; ++i) found.push_back({next[i]->resource_id, next[i]->position, i < 10, i % 10 == 9});
        return found;
    }
};

TEST_F(FuelArt, FaceAndPlatesHaveTheirSizes)
{
    std::map<std::uint32_t, std::pair<int, int>> sizes = {{0x1000, {250, 395}}};
    for (std::uint32_t row = 0; row < 9; ++row) {
        const int height = row == 0 ? 31 : row == 8 ? 29 : 30;
        sizes[0x1100 + 0x100 * row] = {66, height};
        sizes[0x2100 + 0x100 * row] = {row == 0 ? 65 : 64, height};
    }
    sizes[0x2000] = {67, 29};
    sizes[0x3000] = {63, 29};
    std::map<std::uint32_t, std::pair<int, int>> painted;
    for (const IndexedBitmap& bitmap : art_->bitmaps()) painted[bitmap.id] = {bitmap.width, bitmap.height};
    EXPECT_EQ(painted, sizes);
}

// Row by row the body is one unbroken run of visible pixels between the
// octagon's edges: the top edge about x 63 to 185, chamfers at 45 degrees to
// the full width from about y 65 down to y 333, the bottom edge about x 61 to
// 191. Everything beside it is transparent.
TEST_F(FuelArt, FaceIsAnOctagonTransparentOutsideAndSolidWithin)
{
    const IndexedBitmap& f = face();
    constexpr int kTolerance = 2;
    for (int y = 0; y < f.height; ++y) {
        const int from_bottom = f.height - 1 - y;
        const int left = std::max({0, 63 - y, 61 - from_bottom});
        const int right = std::min({249, 185 + y, 191 + from_bottom});
        int first = -1, last = -1, runs = 0;
        for (int x = 0; x < f.width; ++x) {
            const bool visible = f.at(x, y) != 0;
            if (visible && (x == 0 || f.at(x - 1, y) == 0)) ++runs;
            if (visible) {
                if (first < 0) first = x;
                last = x;
            }
        }
        SCOPED_TRACE("row " + std::to_string(y));
        ASSERT_EQ(runs, 1) << "one solid run";
        EXPECT_NEAR(first, left, kTolerance);
        EXPECT_NEAR(last, right, kTolerance);
    }
    EXPECT_EQ(f.colour_at(0, 0), kTransparent);
    EXPECT_EQ(f.palette[0], kTransparent);
}

// Pixel by pixel over each lamp's rectangle and a margin round it: where the
// lit plate is opaque the face shows the dim plate (the same bevel and figure,
// the dim face colour under the lit one); where the lit plate is cut away or
// ends, the face shows no plate colour.
TEST_F(FuelArt, EachLitPlateCoversItsDimCopyExactly)
{
    const std::vector<Lamp> all = lamps();
    ASSERT_EQ(all.size(), 20u) << art_->load_error();
    const IndexedBitmap& f = face();
    for (const Lamp& lamp : all) {
        SCOPED_TRACE("plate " + bitmap_label(lamp.bitmap));
        const IndexedBitmap& lit = art_->bitmap(lamp.bitmap);
        const std::map<std::uint32_t, std::vector<Rgb>> under =
            lamp.red ? std::map<std::uint32_t, std::vector<Rgb>>{{kLitRed.key(), {kDimRed}},
                                                                 {kRedEdge.key(), {kDimRedDarkEdge, kRedEdge}},
                                                                 {kFigureGrey.key(), {kFigureGrey}}}
                     : std::map<std::uint32_t, std::vector<Rgb>>{{kLitFace.key(), {kDimFace}},
                                                                 {kDarkEdge.key(), {kDarkEdge}},
                                                                 {kLightEdge.key(), {kLightEdge}},
                                                                 {kFigureGrey.key(), {kFigureGrey}}};
        int mismatches = 0, plate_colour_outside = 0, cut_pixels = 0;
        for (int y = -3; y < lit.height + 3; ++y)
            for (int x = -3; x < lit.width + 3; ++x) {
                const Rgb below = f.colour_at(lamp.position.x + x, lamp.position.y + y);
                const bool in_rect = x >= 0 && y >= 0 && x < lit.width && y < lit.height;
                if (in_rect && lit.at(x, y) != 0) {
                    const auto named = under.find(lit.colour_at(x, y).key());
                    if (named != under.end()) {
                        const auto& allowed = named->second;
                        mismatches += std::find(allowed.begin(), allowed.end(), below) == allowed.end();
                    } else {
                        mismatches += below == kTransparent;
                    }
                } else {
                    cut_pixels += in_rect;
                    plate_colour_outside += saturated(below);
                }
            }
        EXPECT_EQ(mismatches, 0) << "lit pixels not over their dim counterpart";
        EXPECT_EQ(plate_colour_outside, 0) << "dim plate showing beside the lit plate";
        const bool cut = lamp.bitmap == 0x1100 || lamp.bitmap == 0x2100 || lamp.red;
        if (cut)
            EXPECT_GT(cut_pixels, 20) << "an outer corner cut along the chamfer";
        else
            EXPECT_EQ(cut_pixels, 0) << "a whole rectangle";
    }
}

// Faces, bevels (dark above and left, light below and right, the lit red
// plate edged in darker red), and the dark grey figure set towards the strip.
TEST_F(FuelArt, PlatesCarryTheirColoursAndFiguresTowardsTheStrip)
{
    for (const Lamp& lamp : lamps()) {
        SCOPED_TRACE("plate " + bitmap_label(lamp.bitmap));
        const IndexedBitmap& lit = art_->bitmap(lamp.bitmap);
        const int middle_x = lit.width / 2;
        // The side edges where no corner is cut: low on a top plate, high on a red one.
        const bool top_plate = lamp.bitmap == 0x1100 || lamp.bitmap == 0x2100;
        const int side_y = top_plate ? lit.height - 4 : lamp.red ? 3 : lit.height / 2;
        EXPECT_EQ(lit.colour_at(0, side_y), lamp.red ? kRedEdge : kDarkEdge) << "left edge";
        EXPECT_EQ(lit.colour_at(lit.width - 1, side_y), lamp.red ? kRedEdge : kLightEdge) << "right edge";
        EXPECT_EQ(lit.colour_at(middle_x, 0), lamp.red ? kRedEdge : kDarkEdge) << "top edge";
        EXPECT_EQ(lit.colour_at(middle_x, lit.height - 1), lamp.red ? kRedEdge : kLightEdge) << "bottom edge";

        std::map<std::uint32_t, int> counts;
        int figure_near_strip = 0, figure_far = 0;
        for (int y = 0; y < lit.height; ++y)
            for (int x = 0; x < lit.width; ++x) {
                ++counts[lit.colour_at(x, y).key()];
                if (lit.colour_at(x, y) != kFigureGrey) continue;
                const bool strip_half = lamp.left_column ? x >= middle_x : x < middle_x;
                ++(strip_half ? figure_near_strip : figure_far);
            }
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(most->first, (lamp.red ? kLitRed : kLitFace).key()) << "the face colour dominates";
        EXPECT_GT(figure_near_strip, 40) << "a figure of solid dark grey";
        EXPECT_EQ(figure_far, 0) << "the figure keeps to the strip's side";
    }
}

// The strip is black with a white sum level with every row and Л above it;
// a near-black line (visible, not a hole) parts the red row from the rest.
TEST_F(FuelArt, CentreStripCarriesTheSumsAndTheRedRowIsSetApart)
{
    const IndexedBitmap& f = face();
    const auto count = [&](int x0, int x1, int y0, int y1, Rgb colour) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += f.colour_at(x, y) == colour;
        return n;
    };
    const int rows[] = {23, 60, 95, 131, 168, 204, 239, 276, 311, 348};
    for (int top : rows) {
        SCOPED_TRACE("row at y " + std::to_string(top));
        EXPECT_GT(count(kStripLeft + 1, kStripRight, top, top + 28, kStripWhite), 15) << "a white sum";
        EXPECT_GT(count(kStripLeft + 1, kStripRight, top, top + 28, kStripBlack), 300) << "on the black strip";
        EXPECT_EQ(count(kStripLeft + 1, kStripRight, top - 4, top - 1, kStripWhite), 0)
            << "the sum stays level with its row";
    }
    EXPECT_GT(count(kStripLeft, kStripRight, 0, 18, kStripWhite), 10) << "Л above the strip";

    int line_y = -1;
    for (int y = 340; y < 348; ++y)
        if (count(41, 205, y, y, kNearBlack) == 205 - 41 + 1) line_y = y;
    EXPECT_NE(line_y, -1) << "one unbroken near-black line between rows 9 and 10";
}

// Dark brushed greys over most of the body; the rim's glints reach near white.
TEST_F(FuelArt, BodyIsDarkBrushedGreyWithBrightGlintsOnTheRim)
{
    const IndexedBitmap& f = face();
    // Within the rim's width of the outside.
    const auto near_outside = [&](int x, int y) {
        constexpr int kRim = 8;
        for (int dy = -kRim; dy <= kRim; ++dy)
            for (int dx = -kRim; dx <= kRim; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= f.width || ny >= f.height || f.at(nx, ny) == 0) return true;
            }
        return false;
    };
    int body = 0, dark_grey = 0, brightest_rim = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const Rgb c = f.colour_at(x, y);
            if (f.at(x, y) == 0 || saturated(c)) continue;
            const bool on_rim = near_outside(x, y);
            if (on_rim) brightest_rim = std::max<int>(brightest_rim, c.r);
            const bool in_body = x < 35 || x > 212;
            if (!in_body || on_rim || !is_grey(c)) continue;
            ++body;
            dark_grey += c.r >= 16 && c.r <= 64;
        }
    EXPECT_GT(dark_grey, body * 85 / 100) << "of " << body << " body pixels";
    EXPECT_GE(brightest_rim, 200);
    EXPECT_LE(brightest_rim, 240);
}

}  // namespace
}  // namespace qor::paint
