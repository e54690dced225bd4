// The oil gauge's art against the module it is painted for: every calibration
// point lies on the tick of its value, each needle comes out from under its
// badge and its tip ends on its scale, and the dial carries its badge colours
// inside a bezel with nothing painted outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kWhite{246, 246, 246};
constexpr Rgb kBrown{113, 56, 0};
constexpr Rgb kYellow{226, 201, 28};
constexpr Rgb kFace{16, 16, 16};
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

class OilArt : public ArtTest<OilArt> {
public:
    static constexpr const char* kModule = "qoroil";

protected:
    static const IndexedBitmap& bitmap(std::uint32_t id) { return art_->bitmap(id); }
    static const IndexedBitmap& dial() { return bitmap(0x1000); }

    // The three needles as the module defines them, in the dial's next list.
    static const NEEDLE_ELEMENT* needle_record(int i)
    {
        const ELEMENT_HEADER* root = art_->root();
        return root ? reinterpret_cast<const NEEDLE_ELEMENT*>(root->next_elements[i]) : nullptr;
    }

    // Is the dial `colour` within one pixel of (x, y)?
    static bool colour_near(double x, double y, Rgb colour)
    {
        return paint::colour_near(dial(), static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), colour);
    }
};

const char* const kNeedleNames[] = {"temperature", "left pressure", "right pressure"};

TEST_F(OilArt, BitmapsHaveTheirSizes)
{
    ASSERT_EQ(art_->bitmaps().size(), 4u);
    struct Size {
        std::uint32_t id;
        int width, height;
    };
    for (const Size& size : {Size{0x1000, 302, 302}, Size{0x2000, 100, 7}, Size{0x3000, 72, 8}, Size{0x4000, 72, 8}}) {
        SCOPED_TRACE(size.id);
        EXPECT_EQ(bitmap(size.id).width, size.width);
        EXPECT_EQ(bitmap(size.id).height, size.height);
    }
    EXPECT_EQ(bitmap(0x3000).pixels, bitmap(0x4000).pixels) << "the two pressure needles are one picture";
}

// Each calibration point is on a white mark, and so is the point 3 pixels
// nearer the pivot: the mark is the value's tick, not just the arc it hangs
// from (the arc alone has nothing inside it), and the tick runs along the
// point's direction.
TEST_F(OilArt, CalibrationPointsLieOnTheTicksOfTheirValues)
{
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(kNeedleNames[n]);
        const NEEDLE_ELEMENT* record = needle_record(n);
        ASSERT_NE(record, nullptr) << art_->load_error();
        const double px = record->header.position.x + 0.5, py = record->header.position.y + 0.5;
        for (std::uint32_t i = 0; i < record->nonlinearity_count; ++i) {
            const NONLINEARITY& entry = record->nonlinearity_table[i];
            SCOPED_TRACE("value " + std::to_string(entry.value));
            const double x = entry.pt.x + 0.5, y = entry.pt.y + 0.5;
            const double length = std::hypot(x - px, y - py);
            const double ux = (x - px) / length, uy = (y - py) / length;
            EXPECT_TRUE(colour_near(x, y, kWhite)) << "point (" << entry.pt.x << ", " << entry.pt.y << ")";
            EXPECT_TRUE(colour_near(x - 3 * ux, y - 3 * uy, kWhite)) << "3 px inwards of the point";
            // Across the tick 4 px inwards, its white is centred on the point's
            // direction to within a pixel.
            const double bearing = std::atan2(y - py, x - px), r = length - 4;
            double sum = 0;
            int count = 0;
            for (int step = -25; step <= 25; ++step) {
                const double a = bearing + step * 0.1 * kRadiansPerDegree;
                if (dial().colour_at(static_cast<int>(px + r * std::cos(a)), static_cast<int>(py + r * std::sin(a))) ==
                    kWhite) {
                    sum += step * 0.1;
                    ++count;
                }
            }
            ASSERT_GT(count, 0);
            EXPECT_LT(std::abs(sum / count) * kRadiansPerDegree * r, 1.0)
                << "tick centre off by " << sum / count << " deg";
        }
    }
}

