// The gear lever's art against what the lever must look like: the placard
// reading ШАССИ, the slot, a dark ribbed knob on a polished rod, the down
// picture the exact upside-down mirror of the up picture, and the rod running
// over the slot where the records place them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "paint/art_registry.h"

namespace qor::paint {
namespace {

constexpr Rgb kFrame{80, 80, 80};
constexpr Rgb kField{32, 32, 32};
constexpr Rgb kLetter{246, 246, 246};

// Gate at (3, 51) on the gauge; both pictures at x 0.
constexpr int kGateX = 3;
constexpr int kGateY = 51;

bool opaque(const IndexedBitmap& b, int x, int y)
{
    return b.at(x, y) != 0;
}
int level(const IndexedBitmap& b, int x, int y)
{
    return b.colour_at(x, y).r;
}
bool grey_pixel(Rgb c)
{
    return c.r == c.g && c.g == c.b;
}

class GearLeverArt : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bitmaps_ = new std::vector<IndexedBitmap>(paint_module("qorgearlever")); }
    static void TearDownTestSuite() { delete bitmaps_; }
    static const IndexedBitmap& gate() { return bitmaps_->at(0); }
    static const IndexedBitmap& up() { return bitmaps_->at(1); }
    static const IndexedBitmap& down() { return bitmaps_->at(2); }
    static std::vector<IndexedBitmap>* bitmaps_;
};

std::vector<IndexedBitmap>* GearLeverArt::bitmaps_ = nullptr;

TEST_F(GearLeverArt, GateAndBothPicturesHaveTheirSizes)
{
    ASSERT_EQ(bitmaps_->size(), 3u);
    EXPECT_EQ(gate().id, 0x1000u);
    EXPECT_EQ(gate().width, 32);
    EXPECT_EQ(gate().height, 112);
    for (const IndexedBitmap* lever : {&up(), &down()}) {
        EXPECT_EQ(lever->width, 50);
        EXPECT_EQ(lever->height, 110);
    }
    EXPECT_EQ(up().id, 0x2000u);
    EXPECT_EQ(down().id, 0x3000u);
}

TEST_F(GearLeverArt, LeverDownIsTheExactUpsideDownMirrorOfLeverUp)
{
    EXPECT_EQ(down().palette, up().palette);
    int differing = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 50; ++x) differing += down().at(x, y) != up().at(x, 109 - y);
    EXPECT_EQ(differing, 0);
    EXPECT_NE(down().pixels, up().pixels) << "and not merely the same picture";
}

// The placard: a one-pixel mid-grey frame round a dark field, and in it five
// white block capitals, 5 x 6 each, one under another: Ш А С С И.
TEST_F(GearLeverArt, PlacardReadsShassiDownwards)
{
    for (int y = 25; y <= 74; ++y)
        for (int x = 2; x <= 11; ++x) {
            const bool edge = x == 2 || x == 11 || y == 25 || y == 74;
            const Rgb c = gate().colour_at(x, y);
            if (edge)
                EXPECT_EQ(c, kFrame) << x << ", " << y;
            else
                EXPECT_TRUE(c == kField || c == kLetter) << x << ", " << y;
        }

    // Letters: runs of rows holding white, each cut out as a 5 x 6 pattern.
    std::vector<std::vector<std::string>> letters;
    int width = 0;
    for (int y = 26; y <= 73; ++y) {
        std::string row;
        for (int x = 3; x <= 10; ++x) row += gate().colour_at(x, y) == kLetter ? '#' : '.';
        if (row.find('#') == std::string::npos) continue;
        if (letters.empty() || gate().colour_at(3, y - 1) == kFrame || [&] {
                for (int x = 3; x <= 10; ++x)
                    if (gate().colour_at(x, y - 1) == kLetter) return false;
                return true;
            }())
            letters.emplace_back();
        letters.back().push_back(row);
        width = std::max<int>(width, row.find_last_of('#') - row.find('#') + 1);
    }
    ASSERT_EQ(letters.size(), 5u) << "ШАССИ has five letters";
    EXPECT_EQ(width, 5);
    for (const auto& letter : letters) EXPECT_EQ(letter.size(), 6u);
    EXPECT_EQ(letters[2], letters[3]) << "the doubled С";
    const std::set<std::vector<std::string>> distinct(letters.begin(), letters.end());
    EXPECT_EQ(distinct.size(), 4u) << "Ш, А, С and И are four different letters";
    // Ш: three upright strokes joined along the foot.
    const std::string& sha_foot = letters[0].back();
    EXPECT_EQ(std::count(sha_foot.begin(), sha_foot.end(), '#'), 5);
    EXPECT_EQ(std::count(letters[0][0].begin(), letters[0][0].end(), '#'), 3);
}

