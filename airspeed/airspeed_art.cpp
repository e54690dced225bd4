// Art of qorasp, the airspeed indicator: the km/h dial (0x1000) and the
// needle (0x2000).
//
// The dial is graduated about its centre (155, 153); the needle turns about
// (152, 149), and the calibration table aims it at points that lie on the
// marks, so the marks' bearings below must stay where they are.
#include <cmath>

#include "airspeed/airspeed_layout.h"
#include "paint/paint.h"

namespace qor::airspeed_art {
namespace {

using namespace qor::paint;
using namespace qor::airspeed_layout;

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kArcWhite{246, 246, 246};
// A light blue: the dimmed flood light at night leaves little of a deep one.
constexpr Rgb kBlue{48, 112, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kFace = grey(32);
constexpr Rgb kFaceRing = grey(16);

// ---- dial -------------------------------------------------------------------------

// The dial is graduated about a centre 3 pixels right of and 4 below the
// needle's pivot; the bezel sits one pixel lower.
constexpr Point kDialCentre = pixel_centre(kScaleCentre.x, kScaleCentre.y);
constexpr Point kBezelCentre = {kDialCentre.x, kDialCentre.y + 1};

constexpr double kBezelOuter = 142;
constexpr double kBezelInner = 125;
constexpr double kFaceRingOuter = 124;
constexpr double kFaceRadius = 122;

constexpr double kLongMarkWidth = 2.6;
constexpr double kShortMarkWidth = 2.0;

// The 20 and 40 stand a little in from where the pattern would put them,
// clear of the bars beside them; the 10 and the 15 keep their right edges by
// their marks and widen inwards; the 45 stands 3 pixels clear of the needle
// at rest (x 148 to 156, straight up).
struct Numeral {
    const char8_t* text;
    Box ink;
};
constexpr Numeral kNumerals[] = {
    {u8"5", Box::pixels(164, 179, 53, 75)},    {u8"10", Box::pixels(197, 231, 81, 103)},
    {u8"15", Box::pixels(222, 256, 145, 167)}, {u8"20", Box::pixels(191, 225, 204, 226)},
    {u8"25", Box::pixels(135, 169, 234, 256)}, {u8"30", Box::pixels(80, 114, 207, 229)},
    {u8"35", Box::pixels(52, 86, 143, 165)},   {u8"40", Box::pixels(79, 113, 80, 102)},
    {u8"45", Box::pixels(110, 144, 53, 75)},
};
constexpr Box kLegendInk = Box::pixels(114, 202, 129, 140);

constexpr double kFigureGap = 3;

// Wrinkle-finish paint on a cast bezel, lit from the upper left: a broad
// light-to-dark sweep, a rounded profile, a bright outer rim and a shadowed lip
// where the face sits lower. Greys stay within 32 to 80.
void paint_bezel(Canvas& canvas)
{
    const Shape bezel = Shape::disc(kBezelCentre, kBezelOuter);
    const Point upper_left = at_bearing(kBezelCentre, 315, kBezelOuter);
    const Point lower_right = at_bearing(kBezelCentre, 135, kBezelOuter);
    canvas.fill(bezel, Fill::linear(upper_left, lower_right, {{0, grey(66)}, {0.5, grey(54)}, {1, grey(44)}}));
    canvas.fill(Shape::ring(kBezelCentre, kBezelInner - 1, kBezelOuter),
                Fill::radial(kBezelCentre, kBezelInner - 1, kBezelOuter,
                             {{0.0, grey(36), 0.55},
                              {0.35, grey(72), 0.18},
                              {0.65, grey(72), 0.10},
                              {0.9, grey(40), 0.25},
                              {1.0, grey(34), 0.6}}));
    canvas.mottle(bezel, {.amplitude = 10, .grain = 2.4, .seed = 0x5eed'a5, .octaves = 3});
    canvas.mottle(bezel, {.amplitude = 4, .grain = 14, .seed = 0x5eed'a6, .octaves = 2});

    const Shape rim = Shape::ring(kBezelCentre, kBezelOuter - 2.2, kBezelOuter);
    canvas.fill(rim,
                Fill::linear(upper_left, lower_right, {{0, grey(80), 0.8}, {0.45, grey(62), 0.3}, {1, grey(32), 0.8}}));
    const Shape lip = Shape::ring(kBezelCentre, kBezelInner - 1.5, kBezelInner + 2.5);
    canvas.fill(
        lip, Fill::linear(upper_left, lower_right, {{0, grey(32), 0.85}, {0.55, grey(44), 0.4}, {1, grey(76), 0.7}}));
}

// The figures in the dial's one face, each in an equal part of the numeral's
// box: every numeral of two figures is as wide as every other, so each
// figure, the 1 with its flag and foot included, has the same width and
// weight wherever it stands.
void paint_numeral(Canvas& canvas, std::u8string_view figures, Box ink)
{
    const double count = static_cast<double>(figures.size());
    const double width = (ink.width() - kFigureGap * (count - 1)) / count;
    double x = ink.x0;
    for (char8_t figure : figures) {
        canvas.text_in_box(std::u8string_view(&figure, 1), Font::SansCondensedBold, {x, ink.y0, x + width, ink.y1},
                           TextFit::Stretch, kMarkWhite);
        x += width + kFigureGap;
    }
}

// The 200 and 400 bars are wedges; every other mark is a bar of even width,
// the long ones (at the figures of the calibration table) wider.
void paint_marks(Canvas& canvas)
{
    for (const Graduation& mark : graduations()) {
        const Point centre{mark.centre_x, mark.centre_y};
        if (mark.figure == 200 || mark.figure == 400) {
            canvas.fill(Shape::arc_band(centre, mark.inner, mark.outer, mark.bearing - kBarHalfWidth,
                                        mark.bearing + kBarHalfWidth),
                        mark.figure == 200 ? kBlue : kRed);
            continue;
        }
        canvas.fill(Shape::radial_bar(centre, mark.bearing, mark.inner, mark.outer,
                                      long_mark(mark.figure) ? kLongMarkWidth : kShortMarkWidth),
                    kMarkWhite);
    }
}

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialSize.width, kDialSize.height);
    paint_bezel(canvas);
    canvas.fill(Shape::disc(kDialCentre, kFaceRingOuter), kFaceRing);
    canvas.fill(Shape::disc(kDialCentre, kFaceRadius), kFace);

    // The arc is painted on the bezel, up to its edge.
    canvas.fill_clipped(Shape::disc(kBezelCentre, kBezelOuter - 0.6), Shape::arc_band(kDialCentre, 127, 142, 44, 111),
                        kArcWhite);
    paint_marks(canvas);

    for (const Numeral& numeral : kNumerals) {
        paint_numeral(canvas, numeral.text, numeral.ink);
    }
    canvas.text_in_box(u8"СКОРОСТЬ", Font::SansBold, kLegendInk, TextFit::Stretch, kMarkWhite);

    return quantise(kDialBitmap, canvas.image(),
                    {.exact_colours = {kMarkWhite, kArcWhite, kBlue, kRed, kFace, kFaceRing}});
}

// ---- needle -----------------------------------------------------------------------

constexpr int kNeedleWidth = kNeedleSize.width;
constexpr int kNeedleHeight = kNeedleSize.height;
constexpr int kPivotX = kNeedlePivotInBitmap.x;
constexpr int kMiddleRow = kNeedlePivotInBitmap.y;

constexpr Rgb kPointerWhite{252, 252, 252};
constexpr Rgb kTailGrey = grey(16);
constexpr Rgb kSeamBlue{0, 4, 20};

// Where each pointer row ends, from the middle row outwards: the tip.
constexpr int kPointerRowEnd[] = {173, 171, 168, 165, 163};
// The dark edge lines the pointer from a little before its taper.
constexpr int kTipEdgeFrom = 160;

IndexedBitmap paint_needle()
{
    Canvas canvas(kNeedleWidth, kNeedleHeight);

    // Counterweight, a disc about (6, 8) on rows 1 to 15.
    for (int y = 1; y <= 15; ++y) {
        const double half = std::sqrt(std::max(0.0, 7.2 * 7.2 - (y - kMiddleRow) * (y - kMiddleRow)));
        canvas.fill_row(y, static_cast<int>(std::ceil(6 - half)), static_cast<int>(std::floor(6 + half)), kTailGrey);
    }
    // Tail bar and hub, the hub's corners rounded off.
    for (int y = 4; y <= 12; ++y) canvas.fill_row(y, 0, kPivotX - 2, kTailGrey);
    for (int y = 0; y <= 16; ++y) {
        const bool corner_row = y == 0 || y == 16;
        canvas.fill_row(y, corner_row ? 49 : 48, corner_row ? 58 : 59, kTailGrey);
    }
    // The seam where tail meets pointer.
    for (int y = 4; y <= 12; ++y) canvas.set_pixel(kPivotX - 1, y, (y == 4 || y == 12) ? kNearBlack : kSeamBlue);

    for (int offset = 0; offset <= 4; ++offset)
        for (int y : {kMiddleRow - offset, kMiddleRow + offset})
            canvas.fill_row(y, kPivotX, kPointerRowEnd[offset], kPointerWhite);
    // The tip lined all round with near-black, an unbroken edge that keeps it
    // crisp over the white marks and figures.
    for (int y = 0; y < kNeedleHeight; ++y)
        for (int x = kTipEdgeFrom; x < kNeedleWidth; ++x) {
            if (canvas.pixel(x, y).a != 0) continue;
            const auto white = [&](int nx, int ny) {
                return nx >= 0 && ny >= 0 && nx < kNeedleWidth && ny < kNeedleHeight &&
                       canvas.pixel(nx, ny).rgb() == kPointerWhite;
            };
            if (white(x - 1, y) || white(x + 1, y) || white(x, y - 1) || white(x, y + 1))
                canvas.set_pixel(x, y, kNearBlack);
        }
    return index_exactly(kNeedleBitmap, canvas.image());
}

std::vector<IndexedBitmap> paint_airspeed()
{
    return {paint_dial(), paint_needle()};
}

const ArtRegistrar registrar{"qorasp", paint_airspeed};

}  // namespace
}  // namespace qor::airspeed_art
