// Art of qoralti: the altimeter dial, its barometric card and the card's
// window, and the three pointers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "altimeter/altimeter_layout.h"
#include "paint/paint.h"

namespace qor::altimeter_art {
namespace {
using namespace qor::paint;
using namespace qor::altimeter_layout;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kNeedleWhite{252, 252, 252};
constexpr Rgb kFace = grey(24);
constexpr Rgb kFaceEdge = grey(48);
constexpr Rgb kRingLine = grey(96);
constexpr Rgb kRingBand = grey(14);
constexpr Rgb kBezelLight = grey(130);
constexpr Rgb kEdgeBlue{0, 4, 20};
constexpr Rgb kCardFace = grey(16);
constexpr Rgb kNeedleTail = grey(48);
constexpr Rgb kNearBlackPixel = grey(8);
constexpr Rgb kIndexLight{255, 60, 60};
constexpr Rgb kIndexMid{210, 48, 48};
constexpr Rgb kIndexDark{125, 28, 28};

constexpr int kDialWidth = kDialSize.width;
constexpr int kDialHeight = kDialSize.height;
constexpr Point kPivotCentre = pixel_centre(kPivot.x, kPivot.y);
constexpr double kFaceRadius = 133;
constexpr double kBezelRadius = 151;
constexpr Point kKnobCentre = pixel_centre(154, 315);
constexpr double kKnobRadius = 24;
constexpr Point kScrewCentre = pixel_centre(201, 313);
constexpr double kScrewRadius = 10;

// ---- the dial -------------------------------------------------------------------

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Crackle-paint bezel and housing: the dark face grey broken by lighter
// blotches, brighter towards the top left where the light comes from.
void texture_bezel(Canvas& canvas)
{
    const Point light = at_bearing(kPivotCentre, 315, 1);
    for (int y = 0; y < kDialHeight; ++y) {
        for (int x = 0; x < kDialWidth; ++x) {
            const Point p = pixel_centre(x, y);
            const double dx = p.x - kPivotCentre.x, dy = p.y - kPivotCentre.y;
            const double r = std::hypot(dx, dy);
            if (r < kFaceRadius + 1 || canvas.pixel(x, y).a != 255) continue;
            const double blotch = value_noise(0xa171, p.x, p.y, 5.0, 3);
            const double speck = value_noise(0x5bec, p.x, p.y, 1.6, 1);
            const double facing = r > 1 ? ((dx * (light.x - kPivotCentre.x) + dy * (light.y - kPivotCentre.y)) / r) : 0;
            const double lit = 0.55 + 0.45 * facing;
            const double amount = clamp01((blotch * 0.9 + speck * 0.35 + 0.05) * 1.6) * lit;
            canvas.set_pixel(x, y, mix(kFace, kBezelLight, amount));
        }
    }
}

// A white mark or numeral stands on a dark-blue edge, as the luminous paint
// sits on its primer.
void edged_mark(Canvas& canvas, double bearing, double inner, double outer, double width)
{
    canvas.fill(Shape::radial_bar(kPivotCentre, bearing, inner - 0.6, outer + 0.3, width + 1.4), kEdgeBlue);
    canvas.fill(Shape::radial_bar(kPivotCentre, bearing, inner, outer, width), kWhite);
}

void edged_numeral(Canvas& canvas, std::u8string_view text, Box box, TextFit fit = TextFit::Stretch)
{
    for (const auto& [dx, dy] : {std::pair{-1.0, 0.0}, {1.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}}) {
        canvas.text_in_box(text, Font::SansBold, {box.x0 + dx, box.y0 + dy, box.x1 + dx, box.y1 + dy}, fit, kEdgeBlue);
    }
    canvas.text_in_box(text, Font::SansBold, box, fit, kWhite);
}

void paint_knob(Canvas& canvas)
{
    canvas.fill(Shape::disc({kKnobCentre.x + 1.5, kKnobCentre.y + 2}, kKnobRadius + 0.5), Fill(grey(8), 0.7));
    canvas.fill(Shape::disc(kKnobCentre, kKnobRadius),
                Fill::linear({kKnobCentre.x - 18, kKnobCentre.y - 18}, {kKnobCentre.x + 18, kKnobCentre.y + 18},
                             {{0, grey(150)}, {0.5, grey(104)}, {1, grey(58)}}));
    // Knurling round the rim.
    for (int tooth = 0; tooth < 48; ++tooth) {
        const double bearing = tooth * 7.5;
        canvas.fill(Shape::radial_bar(kKnobCentre, bearing, kKnobRadius - 4, kKnobRadius + 0.2, 1.2),
                    Fill(grey(40), 0.55));
    }
    canvas.stroke(Shape::disc(kKnobCentre, kKnobRadius - 0.6), 1.2,
                  Fill::linear({kKnobCentre.x - 20, kKnobCentre.y - 20}, {kKnobCentre.x + 20, kKnobCentre.y + 20},
                               {{0, grey(190)}, {1, grey(70)}}));
    canvas.fill(Shape::disc(kKnobCentre, kKnobRadius - 5),
                Fill::radial({kKnobCentre.x - 6, kKnobCentre.y - 7}, 1, kKnobCentre, kKnobRadius - 5,
                             {{0, grey(140)}, {1, grey(88)}}));
    canvas.brush(Shape::disc(kKnobCentre, kKnobRadius - 5), kKnobCentre, Brush{.amplitude = 10, .seed = 0x0b});
    canvas.stroke(Shape::disc(kKnobCentre, kKnobRadius - 5), 1.0, Fill(grey(56), 0.8));
}

// The red index above the knob: a small downward wedge with its two top
// corners raised, lit from the left.
void paint_index_bracket(Canvas& canvas)
{
    canvas.set_pixel(147, 285, kIndexMid);
    canvas.set_pixel(158, 285, kIndexDark);
    const struct {
        int y, x_first, x_last;
    } rows[] = {
        {286, 147, 158}, {287, 147, 158}, {288, 148, 157}, {289, 149, 156}, {290, 150, 155},
        {291, 150, 155}, {292, 151, 154}, {293, 152, 153}, {294, 152, 153},
    };
    for (const auto& row : rows) {
        const int middle = (row.x_first + row.x_last + 1) / 2;
        canvas.fill_row(row.y, row.x_first, middle - 1, kIndexLight);
        canvas.fill_row(row.y, middle, row.x_last, kIndexMid);
        canvas.set_pixel(row.x_last, row.y, kIndexDark);
    }
    canvas.fill_row(287, 148, 157, kIndexMid);
    canvas.fill_row(286, 147, 158, kIndexLight);
}

void paint_screw(Canvas& canvas)
{
    const Point c = kScrewCentre;
    canvas.fill(Shape::disc({c.x + 0.8, c.y + 1.2}, kScrewRadius + 0.6), Fill(grey(8), 0.6));
    canvas.fill(Shape::disc(c, kScrewRadius), Fill::radial({c.x - 3, c.y - 4}, 0.5, c, kScrewRadius,
                                                           {{0, grey(168)}, {0.6, grey(110)}, {1, grey(62)}}));
    canvas.stroke(Shape::disc(c, kScrewRadius - 0.5), 1.0, Fill(grey(44), 0.9));
    canvas.fill(Shape::radial_bar(c, 58, -kScrewRadius + 1.2, kScrewRadius - 1.2, 2.6), grey(20));
    canvas.fill(Shape::radial_bar({c.x + 0.6, c.y + 1.0}, 58, -kScrewRadius + 2, kScrewRadius - 2, 0.8),
                Fill(grey(150), 0.7));
}

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialWidth, kDialHeight);