// The slot, x 15-29, y 1-110: dark inside a thin grey outline, with bright
// glints near both ends, nearly the same read from either end.
TEST_F(GearLeverArt, SlotIsDarkWithGlintsNearBothEnds)
{
    for (int y = 10; y <= 101; ++y) {
        if (y >= 48 && y <= 63) continue;  // the middle, where the detent glints
        EXPECT_LT(level(gate(), 22, y), 40) << "inside the slot at row " << y;
    }
    auto brightest = [&](int y0, int y1) {
        int best = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = 15; x <= 29; ++x) best = std::max(best, level(gate(), x, y));
        return best;
    };
    EXPECT_GE(brightest(1, 12), 200) << "glint at the top end";
    EXPECT_GE(brightest(99, 110), 200) << "glint at the bottom end";
    EXPECT_GE(brightest(50, 61), 180) << "glint across the middle";

    int asymmetric = 0, slot_pixels = 0;
    for (int y = 1; y <= 110; ++y)
        for (int x = 15; x <= 29; ++x, ++slot_pixels)
            asymmetric += std::abs(level(gate(), x, y) - level(gate(), x, 111 - y)) > 48;
    EXPECT_LT(asymmetric, slot_pixels / 20) << "nearly symmetric top to bottom";
}

// The knob: a dark ellipse at x 1-48, y 1-37 with fine upright ribs across
// rows 14-27; the rod: 16 pixels wide at x 18-33 down to row 108, bright in
// its middle and dark at its edges, with a rounded end.
TEST_F(GearLeverArt, KnobIsDarkAndRibbedAndTheRodPolished)
{
    int x0 = 50, x1 = -1, y0 = 110, y1 = -1;
    for (int y = 0; y <= 37; ++y)
        for (int x = 0; x < 50; ++x)
            if (opaque(up(), x, y))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    EXPECT_EQ(x0, 1);
    EXPECT_EQ(x1, 48);
    EXPECT_EQ(y0, 1);
    EXPECT_FALSE(opaque(up(), 25, 0));

    for (int y = 1; y <= 37; ++y) {
        if (y >= 14 && y <= 27) continue;
        for (int x = 1; x <= 48; ++x)
            if (opaque(up(), x, y) && !(y > 30 && x >= 18 && x <= 33)) {
                EXPECT_TRUE(grey_pixel(up().colour_at(x, y)));
                EXPECT_LE(level(up(), x, y), 48) << x << ", " << y << ": the knob is dark";
            }
    }
    int rib_edges = 0;
    for (int x = 10; x < 40; ++x)
        rib_edges += (level(up(), x, 20) > level(up(), x + 1, 20)) != (level(up(), x + 1, 20) > level(up(), x + 2, 20));
    EXPECT_GE(rib_edges, 25) << "ribs alternate column by column";
    EXPECT_GT(level(up(), 24, 20), 48) << "the ribs are mid-grey";

    for (int y = 40; y <= 100; ++y) {
        int first = 50, last = -1;
        for (int x = 0; x < 50; ++x)
            if (opaque(up(), x, y)) first = std::min(first, x), last = std::max(last, x);
        ASSERT_EQ(first, 18) << "row " << y;
        ASSERT_EQ(last, 33) << "row " << y;
        EXPECT_GE(level(up(), 25, y), 220) << "bright middle";
        EXPECT_LE(std::max(level(up(), 18, y), level(up(), 33, y)), 100) << "dark edges";
    }
    EXPECT_TRUE(opaque(up(), 25, 108));
    EXPECT_FALSE(opaque(up(), 18, 108)) << "a rounded end";
    for (int x = 0; x < 50; ++x) EXPECT_FALSE(opaque(up(), x, 109));
}

// Placed as the records place them, each rod runs over the slot's whole
// width wherever the two overlap, in either position; only the rod's rounded
// end (its last 8 rows) leaves the slot's edges showing beside it.
TEST_F(GearLeverArt, RodRunsOverTheSlotInBothPositions)
{
    const struct {
        const IndexedBitmap* lever;
        int y;
    } placed[] = {{&up(), 0}, {&down(), 103}};
    for (const auto& [lever, top] : placed) {
        SCOPED_TRACE(top == 0 ? "lever up" : "lever down");
        int rows = 0, narrower = 0;
        for (int gy = kGateY + 5; gy < kGateY + 107; ++gy) {
            const int ly = gy - top;
            if (ly < 0 || ly >= 110 || !opaque(*lever, 25, ly) || level(*lever, 25, ly) < 150) continue;
            ++rows;
            for (int gx = kGateX + 16; gx <= kGateX + 28; ++gx)
                if (!opaque(*lever, gx, ly)) {
                    ++narrower;
                    break;
                }
        }
        EXPECT_GE(rows, 50) << "the rod reaches well into the slot";
        EXPECT_LE(narrower, 8);
    }
}

}  // namespace
}  // namespace qor::paint
