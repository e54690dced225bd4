// The clock art against the module it is painted for: every calibration point
// of the five hands lies on the mark of its value, the minute track and the
// hour numerals stand where the hands' tables send the hands, and each hand
// is painted on its own axis through the pivot its record gives.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kFace{39, 39, 39};

bool is_light(Rgb colour)
{
    return colour.r >= 200 && colour.g >= 200 && colour.b >= 200;
}

class ClockArt : public ArtTest<ClockArt> {
public:
    static constexpr const char* kModule = "qorclock";

protected:
    static const IndexedBitmap& bitmap(std::uint32_t id) { return art_->bitmap(id); }
    static const IndexedBitmap& dial() { return bitmap(0x1000); }

    // The five hands as the module defines them, in drawing order.
    static std::vector<const NEEDLE_ELEMENT*> hand_records()
    {
        std::vector<const NEEDLE_ELEMENT*> hands;
        const ELEMENT_HEADER* element = art_->root();
        if (!element) return hands;
        while (element->next_elements && element->next_elements[0]) {
            element = element->next_elements[0];
            hands.push_back(reinterpret_cast<const NEEDLE_ELEMENT*>(element));
        }
        return hands;
    }

    // Whether a pixel within one of (x, y) on the dial is light paint.
    static bool light_near(double x, double y)
    {
        return painted_near(dial(), static_cast<int>(x), static_cast<int>(y), is_light);
    }
};

struct Point {
    double x, y;
};

// The centre of a pixel at `radius` from the centre of pixel `pivot`, at a
// bearing clockwise from 12 o'clock.
Point at_bearing(PIXPOINT pivot, double bearing, double radius)
{
    const double a = bearing * std::numbers::pi / 180;
    return {pivot.x + 0.5 + radius * std::sin(a), pivot.y + 0.5 - radius * std::cos(a)};
}

double bearing_of(PIXPOINT pivot, double x, double y)
{
    return bearing_between_points(pivot.x + 0.5, pivot.y + 0.5, x, y);
}

TEST_F(ClockArt, BitmapSizes)
{
    struct Row {
        std::uint32_t id;
        int width, height;
    };
    ASSERT_EQ(art_->bitmaps().size(), 6u);
    for (const Row row : {Row{0x1000, 302, 302}, Row{0x2000, 125, 15}, Row{0x3000, 125, 15}, Row{0x4000, 125, 15},
                          Row{0x5000, 60, 11}, Row{0x6000, 60, 11}}) {
        SCOPED_TRACE(bitmap_label(row.id));
        EXPECT_EQ(bitmap(row.id).width, row.width);
        EXPECT_EQ(bitmap(row.id).height, row.height);
    }
}

// Each table's points are on its dial's marks: the main hands' at the dots at
// 12 and 6 o'clock of the minute track, the sub-dial hands' on the ticks at
// the top and bottom of their rings, each point straight above or below its
// hand's pivot.
TEST_F(ClockArt, CalibrationPointsLieOnTheirMarks)
{
    const std::vector<const NEEDLE_ELEMENT*> hands = hand_records();
    ASSERT_EQ(hands.size(), 5u) << art_->load_error();
    for (const NEEDLE_ELEMENT* hand : hands) {
        SCOPED_TRACE("hand " + bitmap_label(hand->header.resource_id));
        const PIXPOINT pivot = hand->header.position;
        ASSERT_EQ(hand->nonlinearity_count, 3u);
        for (std::uint32_t i = 0; i < hand->nonlinearity_count; ++i) {
            const NONLINEARITY& entry = hand->nonlinearity_table[i];
            SCOPED_TRACE("value " + std::to_string(entry.value));
            EXPECT_TRUE(light_near(entry.pt.x, entry.pt.y)) << "point (" << entry.pt.x << ", " << entry.pt.y << ")";
            EXPECT_EQ(entry.pt.x, pivot.x);
            const double expected_bearing = i == 1 ? 180 : 0;
            EXPECT_NEAR(bearing_of(pivot, entry.pt.x + 0.5, entry.pt.y + 0.5), expected_bearing, 1e-9);
        }
    }
}

// The minute and seconds hands sweep their table at 6 degrees a minute: a
// dash (or, where a sub-dial ring meets the track, a dot) at each of the 60
// bearings, bare face halfway between.
TEST_F(ClockArt, MinuteTrackHasAMarkEverySixDegreesAboutTheHandsPivot)
{
    const PIXPOINT pivot = {151, 151};
    for (int minute = 0; minute < 60; ++minute) {
        SCOPED_TRACE("minute " + std::to_string(minute));
        bool marked = false;
        for (double radius = 121; radius <= 131 && !marked; radius += 0.5) {
            const Point p = at_bearing(pivot, minute * 6.0, radius);
            marked = is_light(dial().colour_at(static_cast<int>(p.x), static_cast<int>(p.y)));
        }
        EXPECT_TRUE(marked);
        const Point between = at_bearing(pivot, minute * 6.0 + 3.0, 129);
        EXPECT_EQ(dial().colour_at(static_cast<int>(between.x), static_cast<int>(between.y)), kFace);
    }
}

