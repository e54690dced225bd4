// The art of the vertical speed, turn and slip indicator against the module
// it is painted for: every calibration point lies on the mark of its value,
// the scale has its short marks and numerals, the needles' pivots and tips
// are where their records say, and the ball stays inside the glass tube over
// its whole travel.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kTurnYellow{226, 201, 28};
constexpr Rgb kTurnOlive{113, 102, 12};
constexpr Rgb kNeedleWhite{246, 246, 246};
constexpr Rgb kFace{24, 24, 24};

bool is_grey(Rgb c)
{
    return c.r == c.g && c.g == c.b;
}
// A white mark, its anti-aliased edge pixels included.
bool is_mark(Rgb c)
{
    return is_grey(c) && c.r >= 150;
}

class VsiArt : public ArtTest<VsiArt> {
public:
    static constexpr const char* kModule = "qorvsi";

protected:
    void SetUp() override
    {
        const ELEMENT_HEADER* root = art_->root();
        ASSERT_NE(root, nullptr) << art_->load_error();
        vs_ = reinterpret_cast<const NEEDLE_ELEMENT*>(root->next_elements[0]);
        turn_ = reinterpret_cast<const NEEDLE_ELEMENT*>(vs_->header.next_elements[0]);
        ball_record_ = reinterpret_cast<const SLIDER_ELEMENT*>(turn_->header.next_elements[0]);
        ASSERT_EQ(art_->bitmaps().size(), 4u);
    }

    static const IndexedBitmap& dial() { return art_->bitmaps()[0]; }
    static const IndexedBitmap& vs_needle() { return art_->bitmaps()[1]; }
    static const IndexedBitmap& turn_needle() { return art_->bitmaps()[2]; }
    static const IndexedBitmap& ball() { return art_->bitmaps()[3]; }

