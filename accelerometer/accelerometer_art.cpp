// Art of qoraccl, the accelerometer: the g dial (0x1000) and the needle
// (0x2000).
//
// The dial is graduated about the needle's pivot from -6 g at the lower left,
// clockwise round to +9 g, each whole g at the bearing the calibration table
// aims the needle, so the marks' bearings below must stay where they are.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "accelerometer/accelerometer_layout.h"
#include "paint/paint.h"

namespace qor::accelerometer_art {
namespace {

using namespace qor::paint;
using namespace qor::accelerometer_layout;

constexpr Point kPivot = pixel_centre(kNeedlePivot.x, kNeedlePivot.y);

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kFace = grey(16);
constexpr Rgb kNumeralPatch = grey(11);
constexpr Rgb kRed{210, 48, 48};
constexpr Rgb kBrownLine{72, 60, 48};
constexpr Rgb kNavyDark{0, 4, 20};
constexpr Rgb kNavy{9, 23, 41};
constexpr Rgb kSteel{18, 43, 62};
constexpr Rgb kGlint{45, 102, 126};

// ---- dial: radii about the pivot ------------------------------------------------

constexpr double kFaceRadius = 126;
constexpr double kBrownLineOuter = 127.2;
constexpr double kBezelOuter = 152;

constexpr double kEvenMarkWidth = 3.2;
constexpr double kOddMarkWidth = 2.6;
constexpr double kHalfMarkWidth = 1.8;

constexpr double kRedArcInner = 112;
constexpr double kRedArcOuter = 122;
constexpr double kRedArcWidth = 2.0;

// ---- dial: numerals ---------------------------------------------------------------

constexpr double kNumeralHeight = 25;
// The far edge of a numeral's ink from the pivot: just inside the even marks.
constexpr double kNumeralReach = 91.5;
constexpr double kPatchMargin = 2.5;

struct Numeral {
    int g;  // the mark it stands at
    const char8_t* text;
};
constexpr Numeral kNumerals[] = {
    {-6, u8"6"}, {-4, u8"4"}, {-2, u8"2"}, {0, u8"0"}, {2, u8"2"}, {4, u8"4"}, {6, u8"6"}, {8, u8"8"},
};
// The signs either side of the zero, at the -1 and +1 marks.
constexpr double kSignLength = 14;
constexpr double kSignThickness = 3.6;

// ---- dial: bezel and push-button -----------------------------------------------------

constexpr Point kButtonCentre = pixel_centre(271, 273);
constexpr double kButtonRadius = 15.5;
constexpr double kButtonRecess = 18;
constexpr double kLugRadius = 22;
constexpr double kFilletRadius = 16;

constexpr double kDegrees = std::numbers::pi / 180;

// The bezel's outline: the ring's rim, drawn out at the lower right into a
// round lug about the push-button, ring and lug joined by concave fillets.
// Angles here are screen angles about each centre (radians, from +x towards
// +y).
void append_arc(std::vector<Point>& outline, Point centre, double radius, double from, double sweep)
{
    const int steps = std::max(2, static_cast<int>(std::ceil(std::abs(sweep) * radius / 1.5)));
    for (int i = 0; i <= steps; ++i) {
        const double a = from + sweep * i / steps;
        outline.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
}

double angle_of(Point from, Point to)
{
    return std::atan2(to.y - from.y, to.x - from.x);
}

// The shorter turn from angle a to angle b.
double short_sweep(double a, double b)
{
    return std::remainder(b - a, 2 * std::numbers::pi);
}

std::vector<Point> bezel_outline()
{
    const double to_button = angle_of(kPivot, kButtonCentre);
    const double apart = std::hypot(kButtonCentre.x - kPivot.x, kButtonCentre.y - kPivot.y);
    // Each fillet circle touches the rim and the lug from outside.
    const double to_rim = kBezelOuter + kFilletRadius, to_lug = kLugRadius + kFilletRadius;
    const double spread = std::acos((apart * apart + to_rim * to_rim - to_lug * to_lug) / (2 * apart * to_rim));
    const auto fillet_centre = [&](double side) {
        const double a = to_button + side * spread;
        return Point{kPivot.x + to_rim * std::cos(a), kPivot.y + to_rim * std::sin(a)};
    };
    const Point before = fillet_centre(-1), after = fillet_centre(+1);

    std::vector<Point> outline;
    append_arc(outline, kPivot, kBezelOuter, to_button + spread, 2 * std::numbers::pi - 2 * spread);
    const double before_from = angle_of(before, kPivot), before_to = angle_of(before, kButtonCentre);
    append_arc(outline, before, kFilletRadius, before_from, short_sweep(before_from, before_to));
    const double lug_from = angle_of(kButtonCentre, before), lug_to = angle_of(kButtonCentre, after);
    double lug_sweep = short_sweep(lug_from, lug_to);
    lug_sweep += lug_sweep < 0 ? 2 * std::numbers::pi : -2 * std::numbers::pi;  // round the outside
    append_arc(outline, kButtonCentre, kLugRadius, lug_from, lug_sweep);
    const double after_from = angle_of(after, kButtonCentre), after_to = angle_of(after, kPivot);
    append_arc(outline, after, kFilletRadius, after_from, short_sweep(after_from, after_to));
    return outline;
}

// Black-blue enamel on a turned ring, lit from the upper left: a rounded
// profile that catches steel-blue light on its upper left shoulder and a
// brighter glint or two, a shadowed lip where the face sits lower.
void paint_bezel(Canvas& canvas)
{
    const Shape bezel = Shape::polygon(bezel_outline());
    const Point upper_left = at_bearing(kPivot, 315, kBezelOuter);
    const Point lower_right = at_bearing(kPivot, 135, kBezelOuter + 30);
    canvas.fill(
        bezel, Fill::linear(upper_left, lower_right, {{0, kNavy}, {0.45, mix(kNavy, kNavyDark, 0.5)}, {1, kNavyDark}}));
    const Shape ring = Shape::ring(kPivot, kFaceRadius, kBezelOuter);
    canvas.fill(ring, Fill::radial(kPivot, kFaceRadius, kBezelOuter,
                                   {{0.0, kNavyDark, 0.9},
                                    {0.15, kNavyDark, 0.4},
                                    {0.5, kSteel, 0.35},
                                    {0.8, kNavyDark, 0.2},
                                    {1.0, kNavyDark, 0.7}}));
    // The light falls on the upper left shoulder and fades round either side.
    canvas.fill_clipped(ring, Shape::arc_band(kPivot, kFaceRadius + 6, kBezelOuter - 4, 250, 380),
                        Fill::radial(at_bearing(kPivot, 315, 139), 0, 70, {{0, kSteel, 0.9}, {1, kSteel, 0}}));
    canvas.fill_clipped(ring, Shape::arc_band(kPivot, kFaceRadius + 9, kBezelOuter - 8, 290, 340),
                        Fill::radial(at_bearing(kPivot, 314, 140), 0, 26, {{0, kGlint, 0.95}, {1, kGlint, 0}}));
    canvas.fill_clipped(ring, Shape::arc_band(kPivot, kFaceRadius + 9, kBezelOuter - 8, 110, 160),
                        Fill::radial(at_bearing(kPivot, 132, 140), 0, 18, {{0, kSteel, 0.8}, {1, kSteel, 0}}));
    canvas.mottle(bezel, {.amplitude = 3, .grain = 3, .seed = 0xacc1, .octaves = 2});

    // A fine bright edge on the rim, brightest where the light falls.
    canvas.stroke(bezel, 1.2,
                  Fill::linear(upper_left, lower_right, {{0, kGlint, 0.9}, {0.5, kSteel, 0.6}, {1, kNavyDark, 0.6}}));
}

// A silver-grey push-button in a dark recess of the lug: domed, its rim
// catching the light, a soft highlight towards the upper left.
void paint_push_button(Canvas& canvas)
{
    canvas.fill(Shape::disc(kButtonCentre, kButtonRecess),
                Fill::radial(kButtonCentre, kButtonRadius, kButtonRecess, {{0, grey(10)}, {1, kNavyDark, 0.6}}));
    const Shape button = Shape::disc(kButtonCentre, kButtonRadius);
    const Point highlight{kButtonCentre.x - 5, kButtonCentre.y - 6};
    canvas.fill(button, Fill::radial(highlight, 0, kButtonCentre, kButtonRadius,
                                     {{0, grey(226)}, {0.45, Rgb{172, 176, 182}}, {1, Rgb{112, 116, 124}}}));
    canvas.brush(button, kButtonCentre, {.amplitude = 7, .streak_length = 14, .streak_width = 0.6, .seed = 0xb077});
    canvas.fill(Shape::ring(kButtonCentre, kButtonRadius - 2.2, kButtonRadius),
                Fill::linear({kButtonCentre.x - 12, kButtonCentre.y - 12}, {kButtonCentre.x + 12, kButtonCentre.y + 12},
                             {{0, grey(240)}, {0.5, Rgb{196, 200, 206}}, {1, Rgb{96, 100, 108}}}));
    canvas.fill(Shape::disc(highlight, 5), Fill::radial(highlight, 0, 5, {{0, grey(250), 0.7}, {1, grey(250), 0}}));
}

void paint_face(Canvas& canvas)
{
    canvas.fill(Shape::ring(kPivot, kFaceRadius, kBrownLineOuter), kBrownLine);
    canvas.fill(Shape::disc(kPivot, kFaceRadius), kFace);
    // The face sits below the bezel: its edge lies in a little shadow.
    canvas.fill(Shape::ring(kPivot, kFaceRadius - 7, kFaceRadius),
                Fill::radial(kPivot, kFaceRadius - 7, kFaceRadius, {{0, grey(4), 0}, {1, grey(4), 0.6}}));
}

void paint_marks(Canvas& canvas)
{
    for (int g = kLowestG; g < kLowestG + kWholeGCount; ++g) {
        const bool even = g % 2 == 0;
        canvas.fill(Shape::radial_bar(kPivot, whole_g_bearing(g), even ? kEvenMarkInner : kOddMarkInner, kMarkOuter,
                                      even ? kEvenMarkWidth : kOddMarkWidth),
                    kMarkWhite);
        if (g == kLowestG + kWholeGCount - 1) break;
        if (g == -6) continue;  // the red sector stands in place of -5.5
        canvas.fill(Shape::radial_bar(kPivot, half_g_bearing(g), kHalfMarkInner, kMarkOuter, kHalfMarkWidth),
                    kMarkWhite);
    }
    for (double radius : {kRedArcInner, kRedArcOuter}) {
        canvas.fill(Shape::arc_band(kPivot, radius - kRedArcWidth / 2, radius + kRedArcWidth / 2, whole_g_bearing(-6),
                                    whole_g_bearing(-5)),
                    kRed);
    }
}

// Where a numeral's ink of this size stands at a bearing: its far edge from
// the pivot at kNumeralReach.
Point numeral_centre(double bearing, double width, double height)
{
    const double s = std::abs(std::sin(bearing * kDegrees)), c = std::abs(std::cos(bearing * kDegrees));
    return at_bearing(kPivot, bearing, kNumeralReach - s * width / 2 - c * height / 2);
}

Box box_about(Point centre, double width, double height)
{
    return {centre.x - width / 2, centre.y - height / 2, centre.x + width / 2, centre.y + height / 2};
}

Box grown(Box box, double margin)
{
    return {box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};
}

void paint_numerals(Canvas& canvas)
{
    for (const Numeral& numeral : kNumerals) {
        const double width = canvas.ink_width(numeral.text, Font::SansBold, kNumeralHeight);
        const double bearing = whole_g_bearing(numeral.g);
        const Box ink = box_about(numeral_centre(bearing, width, kNumeralHeight), width, kNumeralHeight);
        canvas.fill(Shape::rounded_box(grown(ink, kPatchMargin), 3), kNumeralPatch);
        canvas.text_in_box(numeral.text, Font::SansBold, ink, TextFit::Height, kMarkWhite);
    }
    // Minus and plus, drawn as bars so their strokes sit on whole pixels.
    // The signs stand as far out as the zero's middle.
    const double sign_radius = kNumeralReach - kNumeralHeight / 2;
    const Point minus = at_bearing(kPivot, whole_g_bearing(-1), sign_radius);
    const Point plus = at_bearing(kPivot, whole_g_bearing(1), sign_radius);
    const auto snap = [](Point p) { return Point{std::round(p.x * 2) / 2, std::round(p.y * 2) / 2}; };
    const Point m = snap(minus), p = snap(plus);
    canvas.fill(Shape::rounded_box(grown(box_about(m, kSignLength, kSignLength), kPatchMargin), 3), kNumeralPatch);
    canvas.fill(Shape::rounded_box(grown(box_about(p, kSignLength, kSignLength), kPatchMargin), 3), kNumeralPatch);
    canvas.fill(Shape::box(box_about(m, kSignLength, kSignThickness)), kMarkWhite);
    canvas.fill(Shape::box(box_about(p, kSignLength, kSignThickness)), kMarkWhite);
    canvas.fill(Shape::box(box_about(p, kSignThickness, kSignLength)), kMarkWhite);
}

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialSize.width, kDialSize.height);
    paint_bezel(canvas);
    paint_push_button(canvas);
    paint_face(canvas);
    paint_marks(canvas);
    paint_numerals(canvas);
    return quantise(
        kDialBitmap, canvas.image(),
        {.exact_colours = {kMarkWhite, kFace, kNumeralPatch, kRed, kBrownLine, kNavyDark, kNavy, kSteel, kGlint}});
}

// ---- needle -----------------------------------------------------------------------

constexpr Rgb kPointerWhite{252, 252, 252};
constexpr Rgb kHub{32, 32, 56};
constexpr Rgb kHubSpeck{18, 18, 34};
constexpr Rgb kNeck{22, 22, 38};

constexpr double kHubRadius = 11.5;
constexpr int kBarTop = 8;
constexpr int kBarBottom = 14;
constexpr int kNeckEnd = 33;
constexpr int kBarStart = 34;
constexpr int kBarEnd = 106;
constexpr int kTipX = 115;

// The screw in the hub: a few darker specks round its centre.
constexpr PIXPOINT kHubSpecks[] = {{11, 11}, {9, 9}, {13, 9}, {8, 12}, {14, 12}, {10, 14}, {12, 14}, {11, 8}};

IndexedBitmap paint_needle()
{
    Canvas canvas(kNeedleSize.width, kNeedleSize.height);
    const Point hub = pixel_centre(kNeedleHub.x, kNeedleHub.y);
    canvas.fill(Shape::disc(hub, kHubRadius), kHub);
    for (int y = kBarTop; y <= kBarBottom; ++y) canvas.fill_row(y, kNeedleHub.x + 8, kNeckEnd, kNeck);
    for (const PIXPOINT& speck : kHubSpecks) canvas.set_pixel(speck.x, speck.y, kHubSpeck);

    // The bar, each row of the taper three pixels shorter than the one nearer
    // the middle, so the point is the middle row's last pixel.
    for (int y = kBarTop; y <= kBarBottom; ++y) {
        const int from_middle = std::abs(y - kNeedleHub.y);
        const int end = kTipX - 3 * from_middle;
        canvas.fill_row(y, kBarStart, std::max(end, kBarEnd), kPointerWhite);
    }
    return quantise(kNeedleBitmap, canvas.image(), {.exact_colours = {kPointerWhite, kHub, kHubSpeck, kNeck}});
}

std::vector<IndexedBitmap> paint_accelerometer()
{
    return {paint_dial(), paint_needle()};
}

const ArtRegistrar registrar{"qoraccl", paint_accelerometer};

}  // namespace
}  // namespace qor::accelerometer_art