// The hour hand goes round once in twelve hours, so hour n is 30 n degrees
// round: each numeral's ink centres on that bearing about the pivot.
// On each sub-dial a ring of plain face lies between the figures and the
// quarter ticks: a figure touching a tick (the 3, 9, 15, 45 at the sides)
// reads as a different figure.
TEST_F(ClockArt, SubDialFiguresStandClearOfTheQuarterTicks)
{
    for (const auto& [name, cx, cy] : {std::tuple{"upper", 151.5, 80.5}, std::tuple{"lower", 151.5, 216.5}}) {
        SCOPED_TRACE(name);
        for (int quarter = 0; quarter < 4; ++quarter) {
            for (double offset = -12; offset <= 12; offset += 2) {
                const double b = (quarter * 90 + offset) * std::numbers::pi / 180;
                const double r = 49;  // 1.5 inside the ticks' inner end
                const int x = static_cast<int>(std::floor(cx + r * std::sin(b)));
                const int y = static_cast<int>(std::floor(cy - r * std::cos(b)));
                EXPECT_FALSE(is_light(dial().colour_at(x, y))) << "quarter " << quarter << ", " << offset << " deg";
            }
        }
    }
}

TEST_F(ClockArt, HourNumeralsStandOnTheBearingsOfTheirHours)
{
    const PIXPOINT pivot = {151, 151};
    for (const int hour : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) {
        SCOPED_TRACE("hour " + std::to_string(hour));
        const double bearing = hour * 30.0;
        // The white pixels of the ring from radius 95 to 117 within 9 degrees
        // of the hour's bearing: the numeral, when there is one.
        double sum_x = 0, sum_y = 0;
        int count = 0;
        for (int y = 0; y < dial().height; ++y) {
            for (int x = 0; x < dial().width; ++x) {
                const double r = std::hypot(x + 0.5 - (pivot.x + 0.5), y + 0.5 - (pivot.y + 0.5));
                if (r < 95 || r > 117 || dial().colour_at(x, y) != kWhite) continue;
                double off = std::fabs(bearing_of(pivot, x + 0.5, y + 0.5) - std::fmod(bearing, 360));
                off = std::min(off, 360 - off);
                if (off > 9) continue;
                sum_x += x + 0.5;
                sum_y += y + 0.5;
                ++count;
            }
        }
        ASSERT_GT(count, 30);
        EXPECT_NEAR(bearing_of(pivot, sum_x / count, sum_y / count), std::fmod(bearing, 360), 4.0);
    }
}

// A hand turns about its pivot (the record's offset): painted symmetric about
// the pivot's row, its tip on that row at the hand's length, nothing beside
// the tip's row beyond it.
TEST_F(ClockArt, EveryHandIsPaintedOnTheAxisThroughItsPivot)
{
    const std::vector<const NEEDLE_ELEMENT*> hands = hand_records();
    ASSERT_EQ(hands.size(), 5u) << art_->load_error();
    struct Length {
        std::uint32_t id;
        int pivot_to_tip;
    };
    for (const Length row :
         {Length{0x2000, 112}, Length{0x3000, 112}, Length{0x4000, 58}, Length{0x5000, 36}, Length{0x6000, 36}}) {
        SCOPED_TRACE(bitmap_label(row.id));
        const NEEDLE_ELEMENT* hand = nullptr;
        for (const NEEDLE_ELEMENT* h : hands)
            if (h->header.resource_id == row.id) hand = h;
        ASSERT_NE(hand, nullptr);
        const IndexedBitmap& picture = bitmap(row.id);
        const PIXPOINT pivot = hand->header.offset;
        EXPECT_NE(picture.at(pivot.x, pivot.y), 0) << "the pivot is on the hand";

        for (int x = 0; x < picture.width; ++x)
            for (int d = 1; pivot.y - d >= 0 && pivot.y + d < picture.height; ++d)
                EXPECT_EQ(picture.at(x, pivot.y - d) != 0, picture.at(x, pivot.y + d) != 0)
                    << "column " << x << ", rows " << pivot.y - d << " and " << pivot.y + d;

        int tip = -1;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (picture.at(x, y) != 0 && x > tip) tip = x;
        EXPECT_EQ(tip - pivot.x, row.pivot_to_tip);
        EXPECT_NE(picture.at(tip, pivot.y), 0) << "the tip is on the axis";
        if (pivot.y > 0) EXPECT_EQ(picture.at(tip, pivot.y - 1), 0) << "the tip is a point";
    }
}

TEST_F(ClockArt, SubDialHandsAreOnePicture)
{
    const IndexedBitmap& upper = bitmap(0x5000);
    const IndexedBitmap& lower = bitmap(0x6000);
    ASSERT_EQ(upper.pixels.size(), lower.pixels.size());
    for (int y = 0; y < upper.height; ++y)
        for (int x = 0; x < upper.width; ++x)
            ASSERT_EQ(upper.colour_at(x, y), lower.colour_at(x, y)) << "(" << x << ", " << y << ")";
}

// Outside the bezel nothing is drawn; the face is its flat grey; the one white
// pixel sits just above the hands' pivot; the knobs are red and grey glass.
TEST_F(ClockArt, DialFaceBezelAndKnobs)
{
    for (const auto& [x, y] : {std::pair{0, 0}, {301, 0}, {0, 301}, {301, 301}, {0, 150}})
        EXPECT_EQ(dial().at(x, y), 0) << "(" << x << ", " << y << ")";
    for (const auto& [x, y] : {std::pair{151, 140}, {100, 151}, {200, 151}, {120, 145}})
        EXPECT_EQ(dial().colour_at(x, y), kFace) << "(" << x << ", " << y << ")";
    EXPECT_EQ(dial().colour_at(151, 149), kWhite);
    EXPECT_EQ(dial().colour_at(151, 151), kFace) << "the pivot itself is bare face";

    const Rgb red = dial().colour_at(19, 236), grey_glass = dial().colour_at(285, 235);
    EXPECT_GT(red.r, 2 * red.g) << "red knob";
    EXPECT_LT(std::abs(grey_glass.r - grey_glass.b), 16) << "grey knob";
    EXPECT_LT(grey_glass.r, 120) << "dark glass";
}

}  // namespace
}  // namespace qor::paint