    // The dial colour at `radius` from the needles' pivot towards `point`.
    Rgb along(const NONLINEARITY& entry, double radius) const
    {
        const double dx = entry.pt.x - vs_->header.position.x, dy = entry.pt.y - vs_->header.position.y;
        const double length = std::hypot(dx, dy);
        const double x = vs_->header.position.x + 0.5 + dx / length * radius;
        const double y = vs_->header.position.y + 0.5 + dy / length * radius;
        return dial().colour_at(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }

    bool near(int x, int y, Rgb colour) const { return colour_near(dial(), x, y, colour); }
    const NEEDLE_ELEMENT* vs_ = nullptr;
    const NEEDLE_ELEMENT* turn_ = nullptr;
    const SLIDER_ELEMENT* ball_record_ = nullptr;
};

TEST_F(VsiArt, BitmapsHaveTheirIdsAndSizes)
{
    struct Expected {
        std::uint32_t id;
        int width, height;
    };
    const Expected expected[] = {{0x1000, 307, 341}, {0x2000, 139, 13}, {0x3000, 160, 9}, {0x4000, 19, 20}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(art_->bitmaps()[i].id, expected[i].id);
        EXPECT_EQ(art_->bitmaps()[i].width, expected[i].width);
        EXPECT_EQ(art_->bitmaps()[i].height, expected[i].height);
    }
}

// Outside the bezel and beside the lug the dial is transparent; the face is
// its flat dark grey; the lug reaches the bottom edge.
TEST_F(VsiArt, DialOutlineAndFace)
{
    for (auto [x, y] : {std::pair{0, 0}, std::pair{306, 0}, std::pair{0, 340}, std::pair{306, 340}, std::pair{100, 335},
                        std::pair{210, 335}, std::pair{152, 0}})
        EXPECT_EQ(dial().at(x, y), 0) << x << ", " << y;
    for (auto [x, y] : {std::pair{152, 6}, std::pair{6, 152}, std::pair{298, 152}, std::pair{154, 339},
                        std::pair{106, 320}, std::pair{203, 320}})
        EXPECT_NE(dial().at(x, y), 0) << x << ", " << y;
    for (auto [x, y] : {std::pair{100, 120}, std::pair{200, 190}, std::pair{153, 130}})
        EXPECT_EQ(dial().colour_at(x, y), kFace) << x << ", " << y;
}

// Every vertical-speed point lies on a long white mark that runs along its
// direction from the pivot; every turn point on the yellow arc, a tick or a leg.
TEST_F(VsiArt, CalibrationPointsLieOnTheMarksOfTheirValues)
{
    ASSERT_EQ(vs_->nonlinearity_count, 9u);
    for (std::uint32_t i = 0; i < vs_->nonlinearity_count; ++i) {
        const NONLINEARITY& entry = vs_->nonlinearity_table[i];
        SCOPED_TRACE("vertical speed " + std::to_string(entry.value));
        // The slip tube's end stands over the descent 20 point: that mark
        // shows on its direction from just beyond the tube's end out to the
        // ring's edge, as far as every other mark.
        const bool under_tube = entry.value == -2730;
        if (!under_tube)
            EXPECT_TRUE(near(entry.pt.x, entry.pt.y, kMarkWhite))
                << "point (" << entry.pt.x << ", " << entry.pt.y << ")";
        const auto radii =
            under_tube ? std::vector<double>{110, 112, 114} : std::vector<double>{100, 104, 108, 112, 114};
        for (double radius : radii) EXPECT_TRUE(is_mark(along(entry, radius))) << "long mark at radius " << radius;
    }
    ASSERT_EQ(turn_->nonlinearity_count, 7u);
    for (std::uint32_t i = 0; i < turn_->nonlinearity_count; ++i) {
        const NONLINEARITY& entry = turn_->nonlinearity_table[i];
        SCOPED_TRACE("turn " + std::to_string(entry.value));
        EXPECT_TRUE(near(entry.pt.x, entry.pt.y, kTurnYellow)) << "point (" << entry.pt.x << ", " << entry.pt.y << ")";
        // The ticks hang inward from the arc; the legs at the ends run 15 towards the pivot.
        const double distance = std::hypot(entry.pt.x - 153.0, entry.pt.y - 151.0);
        const double reach = std::abs(entry.value) == 900 ? 13 : entry.value == 0 ? 13 : 8;
        EXPECT_EQ(along(entry, distance - reach), kTurnYellow) << reach << " inward";
        EXPECT_NE(along(entry, distance - reach - 4), kTurnYellow) << "nothing further in";
    }
}

// Around the scale, four short marks between each pair of neighbouring long
// marks, both sides of zero; counted as separate runs of white on a circle
// that only the marks cross.
TEST_F(VsiArt, FourShortMarksBetweenNeighbouringLongMarks)
{
    std::vector<double> long_bearings;
    for (std::uint32_t i = 0; i < vs_->nonlinearity_count; ++i) {
        const NONLINEARITY& entry = vs_->nonlinearity_table[i];
        long_bearings.push_back(std::atan2(entry.pt.x - 153.0, -(entry.pt.y - 151.0)) * 180 / std::numbers::pi);
        if (long_bearings.back() < 0) long_bearings.back() += 360;
    }
    // Clockwise from the descent end; the climb end comes a turn later.
    for (std::size_t i = 1; i < long_bearings.size(); ++i)
        while (long_bearings[i] < long_bearings[i - 1]) long_bearings[i] += 360;

    const double radius = 112;
    const auto white_at = [&](double bearing) {
        const double b = bearing * std::numbers::pi / 180;
        const int x = static_cast<int>(std::floor(153.5 + radius * std::sin(b)));
        const int y = static_cast<int>(std::floor(151.5 - radius * std::cos(b)));
        return is_mark(dial().colour_at(x, y));
    };
    for (std::size_t i = 0; i + 1 < long_bearings.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "between " << vs_->nonlinearity_table[i].value << " and "
                                          << vs_->nonlinearity_table[i + 1].value);
        const double from = long_bearings[i] + 3, to = long_bearings[i + 1] - 3;
        int runs = 0;
        bool in_run = false;
        for (double bearing = from; bearing <= to; bearing += 0.05) {
            const bool white = white_at(bearing);
            if (white && !in_run) ++runs;
            in_run = white;
        }
        EXPECT_EQ(runs, 4);
    }
}

