// Bitmaps of the gear lever: the gate with its legend placard and slot, the
// lever up (knob above the slot, rod hanging down into it) and the lever down,
// which is the lever-up picture turned upside down row for row.
#include <array>
#include <cmath>

#include "gearlever/gearlever_layout.h"
#include "paint/paint.h"

namespace qor::gearlever_art {
namespace {

using namespace qor::paint;
namespace layout = qor::gearlever_layout;

constexpr Rgb kWhite{255, 255, 255};

// ---- the gate ----------------------------------------------------------------------

constexpr Box kPlate = Box::pixels(0, 31, 0, 111);
constexpr Box kPlacard = Box::pixels(2, 11, 25, 74);
constexpr Box kSlot = Box::pixels(15, 29, 1, 110);

constexpr Rgb kPlacardFrame{80, 80, 80};
constexpr Rgb kPlacardField{32, 32, 32};
constexpr Rgb kLetterWhite{246, 246, 246};
constexpr Rgb kSlotInside{14, 14, 14};

// Block capitals five pixels wide and six high, a row per string.
using Glyph = std::array<const char*, 6>;
constexpr Glyph kSha = {"#.#.#", "#.#.#", "#.#.#", "#.#.#", "#.#.#", "#####"};
constexpr Glyph kA = {".###.", "#...#", "#...#", "#####", "#...#", "#...#"};
constexpr Glyph kEs = {".####", "#....", "#....", "#....", "#....", ".####"};
constexpr Glyph kI = {"#...#", "#...#", "#..##", "#.#.#", "##..#", "#...#"};

// ШАССИ, read downwards.
constexpr std::array<const Glyph*, 5> kLegend = {&kSha, &kA, &kEs, &kEs, &kI};
constexpr int kLetterWidth = 5;
constexpr int kLetterHeight = 6;

// The placard: a framed dark field with the legend one letter under another,
// spread evenly down the field.
void paint_placard(Canvas& canvas)
{
    const int x0 = static_cast<int>(kPlacard.x0), x1 = static_cast<int>(kPlacard.x1) - 1;
    const int y0 = static_cast<int>(kPlacard.y0), y1 = static_cast<int>(kPlacard.y1) - 1;
    for (int y = y0; y <= y1; ++y) canvas.fill_row(y, x0, x1, y == y0 || y == y1 ? kPlacardFrame : kPlacardField);
    for (int y = y0 + 1; y < y1; ++y) {
        canvas.set_pixel(x0, y, kPlacardFrame);
        canvas.set_pixel(x1, y, kPlacardFrame);
    }
    const int field_top = y0 + 1, field_height = y1 - y0 - 1;
    const double pitch = static_cast<double>(field_height) / kLegend.size();
    const int letter_x = x0 + 1 + (x1 - x0 - 1 - kLetterWidth + 1) / 2;
    for (std::size_t i = 0; i < kLegend.size(); ++i) {
        const int top = field_top + static_cast<int>(std::lround(pitch * i + (pitch - kLetterHeight) / 2));
        for (int row = 0; row < kLetterHeight; ++row)
            for (int col = 0; col < kLetterWidth; ++col)
                if ((*kLegend[i])[row][col] == '#') canvas.set_pixel(letter_x + col, top + row, kLetterWhite);
    }
}

// The slot: a long hole with round ends cut through the plate, its cut edge a
// thin grey line that shines where the light strikes it near both ends and at
// the middle, where the plate's detent is.
void paint_slot(Canvas& canvas)
{
    const double r = kSlot.width() / 2;
    const Shape slot = Shape::rounded_box(kSlot, r);
    canvas.fill(slot, kSlotInside);
    canvas.fill_clipped(slot,
                        Shape::rounded_box({kSlot.x0 + 1.5, kSlot.y0 + 1.5, kSlot.x1 - 1.5, kSlot.y1 - 1.5}, r - 1.5),
                        Fill::linear({kSlot.x0, 0}, {kSlot.x1, 0}, {{0, grey(8)}, {0.5, grey(22)}, {1, grey(10)}}));
    canvas.stroke(Shape::rounded_box({kSlot.x0 + 0.5, kSlot.y0 + 0.5, kSlot.x1 - 0.5, kSlot.y1 - 0.5}, r - 0.5), 1.0,
                  grey(104));

    const double cx = (kSlot.x0 + kSlot.x1) / 2;
    const double ends[2] = {kSlot.y0 + r, kSlot.y1 - r};
    for (int end = 0; end < 2; ++end) {
        const double from = end == 0 ? 285 : 105, to = end == 0 ? 345 : 165;
        canvas.fill(Shape::arc_band({cx, ends[end]}, r - 1.6, r - 0.2, from, to),
                    Fill::radial(at_bearing({cx, ends[end]}, (from + to) / 2, r - 1), 0, 5,
                                 {{0, kWhite}, {0.5, grey(190)}, {1, grey(120), 0.0}}));
        const double from2 = end == 0 ? 20 : 160, to2 = end == 0 ? 70 : 200;
        canvas.fill(Shape::arc_band({cx, ends[end]}, r - 1.4, r - 0.3, from2, to2), Fill(grey(170), 0.6));
    }
    const double mid = (kSlot.y0 + kSlot.y1) / 2;
    for (double x : {kSlot.x0 + 0.4, kSlot.x1 - 1.6})
        canvas.fill(
            Shape::box({x, mid - 7, x + 1.2, mid + 7}),
            Fill::linear({0, mid - 7}, {0, mid + 7}, {{0, grey(120), 0.0}, {0.5, kWhite}, {1, grey(120), 0.0}}));
    canvas.fill(Shape::box({kSlot.x0 + 2, mid - 0.6, kSlot.x1 - 2, mid + 0.6}),
                Fill::linear({kSlot.x0, 0}, {kSlot.x1, 0}, {{0, grey(96), 0.0}, {0.5, grey(200)}, {1, grey(96), 0.0}}));
}

IndexedBitmap paint_gate()
{
    Canvas canvas(layout::kGateSize.width, layout::kGateSize.height);
    // A dark crackle-painted plate with a rounded, lit edge.
    const Shape plate = Shape::rounded_box(kPlate, 3);
    canvas.fill(plate, Fill::linear({0, 0}, {32, 112}, {{0, grey(52)}, {1, grey(38)}}));
    canvas.mottle(plate, Mottle{.amplitude = 6, .grain = 2.5, .seed = 4, .octaves = 2});
    canvas.stroke(Shape::rounded_box({0.5, 0.5, 31.5, 111.5}, 2.5), 1.0,
                  Fill::linear({0, 0}, {32, 112}, {{0, grey(110)}, {0.5, grey(70)}, {1, grey(28)}}));
    paint_slot(canvas);
    paint_placard(canvas);
    return quantise(layout::kGateBitmap, canvas.image(),
                    {.exact_colours = {kPlacardFrame, kPlacardField, kLetterWhite, kSlotInside}});
}

// ---- the lever ---------------------------------------------------------------------

constexpr Box kKnob = Box::pixels(1, 48, 1, 37);
constexpr int kRibsFirstRow = 14;
constexpr int kRibsLastRow = 27;
constexpr Box kRod = Box::pixels(18, 33, 30, 108);  // runs up under the knob

// A polished rod: a cylinder lit from the front, bright along its middle.
Fill rod_shading()
{
    return Fill::linear(
        {kRod.x0, 0}, {kRod.x1, 0},
        {{0, grey(64)}, {0.18, grey(132)}, {0.42, grey(242)}, {0.55, grey(226)}, {0.8, grey(128)}, {1, grey(58)}});
}

IndexedBitmap paint_lever_up()
{
    Canvas canvas(layout::kLeverSize.width, layout::kLeverSize.height);

    const double rod_r = kRod.width() / 2;
    canvas.fill(Shape::rounded_box(kRod, rod_r), rod_shading());
    canvas.fill(Shape::box({kRod.x0, kRod.y0, kRod.x1, kRod.y0 + 12}), rod_shading());

    // The knob: a dark moulded ellipse, lit from above left.
    const Point c = {(kKnob.x0 + kKnob.x1) / 2, (kKnob.y0 + kKnob.y1) / 2};
    cairo_t* cr = canvas.cairo();
    auto knob_path = [&] {
        cairo_save(cr);
        cairo_translate(cr, c.x, c.y);
        cairo_scale(cr, kKnob.width() / 2, kKnob.height() / 2);
        cairo_new_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
    };
    {
        cairo_save(cr);
        knob_path();
        cairo_pattern_t* shade = cairo_pattern_create_radial(c.x - 8, c.y - 9, 1, c.x, c.y, 26);
        cairo_pattern_add_color_stop_rgb(shade, 0, 48 / 255.0, 48 / 255.0, 48 / 255.0);
        cairo_pattern_add_color_stop_rgb(shade, 0.55, 28 / 255.0, 28 / 255.0, 28 / 255.0);
        cairo_pattern_add_color_stop_rgb(shade, 1, 8 / 255.0, 8 / 255.0, 8 / 255.0);
        cairo_set_source(cr, shade);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(shade);

        // The knurled band: fine upright ribs, brighter towards the front.
        cairo_clip(cr);
        for (int x = static_cast<int>(kKnob.x0); x < static_cast<int>(kKnob.x1); ++x) {
            const double across = (x + 0.5 - c.x) / (kKnob.width() / 2);
            const double light = std::sqrt(std::max(0.0, 1 - across * across));
            const int level = (x % 2 == 0) ? static_cast<int>(60 + 60 * light) : static_cast<int>(40 + 30 * light);
            cairo_set_source_rgb(cr, level / 255.0, level / 255.0, level / 255.0);
            cairo_rectangle(cr, x, kRibsFirstRow, 1, kRibsLastRow - kRibsFirstRow + 1);
            cairo_fill(cr);
        }
        // Its edges, a groove above and below.
        cairo_set_source_rgb(cr, 12 / 255.0, 12 / 255.0, 12 / 255.0);
        cairo_rectangle(cr, 0, kRibsFirstRow, 50, 1);
        cairo_rectangle(cr, 0, kRibsLastRow, 50, 1);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // A soft highlight on the dome above the ribs.
    canvas.fill_clipped(Shape::box({kKnob.x0, kKnob.y0, kKnob.x1, double(kRibsFirstRow)}),
                        Shape::box({kKnob.x0, kKnob.y0, kKnob.x1, double(kRibsFirstRow)}),
                        Fill::radial({c.x - 7, 6}, 0, 12, {{0, grey(48), 0.9}, {1, grey(28), 0.0}}));
    // The rim of the knob, barely lighter than the night around it.
    cairo_save(cr);
    knob_path();
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, 20 / 255.0, 20 / 255.0, 20 / 255.0);
    cairo_stroke(cr);
    cairo_restore(cr);

    return quantise(layout::kLeverUpBitmap, canvas.image(), {.exact_colours = {grey(8), grey(48), kWhite}});
}

// Row y of the lever-down picture is row (height - 1 - y) of the lever up:
// the same lever, the other way up, palette and all.
IndexedBitmap upside_down(const IndexedBitmap& up, std::uint32_t id)
{
    IndexedBitmap down = up;
    down.id = id;
    for (int y = 0; y < up.height; ++y)
        for (int x = 0; x < up.width; ++x) down.at(x, y) = up.at(x, up.height - 1 - y);
    return down;
}

std::vector<IndexedBitmap> paint_gear_lever()
{
    IndexedBitmap up = paint_lever_up();
    IndexedBitmap down = upside_down(up, layout::kLeverDownBitmap);
    return {paint_gate(), std::move(up), std::move(down)};
}

const ArtRegistrar registrar{"qorgearlever", paint_gear_lever};

}  // namespace
}  // namespace qor::gearlever_art
