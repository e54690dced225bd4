// Art of qorvsi, the vertical speed, turn and slip indicator: the dial
// (0x1000), the white vertical-speed needle (0x2000), the yellow turn needle
// (0x3000) and the slip ball (0x4000).
//
// Both needles turn about one pivot. Every long mark of the vertical-speed
// scale and every yellow mark of the turn arc lies on the direction, seen
// from that pivot, of the point the needle's calibration table aims at for
// its value, and reaches that point: the bearings and radii below are those
// directions and distances, and must stay where they are.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "paint/paint.h"
#include "vsi/vsi_layout.h"

namespace qor::vsi_art {
namespace {

using namespace qor::paint;
using namespace qor::vsi_layout;

constexpr double kDegrees = std::numbers::pi / 180.0;

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kFace = grey(24);
constexpr Rgb kTurnYellow{226, 201, 28};

constexpr Point kPivot = pixel_centre(kNeedlePivot.x, kNeedlePivot.y);
constexpr Point kCaseCentre = pixel_centre(152, 152);

// ---- case: bezel, lug and knob ----------------------------------------------------

constexpr double kBezelOuter = 149;
constexpr double kBezelInner = 129;
constexpr double kFaceRadius = 127.5;

// The lug under the bezel, x 103-206 at its widest, down to the bottom edge.
constexpr Box kLug = Box::pixels(103, 206, 236, 340);
constexpr double kLugCorner = 14;
constexpr Point kKnobCentre = pixel_centre(154, 311);
constexpr double kKnobRadius = 15;

// Black crackle paint on cast metal, lit from the upper left.
void paint_case_surface(Canvas& canvas, const Shape& shape, Point light_from, Point dark_to, std::uint64_t seed)
{
    canvas.fill(shape, Fill::linear(light_from, dark_to, {{0, grey(62)}, {0.5, grey(44)}, {1, grey(26)}}));
    canvas.mottle(shape, {.amplitude = 9, .grain = 2.2, .seed = seed, .octaves = 3});
    canvas.mottle(shape, {.amplitude = 4, .grain = 12, .seed = seed + 1, .octaves = 2});
}

void paint_lug(Canvas& canvas)
{
    // Its top runs under the bezel; only the lower corners show rounded.
    const Shape lug = Shape::rounded_box(kLug, kLugCorner);
    paint_case_surface(canvas, lug, {103, 240}, {207, 341}, 0x7a11);
    // A bevel: light along the left, dark along the right and the bottom.
    canvas.fill_clipped(lug, Shape::box({kLug.x0, kLug.y0, kLug.x0 + 2, kLug.y1}), Fill(grey(89), 0.45));
    canvas.fill_clipped(lug, Shape::box({kLug.x1 - 2, kLug.y0, kLug.x1, kLug.y1}), Fill(grey(16), 0.6));
    canvas.fill_clipped(lug, Shape::box({kLug.x0, kLug.y1 - 2, kLug.x1, kLug.y1}), Fill(grey(16), 0.6));
}

// A small dark knob in a thin turned-metal ring, a soft highlight on its cap.
void paint_knob(Canvas& canvas)
{
    const Point c = kKnobCentre;
    canvas.fill(Shape::disc({c.x + 1, c.y + 1.5}, kKnobRadius + 1.5), Fill(grey(8), 0.7));
    canvas.fill(Shape::disc(c, kKnobRadius),
                Fill::linear({c.x - kKnobRadius, c.y - kKnobRadius}, {c.x + kKnobRadius, c.y + kKnobRadius},
                             {{0, grey(120)}, {0.45, grey(72)}, {1, grey(40)}}));
    canvas.brush(Shape::ring(c, kKnobRadius - 2.2, kKnobRadius), c, {.amplitude = 10, .streak_length = 12, .seed = 5});
    canvas.fill(Shape::disc(c, kKnobRadius - 2.2),
                Fill::radial({c.x - 4, c.y - 5}, 0.5, c, kKnobRadius - 2.2,
                             {{0, grey(78)}, {0.35, grey(38)}, {0.8, grey(20)}, {1, grey(16)}}));
    canvas.mottle(Shape::disc(c, kKnobRadius - 2.2), {.amplitude = 4, .grain = 1.8, .seed = 6});
}

void paint_bezel(Canvas& canvas)
{
    const Shape bezel = Shape::ring(kCaseCentre, kBezelInner - 1, kBezelOuter);
    canvas.fill(Shape::disc({kCaseCentre.x + 1.5, kCaseCentre.y + 2}, kBezelOuter), Fill(grey(8), 0.6));
    paint_case_surface(canvas, bezel, at_bearing(kCaseCentre, 315, kBezelOuter),
                       at_bearing(kCaseCentre, 135, kBezelOuter), 0x7a21);
    // Rounded profile: a bright outer rim at the upper left, a shadowed lip
    // where the face sits lower.
    canvas.stroke(Shape::disc(kCaseCentre, kBezelOuter - 1.5), 2.4,
                  Fill::linear(at_bearing(kCaseCentre, 315, kBezelOuter), at_bearing(kCaseCentre, 135, kBezelOuter),
                               {{0, grey(89), 0.8}, {0.5, grey(52), 0.3}, {1, grey(18), 0.7}}));
    canvas.stroke(Shape::disc(kCaseCentre, kBezelInner + 1.5), 3,
                  Fill::linear(at_bearing(kCaseCentre, 315, kBezelOuter), at_bearing(kCaseCentre, 135, kBezelOuter),
                               {{0, grey(16), 0.9}, {0.6, grey(30), 0.5}, {1, grey(72), 0.7}}));
    // Light catches the worn outer lip at the upper left.
    cairo_t* cr = canvas.cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, kCaseCentre.x, kCaseCentre.y, kBezelOuter - 2.2, -165 * kDegrees, -100 * kDegrees);
    Fill(grey(89), 0.5).set_source(cr);
    cairo_set_line_width(cr, 1.3);
    cairo_stroke(cr);
    cairo_restore(cr);
    // A few dull blue specks where the paint has worn to the primer.
    Rng rng(0x7a31);
    for (int i = 0; i < 14; ++i) {
        const Point at = at_bearing(kCaseCentre, rng.uniform(0, 360), rng.uniform(kBezelInner + 4, kBezelOuter - 4));
        canvas.fill(Shape::disc(at, rng.uniform(0.5, 1.0)), Fill(Rgb{52, 60, 84}, rng.uniform(0.6, 0.9)));
    }
}

// ---- slip tube ------------------------------------------------------------------------

// The ball runs on a straight line: sideways by the slip value times the X
// scale, down by the same value times the Y scale. The tube is laid along
// that line so that the ball rests on its lower wall wherever it is, and is
// long enough for full slip either way (a slip value of 96) with a little to
// spare at each end.
constexpr double kBallRadius = kSlipBallSize.height / 2.0;
constexpr double kBallRestX = kSlipBallRest.x + kSlipBallSize.width / 2.0;
constexpr double kBallRestY = kSlipBallRest.y + kSlipBallSize.height / 2.0;
constexpr double kTubeSlope = kSlipBallScaleY / kSlipBallScaleX;
constexpr double kFullSlip = 96;
constexpr double kTubeEndClearance = 1.5;
constexpr double kGlassBelowBall = 1.0;
constexpr double kGlassAboveBall = 2.0;
constexpr double kGlassRadius = kBallRadius + (kGlassBelowBall + kGlassAboveBall) / 2;
constexpr double kHolderWidth = 3;
constexpr double kHolderEndRim = 1;
// Index lines either side of the ball at rest.
constexpr int kIndexLines[] = {144, 145, 169, 170};

// The tube's axis, a little above the ball's centre line.
double tube_axis_y(double x)
{
    return kBallRestY + kTubeSlope * (x - kBallRestX) - (kGlassAboveBall - kGlassBelowBall) / 2;
}

struct TubeEnds {
    Point left, right;
};

TubeEnds tube_ends()
{
    const double travel = kFullSlip * kSlipBallScaleX + kTubeEndClearance;
    const double left = kBallRestX - travel, right = kBallRestX + travel;
    return {{left, tube_axis_y(left)}, {right, tube_axis_y(right)}};
}

// Distance from the tube's axis segment, and where across the tube a point
// lies: -1 at the upper wall, +1 at the lower one.
struct TubeSpot {
    double distance;
    double across;
};

TubeSpot tube_spot(Point p)
{
    const TubeEnds ends = tube_ends();
    const double dx = ends.right.x - ends.left.x, dy = ends.right.y - ends.left.y;
    const double length2 = dx * dx + dy * dy;
    const double t = std::clamp(((p.x - ends.left.x) * dx + (p.y - ends.left.y) * dy) / length2, 0.0, 1.0);
    const Point on{ends.left.x + t * dx, ends.left.y + t * dy};
    const double length = std::sqrt(length2);
    const double normal = ((p.x - ends.left.x) * -dy + (p.y - ends.left.y) * dx) / length;  // + downwards
    return {std::hypot(p.x - on.x, p.y - on.y), normal / kGlassRadius};
}

// The tube's outline at `radius` from its axis; when `end_radius` is
// smaller, each end is a half circle of that radius about the axis's end,
// reached by a short taper from the sides.
Shape tube_capsule(double radius, double end_radius)
{
    constexpr double kTaper = 4;
    const TubeEnds ends = tube_ends();
    std::vector<Point> outline;
    const double axis = std::atan2(ends.right.y - ends.left.y, ends.right.x - ends.left.x) / kDegrees;
    // Bearings: the axis points at 90 + axis degrees.
    const auto cap = [&](Point end, double from_bearing) {
        if (end_radius < radius) {
            const Point back = at_bearing(end, from_bearing - 90, kTaper);
            outline.push_back(at_bearing(back, from_bearing, radius));
        }
        for (int i = 0; i <= 36; ++i) outline.push_back(at_bearing(end, from_bearing + i * 5.0, end_radius));
        if (end_radius < radius) {
            const Point back = at_bearing(end, from_bearing - 90, kTaper);
            outline.push_back(at_bearing(back, from_bearing + 180, radius));
        }
    };
    cap(ends.right, axis);
    cap(ends.left, axis + 180);
    return Shape::polygon(outline);
}

// The glass across the tube: a bright reflection along the upper part, a
// milky body, darker where it curves away at the walls.
Rgb tube_glass(double across)
{
    const double a = std::clamp(across, -1.0, 1.0);
    const double highlight = std::exp(-std::pow((a + 0.42) / 0.2, 2));
    const double body = std::sqrt(std::max(0.0, 1 - a * a));
    const double level = 137 + 78 * body + 40 * highlight;
    return grey(static_cast<std::uint8_t>(std::clamp(level, 137.0, 255.0)));
}

void paint_slip_tube(Canvas& canvas)
{
    // The dark holder the glass sits in, a clamp along the glass that leaves
    // a thin rim round its ends: the descent 20 mark shows beside the right end.
    canvas.fill(tube_capsule(kGlassRadius + kHolderWidth + 0.8, kGlassRadius + kHolderEndRim + 0.8),
                Fill(grey(8), 0.6));
    canvas.fill(tube_capsule(kGlassRadius + kHolderWidth, kGlassRadius + kHolderEndRim),
                Fill::linear({0, 195}, {0, 245}, {{0, grey(52)}, {1, grey(20)}}));

    // The glass, shaded pixel by pixel across its height, its edges blended
    // by coverage.
    const TubeEnds ends = tube_ends();
    const int x_first = static_cast<int>(ends.left.x - kGlassRadius) - 1;
    const int x_last = static_cast<int>(ends.right.x + kGlassRadius) + 1;
    const int y_first = static_cast<int>(std::min(ends.left.y, ends.right.y) - kGlassRadius) - 1;
    const int y_last = static_cast<int>(std::max(ends.left.y, ends.right.y) + kGlassRadius) + 1;
    for (int y = y_first; y <= y_last; ++y) {
        for (int x = x_first; x <= x_last; ++x) {
            int inside = 0;
            double across_sum = 0;
            for (int s = 0; s < 16; ++s) {
                const TubeSpot spot = tube_spot({x + (s % 4 + 0.5) / 4, y + (s / 4 + 0.5) / 4});
                if (spot.distance > kGlassRadius) continue;
                ++inside;
                across_sum += spot.across;
            }
            if (inside == 0) continue;
            const Rgb glass = tube_glass(across_sum / inside);
            canvas.set_pixel(x, y, mix(canvas.pixel(x, y).rgb(), glass, inside / 16.0));
        }
    }
    // Index lines, upright, inside the glass.
    for (int x : kIndexLines) {
        for (int y = y_first; y <= y_last; ++y) {
            if (tube_spot(pixel_centre(x, y)).distance < kGlassRadius - 1.2) canvas.set_pixel(x, y, grey(40));
        }
    }
}

// ---- vertical-speed scale -----------------------------------------------------------

constexpr double kLongMarkWidth = 2.6;
constexpr double kShortMarkWidth = 1.8;
constexpr double kEndMarkOverlap = 0.45;

struct Numeral {
    const char8_t* text;
    Box ink;
};
constexpr Numeral kNumerals[] = {
    {u8"0", Box::pixels(58, 70, 144, 161)},
    {u8"10", Box::pixels(127, 145, 58, 74)},
    {u8"30", Box::pixels(217, 244, 143, 160)},
    {u8"10", Box::pixels(kDescentTenFigure.x_first, kDescentTenFigure.x_last, kDescentTenFigure.y_first,
                         kDescentTenFigure.y_last)},
};
constexpr double kOneStem = 2.8;
constexpr double kFigureWidth = 13;

// The two ends share one mark at 3 o'clock, from the climb end's bearing to
// the descent end's, a little over either.
void paint_vertical_speed_scale(Canvas& canvas)
{
    const double descent_end = kLongMarks[0].bearing;
    const double climb_end = kLongMarks[std::size(kLongMarks) - 1].bearing - 360;
    for (const Graduation& mark : vertical_speed_graduations()) {
        if (mark.figure == -30 || mark.figure == 30) continue;
        const bool long_mark = mark.inner != kShortMarkInner;
        canvas.fill(Shape::radial_bar({mark.centre_x, mark.centre_y}, mark.bearing, mark.inner, mark.outer,
                                      long_mark ? kLongMarkWidth : kShortMarkWidth),
                    kMarkWhite);
    }
    canvas.fill(Shape::arc_band(kPivot, kLongMarkInner, kScaleOuter, climb_end - kEndMarkOverlap,
                                descent_end + kEndMarkOverlap),
                kMarkWhite);
}

// Upright figures filling their boxes; the 1 is a plain bar at the left, the
// other figures take the dial's common width from the right.
void paint_numerals(Canvas& canvas)
{
    for (const Numeral& numeral : kNumerals) {
        const std::u8string_view text = numeral.text;
        const Box ink = numeral.ink;
        if (text.size() == 1) {
            canvas.text_in_box(text, Font::SansBold, ink, TextFit::Stretch, kMarkWhite);
            continue;
        }
        const Box right{ink.x1 - kFigureWidth, ink.y0, ink.x1, ink.y1};
        canvas.text_in_box(text.substr(1), Font::SansBold, right, TextFit::Stretch, kMarkWhite);
        if (text[0] == u8'1') {
            canvas.fill(Shape::box({ink.x0, ink.y0, ink.x0 + kOneStem, ink.y1}), kMarkWhite);
        } else {
            canvas.text_in_box(text.substr(0, 1), Font::SansBold, {ink.x0, ink.y0, ink.x0 + kFigureWidth, ink.y1},
                               TextFit::Stretch, kMarkWhite);
        }
    }
}

// ---- turn arc -----------------------------------------------------------------------

constexpr double kTickWidth = 2.6;

// The arc as one band, then its legs and ticks.
void paint_turn_arc(Canvas& canvas)
{
    const TurnArcCurve curve = turn_arc_curve();
    const double end = kTurnArcPoints[2].bearing;
    std::vector<Point> band;
    constexpr int kSteps = 200;
    for (int i = 0; i <= kSteps; ++i) {
        const double bearing = -end + 2 * end * i / kSteps;
        band.push_back(at_bearing(kPivot, bearing, curve.radius(bearing) + kTurnArcWidth / 2));
    }
    for (int i = kSteps; i >= 0; --i) {
        const double bearing = -end + 2 * end * i / kSteps;
        band.push_back(at_bearing(kPivot, bearing, curve.radius(bearing) - kTurnArcWidth / 2));
    }
    canvas.fill(Shape::polygon(band), kTurnYellow);
    for (const Graduation& mark : turn_graduations()) {
        const bool leg = mark.figure == 9 || mark.figure == -9;
        canvas.fill(Shape::radial_bar({mark.centre_x, mark.centre_y}, mark.bearing, mark.inner, mark.outer,
                                      leg ? kTurnArcWidth : kTickWidth),
                    kTurnYellow);
    }
}

// ---- screws ---------------------------------------------------------------------------

void paint_screw(Canvas& canvas, Point centre, double slot_bearing, std::uint64_t seed)
{
    canvas.fill(Shape::disc({centre.x + 0.7, centre.y + 0.9}, 4.8), Fill(grey(6), 0.8));
    canvas.fill(Shape::disc(centre, 4.3),
                Fill::radial({centre.x - 1.5, centre.y - 1.7}, 0.4, centre, 4.3,
                             {{0, Rgb{92, 100, 124}}, {0.35, Rgb{44, 46, 58}}, {1, grey(18)}}));
    canvas.mottle(Shape::disc(centre, 4.3), {.amplitude = 4, .grain = 1.4, .seed = seed});
    canvas.fill(Shape::radial_bar(centre, slot_bearing, -3.8, 3.8, 1.2), grey(10));
    canvas.fill(Shape::disc({centre.x - 1.8, centre.y - 2.0}, 0.8), Fill(Rgb{120, 140, 190}, 0.8));
}

// ---- dial -----------------------------------------------------------------------------

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialSize.width, kDialSize.height);
    paint_lug(canvas);
    paint_knob(canvas);
    paint_bezel(canvas);
    canvas.fill(Shape::disc(kCaseCentre, kFaceRadius), kFace);
    // The tube stands in front of the face: the descent 20 mark's inner end is under it.
    paint_vertical_speed_scale(canvas);
    paint_slip_tube(canvas);
    paint_numerals(canvas);
    paint_turn_arc(canvas);
    paint_screw(canvas, pixel_centre(120, 152), 30, 41);
    paint_screw(canvas, pixel_centre(187, 152), 115, 42);
    return quantise(kDialBitmap, canvas.image(), {.exact_colours = {kMarkWhite, kFace, kTurnYellow}});
}

