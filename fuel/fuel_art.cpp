// Art of qorfuel, the fuel quantity indicator: the face (0x1000) with all
// twenty quantity plates unlit, and the twenty lit plates.
//
// The body is an upright octagon of dark brushed metal with a bevelled rim.
// Inside stand two columns of printed plates either side of a black centre
// strip that carries the sums of the two columns' figures. Every plate is
// painted once by one routine, bright for its lamp and dim for the face, and
// the dim copy is set into the face pixel for pixel at the lamp position, so
// the lit plate covers it exactly. Plates at the top and foot of a column are
// cut along the octagon's chamfer; the cut-off part is transparent.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fuel/fuel_layout.h"
#include "paint/paint.h"

namespace qor::fuel_art {
namespace {

using namespace qor::paint;
using fuel_layout::kFaceSize;
using fuel_layout::kPlatesPerColumn;
using fuel_layout::kRedPlate;
using fuel_layout::Plate;

// ---- colours ------------------------------------------------------------------------

// A plate's face and its bevel: the dark edge along the top and left, the
// light edge along the bottom and right.
struct PlateColours {
    Rgb face;
    Rgb dark_edge;
    Rgb light_edge;
};

constexpr PlateColours kDimYellow = {{198, 176, 24}, {141, 127, 16}, {226, 201, 28}};
constexpr PlateColours kLitYellow = {{255, 226, 32}, {141, 127, 16}, {226, 201, 28}};
constexpr PlateColours kDimRed = {{125, 28, 28}, {85, 20, 20}, {190, 44, 44}};
constexpr PlateColours kLitRed = {{230, 52, 52}, {190, 44, 44}, {190, 44, 44}};

constexpr Rgb kNumeralGrey{40, 40, 40};
constexpr Rgb kStripBlack = grey(16);
constexpr Rgb kStripWhite = grey(234);
constexpr Rgb kRowNineTenLine = kNearBlack;

// ---- the octagon -------------------------------------------------------------------

// The body's outline, clockwise from the top edge's left end, in pixel-edge
// coordinates: 45-degree chamfers at all four corners.
const std::vector<Point> kBodyOutline = {
    {63, 0}, {186, 0}, {250, 64}, {250, 336}, {191, 395}, {62, 395}, {0, 333}, {0, 63},
};

constexpr double kRimWidth = 8;
// Where the plates are cut, measured in from the body's edge.
constexpr double kPlateCutInset = 13;

// The outline moved inwards by `by` along every edge's normal.
std::vector<Point> inset(const std::vector<Point>& outline, double by)
{
    const std::size_t n = outline.size();
    struct Line {
        Point at;
        Point along;
    };
    std::vector<Line> lines;
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = outline[i], b = outline[(i + 1) % n];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const Point along{(b.x - a.x) / length, (b.y - a.y) / length};
        const Point inward{-along.y, along.x};
        lines.push_back({{a.x + inward.x * by, a.y + inward.y * by}, along});
    }
    std::vector<Point> moved;
    for (std::size_t i = 0; i < n; ++i) {
        const Line& p = lines[(i + n - 1) % n];
        const Line& q = lines[i];
        const double cross = p.along.x * q.along.y - p.along.y * q.along.x;
        const double t = ((q.at.x - p.at.x) * q.along.y - (q.at.y - p.at.y) * q.along.x) / cross;
        moved.push_back({p.at.x + p.along.x * t, p.at.y + p.along.y * t});
    }
    return moved;
}

// Whether a point lies inside a convex clockwise outline.
bool inside(const std::vector<Point>& outline, Point point)
{
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = outline[i], b = outline[(i + 1) % n];
        if ((b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x) < 0) return false;
    }
    return true;
}

// ---- plates --------------------------------------------------------------------------

struct PlateArt {
    Plate plate;
    const char8_t* figure;
    bool left_column;
};

constexpr std::array<const char8_t*, kPlatesPerColumn> kFigures = {
    u8"60", u8"50", u8"45", u8"40", u8"35", u8"30", u8"25", u8"20", u8"15", u8"12",
};
constexpr std::array<const char8_t*, kPlatesPerColumn> kSums = {
    u8"120", u8"100", u8"90", u8"80", u8"70", u8"60", u8"50", u8"40", u8"30", u8"24",
};

std::vector<PlateArt> all_plates()
{
    std::vector<PlateArt> plates;
    for (int row = 0; row < kPlatesPerColumn; ++row) {
        plates.push_back({fuel_layout::kLeftColumn[row], kFigures[row], true});
        plates.push_back({fuel_layout::kRightColumn[row], kFigures[row], false});
    }
    return plates;
}