// The numerals fill their places: ink reaches every edge of each box.
TEST_F(VsiArt, NumeralsStandAtTheirPlaces)
{
    struct Place {
        const char* text;
        int x0, x1, y0, y1;
    };
    const Place places[] = {{"0", 58, 70, 144, 161},
                            {"10 climb", 127, 145, 58, 74},
                            {"30", 217, 244, 143, 160},
                            {"10 descent", 127, 145, 229, 245}};
    for (const Place& place : places) {
        SCOPED_TRACE(place.text);
        const auto ink_in = [&](int x0, int x1, int y0, int y1) {
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (is_mark(dial().colour_at(x, y))) return true;
            return false;
        };
        EXPECT_TRUE(ink_in(place.x0, place.x0, place.y0, place.y1)) << "left edge";
        EXPECT_TRUE(ink_in(place.x1, place.x1, place.y0, place.y1)) << "right edge";
        EXPECT_TRUE(ink_in(place.x0, place.x1, place.y0, place.y0)) << "top edge";
        EXPECT_TRUE(ink_in(place.x0, place.x1, place.y1, place.y1)) << "bottom edge";
        EXPECT_FALSE(ink_in(place.x0, place.x1, place.y0 - 2, place.y0 - 2)) << "clear above";
    }
}

// The glass under the ball: light greys, or a dark index line or mark edge
// with glass on either side of it in the same row.
TEST_F(VsiArt, BallStaysInsideTheGlassTubeOverItsTravel)
{
    const auto light = [&](int x, int y) {
        const Rgb c = dial().colour_at(x, y);
        return dial().at(x, y) != 0 && is_grey(c) && c.r >= 137;
    };
    const auto in_glass = [&](int x, int y) {
        if (light(x, y)) return true;
        bool left = false, right = false;
        for (int d = 1; d <= 3; ++d) {
            left = left || light(x - d, y);
            right = right || light(x + d, y);
        }
        return left && right;
    };
    for (double slip = -96; slip <= 96; slip += 0.5)
        EXPECT_EQ(slider_pixels_outside(ball(), ball_record_->header.position, ball_record_->x_scale,
                                        ball_record_->y_scale, slip, in_glass),
                  0)
            << "slip " << slip;
    // The glass goes from light grey to white.
    int lightest = 0, darkest = 255;
    for (int y = 190; y < 245; ++y)
        for (int x = 80; x < 235; ++x)
            if (light(x, y)) {
                lightest = std::max<int>(lightest, dial().colour_at(x, y).r);
                darkest = std::min<int>(darkest, dial().colour_at(x, y).r);
            }
    EXPECT_EQ(lightest, 255);
    EXPECT_LE(darkest, 150);
}

// At zero slip the ball sits centred between the two index lines.
TEST_F(VsiArt, BallAtRestSitsBetweenTheIndexLines)
{
    expect_ball_between_index_lines(dial(), ball(), ball_record_->header.position);
}