    // Case: the round bezel and the housing below it that carries the knob.
    const Shape bezel = Shape::disc(kPivotCentre, kBezelRadius);
    const Shape housing = Shape::rounded_box({92, 236, 218, 348}, 14);
    canvas.fill(bezel, kFace);
    canvas.fill(housing, kFace);
    texture_bezel(canvas);
    canvas.stroke(Shape::disc(kPivotCentre, kBezelRadius - 1), 1.6,
                  Fill::linear(at_bearing(kPivotCentre, 315, kBezelRadius), at_bearing(kPivotCentre, 135, kBezelRadius),
                               {{0, grey(150), 0.8}, {0.5, grey(60), 0.5}, {1, grey(10), 0.8}}));
    canvas.stroke(Shape::disc(kPivotCentre, kFaceRadius + 2.2), 2.0,
                  Fill::linear(at_bearing(kPivotCentre, 315, kFaceRadius), at_bearing(kPivotCentre, 135, kFaceRadius),
                               {{0, grey(12), 0.9}, {1, grey(120), 0.6}}));

    // Face and its edge.
    canvas.fill(Shape::disc(kPivotCentre, kFaceRadius), kFace);
    canvas.stroke(Shape::disc(kPivotCentre, kFaceRadius - 0.4), 1.2, kFaceEdge);

