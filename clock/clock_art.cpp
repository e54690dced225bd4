// Art of qorclock, the clock: the dial with its two sub-dials (0x1000), the
// seconds, minute and hour hands (0x2000, 0x3000, 0x4000) and the sub-dial
// hands (0x5000, 0x6000, one picture).
//
// The main hands turn about the dial centre and aim at the minute track's
// marks at 12 and 6 o'clock; each sub-dial hand aims at the ticks of its own
// ring. The track, the rings and their ticks must stay where they are.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "clock/clock_layout.h"
#include "paint/paint.h"

namespace qor::clock_art {
namespace {

using namespace qor::paint;
using namespace qor::clock_layout;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kTrackGrey{218, 218, 218};
constexpr Rgb kFace = grey(39);
constexpr Rgb kHandWhite{252, 252, 252};
constexpr Rgb kPivotMark = grey(40);

// ---- dial geometry ----------------------------------------------------------------

constexpr Point kCentre = pixel_centre(kCentrePivot.x, kCentrePivot.y);
constexpr Point kBezelCentre = pixel_centre(151, 150);
constexpr Point kUpperCentre = pixel_centre(kUpperSubDialPivot.x, kUpperSubDialPivot.y);
constexpr Point kLowerCentre = pixel_centre(kLowerSubDialPivot.x, kLowerSubDialPivot.y);

constexpr double kBezelOuter = 150;
constexpr double kFaceRadius = 133;

constexpr double kDashWidth = 2.0;
constexpr double kLongDashWidth = 2.6;

// Sub-dials: a ring 2 pixels wide, ticks at the quarters reaching in from it,
// small numerals inside.
constexpr double kSubRingInner = 55;
constexpr double kSubRingOuter = 57;
constexpr double kSubTickInner = 50.5;
constexpr double kSubTickWidth = 2.0;
// How far out a sub-dial numeral's ink reaches: clear of the quarter ticks.
constexpr double kSubNumeralReach = kSubTickInner - 2.5;
constexpr double kSubNumeralHeight = 9;
// Room left between a ring and a big numeral that breaks it.
constexpr double kRingBreakMargin = 3.5;

struct Numeral {
    const char8_t* text;
    Box ink;
};
constexpr Numeral kHourNumerals[] = {
    {u8"11", Box::pixels(93, 102, 48, 68)},  {u8"1", Box::pixels(206, 208, 48, 68)},
    {u8"10", Box::pixels(54, 73, 84, 104)},  {u8"2", Box::pixels(238, 250, 87, 107)},
    {u8"9", Box::pixels(37, 50, 139, 159)},  {u8"3", Box::pixels(252, 265, 140, 160)},
    {u8"8", Box::pixels(53, 66, 193, 213)},  {u8"4", Box::pixels(236, 249, 193, 213)},
    {u8"7", Box::pixels(89, 101, 232, 252)}, {u8"5", Box::pixels(201, 214, 232, 252)},
};
constexpr int kOneStemWidth = 3;

// ---- bezel, knobs and screw ---------------------------------------------------------

// Cast bezel in crackle paint, lit from the upper left: mottled dark greys
// with specks of brown and olive, a rounded profile, and a thin bronze and
// teal glint where the glass meets the lower rim.
void paint_bezel(Canvas& canvas)
{
    const Shape bezel = Shape::disc(kBezelCentre, kBezelOuter);
    const Point upper_left = at_bearing(kBezelCentre, 315, kBezelOuter);
    const Point lower_right = at_bearing(kBezelCentre, 135, kBezelOuter);
    canvas.fill(bezel, Fill::linear(upper_left, lower_right, {{0, grey(70)}, {0.5, grey(52)}, {1, grey(36)}}));
    canvas.fill(Shape::ring(kBezelCentre, kFaceRadius, kBezelOuter),
                Fill::radial(kBezelCentre, kFaceRadius, kBezelOuter,
                             {{0.0, grey(23), 0.7},
                              {0.3, grey(74), 0.25},
                              {0.6, grey(80), 0.15},
                              {0.9, grey(30), 0.3},
                              {1.0, grey(23), 0.7}}));
    canvas.mottle(bezel, {.amplitude = 12, .grain = 2.2, .seed = 0xc10c'01, .octaves = 3});
    canvas.mottle(bezel, {.amplitude = 5, .grain = 16, .seed = 0xc10c'02, .octaves = 2});

    Rng rng(0xc10c'03);
    const Rgb specks[] = {{78, 60, 42}, {66, 52, 38}, {70, 72, 44}, {58, 62, 40}};
    for (int i = 0; i < 420; ++i) {
        const double bearing = rng.uniform(0, 360);
        const double radius = rng.uniform(kFaceRadius + 3, kBezelOuter - 2);
        const Rgb colour = specks[rng.next() % 4];
        canvas.fill(Shape::disc(at_bearing(kBezelCentre, bearing, radius), rng.uniform(0.5, 0.9)), Fill(colour, 0.9));
    }

    const Shape rim = Shape::ring(kBezelCentre, kBezelOuter - 2.2, kBezelOuter);
    canvas.fill(rim,
                Fill::linear(upper_left, lower_right, {{0, grey(88), 0.8}, {0.5, grey(60), 0.3}, {1, grey(26), 0.8}}));

    // The glint: bronze on the inner edge of the lower half, teal just outside it.
    canvas.fill(
        Shape::arc_band(kCentre, kFaceRadius + 0.5, kFaceRadius + 1.7, 105, 255),
        Fill::linear(
            at_bearing(kCentre, 105, kFaceRadius), at_bearing(kCentre, 255, kFaceRadius),
            {{0, {150, 108, 58}, 0}, {0.3, {170, 124, 66}, 0.9}, {0.7, {170, 124, 66}, 0.9}, {1, {150, 108, 58}, 0}}));
    canvas.fill(Shape::arc_band(kCentre, kFaceRadius + 1.7, kFaceRadius + 2.6, 120, 240),
                Fill::linear(at_bearing(kCentre, 120, kFaceRadius), at_bearing(kCentre, 240, kFaceRadius),
                             {{0, {46, 112, 112}, 0}, {0.5, {56, 128, 124}, 0.8}, {1, {46, 112, 112}, 0}}));
}

struct Knob {
    Point centre;
    Rgb glass_light;
    Rgb glass_dark;
    Rgb highlight;
};

// A round knob on the rim: a thin turned-metal ring around a glass cap, lit
// from the upper left.
void paint_knob(Canvas& canvas, const Knob& knob)
{
    constexpr double kOuter = 15;
    constexpr double kRingWidth = 2.2;
    const Point light = {knob.centre.x - 9, knob.centre.y - 9};
    const Point dark = {knob.centre.x + 9, knob.centre.y + 9};
    canvas.fill(Shape::disc(knob.centre, kOuter + 1), Fill(grey(12), 0.8));  // its shadow on the bezel
    canvas.fill(Shape::disc(knob.centre, kOuter),
                Fill::linear(light, dark, {{0, grey(196)}, {0.45, grey(120)}, {1, grey(44)}}));
    canvas.fill(Shape::disc(knob.centre, kOuter - kRingWidth),
                Fill::linear(light, dark, {{0, grey(50)}, {1, grey(150)}}));
    canvas.fill(
        Shape::disc(knob.centre, kOuter - kRingWidth - 0.8),
        Fill::radial({knob.centre.x - 3, knob.centre.y - 3}, 0, knob.centre, kOuter - kRingWidth,
                     {{0, knob.glass_light}, {0.7, knob.glass_dark}, {1, mix(knob.glass_dark, grey(16), 0.5)}}));
    canvas.fill(Shape::disc({knob.centre.x - 4.5, knob.centre.y - 4.5}, 3.2),
                Fill::radial({knob.centre.x - 4.5, knob.centre.y - 4.5}, 0, 3.2,
                             {{0, knob.highlight, 1}, {0.6, knob.highlight, 0.7}, {1, knob.highlight, 0}}));
    canvas.fill(Shape::disc({knob.centre.x + 5, knob.centre.y + 5.5}, 2.2),
                Fill::radial({knob.centre.x + 5, knob.centre.y + 5.5}, 0, 2.2,
                             {{0, knob.glass_light, 0.6}, {1, knob.glass_light, 0}}));
}

// A slotted screw head at the bottom of the rim, cut by the bitmap's edge.
void paint_screw(Canvas& canvas)
{
    const Point centre = pixel_centre(154, 296);
    canvas.fill(Shape::disc(centre, 7), Fill(grey(14), 0.8));
    canvas.fill(Shape::disc(centre, 6), Fill::linear({centre.x - 5, centre.y - 5}, {centre.x + 5, centre.y + 5},
                                                     {{0, grey(170)}, {0.5, grey(118)}, {1, grey(64)}}));
    canvas.fill(Shape::polygon({{centre.x - 5.5, centre.y + 1.8},
                                {centre.x + 1.8, centre.y - 5.5},
                                {centre.x + 3.0, centre.y - 4.3},
                                {centre.x - 4.3, centre.y + 3.0}}),
                grey(34));
}

// ---- face -----------------------------------------------------------------------------

bool near_box(Point p, const Box& box, double margin)
{
    return p.x >= box.x0 - margin && p.x <= box.x1 + margin && p.y >= box.y0 - margin && p.y <= box.y1 + margin;
}

// A dash, or a dot where a sub-dial ring meets the track.
void paint_track(Canvas& canvas)
{
    for (const Graduation& mark : minute_track()) {
        const int minute = static_cast<int>(mark.figure);
        const Point centre{mark.centre_x, mark.centre_y};
        if (track_dot(minute)) {
            canvas.fill(Shape::disc(at_bearing(centre, mark.bearing, (mark.inner + mark.outer) / 2), kDotRadius),
                        kWhite);
            continue;
        }
        const bool numbered = numbered_hour(minute);
        canvas.fill(
            Shape::radial_bar(centre, mark.bearing, mark.inner, mark.outer, numbered ? kLongDashWidth : kDashWidth),
            numbered ? kWhite : kTrackGrey);
    }
}

// Each figure of an hour numeral in its own part of the box; a 1 is a plain
// upright bar of the box's height.
void paint_hour_numeral(Canvas& canvas, const Numeral& numeral)
{
    const std::u8string_view figures = numeral.text;
    int ones = 0;
    for (char8_t figure : figures) ones += figure == u8'1';
    const int others = static_cast<int>(figures.size()) - ones;
    const double gap = figures.size() > 1 ? (others == 0 ? numeral.ink.width() - 2 * kOneStemWidth : 3.0) : 0;
    const double other_width =
        others > 0 ? (numeral.ink.width() - gap * double(figures.size() - 1) - ones * kOneStemWidth) / others : 0;
    double x = numeral.ink.x0;
    for (char8_t figure : figures) {
        const double width = figure == u8'1' ? kOneStemWidth : other_width;
        const Box part{x, numeral.ink.y0, x + width, numeral.ink.y1};
        if (figure == u8'1') {
            canvas.fill(Shape::box(part), kWhite);
        } else {
            canvas.text_in_box(std::u8string_view(&figure, 1), Font::SansBold, part, TextFit::Stretch, kWhite);
        }
        x += width + gap;
    }
}

// The ring, broken where a big numeral stands on it.
void paint_sub_dial_ring(Canvas& canvas, Point centre)
{
    auto broken = [&](double bearing) {
        const Point p = at_bearing(centre, bearing, (kSubRingInner + kSubRingOuter) / 2);
        for (const Numeral& numeral : kHourNumerals)
            if (near_box(p, numeral.ink, kRingBreakMargin)) return true;
        return false;
    };
    constexpr double kStep = 0.25;
    double from = -1;
    for (double bearing = 0; bearing <= 360; bearing += kStep) {
        const bool on = bearing < 360 && !broken(bearing);
        if (on && from < 0) from = bearing;
        if (!on && from >= 0) {
            canvas.fill(Shape::arc_band(centre, kSubRingInner, kSubRingOuter, from, bearing), kWhite);
            from = -1;
        }
    }
}

void paint_sub_dial(Canvas& canvas, Point centre, bool counts_down_in_fives)
{
    paint_sub_dial_ring(canvas, centre);
    for (int quarter = 0; quarter < 4; ++quarter) {
        canvas.fill(Shape::radial_bar(centre, quarter * 90.0, kSubTickInner, kSubRingOuter - 0.5, kSubTickWidth),
                    kWhite);
    }
    for (int step = 0; step < 12; ++step) {
        const int number = counts_down_in_fives ? 60 - 5 * step : step;
        const std::string text = std::to_string(number);
        const std::u8string label(text.begin(), text.end());
        const double squeeze = number >= 10 ? 0.8 : 1.0;
        const double width = canvas.ink_width(label, Font::SansBold, kSubNumeralHeight) * squeeze;
        const double bearing = step * 30.0 * std::numbers::pi / 180;
        const double reach = kSubNumeralReach - std::abs(std::sin(bearing)) * width / 2 -
                             std::abs(std::cos(bearing)) * kSubNumeralHeight / 2;
        canvas.text_at(label, Font::SansBold, at_bearing(centre, step * 30.0, reach), kSubNumeralHeight, kWhite, 0,
                       squeeze);
    }
}

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialSize.width, kDialSize.height);
    paint_bezel(canvas);
    paint_knob(canvas, {pixel_centre(17, 234), {150, 22, 20}, {74, 4, 6}, {255, 96, 90}});
    paint_knob(canvas, {pixel_centre(283, 233), {96, 98, 102}, {38, 38, 42}, {206, 206, 210}});
    paint_screw(canvas);

    canvas.fill(Shape::disc(kCentre, kFaceRadius + 0.5), grey(20));
    canvas.fill(Shape::disc(kCentre, kFaceRadius), kFace);
    paint_track(canvas);
    for (const Numeral& numeral : kHourNumerals) paint_hour_numeral(canvas, numeral);
    paint_sub_dial(canvas, kUpperCentre, false);
    paint_sub_dial(canvas, kLowerCentre, true);
    canvas.set_pixel(kCentrePivot.x, kCentrePivot.y - 2, kWhite);

    return quantise(kDialBitmap, canvas.image(), {.exact_colours = {kWhite, kTrackGrey, kFace}});
}

// ---- hands -----------------------------------------------------------------------------
//
// Painted row by row, symmetric about the pivot's row, so a hand turns on its
// own axis. half_width(x) is how many rows the hand stands above and below
// that row at column x, or -1 where it has none.

template <typename HalfWidth>
void paint_hand_rows(Canvas& canvas, int first_x, int last_x, int axis_row, HalfWidth half_width, Rgb colour)
{
    for (int x = first_x; x <= last_x; ++x) {
        const int half = half_width(x);
        for (int y = axis_row - half; y <= axis_row + half; ++y) canvas.set_pixel(x, y, colour);
    }
}

// A leaf: 5 rows thick from the tail, 7 from x 32, 9 over x 49 to 62, then
// tapering to a point at x 70.
IndexedBitmap paint_hour_hand()
{
    Canvas canvas(kHandSize.width, kHandSize.height);
    paint_hand_rows(
        canvas, 5, 70, kHandPivot.y,
        [](int x) {
            if (x < 32) return 2;
            if (x < 49) return 3;
            if (x <= 62) return 4;
            return (70 - x) / 2;
        },
        kHandWhite);
    canvas.set_pixel(kHandPivot.x, kHandPivot.y, kPivotMark);
    return index_exactly(kHourHandBitmap, canvas.image());
}

// A straight bar 7 rows thick ending in a short point at x 124.
IndexedBitmap paint_minute_hand()
{
    Canvas canvas(kHandSize.width, kHandSize.height);
    paint_hand_rows(
        canvas, 5, 124, kHandPivot.y, [](int x) { return x <= 118 ? 3 : (124 - x) / 2; }, kHandWhite);
    canvas.set_pixel(kHandPivot.x, kHandPivot.y, kPivotMark);
    return index_exactly(kMinuteHandBitmap, canvas.image());
}

// A thin line to the tip at x 124 over a round hub, in which a small dark
// ring and a centre dot mark the pivot.
IndexedBitmap paint_seconds_hand()
{
    Canvas canvas(kHandSize.width, kHandSize.height);
    paint_hand_rows(
        canvas, 5, 124, kHandPivot.y, [](int x) { return x <= 121 ? 1 : 0; }, kHandWhite);
    const int cx = kHandPivot.x, cy = kHandPivot.y;
    for (int y = cy - 7; y <= cy + 7; ++y) {
        for (int x = cx - 7; x <= cx + 7; ++x) {
            const double distance = std::hypot(x - cx, y - cy);
            if (distance <= 6.6) canvas.set_pixel(x, y, kHandWhite);
            if (distance >= 2.5 && distance <= 3.6) canvas.set_pixel(x, y, kPivotMark);
        }
    }
    canvas.set_pixel(cx, cy, kPivotMark);
    return index_exactly(kSecondsHandBitmap, canvas.image());
}

// A bar across the whole width with an arrowhead from x 50 to its point at
// x 59, and two white discs: one on the pivot, one at the tail.
IndexedBitmap paint_sub_dial_hand(std::uint32_t id)
{
    Canvas canvas(kSubDialHandSize.width, kSubDialHandSize.height);
    const int axis = kSubDialHandPivot.y;
    paint_hand_rows(
        canvas, 0, kSubDialHandSize.width - 1, axis,
        [](int x) {
            if (x < 50) return 1;
            return (4 * (59 - x) + 4) / 9;
        },
        kHandWhite);
    for (const int cx : {kSubDialHandPivot.x, 4}) {
        for (int y = 0; y < kSubDialHandSize.height; ++y) {
            for (int x = std::max(0, cx - 5); x <= cx + 5; ++x) {
                if (std::hypot(x - cx, y - axis) <= 4.2) canvas.set_pixel(x, y, kWhite);
            }
        }
    }
    return index_exactly(id, canvas.image());
}

std::vector<IndexedBitmap> paint_clock()
{
    return {paint_dial(),
            paint_seconds_hand(),
            paint_minute_hand(),
            paint_hour_hand(),
            paint_sub_dial_hand(kUpperSubDialHandBitmap),
            paint_sub_dial_hand(kLowerSubDialHandBitmap)};
}

const ArtRegistrar registrar{"qorclock", paint_clock};

}  // namespace
}  // namespace qor::clock_art