// Pivot on the record's offset, tip at the right-hand end: 91 pixels apart on
// the white needle, 69 on the turn needle.
TEST_F(VsiArt, NeedlesPivotAndTipWhereTheRecordsSay)
{
    {
        SCOPED_TRACE("vertical speed needle");
        const IndexedBitmap& n = vs_needle();
        const PIXPOINT pivot = vs_->header.offset;
        const int tip = n.width - 1;
        EXPECT_EQ(tip - pivot.x, 91);
        EXPECT_EQ(n.colour_at(tip, pivot.y), kNeedleWhite);
        EXPECT_EQ(n.at(tip, pivot.y - 1), 0);
        EXPECT_EQ(n.at(tip, pivot.y + 1), 0);
        // Seven rows wide near the hub.
        for (int y = 0; y < n.height; ++y)
            EXPECT_EQ(n.colour_at(pivot.x + 12, y) == kNeedleWhite, std::abs(y - pivot.y) <= 3) << "row " << y;
        // Hub: a pure white ring about a near-black core, centred on the pivot.
        EXPECT_EQ(n.colour_at(pivot.x - 6, pivot.y), (Rgb{255, 255, 255}));
        EXPECT_EQ(n.colour_at(pivot.x + 6, pivot.y), (Rgb{255, 255, 255}));
        EXPECT_EQ(n.colour_at(pivot.x, pivot.y - 6), (Rgb{255, 255, 255}));
        EXPECT_EQ(n.colour_at(pivot.x + 3, pivot.y + 2), kNearBlack);
        // Counterweight disc at the far left, over the full height.
        EXPECT_EQ(n.colour_at(0, pivot.y), kNeedleWhite);
        EXPECT_EQ(n.colour_at(5, 0), kNeedleWhite);
        EXPECT_EQ(n.colour_at(5, n.height - 1), kNeedleWhite);
        EXPECT_EQ(n.at(0, 0), 0);
    }
    {
        SCOPED_TRACE("turn needle");
        const IndexedBitmap& n = turn_needle();
        const PIXPOINT pivot = turn_->header.offset;
        const int tip = n.width - 1;
        EXPECT_EQ(tip - pivot.x, 69);
        EXPECT_EQ(n.colour_at(tip, pivot.y), kTurnYellow);
        for (int y : {pivot.y - 1, pivot.y + 1}) {
            EXPECT_EQ(n.colour_at(tip - 2, y), kTurnYellow) << "row " << y;
            EXPECT_EQ(n.at(tip - 1, y), 0) << "outer rows two shorter, row " << y;
        }
        for (int y = 0; y < n.height; ++y) {
            const bool bar = std::abs(y - pivot.y) <= 1;
            EXPECT_EQ(n.at(0, y) != 0, bar) << "row " << y;
            if (bar) {
                EXPECT_EQ(n.colour_at(46, y), kTurnOlive);
                EXPECT_EQ(n.colour_at(47, y), kTurnYellow);
            }
        }
        int dark = 0;
        for (int x = pivot.x - 3; x <= pivot.x + 2; ++x) dark += n.colour_at(x, pivot.y).r < 100;
        EXPECT_GE(dark, 2) << "the pivot marked on the middle row";
    }
}

// A dark sphere with a soft highlight a little above left of its middle,
// darkest in its lowest rows, on transparent corners.
TEST_F(VsiArt, BallIsADarkSphereWithASoftHighlight)
{
    const IndexedBitmap& b = ball();
    for (auto [x, y] : {std::pair{0, 0}, std::pair{18, 0}, std::pair{0, 19}, std::pair{18, 19}})
        EXPECT_EQ(b.at(x, y), 0);
    int brightest = 0, bx = 0, by = 0, darkest = 255;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            if (b.at(x, y) == 0) continue;
            const Rgb c = b.colour_at(x, y);
            ASSERT_TRUE(is_grey(c)) << x << ", " << y;
            darkest = std::min<int>(darkest, c.r);
            if (c.r > brightest) {
                brightest = c.r;
                bx = x;
                by = y;
            }
        }
    EXPECT_LE(brightest, 178);
    EXPECT_GE(brightest, 140);
    EXPECT_LE(std::abs(bx - 8), 1) << bx << ", " << by;
    EXPECT_LE(std::abs(by - 9), 1) << bx << ", " << by;
    EXPECT_GE(darkest, 16);
    EXPECT_LE(b.colour_at(9, 18).r, 24) << "shadow in the lowest rows";
}

}  // namespace
}  // namespace qor::paint