// ---- needles --------------------------------------------------------------------------

constexpr Rgb kNeedleWhite{246, 246, 246};
constexpr Rgb kHubRim{255, 255, 255};

// Pixel exact: counterweight disc, tail, hub ring, pointer tapering to its tip.
IndexedBitmap paint_vertical_speed_needle()
{
    Canvas canvas(kVerticalSpeedNeedleSize.width, kVerticalSpeedNeedleSize.height);
    const int row = kVerticalSpeedNeedlePivot.y;
    const int tip = kVerticalSpeedNeedleSize.width - 1;
    const Point hub = pixel_centre(kVerticalSpeedNeedlePivot.x, row);
    const Point weight = {6.0, row + 0.5};

    const auto paint_disc = [&](Point centre, double radius, Rgb colour) {
        for (int y = 0; y < kVerticalSpeedNeedleSize.height; ++y)
            for (int x = 0; x < kVerticalSpeedNeedleSize.width; ++x)
                if (std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y) <= radius) canvas.set_pixel(x, y, colour);
    };
    paint_disc(weight, 6.3, kNeedleWhite);
    for (int y = row - 3; y <= row + 3; ++y) canvas.fill_row(y, 6, kVerticalSpeedNeedlePivot.x, kNeedleWhite);
    // Pointer rows end further out the nearer they are to the middle.
    constexpr int kRowEnds[] = {tip, tip - 2, tip - 5, tip - 8};
    for (int offset = 0; offset <= 3; ++offset)
        for (int y : {row - offset, row + offset})
            canvas.fill_row(y, kVerticalSpeedNeedlePivot.x, kRowEnds[offset], kNeedleWhite);
    paint_disc(hub, 6.2, kHubRim);
    paint_disc(hub, 4.6, kNearBlack);
    for (auto [dx, dy] : {std::pair{0, 0}, std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
        canvas.clear_pixel(kVerticalSpeedNeedlePivot.x + dx, row + dy);
    return index_exactly(kVerticalSpeedNeedleBitmap, canvas.image());
}

constexpr Rgb kTurnOlive{113, 102, 12};
constexpr Rgb kTurnPivotMark{52, 46, 8};
constexpr int kTurnYellowFrom = 47;

// A bar three rows thick: olive tail, yellow from x 47 through the pivot to
// the tip, the middle row two pixels longer.
IndexedBitmap paint_turn_needle()
{
    Canvas canvas(kTurnNeedleSize.width, kTurnNeedleSize.height);
    const int row = kTurnNeedlePivot.y;
    const int tip = kTurnNeedleSize.width - 1;
    for (int y = row - 1; y <= row + 1; ++y) {
        canvas.fill_row(y, 0, kTurnYellowFrom - 1, kTurnOlive);
        canvas.fill_row(y, kTurnYellowFrom, y == row ? tip : tip - 2, kTurnYellow);
    }
    for (int x : {kTurnNeedlePivot.x - 3, kTurnNeedlePivot.x - 1, kTurnNeedlePivot.x, kTurnNeedlePivot.x + 2})
        canvas.set_pixel(x, row, kTurnPivotMark);
    return index_exactly(kTurnNeedleBitmap, canvas.image());
}

// ---- ball -----------------------------------------------------------------------------

// A dark ball lit softly from the front and a little above left, its lowest
// rows in shadow.
IndexedBitmap paint_slip_ball()
{
    Canvas canvas(kSlipBallSize.width, kSlipBallSize.height);
    // Brightest at about (8, 9).
    paint_ball(canvas, {-0.075, -0.05, 0.996}, [](double lit, double down) {
        double level = 16 + 48 * std::pow(lit, 1.6) + 114 * std::pow(lit, 14);
        if (down > 0.6) level = 16 + (level - 16) * (1 - (down - 0.6) * 2);
        return grey(static_cast<std::uint8_t>(std::clamp(level, 16.0, 178.0)));
    });
    return quantise(kSlipBallBitmap, canvas.image());
}

std::vector<IndexedBitmap> paint_vsi()
{
    return {paint_dial(), paint_vertical_speed_needle(), paint_turn_needle(), paint_slip_ball()};
}

const ArtRegistrar registrar{"qorvsi", paint_vsi};

}  // namespace
}  // namespace qor::vsi_art