bool is_red(const PlateArt& art)
{
    return art.plate.bitmap == fuel_layout::kLeftColumn[kRedPlate].bitmap ||
           art.plate.bitmap == fuel_layout::kRightColumn[kRedPlate].bitmap;
}

constexpr int kBevel = 2;
constexpr double kFigureHeight = 16;
constexpr double kFigureMarginToStrip = 7;
constexpr Font kFigureFont = Font::SansCondensedBold;

enum class PlatePart { none, dark_edge, light_edge, face };

// What a pixel of the plate (plate coordinates) is: outside the plate where
// the chamfer cuts it, else edge or face. A pixel within the bevel of an
// outline above or to the left (the cut above included) is the dark edge,
// below or to the right the light edge; where both are equally near, the
// edge above or below decides.
class PlateShape {
public:
    explicit PlateShape(const Plate& plate) : plate_(plate), cut_(inset(kBodyOutline, kPlateCutInset)) {}

    bool covers(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= plate_.size.width || y >= plate_.size.height) return false;
        return inside(cut_, pixel_centre(plate_.position.x + x, plate_.position.y + y));
    }

    PlatePart part(int x, int y) const
    {
        if (!covers(x, y)) return PlatePart::none;
        const auto reach = [&](int dx, int dy) {
            for (int k = 1; k <= kBevel; ++k)
                if (!covers(x + k * dx, y + k * dy)) return k;
            return kBevel + 1;
        };
        const int above = reach(0, -1), left = reach(-1, 0), below = reach(0, 1), right = reach(1, 0);
        const int dark = std::min(above, left), light = std::min(below, right);
        if (dark > kBevel && light > kBevel) return PlatePart::face;
        if (dark != light) return dark < light ? PlatePart::dark_edge : PlatePart::light_edge;
        return above == dark ? PlatePart::dark_edge : PlatePart::light_edge;
    }

private:
    Plate plate_;
    std::vector<Point> cut_;
};

// A plate on its own canvas: face, bevel and figure, the figure towards the
// centre strip. Everything outside the cut stays transparent.
RgbaImage paint_plate(const PlateArt& art, bool lit)
{
    const PlateColours& colours = is_red(art) ? (lit ? kLitRed : kDimRed) : (lit ? kLitYellow : kDimYellow);
    const PlateShape shape(art.plate);
    const int width = art.plate.size.width, height = art.plate.size.height;
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            switch (shape.part(x, y)) {
            case PlatePart::none: break;
            case PlatePart::dark_edge: canvas.set_pixel(x, y, colours.dark_edge); break;
            case PlatePart::light_edge: canvas.set_pixel(x, y, colours.light_edge); break;
            case PlatePart::face: canvas.set_pixel(x, y, colours.face); break;
            }
        }

    // The figure's ink is centred on the plate's height; the cut corners are
    // on the outer side, away from it.
    const double ink_width = canvas.ink_width(art.figure, kFigureFont, kFigureHeight);
    const double x0 = art.left_column ? width - kFigureMarginToStrip - ink_width : kFigureMarginToStrip;
    const double y0 = std::round((height - kFigureHeight) / 2);
    canvas.text_in_box(art.figure, kFigureFont, {x0, y0, x0 + ink_width, y0 + kFigureHeight}, TextFit::Stretch,
                       kNumeralGrey);
    return canvas.image();
}

IndexedBitmap paint_lit_plate(const PlateArt& art)
{
    const PlateColours& colours = is_red(art) ? kLitRed : kLitYellow;
    return quantise(art.plate.bitmap, paint_plate(art, true),
                    {.exact_colours = {colours.face, colours.dark_edge, colours.light_edge, kNumeralGrey}});
}

// ---- the face --------------------------------------------------------------------------

constexpr Point kLightFrom{-0.6, -0.8};  // upper left

// Dark brushed metal: a broad sweep from the lit upper left, fine horizontal
// streaks and a faint mottle.
void paint_body(Canvas& canvas)
{
    const Shape body = Shape::polygon(kBodyOutline);
    canvas.fill(body, Fill::linear({0, 0}, {250, 395}, {{0, grey(46)}, {0.5, grey(38)}, {1, grey(28)}}));
    canvas.brush(body, {125, -30000}, Brush{.amplitude = 7, .streak_length = 90, .streak_width = 0.7, .seed = 0xf0e1});
    canvas.mottle(body, Mottle{.amplitude = 3, .grain = 18, .seed = 0xf0e2, .octaves = 2});
}