// Turned onto any of its calibration directions, a needle's first visible
// pixel lies just outside its badge and its tip on the white of its scale.
TEST_F(OilArt, NeedlesComeOutFromUnderTheirBadgesAndEndOnTheirScales)
{
    const Rgb badge_colours[] = {kBrown, kYellow, kBrown};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(kNeedleNames[n]);
        const NEEDLE_ELEMENT* record = needle_record(n);
        ASSERT_NE(record, nullptr) << art_->load_error();
        const IndexedBitmap& needle = bitmap(record->header.resource_id);
        const int pivot_x = record->header.offset.x, pivot_row = record->header.offset.y;

        int first = -1, tip = -1;
        for (int x = 0; x < needle.width; ++x) {
            if (needle.at(x, pivot_row) == 0) continue;
            if (first < 0) first = x;
            tip = x;
        }
        ASSERT_GE(first, 0) << "the pivot row is drawn";
        EXPECT_EQ(needle.colour_at(tip, pivot_row), kWhite);
        for (int y = 0; y < needle.height; ++y)
            for (int x = 0; x < first; ++x)
                EXPECT_EQ(needle.at(x, y), 0) << "under the badge at (" << x << ", " << y << ")";

        const double px = record->header.position.x + 0.5, py = record->header.position.y + 0.5;
        for (std::uint32_t i = 0; i < record->nonlinearity_count; ++i) {
            const NONLINEARITY& entry = record->nonlinearity_table[i];
            SCOPED_TRACE("value " + std::to_string(entry.value));
            const double length = std::hypot(entry.pt.x + 0.5 - px, entry.pt.y + 0.5 - py);
            const double ux = (entry.pt.x + 0.5 - px) / length, uy = (entry.pt.y + 0.5 - py) / length;
            const auto along = [&](double r) { return std::pair{px + r * ux, py + r * uy}; };
            const auto [bx, by] = along(first - pivot_x - 2.5);
            EXPECT_TRUE(colour_near(bx, by, badge_colours[n])) << "badge just inside the first visible pixel";
            const auto [ox, oy] = along(first - pivot_x + 3);
            EXPECT_FALSE(colour_near(ox, oy, badge_colours[n])) << "the needle shows beyond the badge";
            const auto [tx, ty] = along(tip - pivot_x);
            EXPECT_TRUE(colour_near(tx, ty, kWhite)) << "the tip on the scale";
        }
    }
}

// Relative luminance of an sRGB colour, for contrast ratios.
double luminance(Rgb c)
{
    const auto linear = [](std::uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(Rgb a, Rgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Each badge is a flat disc of its colour about 62 pixels across, centred on
// its needle's pivot, its unit lettered on it in a colour that reads against
// it (a contrast of 4.5:1 at least); the face is near-black and shows, the
// bezel is grey and everything outside it is transparent.
TEST_F(OilArt, DialHasItsBadgesFaceAndBezel)
{
    struct Badge {
        const char* name;
        int x, y;
        Rgb colour, lettering;
    };
    for (const Badge& badge :
         {Badge{"temperature", 151, 123, kBrown, kWhite}, Badge{"left pressure", 76, 206, kYellow, kFace},
          Badge{"right pressure", 227, 205, kBrown, kWhite}}) {
        SCOPED_TRACE(badge.name);
        for (const auto& [dx, dy] : {std::pair{0, -27}, {0, 27}, {-27, 0}, {27, 0}, {-20, -20}, {20, 20}})
            EXPECT_EQ(dial().colour_at(badge.x + dx, badge.y + dy), badge.colour) << dx << ", " << dy;
        for (const auto& [dx, dy] : {std::pair{0, -34}, {0, 34}, {-34, 0}, {34, 0}})
            EXPECT_NE(dial().colour_at(badge.x + dx, badge.y + dy), badge.colour) << dx << ", " << dy;
        int lettered = 0;
        for (int y = badge.y - 15; y <= badge.y + 15; ++y)
            for (int x = badge.x - 15; x <= badge.x + 15; ++x) lettered += dial().colour_at(x, y) == badge.lettering;
        EXPECT_GT(lettered, 40) << "the unit is lettered on the badge";
        EXPECT_GE(contrast(badge.lettering, badge.colour), 4.5);
    }

    EXPECT_EQ(dial().colour_at(151, 250), kFace);
    EXPECT_EQ(dial().colour_at(151, 160), kFace);
    for (int bearing = 0; bearing < 360; bearing += 5) {
        const double a = bearing * kRadiansPerDegree;
        const int x = static_cast<int>(151 + 140 * std::sin(a)), y = static_cast<int>(151 - 140 * std::cos(a));
        const Rgb c = dial().colour_at(x, y);
        EXPECT_NE(dial().at(x, y), 0) << "bezel at " << bearing;
        EXPECT_TRUE(c.r == c.g && c.g == c.b && c.r >= 30 && c.r <= 130) << "bezel grey at " << bearing;
    }
    for (const auto& [x, y] : {std::pair{0, 0}, {301, 0}, {0, 301}, {301, 301}, {151, 0}, {0, 151}, {25, 25}})
        EXPECT_EQ(dial().at(x, y), 0) << "transparent outside the bezel at (" << x << ", " << y << ")";
}

}  // namespace
}  // namespace qor::paint