    // Inner ring: two light lines with a darker band between.
    canvas.fill(Shape::ring(kPivotCentre, 65, 73), kRingBand);
    canvas.stroke(Shape::disc(kPivotCentre, 65), 1.3, kRingLine);
    canvas.stroke(Shape::disc(kPivotCentre, 73), 1.3, kRingLine);

    for (const Graduation& mark : graduations())
        edged_mark(canvas, mark.bearing, mark.inner, mark.outer, mark.inner == kLongMarkInner ? 2.6 : 1.7);

    // Hundreds of metres; the 2 and the 3 stand aside for the pressure window.
    edged_numeral(canvas, u8"0", Box::pixels(146, 166, 50, 75));
    // The 1 at its own width, flag and foot, so that it reads as a figure and
    // not as one more mark.
    edged_numeral(canvas, u8"1", Box::pixels(202, 217, 70, 93), TextFit::Height);
    edged_numeral(canvas, u8"2", Box::pixels(232, 250, 99, 124));
    edged_numeral(canvas, u8"3", Box::pixels(233, 251, 175, 200));
    edged_numeral(canvas, u8"4", Box::pixels(198, 220, 214, 241));
    edged_numeral(canvas, u8"5", Box::pixels(148, 165, 234, 262));
    edged_numeral(canvas, u8"6", Box::pixels(91, 111, 216, 243));
    edged_numeral(canvas, u8"7", Box::pixels(51, 73, 170, 195));
    edged_numeral(canvas, u8"8", Box::pixels(52, 76, 109, 135));
    edged_numeral(canvas, u8"9", Box::pixels(89, 107, 66, 91));

    canvas.text_in_box(u8"ВЫСОТА", Font::SansBold, Box::pixels(124, 193, 117, 128), TextFit::Stretch, kWhite);

    paint_knob(canvas);
    paint_index_bracket(canvas);
    paint_screw(canvas);

    return quantise(kDialBitmap, canvas.image(),
                    {.exact_colours = {kFace, kFaceEdge, kRingLine, kRingBand, kWhite, kEdgeBlue, kBezelLight,
                                       kIndexLight, kIndexMid, kIndexDark}});
}

// ---- the barometric card and its window --------------------------------------------

constexpr Point kCardCentre{128, 128};

// 28.1 inHg at 3 o'clock, 10 degrees per 0.1 clockwise, up to 31.5 at 70 degrees.
double card_bearing(int hundredths)
{
    return 90.0 + (hundredths - 2810) * 1.0;
}

IndexedBitmap paint_card()
{
    Canvas canvas(kPressureCardSize.width, kPressureCardSize.height);
    canvas.fill(Shape::disc(kCardCentre, 128), kCardFace);
    canvas.stroke(Shape::disc(kCardCentre, 127.3), 1.2, Fill(grey(30), 0.8));

    // The window shows the card out to about radius 120: the fine marks start
    // far enough in to show there as dashes, clear of the numerals.
    for (int hundredths = 2810; hundredths <= 3150; hundredths += 2) {
        const double bearing = card_bearing(hundredths);
        if (hundredths % 10 == 0)
            canvas.fill(Shape::radial_bar(kCardCentre, bearing, 111, 126, 1.7), kWhite);
        else
            canvas.fill(Shape::radial_bar(kCardCentre, bearing, 113.5, 126, 1.3), kWhite);
    }
    for (int tenths = 281; tenths <= 315; ++tenths) {
        char label[8];
        std::snprintf(label, sizeof label, "%d.%d", tenths / 10, tenths % 10);
        const std::u8string text(label, label + std::char_traits<char>::length(label));
        // Short of the tenth marks, which reach in to radius 111.
        const double height = std::min(9.0, 9.0 * 24.0 / canvas.ink_width(text, Font::SansCondensedBold, 9.0));
        canvas.text_along_radius(text, Font::SansCondensedBold, kCardCentre, card_bearing(tenths * 10), 85.5, height,
                                 kWhite);
    }
    return quantise(kPressureCardBitmap, canvas.image(), {.exact_colours = {kCardFace, kWhite}});
}