// The bevelled rim, rounded like a cast edge: each facet shaded by how it
// faces the light, its outer half turned towards it more than its inner half;
// a shadowed lip where the face sits lower; bright glints along the edges that
// face the upper left.
void paint_rim(Canvas& canvas)
{
    const std::vector<Point> outer = kBodyOutline;
    const std::vector<Point> middle = inset(kBodyOutline, kRimWidth / 2);
    const std::vector<Point> inner = inset(kBodyOutline, kRimWidth);
    const std::size_t n = outer.size();
    std::vector<double> facing(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const double dx = outer[j].x - outer[i].x, dy = outer[j].y - outer[i].y;
        const double length = std::hypot(dx, dy);
        facing[i] = (dy * kLightFrom.x - dx * kLightFrom.y) / length;  // outward normal . light, -1 to 1
        const auto level = [&](double lift) {
            return grey(static_cast<std::uint8_t>(std::clamp(54 + 38 * facing[i] + lift, 18.0, 120.0)));
        };
        const Shape outer_half = Shape::polygon({outer[i], outer[j], middle[j], middle[i]});
        const Shape inner_half = Shape::polygon({middle[i], middle[j], inner[j], inner[i]});
        canvas.fill(outer_half, level(10 * facing[i] + 6));
        canvas.fill(inner_half, level(-6));
        canvas.brush(Shape::polygon({outer[i], outer[j], inner[j], inner[i]}), {125, 197},
                     Brush{.amplitude = 5, .streak_length = 30, .streak_width = 0.6, .seed = 0xf0e3 + i});
    }
    canvas.stroke(Shape::polygon(inner), 1.5,
                  Fill::linear({0, 0}, {250, 395}, {{0, grey(12)}, {0.5, grey(20)}, {1, grey(72)}}));
    canvas.stroke(Shape::polygon(inset(kBodyOutline, 0.5)), 1.0,
                  Fill::linear({0, 0}, {250, 395}, {{0, grey(128)}, {0.5, grey(64)}, {1, grey(18)}}));

    // Glints: a thin bright streak along the outer half, fading to its ends.
    for (std::size_t i = 0; i < n; ++i) {
        if (facing[i] < 0.3) continue;
        const std::size_t j = (i + 1) % n;
        const Point a = inset(kBodyOutline, 1.6)[i], b = inset(kBodyOutline, 1.6)[j];
        const Point c = inset(kBodyOutline, 3.2)[j], d = inset(kBodyOutline, 3.2)[i];
        const Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const double half = std::hypot(b.x - a.x, b.y - a.y) / 2;
        const double strength = facing[i] > 0.9 ? 1.0 : 0.55;
        canvas.fill(Shape::polygon({a, b, c, d}),
                    Fill::radial(mid, 0, half,
                                 {{0, grey(234), strength}, {0.5, grey(200), 0.7 * strength}, {1, grey(150), 0}}));
    }
}

constexpr Box kStrip = Box::pixels(107, 141, 19, 380);
constexpr double kSumHeight = 11;
constexpr double kLetterHeight = 9;

void paint_strip(Canvas& canvas)
{
    canvas.fill(Shape::box(kStrip), kStripBlack);
    const double centre_x = (kStrip.x0 + kStrip.x1) / 2;
    for (int row = 0; row < kPlatesPerColumn; ++row) {
        const Plate& plate = fuel_layout::kLeftColumn[row];
        const double middle = plate.position.y + plate.size.height / 2.0;
        canvas.text_at(kSums[row], Font::SansCondensedBold, {centre_x, middle}, kSumHeight, kStripWhite);
    }
    // Л, the left tank's side, above the strip.
    canvas.text_at(u8"Л", Font::SansBold, {centre_x, kStrip.y0 - 7}, kLetterHeight, kStripWhite);
}

// A dark gasket round each plate, so the plates sit in the body.
void paint_plate_seats(Canvas& canvas)
{
    for (const PlateArt& art : all_plates()) {
        const Box seat = {art.plate.position.x - 1.0, art.plate.position.y - 1.0,
                          art.plate.position.x + art.plate.size.width + 1.0,
                          art.plate.position.y + art.plate.size.height + 1.0};
        canvas.fill_clipped(Shape::polygon(inset(kBodyOutline, kPlateCutInset - 1.2)), Shape::box(seat), grey(14));
    }
}

// The dim copy of every plate, pixel for pixel as painted for its lamp.
void set_dim_plates(Canvas& canvas)
{
    for (const PlateArt& art : all_plates()) {
        const RgbaImage dim = paint_plate(art, false);
        for (int y = 0; y < dim.height; ++y)
            for (int x = 0; x < dim.width; ++x)
                if (dim.at(x, y).visible())
                    canvas.set_pixel(art.plate.position.x + x, art.plate.position.y + y, dim.at(x, y).rgb());
    }
}

