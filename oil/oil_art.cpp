// Art of qoroil, the engine oil gauge: the dial (0x1000), the temperature
// needle (0x2000) and the two pressure needles (0x3000, 0x4000).
//
// Each scale is graduated about its own needle's pivot, and the calibration
// tables aim the needles at points on the marks, so the bearings below must
// stay where they are. Each needle turns over a flat badge disc that names its
// unit; the needle bitmaps are transparent for the badge's radius, so the
// needle seems to come out from under the badge.
#include <cmath>
#include <span>

#include "oil/oil_layout.h"
#include "paint/paint.h"

namespace qor::oil_art {
namespace {

using namespace qor::paint;
using namespace qor::oil_layout;

constexpr Rgb kWhite{246, 246, 246};
constexpr Rgb kBrown{113, 56, 0};
constexpr Rgb kYellow{226, 201, 28};
constexpr Rgb kFace = grey(16);
constexpr Rgb kFaceShadow = grey(11);

constexpr Point centre_of(PIXPOINT pixel)
{
    return pixel_centre(pixel.x, pixel.y);
}

// ---- dial -------------------------------------------------------------------------

constexpr Point kDialCentre = {151, 151};
constexpr double kFaceRadius = 131;
constexpr double kBezelOuter = 150;

constexpr double kBadgeRadius = 31;
constexpr Point kTemperatureBadge = pixel_centre(151, 123);
constexpr Point kLeftPressureBadge = centre_of(kLeftPressurePivot);
constexpr Point kRightPressureBadge = pixel_centre(227, 205);

constexpr double kArcWidth = kScaleLineWidth;
constexpr double kTickWidth = kScaleLineWidth;
constexpr double kPressureEndLine = 3.5;  // how far the closing lines stand out of the arc

constexpr double kTemperatureNumeralHeight = 13;
constexpr double kPressureNumeralHeight = 12;

struct Numeral {
    const char8_t* text;
    Point centre;
};

constexpr Numeral kTemperatureNumerals[] = {
    {u8"0", {76, 92}},
    {u8"50", {128, 66}},
    {u8"100", {175, 66}},
    {u8"150", {224, 92}},
};

// Pressure numerals sit at an angle above the horizontal, a radius out from
// their pivot, between the ticks and the badge.
struct ScaleNumeral {
    const char8_t* text;
    double angle;
    double radius;
};

constexpr ScaleNumeral kLeftNumerals[] = {{u8"0", -44, 45}, {u8".5", 14, 46}, {u8"1", 47, 45}};
constexpr ScaleNumeral kRightNumerals[] = {{u8"0", -44, 45}, {u8"5", 14, 45}, {u8"10", 47, 46}};

// The pressure scale's arc line, kArcWidth wide, from end to end.
Shape pressure_arc(const PressureScale& scale)
{
    std::vector<Point> outline;
    constexpr int kSteps = 96;
    const auto edge = [&](int i, double offset) {
        const double bearing = pressure_bearing(scale, scale.arc_from + (scale.arc_to - scale.arc_from) * i / kSteps);
        const double r = pressure_arc_distance(scale, bearing);
        return at_bearing(centre_of(scale.pivot), bearing, r + offset);
    };
    for (int i = 0; i <= kSteps; ++i) outline.push_back(edge(i, kArcWidth / 2));
    for (int i = kSteps; i >= 0; --i) outline.push_back(edge(i, -kArcWidth / 2));
    return Shape::polygon(std::move(outline));
}

// Cast bezel in dark wrinkle paint, lit from the upper left: a broad sweep from
// light to dark, a rounded profile, glints on the rim where the light falls
// and a shadowed lip where the face sits lower.
void paint_bezel(Canvas& canvas)
{
    const Shape bezel = Shape::ring(kDialCentre, kFaceRadius - 1, kBezelOuter);
    const Point upper_left = at_bearing(kDialCentre, 315, kBezelOuter);
    const Point lower_right = at_bearing(kDialCentre, 135, kBezelOuter);
    canvas.fill(bezel, Fill::linear(upper_left, lower_right, {{0, grey(98)}, {0.45, grey(64)}, {1, grey(42)}}));
    canvas.fill(bezel, Fill::radial(kDialCentre, kFaceRadius, kBezelOuter,
                                    {{0.0, grey(40), 0.6},
                                     {0.3, grey(84), 0.25},
                                     {0.6, grey(80), 0.1},
                                     {0.9, grey(40), 0.35},
                                     {1.0, grey(40), 0.7}}));
    canvas.mottle(bezel, {.amplitude = 9, .grain = 2.2, .seed = 0x0115'01, .octaves = 3});
    canvas.mottle(bezel, {.amplitude = 4, .grain = 12, .seed = 0x0115'02, .octaves = 2});

    // Glints: the light caught on the rounded rim, brightest at the upper left.
    struct Glint {
        double from, to, inner, outer, alpha;
    };
    constexpr Glint kGlints[] = {
        {275, 355, 142, 148, 0.8},
        {295, 335, 143.5, 146.5, 1.0},
        {95, 155, 134, 138, 0.5},
        {200, 230, 144, 147, 0.3},
    };
    for (const Glint& glint : kGlints) {
        canvas.fill(Shape::arc_band(kDialCentre, glint.inner, glint.outer, glint.from, glint.to),
                    Fill::linear(at_bearing(kDialCentre, glint.from, glint.outer),
                                 at_bearing(kDialCentre, glint.to, glint.outer),
                                 {{0, grey(121), 0}, {0.5, grey(121), glint.alpha}, {1, grey(121), 0}}));
    }
    canvas.fill(Shape::ring(kDialCentre, kBezelOuter - 1.2, kBezelOuter),
                Fill::linear(upper_left, lower_right, {{0, grey(110), 0.8}, {0.5, grey(70), 0.3}, {1, grey(40), 0.8}}));
    canvas.fill(Shape::ring(kDialCentre, kFaceRadius - 1, kFaceRadius + 2),
                Fill::linear(upper_left, lower_right, {{0, grey(40), 0.9}, {0.5, grey(50), 0.5}, {1, grey(96), 0.7}}));
}

void paint_face(Canvas& canvas)
{
    canvas.fill(Shape::disc(kDialCentre, kFaceRadius), kFace);
    // A darker rim where the face meets the bezel.
    canvas.fill_clipped(Shape::disc(kDialCentre, kFaceRadius), Shape::ring(kDialCentre, kFaceRadius - 3, kFaceRadius),
                        Fill(kFaceShadow));
}

// A graduation's mark: a bar along its bearing about its centre.
void paint_mark(Canvas& canvas, const Graduation& mark)
{
    canvas.fill(Shape::radial_bar({mark.centre_x, mark.centre_y}, mark.bearing, mark.inner, mark.outer, kTickWidth),
                kWhite);
}

void paint_temperature_scale(Canvas& canvas)
{
    const Point pivot = centre_of(kTemperaturePivot);
    const double first = kTemperatureTickBearings[0];
    const double last = kTemperatureTickBearings[std::size(kTemperatureTickBearings) - 1];
    canvas.fill(Shape::arc_band(pivot, kTemperatureArcRadius - kArcWidth / 2, kTemperatureArcRadius + kArcWidth / 2,
                                first, last),
                kWhite);
    for (const Graduation& mark : temperature_graduations()) paint_mark(canvas, mark);
    for (const Numeral& numeral : kTemperatureNumerals) {
        canvas.text_at(numeral.text, Font::SansCondensedBold, numeral.centre, kTemperatureNumeralHeight, kWhite);
    }
}

void paint_pressure_scale(Canvas& canvas, const PressureScale& scale, std::span<const ScaleNumeral> numerals)
{
    const Point pivot = centre_of(scale.pivot);
    canvas.fill(pressure_arc(scale), kWhite);
    for (double end : {scale.arc_from, scale.arc_to}) {
        const double bearing = pressure_bearing(scale, end);
        const double r = pressure_arc_distance(scale, bearing);
        canvas.fill(Shape::radial_bar(pivot, bearing, r - kArcWidth / 2, r + kPressureEndLine, kTickWidth), kWhite);
    }
    for (const Graduation& mark : pressure_graduations(scale)) paint_mark(canvas, mark);
    for (const ScaleNumeral& numeral : numerals) {
        const Point centre = at_bearing(pivot, pressure_bearing(scale, numeral.angle), numeral.radius);
        canvas.text_at(numeral.text, Font::SansCondensedBold, centre, kPressureNumeralHeight, kWhite);
    }
}

// Degrees Celsius on the temperature badge.
void paint_temperature_badge(Canvas& canvas)
{
    canvas.fill(Shape::disc(kTemperatureBadge, kBadgeRadius), kBrown);
    canvas.text_at(u8"°C", Font::SansBold, {kTemperatureBadge.x, kTemperatureBadge.y - 1}, 15, kWhite);
}

// kg over cm2 on a pressure badge, in the dial's Russian lettering: white on
// the brown badge, the face's near-black on the yellow one, where white would
// hardly show.
void paint_pressure_badge(Canvas& canvas, Point centre, Rgb colour, Rgb lettering)
{
    canvas.fill(Shape::disc(centre, kBadgeRadius), colour);
    canvas.text_at(u8"кг", Font::SansBold, {centre.x, centre.y - 8}, 9, lettering);
    canvas.fill(Shape::box({centre.x - 12, centre.y - 1, centre.x + 12, centre.y + 0.6}), lettering);
    canvas.text_at(u8"см²", Font::SansBold, {centre.x, centre.y + 8}, 11, lettering);
}

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialSize.width, kDialSize.height);
    paint_bezel(canvas);
    paint_face(canvas);
    paint_temperature_scale(canvas);
    paint_pressure_scale(canvas, kLeftScale, kLeftNumerals);
    paint_pressure_scale(canvas, kRightScale, kRightNumerals);
    paint_temperature_badge(canvas);
    paint_pressure_badge(canvas, kLeftPressureBadge, kYellow, kFace);
    paint_pressure_badge(canvas, kRightPressureBadge, kBrown, kWhite);
    return quantise(kDialBitmap, canvas.image(), {.exact_colours = {kWhite, kBrown, kYellow, kFace, kFaceShadow}});
}

// ---- needles -----------------------------------------------------------------------

// A needle described row by row: the first visible column, shared by every
// drawn row, and where each row ends.
struct NeedleRows {
    int first_visible;
    int row_end[8];  // -1: the row is empty
};

// Both symmetric about the pivot's row 3, so that each turns on its own axis,
// and pointed as the other dials' needles are: each row out from the middle
// ends 2, then 3 pixels short of the one inside it, an even taper that stays
// smooth when the needle is turned.
constexpr NeedleRows kTemperatureNeedle = {.first_visible = 33, .row_end = {91, 94, 97, 99, 97, 94, 91, -1}};
constexpr NeedleRows kPressureNeedle = {.first_visible = 32, .row_end = {62, 65, 68, 70, 68, 65, 62, -1}};

IndexedBitmap paint_needle(std::uint32_t id, BitmapSize size, const NeedleRows& rows)
{
    Canvas canvas(size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
        if (rows.row_end[y] >= 0) canvas.fill_row(y, rows.first_visible, rows.row_end[y], kWhite);
    }
    return index_exactly(id, canvas.image());
}

std::vector<IndexedBitmap> paint_oil()
{
    IndexedBitmap left = paint_needle(kLeftPressureNeedleBitmap, kPressureNeedleSize, kPressureNeedle);
    IndexedBitmap right = left;
    right.id = kRightPressureNeedleBitmap;
    return {paint_dial(), paint_needle(kTemperatureNeedleBitmap, kTemperatureNeedleSize, kTemperatureNeedle),
            std::move(left), std::move(right)};
}

const ArtRegistrar registrar{"qoroil", paint_oil};

}  // namespace
}  // namespace qor::oil_art
