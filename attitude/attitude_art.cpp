// Bitmaps of the attitude indicator (qoratti): the dial with its window, the
// horizon card seen through it, the card's window bitmap cut from the dial,
// and the slip ball.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "attitude/attitude_layout.h"
#include "paint/paint.h"

namespace qor::attitude_art {
namespace {

using namespace qor::paint;
using namespace qor::attitude_layout;

constexpr int kDialWidth = kDialSize.width;
constexpr int kDialHeight = kDialSize.height;

// The card's window bitmap covers this square of the dial, centred on the
// dial centre.
constexpr int kWindowLeft = kCardWindowCorner.x;
constexpr int kWindowTop = kCardWindowCorner.y;
constexpr int kWindowWidth = kCardWindowSize.width;
constexpr int kWindowHeight = kCardWindowSize.height;

constexpr Rgb kMarkWhite{246, 246, 246};
constexpr Rgb kFaceDark = grey(16);
constexpr Rgb kFaceBand = grey(24);
constexpr Rgb kFaceLine = grey(64);

constexpr Point kDialCentre = pixel_centre(200, 145);
constexpr Point kBezelCentre = pixel_centre(202, 169);
constexpr double kBezelOuter = 165;
constexpr double kBezelInner = 146;
constexpr double kInnerRing = 96;
constexpr double kOuterRing = 120;
// Inside the inner ring the window runs between two upright side lines.
constexpr int kWindowLineLeft = 122;   // and 123
constexpr int kWindowLineRight = 277;  // and 278

constexpr double kDegrees = std::numbers::pi / 180.0;

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The part of the dial the card shows through: inside the inner ring and
// between the side lines. The ring and the lines themselves are painted over
// its edge.
bool in_window_area(int x, int y)
{
    return x > kWindowLineLeft + 1 && x < kWindowLineRight && distance(pixel_centre(x, y), kDialCentre) < kInnerRing;
}

void stroke_polyline(Canvas& canvas, const std::vector<Point>& points, double width, Rgb colour,
                     cairo_line_join_t join = CAIRO_LINE_JOIN_MITER)
{
    cairo_t* cr = canvas.cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    Fill(colour).set_source(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, join);
    cairo_set_miter_limit(cr, 8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A circle to stroke: the outline of a disc.
Shape circle_path(Point centre, double radius)
{
    return Shape::disc(centre, radius);
}

// ---- dial: knobs ------------------------------------------------------------------

// A knurled adjusting knob: a dark domed cap with a light curved grip.
void paint_knob(Canvas& canvas, Point centre, double radius, std::uint64_t seed)
{
    canvas.fill(Shape::disc({centre.x + 1.5, centre.y + 2}, radius + 1), Fill(grey(8), 0.8));
    canvas.fill(Shape::disc(centre, radius),
                Fill::radial({centre.x - radius * 0.35, centre.y - radius * 0.4}, 1, centre, radius,
                             {{0.0, grey(96)}, {0.45, grey(52)}, {0.85, grey(28)}, {1.0, grey(16)}}));
    canvas.mottle(Shape::disc(centre, radius), {.amplitude = 6, .grain = 2.5, .seed = seed});
    canvas.stroke(circle_path(centre, radius - 0.6), 1.2, Fill(grey(20)));
    canvas.stroke(circle_path(centre, radius * 0.62), 1.0, Fill(grey(34)));
}

// Curved grip ribs across the left knob, lighter where they catch the light.
void paint_grip(Canvas& canvas, Point centre, double radius)
{
    cairo_t* cr = canvas.cairo();
    for (int rib = -3; rib <= 3; ++rib) {
        const double offset = rib * radius * 0.24;
        cairo_save(cr);
        cairo_new_path(cr);
        Shape::disc(centre, radius * 0.86).append_to(cr);
        cairo_clip(cr);
        cairo_new_path(cr);
        const double bow = radius * 1.6;
        cairo_arc(cr, centre.x + offset + bow, centre.y, bow, 150 * kDegrees, 210 * kDegrees);
        const std::uint8_t level = static_cast<std::uint8_t>(150 - std::abs(rib) * 14);
        Fill(grey(level), 0.9).set_source(cr);
        cairo_set_line_width(cr, 1.6);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
}

void paint_knobs(Canvas& canvas)
{
    // Left knob on a short arm rising to the bezel.
    const Point left{25.5, 190.5};
    canvas.fill(Shape::polygon({{18, 180}, {36, 190}, {66, 128}, {52, 118}}),
                Fill::linear({18, 180}, {36, 190}, {{0, grey(52)}, {0.5, grey(36)}, {1, grey(20)}}));
    canvas.mottle(Shape::polygon({{18, 180}, {36, 190}, {66, 128}, {52, 118}}),
                  {.amplitude = 6, .grain = 3, .seed = 71});
    paint_knob(canvas, left, 22, 72);
    paint_grip(canvas, left, 22);

    // Right knob on a bracket that leaves the bezel above it.
    const Point right{381.5, 168.5};
    const Shape bracket = Shape::polygon({{332, 84}, {352, 74}, {398, 150}, {376, 158}});
    canvas.fill(bracket, Fill::linear({332, 84}, {398, 150}, {{0, grey(58)}, {0.6, grey(34)}, {1, grey(22)}}));
    canvas.mottle(bracket, {.amplitude = 6, .grain = 3, .seed = 73});
    canvas.stroke(Shape::polygon({{332, 84}, {352, 74}, {398, 150}, {376, 158}}), 1, Fill(grey(14), 0.7));
    paint_knob(canvas, right, 24, 74);
    // Ring of engraved lettering and a word across the cap, too small to read.
    const char8_t* ring_letters[] = {u8"П", u8"О", u8"В", u8"Е", u8"Р", u8"Н", u8"И", u8"—",
                                     u8"Т", u8"Я", u8"Н", u8"И", u8"—", u8"К", u8"Л", u8"Ю"};
    for (int i = 0; i < 16; ++i) {
        const double bearing = i * 22.5;
        canvas.text_at(ring_letters[i], Font::SansCondensed, at_bearing(right, bearing, 18.5), 3.2,
                       Fill(grey(150), 0.85), bearing);
    }
    canvas.text_in_box(u8"ТЯНИ", Font::SansCondensedBold, {373.5, 166.5, 389.5, 170.5}, TextFit::Stretch,
                       Fill(grey(160), 0.9));
}

// ---- dial: bezel ------------------------------------------------------------------

void paint_bezel(Canvas& canvas)
{
    const Shape rim = Shape::ring(kBezelCentre, kBezelInner - 2, kBezelOuter);
    canvas.fill(Shape::disc({kBezelCentre.x + 2, kBezelCentre.y + 3}, kBezelOuter), Fill(grey(8), 0.7));
    canvas.fill(rim, Fill::linear({60, 20}, {340, 320}, {{0, grey(64)}, {0.45, grey(40)}, {1, grey(16)}}));
    // A rounded lip: light on its outer edge at the upper left, a dark step inside.
    canvas.stroke(circle_path(kBezelCentre, kBezelOuter - 2.5), 3,
                  Fill::linear({80, 30}, {320, 310}, {{0, grey(92), 0.8}, {0.5, grey(40), 0.3}, {1, grey(16), 0.6}}));
    canvas.stroke(circle_path(kBezelCentre, kBezelInner + 1.5), 3,
                  Fill::linear({80, 30}, {320, 310}, {{0, grey(16)}, {0.6, grey(28)}, {1, grey(58)}}));
    canvas.mottle(rim, {.amplitude = 9, .grain = 2.2, .seed = 11, .octaves = 3});

    // Light catches the worn lip at the upper left; elsewhere the paint has
    // rubbed through in small glints, and there are a few specks of grime.
    cairo_t* cr = canvas.cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, kBezelCentre.x, kBezelCentre.y, kBezelOuter - 2, -160 * kDegrees, -105 * kDegrees);
    Fill(grey(137), 0.35).set_source(cr);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    cairo_restore(cr);
    Rng rng(12);
    for (int i = 0; i < 60; ++i) {
        const bool on_lip = i < 36;
        const double bearing = on_lip ? rng.uniform(-80, 10) : rng.uniform(0, 360);
        const double radius =
            on_lip ? rng.uniform(kBezelOuter - 5, kBezelOuter - 1.5) : rng.uniform(kBezelInner + 3, kBezelOuter - 3);
        const std::uint8_t level = static_cast<std::uint8_t>(rng.uniform(on_lip ? 100 : 80, on_lip ? 137 : 110));
        canvas.fill(Shape::disc(at_bearing(kBezelCentre, bearing, radius), rng.uniform(0.4, 0.9)),
                    Fill(grey(level), rng.uniform(0.5, 0.9)));
    }
    for (int i = 0; i < 40; ++i) {
        const Point at = at_bearing(kBezelCentre, rng.uniform(0, 360), rng.uniform(kBezelInner + 2, kBezelOuter - 2));
        const Rgb speck = (i % 2 == 0) ? Rgb{88, 66, 42} : Rgb{78, 76, 44};
        canvas.fill(Shape::disc(at, rng.uniform(0.5, 1.0)), Fill(speck, rng.uniform(0.6, 1.0)));
    }
}

// ---- dial: face, window and markings ----------------------------------------------

void paint_face(Canvas& canvas)
{
    canvas.fill(Shape::disc(kBezelCentre, kBezelInner), kFaceDark);
    canvas.fill(Shape::disc(kDialCentre, kOuterRing), kFaceBand);
    canvas.mottle(Shape::disc(kBezelCentre, kBezelInner), {.amplitude = 3, .grain = 5, .seed = 21, .octaves = 2});
    // The bezel's shadow falls on the face at the top.
    canvas.fill_clipped(Shape::disc(kBezelCentre, kBezelInner),
                        Shape::ring({kBezelCentre.x + 1, kBezelCentre.y + 3}, kBezelInner - 6, kBezelInner + 4),
                        Fill(grey(6), 0.5));
}

// The opening in which the card shows, in the window colour for now: exact
// pixels, so nothing painted over its edge can blend with real transparency.
void paint_window(Canvas& canvas)
{
    canvas.set_antialias(false);
    for (int y = 0; y < kDialHeight; ++y) {
        for (int x = 0; x < kDialWidth; ++x) {
            if (in_window_area(x, y)) canvas.set_pixel(x, y, kWindowColour);
        }
    }
    canvas.set_antialias(true);
    canvas.stroke(circle_path(kDialCentre, kInnerRing + 0.5), 1.6, kFaceLine);
    canvas.stroke(circle_path(kDialCentre, kOuterRing), 1.6, kFaceLine);
    const Shape inside_inner_ring = Shape::disc(kDialCentre, kInnerRing + 1);
    canvas.fill_clipped(inside_inner_ring, Shape::box(Box::pixels(kWindowLineLeft, kWindowLineLeft + 1, 0, 335)),
                        kFaceLine);
    canvas.fill_clipped(inside_inner_ring, Shape::box(Box::pixels(kWindowLineRight, kWindowLineRight + 1, 0, 335)),
                        kFaceLine);
    // Reference bars level with the symbol, outside the side lines.
    canvas.fill(Shape::box(Box::pixels(104, 120, 144, 153)), kMarkWhite);
    canvas.fill(Shape::box(Box::pixels(279, 296, 144, 153)), kMarkWhite);
}

// The miniature aircraft: two wings and a zig-zag body rising to an apex.
void paint_symbol(Canvas& canvas)
{
    canvas.fill(Shape::box(Box::pixels(153, 187, 144, 146)), kMarkWhite);
    canvas.fill(Shape::box(Box::pixels(214, 247, 144, 146)), kMarkWhite);
    stroke_polyline(canvas, {{186.0, 145.5}, {190.5, 153.4}, {200.5, 139.6}, {210.5, 153.4}, {215.0, 145.5}}, 4,
                    kMarkWhite);
}

// Bank marks below the window, measured from straight down about the dial
// centre; the numerals stand on either side of their tick.
void paint_bank_scale(Canvas& canvas)
{
    canvas.fill(Shape::polygon({{199.2, 243}, {205.8, 243}, {210, 263}, {195, 263}}), kMarkWhite);
    for (int side : {-1, 1}) {
        for (double angle : {15.0, 45.0}) {
            canvas.fill(Shape::radial_bar(kDialCentre, 180 - side * angle, 98.5, 108.5, 2.4), kMarkWhite);
        }
        for (auto [angle, tens] : {std::pair{30.0, u8"2"}, std::pair{60.0, u8"4"}}) {
            const double bearing = 180 - side * angle;
            canvas.fill(Shape::radial_bar(kDialCentre, bearing, 98.5, 117.5, 2.4), kMarkWhite);
            // Along the scale the numeral reads left to right, its top towards the centre.
            const double turn = side * angle;
            const Point along{std::cos(turn * kDegrees), -std::sin(turn * kDegrees)};
            const Point at = at_bearing(kDialCentre, bearing, 109.5);
            const double gap = 6.2;
            canvas.text_at(tens, Font::SansBold, {at.x - along.x * gap, at.y - along.y * gap}, 8.5, kMarkWhite, -turn);
            canvas.text_at(u8"0", Font::SansBold, {at.x + along.x * gap, at.y + along.y * gap}, 8.5, kMarkWhite, -turn);
        }
    }
}

// ---- dial: slip tube and screws -------------------------------------------------

// The host moves the ball in a straight line, sideways by the slip times the
// X scale and down by the same slip times the Y scale: the tube is laid along
// that line, so the ball rests on its lower wall at every slip instead of
// sinking through a level tube's floor at one end.
// Long enough that the ball stays within the glass up to full slip either way.
constexpr double kTubeLeft = 131;
constexpr double kTubeRight = 275;
constexpr double kTubeHeight = 29;
constexpr double kTubeSlope = 0.085938 / 0.585938;
constexpr double kBallRestCentreX = 203;  // the ball's position plus half its width
constexpr double kTubeTopAtRest = 271;    // the ball at rest sits on the lower wall

double tube_top(double x)
{
    return kTubeTopAtRest + kTubeSlope * (x - kBallRestCentreX);
}

// The tube's glass across its height: a bright streak along the upper third,
// darker towards the lower wall.
Rgb tube_glass(double across)
{
    const double highlight = std::exp(-std::pow((across - 0.28) / 0.12, 2));
    const double body = 0.55 + 0.45 * std::sin(std::numbers::pi * across);
    const double level = 137 + (200 - 137) * body * 0.75 + (226 - 200) * highlight;
    return grey(static_cast<std::uint8_t>(std::clamp(level, 137.0, 226.0)));
}

void paint_slip_tube(Canvas& canvas)
{
    // A dark holder around the glass.
    std::vector<Point> holder;
    for (double x = kTubeLeft - 4; x <= kTubeRight + 4; x += 1) holder.push_back({x, tube_top(x) - 3});
    for (double x = kTubeRight + 4; x >= kTubeLeft - 4; x -= 1) holder.push_back({x, tube_top(x) + kTubeHeight + 3});
    canvas.fill(Shape::polygon(holder), Fill::linear({0, 256}, {0, 308}, {{0, grey(40)}, {1, grey(12)}}));

    // The glass, shaded along its bow pixel by pixel, its rounded ends
    // blended by coverage.
    const double end_radius = kTubeHeight / 2;
    for (int y = 250; y < 312; ++y) {
        for (int x = static_cast<int>(kTubeLeft) - 1; x <= static_cast<int>(kTubeRight) + 1; ++x) {
            int inside = 0;
            double across_sum = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
                    const double clamped = std::clamp(px, kTubeLeft + end_radius, kTubeRight - end_radius);
                    const double mid = tube_top(clamped) + end_radius;
                    const double dx = px - clamped, dy = py - mid;
                    if (dx * dx + dy * dy > end_radius * end_radius && dx != 0) continue;
                    const double across = (py - tube_top(px)) / kTubeHeight;
                    if (across < 0 || across > 1) continue;
                    ++inside;
                    across_sum += across;
                }
            }
            if (inside == 0) continue;
            const Rgb glass = tube_glass(across_sum / inside);
            const Rgba under = canvas.pixel(x, y);
            canvas.set_pixel(x, y, mix(under.rgb(), glass, inside / 16.0));
        }
    }
    // Index lines for a centred ball: the ball at rest covers x 191-214,
    // its ink 192-213; a line two pixels wide stands one clear pixel beyond
    // it on either side.
    for (int x : {189, 190, 215, 216}) {
        const int top = static_cast<int>(std::ceil(tube_top(x + 0.5)));
        for (int y = top + 1; y < top + static_cast<int>(kTubeHeight) - 1; ++y) canvas.set_pixel(x, y, grey(44));
    }
}

void paint_screw(Canvas& canvas, Point centre, double slot_bearing, std::uint64_t seed)
{
    canvas.fill(Shape::disc({centre.x + 0.8, centre.y + 1}, 5.8), Fill(grey(6), 0.8));
    canvas.fill(Shape::disc(centre, 5.2),
                Fill::radial({centre.x - 1.8, centre.y - 2}, 0.5, centre, 5.2,
                             {{0, Rgb{96, 104, 128}}, {0.35, Rgb{46, 48, 60}}, {1, grey(18)}}));
    canvas.mottle(Shape::disc(centre, 5.2), {.amplitude = 5, .grain = 1.5, .seed = seed});
    canvas.fill(Shape::radial_bar(centre, slot_bearing, -4.6, 4.6, 1.3), grey(10));
    canvas.fill(Shape::disc({centre.x - 2.2, centre.y - 2.4}, 0.9), Fill(Rgb{120, 140, 190}, 0.8));
}

// ---- bitmaps ------------------------------------------------------------------------

IndexedBitmap paint_dial()
{
    Canvas canvas(kDialWidth, kDialHeight);
    paint_knobs(canvas);
    paint_bezel(canvas);
    paint_face(canvas);
    paint_window(canvas);
    paint_symbol(canvas);
    paint_bank_scale(canvas);
    paint_slip_tube(canvas);
    paint_screw(canvas, pixel_centre(117, 247), 35, 31);
    paint_screw(canvas, pixel_centre(291, 246), 120, 32);
    // The lower screws stand clear of the tilted tube's holder.
    paint_screw(canvas, pixel_centre(160, 302), 75, 33);
    paint_screw(canvas, pixel_centre(241, 314), 160, 34);

    // Quantised with the window still in the window colour, so that entry 128
    // is kept for it; then the window becomes transparent and entry 128 is
    // left unused, ready for the card's window bitmap.
    IndexedBitmap dial =
        quantise(kDialBitmap, canvas.image(),
                 {.exact_colours = {kMarkWhite, kFaceDark, kFaceBand, kFaceLine}, .sprite_window = true});
    for (std::uint8_t& index : dial.pixels) {
        if (index == kWindowIndex) index = 0;
    }
    dial.palette[kWindowIndex] = kTransparent;
    dial.sprite_window = false;
    return dial;
}

// The dial under the card's area, with its transparent window pixels in the
// window colour. Nothing else of that area may be transparent.
IndexedBitmap card_window_from(const IndexedBitmap& dial)
{
    IndexedBitmap window = crop(dial, kCardWindowBitmap, kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight);
    for (int y = 0; y < kWindowHeight; ++y) {
        for (int x = 0; x < kWindowWidth; ++x) {
            if (window.at(x, y) == 0 && !in_window_area(x + kWindowLeft, y + kWindowTop)) {
                throw PaintError(ErrorCode::BadRegion, "bitmap " + bitmap_label(kCardWindowBitmap) + ": pixel (" +
                                                           std::to_string(x) + ", " + std::to_string(y) +
                                                           ") is transparent outside the window");
            }
        }
    }
    open_window(window, [&](int x, int y) { return window.at(x, y) == 0; });
    return window;
}

// The horizon card: three colours, pixel exact. Marks every 10 units, 17
// pixels apart, the same above and below the horizon.
constexpr Rgb kSky = grey(24);
constexpr Rgb kSkyMark{244, 244, 244};
constexpr Rgb kGround = grey(168);
constexpr Rgb kGroundMark = grey(24);
constexpr int kCardSide = kHorizonCardSize.width;
constexpr int kHorizonTop = 127;  // rows 127-128
constexpr int kPitchStep = 17;

// Upper row of the 2-pixel bar for n tens above (up) or below the horizon.
int pitch_bar_row(int tens, bool above)
{
    return above ? kHorizonTop - kPitchStep * tens : kHorizonTop + 1 + kPitchStep * tens - 1;
}

// The ladder's figures, drawn pixel by pixel: at seven rows a typeface
// rasterised without anti-aliasing fills in its counters. Seven rows leave
// three clear rows between a 40 and the legend beside it.
constexpr int kFigureWidth = 6;
constexpr int kFigureHeight = 7;
struct LadderFigure {
    char8_t figure;
    const char* rows[kFigureHeight];
};
constexpr LadderFigure kLadderFigures[] = {
    {u8'0', {".####.", "##..##", "##..##", "##..##", "##..##", "##..##", ".####."}},
    {u8'2', {".####.", "##..##", "....##", "...##.", "..##..", ".##...", "######"}},
    {u8'4', {"...##.", "..###.", ".#.##.", "#..##.", "######", "...##.", "...##."}},
    {u8'6', {"..###.", ".##...", "##....", "#####.", "##..##", "##..##", ".####."}},
};

void paint_ladder_figure(Canvas& canvas, char8_t figure, int left, int top, Rgb colour)
{
    for (const LadderFigure& glyph : kLadderFigures) {
        if (glyph.figure != figure) continue;
        for (int y = 0; y < kFigureHeight; ++y)
            for (int x = 0; x < kFigureWidth; ++x)
                if (glyph.rows[y][x] == '#') canvas.set_pixel(left + x, top + y, colour);
    }
}

// A long bar's numeral, in the gap across the centre line: its first figure
// left of the line, the 0 right of it. A 2-row bar cannot centre 7 rows, so
// the spare row goes away from the horizon, the same above and below.
void paint_ladder_numeral(Canvas& canvas, int tens, int bar_row, bool above, Rgb colour)
{
    const int top = above ? bar_row - 3 : bar_row - 2;
    paint_ladder_figure(canvas, static_cast<char8_t>(u8'0' + tens), 113, top, colour);
    paint_ladder_figure(canvas, u8'0', 125, top, colour);
}

// The legends stand between the 20 and 30 marks of their halves, where the
// window shows them whole in level flight (between the 30 and 40 marks its
// round top and bottom cut them), each 9 rows from its top row, the two
// mirrored about the horizon: two clear rows from the 20's figures, one from
// the 30 bar.
constexpr int kLegendRowAbove = 79;
constexpr int kLegendRowBelow = 2 * kHorizonTop + 1 - (kLegendRowAbove + 8);
constexpr int kLegendLetterWidth = 8;
// The centre line is columns 121-122.
constexpr int kCentreLineMiddle = 122;

// A legend centred on the centre line, its letters 8 pixels wide and a pixel
// apart, 9 rows from `top` (the Д's feet within them). An odd word has its
// middle letter on the line; an even one has the line in its middle gap, a
// pixel wider. The centre line stops a row short of the letters, so no
// stroke of it reads as part of one.
void paint_legend(Canvas& canvas, std::u8string_view word, int top, Rgb field, Rgb colour)
{
    constexpr int kRows = 9, kGap = 1;
    for (int y = top - 1; y <= top + kRows; ++y) canvas.fill_row(y, 121, 122, field);
    std::vector<std::u8string_view> letters;
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t length = (word[i] & 0xe0) == 0xc0 ? 2 : 1;
        letters.push_back(word.substr(i, length));
        i += length;
    }
    const int count = static_cast<int>(letters.size());
    const int width = count * kLegendLetterWidth + (count - 1) * kGap + (count % 2 == 0 ? 1 : 0);
    int x = kCentreLineMiddle - width / 2;
    for (int i = 0; i < count; ++i) {
        canvas.text_in_box(letters[i], Font::SansBold,
                           {double(x), double(top), double(x + kLegendLetterWidth), double(top + kRows)},
                           TextFit::Stretch, colour);
        x += kLegendLetterWidth + kGap + (count % 2 == 0 && i + 1 == count / 2 ? 1 : 0);
    }
}

IndexedBitmap paint_card()
{
    Canvas canvas(kCardSide, kCardSide);
    canvas.set_antialias(false);
    for (int y = 0; y < kCardSide; ++y) {
        const Rgb field = y < kHorizonTop ? kSky : y <= kHorizonTop + 1 ? kSkyMark : kGround;
        canvas.fill_row(y, 0, kCardSide - 1, field);
        canvas.fill_row(y, 121, 122, y < kHorizonTop ? kSkyMark : y <= kHorizonTop + 1 ? kSkyMark : kGroundMark);
    }
    for (bool above : {true, false}) {
        const Rgb mark = above ? kSkyMark : kGroundMark;
        for (int tens = 1; tens <= 7; ++tens) {
            const int row = pitch_bar_row(tens, above);
            for (int y = row; y <= row + 1; ++y) {
                if (tens % 2 == 1) {
                    canvas.fill_row(y, 111, 132, mark);
                } else {
                    canvas.fill_row(y, 82, 111, mark);
                    canvas.fill_row(y, 132, 161, mark);
                }
            }
            if (tens % 2 == 0) paint_ladder_numeral(canvas, tens, row, above, mark);
        }
    }
    paint_legend(canvas, u8"СПУСК", kLegendRowAbove, kSky, kSkyMark);
    paint_legend(canvas, u8"ПОДЪЕМ", kLegendRowBelow, kGround, kGroundMark);
    return index_exactly(kHorizonCardBitmap, canvas.image());
}

// A dark steel ball lit from the upper left, its lowest rows in shadow.
IndexedBitmap paint_slip_ball()
{
    Canvas canvas(kSlipBallSize.width, kSlipBallSize.height);
    // Brightest at pixel (10, 11).
    paint_ball(canvas, {-0.125, -0.115, 0.985}, [](double lit, double down) {
        const double highlight = std::pow(lit, 9);
        double level = 16 + 48 * std::pow(lit, 1.4) + 114 * highlight;
        if (down > 0.55) level *= 1 - (down - 0.55) * 1.1;
        return grey(static_cast<std::uint8_t>(std::clamp(level, 16.0, 178.0)));
    });
    return quantise(kSlipBallBitmap, canvas.image());
}

std::vector<IndexedBitmap> paint_attitude()
{
    IndexedBitmap dial = paint_dial();
    IndexedBitmap card_window = card_window_from(dial);
    return {std::move(dial), paint_card(), std::move(card_window), paint_slip_ball()};
}

const ArtRegistrar registrar{"qoratti", paint_attitude};

}  // namespace
}  // namespace qor::attitude_art