// The window's opening in its own pixels: a keystone whose top and bottom
// edges follow radii of the dial and whose right edge bulges slightly.
bool in_window_opening(int x, int y)
{
    const double t = (x - 4) / 30.0;
    const double top = 9 + (1 - 9) * t;
    const double bottom = 41 + (48 - 41) * t;
    const double bulge = (y - 24.5) / 23.5;
    const double right = 35 - 2 * bulge * bulge;
    return x >= 4 && x <= right + 0.5 && y >= top - 0.5 && y <= bottom + 0.5;
}

IndexedBitmap paint_window()
{
    constexpr int width = kPressureWindowSize.width, height = kPressureWindowSize.height;
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double patch = value_noise(0x1503, x + 0.5, y + 0.5, 3.0, 1);
            const bool near_frame_edge = x < 4 || y < 4 || y > height - 5;
            canvas.set_pixel(x, y, near_frame_edge && patch > 0.1 ? kCardFace : kNearBlackPixel);
        }
    }
    for (int y = 0; y < height; ++y) canvas.set_pixel(width - 1, y, kEdgeBlue);
    for (int y = 2; y < height - 2; y += 9) canvas.set_pixel(width - 2, y, kEdgeBlue);
    for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}})
        canvas.clear_pixel(x, y);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (in_window_opening(x, y)) canvas.set_pixel(x, y, kWindowColour);
        }
    }
    // The index, a white wedge on the frame pointing at the setting: the card
    // reads at the row through its centre, (149.5, 150.5) on the dial.
    constexpr int kIndexRow = 150 - kPressureWindowCorner.y;
    for (int d = -2; d <= 2; ++d) canvas.fill_row(kIndexRow + d, 0, 3 - std::abs(d), kWhite);
    return index_exactly(kPressureWindowBitmap, canvas.image(), true);
}

// ---- the pointers ------------------------------------------------------------------

// Fills the pixels whose centres lie inside the polygon, hard-edged.
void fill_hard(Canvas& canvas, std::vector<Point> points, Rgb colour)
{
    canvas.set_antialias(false);
    canvas.fill(Shape::polygon(std::move(points)), colour);
    canvas.set_antialias(true);
}

void fill_hard_disc(Canvas& canvas, Point centre, double radius_x, double radius_y, Rgb colour)
{
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const double dx = (x + 0.5 - centre.x) / radius_x, dy = (y + 0.5 - centre.y) / radius_y;
            if (dx * dx + dy * dy <= 1.0) canvas.set_pixel(x, y, colour);
        }
    }
}

// Lines the transparent side of a white edge with near-black, so the tip
// stays crisp over any face.
void edge_white(Canvas& canvas, int x_from)
{
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = x_from; x < canvas.width(); ++x) {
            if (canvas.pixel(x, y).a != 0) continue;
            bool beside_white = false;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= canvas.width() || ny >= canvas.height()) continue;
                if (canvas.pixel(nx, ny).rgb() == kNeedleWhite) beside_white = true;
            }
            if (beside_white) canvas.set_pixel(x, y, kNearBlackPixel);
        }
    }
}

