// The accelerometer art against the module it is painted for: each
// calibration point lies on the mark of its value, the half-g marks and the
// red sector stand between them, the figures where the scale is lettered,
// the push-button away from the click area, the needle's hub and tip where
// the needle record and the dial need them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "accelerometer/accelerometer_layout.h"
#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kFace{16, 16, 16};
constexpr Rgb kRed{210, 48, 48};
constexpr Rgb kPointerWhite{252, 252, 252};
constexpr Rgb kHub{32, 32, 56};

class AccelerometerArt : public ArtTest<AccelerometerArt> {
public:
    static constexpr const char* kModule = "qoraccl";

protected:
    void SetUp() override
    {
        ASSERT_EQ(art_->bitmaps().size(), 2u);
        ASSERT_EQ(dial().width, 307);
        ASSERT_EQ(dial().height, 311);
        ASSERT_EQ(needle().width, 116);
        ASSERT_EQ(needle().height, 23);
        ASSERT_NE(needle_record(), nullptr) << art_->load_error();
        ASSERT_EQ(needle_record()->nonlinearity_count, 16u);
    }

    static const IndexedBitmap& dial() { return art_->bitmaps()[0]; }
    static const IndexedBitmap& needle() { return art_->bitmaps()[1]; }

    // The needle as the module defines it: the dial's one child.
    static const NEEDLE_ELEMENT* needle_record()
    {
        const ELEMENT_HEADER* root = art_->root();
        return root ? reinterpret_cast<const NEEDLE_ELEMENT*>(root->next_elements[0]) : nullptr;
    }
    static const NONLINEARITY& entry(int i) { return needle_record()->nonlinearity_table[i]; }

    // Bearing of a calibration point from the pivot, clockwise from straight up.
    static double bearing_of(const NONLINEARITY& e)
    {
        const PIXPOINT pivot = needle_record()->header.position;
        return bearing_between_points(pivot.x, pivot.y, e.pt.x, e.pt.y);
    }
    // Halfway round, clockwise, between two entries' bearings.
    static double bearing_between(const NONLINEARITY& a, const NONLINEARITY& b)
    {
        double step = bearing_of(b) - bearing_of(a);
        if (step < 0) step += 360;
        return bearing_of(a) + step / 2;
    }

    // Whether a pixel of this colour lies within `reach` pixels (a square) of
    // the point at `bearing` and `radius` from the pivot.
    static bool colour_near(Rgb colour, double bearing, double radius, int reach = 1)
    {
        const PIXPOINT pivot = needle_record()->header.position;
        const double a = bearing * std::numbers::pi / 180;
        const int x = static_cast<int>(std::lround(pivot.x + radius * std::sin(a)));
        const int y = static_cast<int>(std::lround(pivot.y - radius * std::cos(a)));
        return colour_near_pixel(colour, x, y, reach);
    }
    static bool colour_near_pixel(Rgb colour, int x, int y, int reach = 1)
    {
        return paint::colour_near(dial(), x, y, colour, reach);
    }
};

TEST_F(AccelerometerArt, CalibrationPointsLieOnTheirMarks)
{
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(std::to_string(static_cast<int>(entry(i).value)) + " g");
        EXPECT_TRUE(colour_near_pixel(kMarkWhite, entry(i).pt.x, entry(i).pt.y))
            << "point (" << entry(i).pt.x << ", " << entry(i).pt.y << ")";
        EXPECT_TRUE(colour_near(kMarkWhite, bearing_of(entry(i)), 121)) << "the mark reaches out to the rim";
    }
}

// A short mark halfway between neighbouring whole values, except between -6
// and -5, where two red arcs mark the sector instead; nothing in the gap
// between +9 and -6.
TEST_F(AccelerometerArt, HalfMarksRedSectorAndGap)
{
    for (int i = 0; i + 1 < 16; ++i) {
        const double bearing = bearing_between(entry(i), entry(i + 1));
        SCOPED_TRACE("between " + std::to_string(static_cast<int>(entry(i).value)) + " and " +
                     std::to_string(static_cast<int>(entry(i + 1).value)) + " g");
        if (entry(i).value == -6) {
            EXPECT_FALSE(colour_near(kMarkWhite, bearing, 116, 2)) << "no -5.5 mark";
            EXPECT_TRUE(colour_near(kRed, bearing, 112));
            EXPECT_TRUE(colour_near(kRed, bearing, 122));
            EXPECT_FALSE(colour_near(kRed, bearing, 117, 2)) << "two arcs, not a band";
        } else {
            EXPECT_TRUE(colour_near(kMarkWhite, bearing, 116)) << "half mark at " << bearing;
            EXPECT_FALSE(colour_near(kMarkWhite, bearing, 105, 0)) << "a half mark is short";
            EXPECT_FALSE(colour_near(kRed, bearing, 112, 3));
        }
    }
    const double gap = bearing_between(entry(15), entry(0));
    for (double radius = 92; radius <= 124; radius += 4)
        EXPECT_FALSE(colour_near(kMarkWhite, gap, radius, 2)) << "the gap past +9, radius " << radius;
    EXPECT_EQ(dial().colour_at(154, 153), kFace) << "the face is plain in its centre";
}

