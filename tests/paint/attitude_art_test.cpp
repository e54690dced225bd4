// The attitude card as painted: the legends stand centred and clear of the
// ladder's numerals and bars, so nothing on the card overprints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "paint/art_registry.h"
#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kSkyMark{244, 244, 244};
constexpr Rgb kGroundMark{24, 24, 24};
constexpr int kHorizonTop = 127;
constexpr int kLongBarColumn = 90;
constexpr int kCentreLine[] = {121, 122};
// The legends run across the centre line within these columns.
constexpr int kLegendFirstColumn = 90;
constexpr int kLegendLastColumn = 154;

IndexedBitmap card()
{
    const std::vector<IndexedBitmap> bitmaps = paint_module("qoratti");
    const auto found =
        std::find_if(bitmaps.begin(), bitmaps.end(), [](const IndexedBitmap& b) { return b.id == 0x2000; });
    return found == bitmaps.end() ? IndexedBitmap{} : *found;
}

// Walking out from the 20 bar, away from the horizon: the 20's outer part,
// then clear rows, then the legend, then clear rows again before the 30 bar,
// so that the window shows the legend whole in level flight. At least two
// clear rows part the numeral from the legend, at least one the legend from
// the bar; the legend stands centred on the centre line.
TEST(AttitudeArt, LegendsStandCentredBetweenTheTwentyNumeralsAndTheThirtyBars)
{
    const IndexedBitmap painted = card();
    ASSERT_EQ(painted.width, 256);
    struct Half {
        const char* name;
        Rgb mark;
        int towards_horizon;
    };
    for (const Half& half : {Half{"upper half, СПУСК", kSkyMark, +1}, Half{"lower half, ПОДЪЕМ", kGroundMark, -1}}) {
        SCOPED_TRACE(half.name);
        const auto inked_at = [&](int x, int y) {
            return x != kCentreLine[0] && x != kCentreLine[1] && painted.colour_at(x, y) == half.mark;
        };
        const auto inked = [&](int y) {
            for (int x = kLegendFirstColumn; x <= kLegendLastColumn; ++x)
                if (inked_at(x, y)) return true;
            return false;
        };
        const auto long_bar = [&](int y) { return painted.colour_at(kLongBarColumn, y) == half.mark; };

        // The 20 bar is the first long bar out from the horizon.
        int y = half.towards_horizon > 0 ? kHorizonTop - 1 : kHorizonTop + 2;
        while (!long_bar(y) && y > 0 && y < 255) y -= half.towards_horizon;
        ASSERT_TRUE(long_bar(y)) << "no 20 bar";
        while (long_bar(y)) y -= half.towards_horizon;  // y: first row past the bar, away from the horizon

        const auto run = [&](bool ink) {
            int rows = 0;
            for (; inked(y) == ink && y > 0 && y < 255; y -= half.towards_horizon) ++rows;
            return rows;
        };
        const int numeral_rows = run(true);
        const int clear_before_legend = run(false);
        const int legend_first = y;
        const int legend_rows = run(true);
        const int clear_before_bar = run(false);
        EXPECT_GE(numeral_rows, 1) << "the 20 reaches past its bar";
        EXPECT_GE(clear_before_legend, 2) << "between the 20 and the legend";
        EXPECT_EQ(legend_rows, 9) << "the legend is 9 rows high and touches nothing";
        EXPECT_GE(clear_before_bar, 1) << "between the legend and the 30 bar";
        EXPECT_EQ(painted.colour_at(115, y), half.mark) << "the 30 bar follows, row " << y;

        int left = 256, right = -1;
        for (int row = 0; row < legend_rows; ++row)
            for (int x = kLegendFirstColumn; x <= kLegendLastColumn; ++x)
                if (inked_at(x, legend_first - half.towards_horizon * row))
                    left = std::min(left, x), right = std::max(right, x);
        EXPECT_NEAR((left + right + 1) / 2.0, kCentreLine[1], 0.5) << "legend from x " << left << " to " << right;
        // The centre line stops short of the legend: no stroke of it runs on
        // into a letter.
        for (int row : {legend_first + half.towards_horizon, legend_first - half.towards_horizon * legend_rows})
            for (int x : kCentreLine) EXPECT_NE(painted.colour_at(x, row), half.mark) << "centre line at row " << row;
    }
}

// Full slip either way (the host's ±96) keeps the whole ball inside the
// glass: the tube lies along the straight line the ball moves on.
TEST(AttitudeArt, BallStaysInsideTheGlassTubeOverItsTravel)
{
    PaintedModule art("qoratti");
    const ELEMENT_HEADER* root = art.root();
    ASSERT_NE(root, nullptr) << art.load_error();
    const auto* card_record = reinterpret_cast<const SPRITE_ELEMENT*>(root->next_elements[0]);
    const auto* ball_record = reinterpret_cast<const SLIDER_ELEMENT*>(card_record->header.next_elements[0]);
    const IndexedBitmap& dial = art.bitmap(0x1000);
    const IndexedBitmap& ball = art.bitmap(0x3000);
    const auto glass = [&](int x, int y) {
        const Rgb c = dial.colour_at(x, y);
        return dial.at(x, y) != 0 && c.r == c.g && c.g == c.b && c.r >= 137;
    };
    // An index line counts as glass where glass lies on either side of it.
    const auto in_glass = [&](int x, int y) {
        if (glass(x, y)) return true;
        bool left = false, right = false;
        for (int d = 1; d <= 3; ++d) {
            left = left || glass(x - d, y);
            right = right || glass(x + d, y);
        }
        return left && right;
    };
    for (double slip = -96; slip <= 96; slip += 0.5)
        EXPECT_EQ(slider_pixels_outside(ball, ball_record->header.position, ball_record->x_scale, ball_record->y_scale,
                                        slip, in_glass),
                  0)
            << "slip " << slip;
}

// At zero slip the ball sits between the tube's index lines, both in sight.
TEST(AttitudeArt, BallAtRestSitsBetweenTheIndexLines)
{
    PaintedModule art("qoratti");
    const ELEMENT_HEADER* root = art.root();
    ASSERT_NE(root, nullptr) << art.load_error();
    const auto* card_record = reinterpret_cast<const SPRITE_ELEMENT*>(root->next_elements[0]);
    const auto* ball_record = reinterpret_cast<const SLIDER_ELEMENT*>(card_record->header.next_elements[0]);
    expect_ball_between_index_lines(art.bitmap(0x1000), art.bitmap(0x3000), ball_record->header.position);
}

}  // namespace
}  // namespace qor::paint