// The airspeed needle's shape, its middle row on the pivot's row.
IndexedBitmap paint_long_needle()
{
    constexpr int kMiddle = kLongNeedlePivotInBitmap.y;
    Canvas canvas(kLongNeedleSize.width, kLongNeedleSize.height);
    for (int y = kMiddle - 4; y <= kMiddle + 4; ++y) canvas.fill_row(y, 0, 65, kNeedleTail);
    // The hub: 12 pixels wide, standing proud of the bar on each side as far
    // as the bitmap allows, its corners rounded off.
    for (int y = 0; y <= 2 * kMiddle; ++y) {
        const bool corner_row = y == 0 || y == 2 * kMiddle;
        canvas.fill_row(y, corner_row ? 49 : 48, corner_row ? 58 : 59, kNeedleTail);
    }
    fill_hard_disc(canvas, {6.5, kMiddle + 0.5}, 6.6, 7.3, kNeedleTail);
    fill_hard_disc(canvas, {53.5 + 0.5, kMiddle + 0.5}, 2.2, 2.2, grey(72));
    constexpr int kRowEnds[] = {173, 171, 168, 165, 163};  // from the middle row outwards
    for (int offset = 0; offset <= 4; ++offset)
        for (int y : {kMiddle - offset, kMiddle + offset}) canvas.fill_row(y, 66, kRowEnds[offset], kNeedleWhite);
    for (int y = kMiddle - 4; y <= kMiddle + 4; ++y) canvas.set_pixel(65, y, y % 2 ? kEdgeBlue : kNearBlackPixel);
    edge_white(canvas, 160);
    return index_exactly(kLongNeedleBitmap, canvas.image());
}

// Drawn about the pivot's row, the kite pointing along it.
IndexedBitmap paint_short_needle()
{
    constexpr double kAxis = kShortNeedlePivotInBitmap.y + 0.5;
    Canvas canvas(kShortNeedleSize.width, kShortNeedleSize.height);
    for (int y = kShortNeedlePivotInBitmap.y - 4; y <= kShortNeedlePivotInBitmap.y + 4; ++y)
        canvas.fill_row(y, 0, 53, kNeedleTail);
    fill_hard_disc(canvas, {35, kAxis}, 6.0, 8.5, kNeedleTail);
    for (int y = kShortNeedlePivotInBitmap.y - 6; y <= kShortNeedlePivotInBitmap.y + 6; ++y)
        canvas.fill_row(y, 47, 53, kNeedleTail);
    // Fan-shaped counterweight: round on the left, narrowing to the bar.
    std::vector<Point> weight;
    for (const Point& p : {Point{24, -4.5}, {8, -13.5}, {4, -12.3}, {1.6, -9.5}, {0.4, -5.5}, {0, 0}})
        weight.push_back({p.x, kAxis + p.y});
    for (const Point& p : {Point{0.4, 5.5}, {1.6, 9.5}, {4, 12.3}, {8, 13.5}, {24, 4.5}})
        weight.push_back({p.x, kAxis + p.y});
    fill_hard(canvas, weight, kNeedleTail);
    fill_hard_disc(canvas, pixel_centre(kShortNeedlePivotInBitmap.x, kShortNeedlePivotInBitmap.y), 2.2, 2.2, grey(72));
    fill_hard(canvas, {{54, kAxis - 7.5}, {76.5, kAxis - 10.5}, {104, kAxis}, {76.5, kAxis + 10.5}, {54, kAxis + 7.5}},
              kNeedleWhite);
    edge_white(canvas, 78);
    return index_exactly(kShortNeedleBitmap, canvas.image());
}

IndexedBitmap paint_triangle_pointer()
{
    // The triangle runs 70 to 87 pixels out from the pivot, just outside the
    // dial's inner ring.
    constexpr double base = kTrianglePointerPivotInBitmap.x + 70;
    constexpr double apex = kTrianglePointerPivotInBitmap.x + 88;
    Canvas canvas(kTrianglePointerSize.width, kTrianglePointerSize.height);
    constexpr double axis = kTrianglePointerPivotInBitmap.y + 0.5;
    fill_hard(canvas, {{base, axis - 11.5}, {apex, axis}, {base, axis + 11.5}}, kNeedleWhite);
    canvas.set_pixel(0, 56, kNearBlackPixel);
    return index_exactly(kTrianglePointerBitmap, canvas.image());
}

std::vector<IndexedBitmap> paint_altimeter()
{
    return {paint_dial(),        paint_card(),         paint_window(),
            paint_long_needle(), paint_short_needle(), paint_triangle_pointer()};
}

const ArtRegistrar registrar{"qoralti", paint_altimeter};

}  // namespace
}  // namespace qor::altimeter_art