// A one-pixel line between the last yellow row and the red row, in near
// black: pure black would be a slit through the face.
void paint_red_row_line(Canvas& canvas)
{
    const Plate& nine = fuel_layout::kLeftColumn[kRedPlate - 1];
    const Plate& ten = fuel_layout::kLeftColumn[kRedPlate];
    const int y = (nine.position.y + nine.size.height + ten.position.y) / 2;
    const Plate& right_nine = fuel_layout::kRightColumn[kRedPlate - 1];
    canvas.fill_row(y, nine.position.x, right_nine.position.x + right_nine.size.width - 1, kRowNineTenLine);
}

// A knurled knob with a bright sun: the plates' dimmer.
void paint_knob(Canvas& canvas, Point centre)
{
    canvas.fill(Shape::disc({centre.x + 1.2, centre.y + 1.6}, 11.5), Fill(grey(8), 0.6));
    canvas.fill(Shape::disc(centre, 11), Fill::linear({centre.x - 8, centre.y - 8}, {centre.x + 8, centre.y + 8},
                                                      {{0, grey(120)}, {1, grey(34)}}));
    for (int tooth = 0; tooth < 36; ++tooth)
        canvas.fill(Shape::radial_bar(centre, tooth * 10.0, 9.0, 11.0, 1.1), grey(tooth % 2 ? 24 : 60));
    canvas.fill(Shape::disc(centre, 8.4), Fill::radial({centre.x - 2.5, centre.y - 3}, 0.5, centre, 8.6,
                                                       {{0, grey(92)}, {0.6, grey(52)}, {1, grey(30)}}));
    const Rgb glyph = grey(234);
    canvas.fill(Shape::disc(centre, 2.4), glyph);
    for (int ray = 0; ray < 8; ++ray) canvas.fill(Shape::radial_bar(centre, ray * 45.0, 3.6, 6.2, 1.1), glyph);
}

// A bright ring with a dark hole, the letter Д above it.
void paint_ring(Canvas& canvas, Point centre)
{
    canvas.fill(Shape::ring(centre, 5.5, 9), Fill::linear({centre.x - 7, centre.y - 7}, {centre.x + 7, centre.y + 7},
                                                          {{0, grey(210)}, {0.5, grey(140)}, {1, grey(70)}}));
    canvas.stroke(Shape::disc(centre, 9.2), 0.8, grey(16));
    canvas.fill(Shape::disc(centre, 5.5), Fill::radial(centre, 0, 5.5, {{0, grey(10)}, {1, grey(26)}}));
    canvas.text_at(u8"Д", Font::SansBold, {centre.x, centre.y - 17}, 8, kStripWhite);
}

void paint_screw(Canvas& canvas, Point centre, double slot_bearing)
{
    canvas.fill(Shape::disc({centre.x + 0.8, centre.y + 1.0}, 6.2), Fill(grey(10), 0.7));
    canvas.fill(Shape::disc(centre, 5.6), Fill::radial({centre.x - 1.8, centre.y - 2}, 0.5, centre, 6,
                                                       {{0, grey(92)}, {0.7, grey(62)}, {1, grey(40)}}));
    canvas.fill(Shape::radial_bar(centre, slot_bearing, -4.6, 4.6, 1.4), grey(18));
}

IndexedBitmap paint_face()
{
    Canvas canvas(kFaceSize.width, kFaceSize.height);
    paint_body(canvas);
    paint_rim(canvas);
    paint_plate_seats(canvas);
    paint_strip(canvas);
    set_dim_plates(canvas);
    paint_red_row_line(canvas);

    const Plate& row_two = fuel_layout::kLeftColumn[1];
    const double row_two_middle = row_two.position.y + row_two.size.height / 2.0;
    paint_knob(canvas, {22.5, row_two_middle});
    paint_ring(canvas, {227.5, row_two_middle + 14});
    paint_screw(canvas, {21.5, 290.5}, 35);
    paint_screw(canvas, {228.5, 290.5}, 110);

    std::vector<Rgb> exact = {kNumeralGrey, kStripBlack, kStripWhite, kRowNineTenLine};
    for (const PlateColours& colours : {kDimYellow, kDimRed})
        exact.insert(exact.end(), {colours.face, colours.dark_edge, colours.light_edge});
    return quantise(fuel_layout::kFaceBitmap, canvas.image(), {.exact_colours = exact});
}

std::vector<IndexedBitmap> paint_fuel()
{
    std::vector<IndexedBitmap> bitmaps = {paint_face()};
    for (const PlateArt& art : all_plates()) bitmaps.push_back(paint_lit_plate(art));
    return bitmaps;
}

const ArtRegistrar registrar{"qorfuel", paint_fuel};

}  // namespace
}  // namespace qor::fuel_art