// Figures at the even values (and signs at -1 and +1) inside the marks;
// nothing there at the other odd values or at +9.
TEST_F(AccelerometerArt, FiguresStandAtTheEvenMarksAndSignsBesideTheZero)
{
    for (int i = 0; i < 16; ++i) {
        const int g = static_cast<int>(entry(i).value);
        SCOPED_TRACE(std::to_string(g) + " g");
        const bool lettered = g % 2 == 0 || g == -1 || g == 1;
        EXPECT_EQ(colour_near(kMarkWhite, bearing_of(entry(i)), 84, 4), lettered);
    }
    // The zero's figure is upright and about 25 pixels high.
    int top = 311, bottom = -1;
    for (int y = 58; y < 110; ++y) {
        if (dial().colour_at(154, y).r < 128) continue;  // ink, its soft edges included
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    EXPECT_NEAR(bottom - top + 1, 25, 1.5);
}

// The click area at the lower left is empty but for a sliver of the bezel;
// the silver push-button is painted at the lower right, outside it.
// A clear band of face parts each figure's patch from the long mark it
// stands at: a mark running into a patch reads as a sign ("-4", "4-").
TEST_F(AccelerometerArt, LongMarksStopShortOfTheFigurePatches)
{
    for (int g = -6; g <= 8; g += 2) {
        SCOPED_TRACE("g " + std::to_string(g));
        const double b = accelerometer_layout::whole_g_bearing(g) * std::numbers::pi / 180;
        for (double r : {accelerometer_layout::kEvenMarkInner - 1.5, accelerometer_layout::kEvenMarkInner - 0.8}) {
            const int x = static_cast<int>(std::floor(154.5 + r * std::sin(b)));
            const int y = static_cast<int>(std::floor(153.5 - r * std::cos(b)));
            const Rgb c = dial().colour_at(x, y);
            EXPECT_TRUE(c.r < 60 && !(c == Rgb{11, 11, 11})) << "neither mark nor patch at radius " << r;
        }
    }
}

TEST_F(AccelerometerArt, PushButtonIsPaintedAwayFromTheClickArea)
{
    int painted = 0;
    for (int y = 250; y < 310; ++y)
        for (int x = 0; x < 50; ++x) painted += dial().at(x, y) != 0;
    EXPECT_GT(painted, 0);
    EXPECT_LT(painted, 50 * 60 / 8) << "mostly transparent";

    const Rgb button = dial().colour_at(271, 273);
    EXPECT_GT(button.r, 120);
    EXPECT_LT(std::abs(button.r - button.b), 24) << "silver-grey";
    EXPECT_EQ(dial().at(0, 0), 0);
    EXPECT_EQ(dial().at(306, 310), 0);
}

// The pivot the record names is the hub's centre; the middle row ends in
// the tip, which lies where the dial's marks begin.
TEST_F(AccelerometerArt, NeedleHubAtThePivotTipAtTheMarks)
{
    const PIXPOINT hub = needle_record()->header.offset;
    for (auto [dx, dy] : {std::pair{-6, 0}, {6, 0}, {0, -6}, {0, 6}})
        EXPECT_EQ(needle().colour_at(hub.x + dx, hub.y + dy), kHub) << dx << ", " << dy;
    EXPECT_NE(needle().at(0, 11), 0) << "the hub reaches the bitmap's left edge";
    EXPECT_EQ(needle().at(0, 0), 0);

    for (int y = 8; y <= 14; ++y) {
        EXPECT_NE(needle().colour_at(33, y), kPointerWhite) << "the neck is dark, row " << y;
        EXPECT_EQ(needle().colour_at(34, y), kPointerWhite) << "row " << y;
        EXPECT_EQ(needle().colour_at(106, y), kPointerWhite) << "row " << y;
    }
    for (int x = 34; x <= 106; x += 8) {
        EXPECT_NE(needle().colour_at(x, 7), kPointerWhite);
        EXPECT_NE(needle().colour_at(x, 15), kPointerWhite);
    }
    EXPECT_EQ(needle().colour_at(115, hub.y), kPointerWhite) << "the tip";
    EXPECT_EQ(needle().at(115, hub.y - 1), 0);
    EXPECT_EQ(needle().at(115, hub.y + 1), 0);

    const double tip_radius = 115 - hub.x;
    double nearest = 1e9, farthest = 0;
    for (int i = 0; i < 16; ++i) {
        const PIXPOINT pivot = needle_record()->header.position;
        const double r = std::hypot(entry(i).pt.x - pivot.x, entry(i).pt.y - pivot.y);
        nearest = std::min(nearest, r);
        farthest = std::max(farthest, r);
    }
    EXPECT_GE(tip_radius, nearest - 1) << "the tip reaches every point";
    EXPECT_LE(tip_radius, farthest) << "and stops short of the rim";
}

}  // namespace
}  // namespace qor::paint
