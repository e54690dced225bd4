// Bitmaps of the gear position lights, both editions: the strip of three unlit
// lamp housings, and the lit lens that each lamp icon lays over its housing.
// The editions differ only in the colour of the glass.
#include <cmath>

#include "gear_lights/gear_lights_layout.h"
#include "paint/paint.h"

namespace qor::gear_lights_art {
namespace {

using namespace qor::paint;
using gear_lights_layout::Edition;

// ---- geometry within one 42 x 41 column -------------------------------------------

constexpr Point kBezelCentre = pixel_centre(20, 20);
constexpr double kBezelRadius = 20.0;  // about 40 pixels across
constexpr Point kLensCentre = pixel_centre(20, 19);
constexpr double kLensRadius = 11.0;      // about 22 pixels across
constexpr double kRimOuterRadius = 12.4;  // the thin near-black rim round the lens

// The lit lens fills x 9-33, y 7-32, so it covers the housing's lens and rim:
// a disc half a pixel taller than wide.
constexpr Point kLitCentre = {21.5, 20.0};
constexpr double kLitRadius = 12.5;
constexpr double kLitHeightScale = 13.0 / 12.5;
constexpr Box kGlintBox = Box::pixels(17, 28, 22, 28);

// ---- colours ------------------------------------------------------------------------

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRimBlack{12, 12, 12};
constexpr Rgb kBrownSpeck{92, 64, 40};
constexpr Rgb kOliveSpeck{140, 140, 0};

struct Glass {
    Rgb deep;   // the glass away from any light
    Rgb patch;  // dull patches where light gets in
    Rgb lower;  // the lower edge, catching light from below
};

struct LitLens {
    Rgb core;
    Rgb inner;
    Rgb rim;
    Rgb rim_dark;
    Rgb edge;
};

constexpr Glass kRedGlass = {.deep = {40, 10, 10}, .patch = {85, 20, 20}, .lower = {170, 40, 40}};
constexpr Glass kGreenGlass = {.deep = {12, 60, 12}, .patch = {20, 85, 20}, .lower = {32, 145, 32}};

constexpr LitLens kRedLit = {
    .core = {252, 0, 0}, .inner = {252, 0, 0}, .rim = {144, 32, 32}, .rim_dark = {124, 28, 28}, .edge = {124, 28, 28}};
constexpr LitLens kGreenLit = {.core = {64, 252, 64},
                               .inner = {52, 228, 52},
                               .rim = {40, 168, 40},
                               .rim_dark = {28, 124, 28},
                               .edge = {24, 104, 24}};

const Glass& glass(Edition edition)
{
    return edition == Edition::red ? kRedGlass : kGreenGlass;
}
const LitLens& lit_lens(Edition edition)
{
    return edition == Edition::red ? kRedLit : kGreenLit;
}

Point shifted(Point p, double dx)
{
    return {p.x + dx, p.y};
}

// ---- the housing ---------------------------------------------------------------------

// A turned steel bezel in dark greys, lit from above: glints along the top and
// both sides, a few specks of brown where the finish has worn.
void paint_bezel(Canvas& canvas, double left, int column)
{
    const Point centre = shifted(kBezelCentre, left);
    const Shape bezel = Shape::disc(centre, kBezelRadius);
    canvas.fill(bezel, Fill::radial({centre.x - 4, centre.y - 6}, 2, centre, kBezelRadius + 2,
                                    {{0, grey(72)}, {0.6, grey(56)}, {0.85, grey(40)}, {1, grey(24)}}));
    canvas.brush(
        bezel, centre,
        Brush{.amplitude = 7, .streak_length = 18, .streak_width = 0.6, .seed = 301u + static_cast<unsigned>(column)});

    // The outer edge rolls over: darker, with the light caught on its crown.
    canvas.stroke(Shape::ring(centre, kBezelRadius - 0.7, kBezelRadius - 0.7), 1.2, grey(28));
    const struct {
        double from, to, opacity;
    } glints[] = {{-38, 38, 1.0}, {62, 104, 0.7}, {256, 298, 0.7}};
    for (const auto& glint : glints) {
        canvas.fill(Shape::arc_band(centre, kBezelRadius - 4.2, kBezelRadius - 2.0, glint.from, glint.to),
                    Fill::radial(at_bearing(centre, (glint.from + glint.to) / 2, kBezelRadius - 3), 0, 9,
                                 {{0, grey(137)}, {0.5, grey(104), 0.8}, {1, grey(72), 0.0}}, glint.opacity));
    }
    // The inner lip, a step down towards the lens: shadowed above, lit below.
    canvas.fill(Shape::ring(centre, kRimOuterRadius, kRimOuterRadius + 1.6),
                Fill::linear({centre.x, centre.y - 14}, {centre.x, centre.y + 14},
                             {{0, grey(26)}, {0.5, grey(44)}, {1, grey(96)}}));

    Rng specks(911u + static_cast<unsigned>(column) * 7u);
    for (int i = 0; i < 5; ++i) {
        const Point p =
            at_bearing(centre, specks.uniform(0, 360), specks.uniform(kRimOuterRadius + 2.5, kBezelRadius - 1.5));
        canvas.set_pixel(static_cast<int>(p.x), static_cast<int>(p.y), kBrownSpeck);
    }
}

// Unlit glass: deep colour with dull patches, brightening to the lower edge
// where it catches the cockpit light, a faint ring of the lens's moulding and
// a soft reflection of the window at the top left.
void paint_unlit_lens(Canvas& canvas, double left, const Glass& colours, int column)
{
    const Point centre = shifted(kLensCentre, left);
    canvas.fill(Shape::disc(centre, kRimOuterRadius), kRimBlack);
    const Shape lens = Shape::disc(centre, kLensRadius);
    canvas.fill(lens, colours.deep);

    // The patches, from noise, on whole pixels so they keep their colour.
    const std::uint64_t seed = 5200u + static_cast<unsigned>(column);
    for (int y = static_cast<int>(centre.y - kLensRadius); y <= static_cast<int>(centre.y + kLensRadius); ++y)
        for (int x = static_cast<int>(centre.x - kLensRadius); x <= static_cast<int>(centre.x + kLensRadius); ++x) {
            const double dx = x + 0.5 - centre.x, dy = y + 0.5 - centre.y;
            if (std::hypot(dx, dy) > kLensRadius - 0.8) continue;
            if (value_noise(seed, x, y, 4.0, 2) > 0.3) canvas.set_pixel(x, y, colours.patch);
        }
    canvas.fill_clipped(lens, Shape::box({centre.x - 12, centre.y + 1, centre.x + 12, centre.y + 12}),
                        Fill::linear({0, centre.y + 2}, {0, centre.y + kLensRadius},
                                     {{0, colours.lower, 0.0}, {0.55, colours.patch, 0.7}, {1, colours.lower}}));
    for (int y = static_cast<int>(centre.y); y <= static_cast<int>(centre.y + kLensRadius); ++y)
        for (int x = static_cast<int>(centre.x - kLensRadius); x <= static_cast<int>(centre.x + kLensRadius); ++x)
            if (const double r = std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y);
                y + 0.5 - centre.y > 4.0 && r > kLensRadius - 3.2 && r < kLensRadius - 0.5)
                canvas.set_pixel(x, y, colours.lower);
    canvas.stroke(Shape::disc(centre, 6.5), 0.8, Fill(colours.patch, 0.45));
    canvas.fill(Shape::disc({centre.x - 4, centre.y - 4.5}, 3.2),
                Fill::radial({centre.x - 4, centre.y - 4.5}, 0, 3.2,
                             {{0, mix(colours.lower, kWhite, 0.35), 0.75}, {1, colours.patch, 0.0}}));
}

IndexedBitmap paint_strip(Edition edition)
{
    const auto size = gear_lights_layout::kStripSize;
    Canvas canvas(size.width, size.height);
    const Glass& colours = glass(edition);
    for (int column = 0; column < 3; ++column) {
        const double left = gear_lights_layout::kLampPositions[column].x;
        paint_bezel(canvas, left, column);
        paint_unlit_lens(canvas, left, colours, column);
    }
    return quantise(gear_lights_layout::kStripBitmap, canvas.image(),
                    {.exact_colours = {colours.deep, colours.patch, colours.lower, kRimBlack, kBrownSpeck, grey(24),
                                       grey(72), grey(137)}});
}

// ---- the lit lens ------------------------------------------------------------------------

// A glowing dome: full colour in the middle, darker towards its rim, a white
// crescent where the filament's light is caught in its lower half.
IndexedBitmap paint_lit_lens(Edition edition, std::uint32_t id)
{
    const auto size = gear_lights_layout::kLampSize;
    const LitLens& colours = lit_lens(edition);
    Canvas canvas(size.width, size.height);
    cairo_t* cr = canvas.cairo();
    cairo_save(cr);
    cairo_translate(cr, 0, kLitCentre.y);
    cairo_scale(cr, 1, kLitHeightScale);
    cairo_translate(cr, 0, -kLitCentre.y);
    const Shape lens = Shape::disc(kLitCentre, kLitRadius);
    canvas.fill(
        lens,
        Fill::radial(
            {kLitCentre.x - 1.5, kLitCentre.y - 2}, 0, kLitCentre, kLitRadius,
            {{0, colours.core}, {0.45, colours.core}, {0.62, colours.inner}, {0.76, colours.rim}, {1, colours.rim}}));
    cairo_restore(cr);
    // The darkening rim on whole pixels, so that it keeps its colours.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            if (!canvas.pixel(x, y).visible()) continue;
            const double d = std::hypot((x + 0.5 - kLitCentre.x) / kLitRadius,
                                        (y + 0.5 - kLitCentre.y) / (kLitRadius * kLitHeightScale));
            if (d > 0.92)
                canvas.set_pixel(x, y, colours.edge);
            else if (d > 0.84)
                canvas.set_pixel(x, y, colours.rim_dark);
            else if (d > 0.76)
                canvas.set_pixel(x, y, colours.rim);
        }

    if (edition == Edition::red) {
        // Where the lamp's rim has aged, a few olive specks.
        Rng specks(77);
        for (int i = 0; i < 3; ++i) {
            const Point p = at_bearing(kLitCentre, specks.uniform(0, 360), kLitRadius - 1.2);
            canvas.set_pixel(static_cast<int>(p.x), static_cast<int>(p.y), kOliveSpeck);
        }
    }

    // The window's reflection on the dome, up and to the left.
    canvas.fill(
        Shape::disc({kLitCentre.x - 4.5, kLitCentre.y - 5.5}, 4.0),
        Fill::radial({kLitCentre.x - 4.5, kLitCentre.y - 5.5}, 0, 4.0, {{0, kWhite, 0.55}, {1, colours.core, 0.0}}));

    // The crescent: a disc less the same disc raised, kept to the lower half.
    cairo_save(cr);
    cairo_rectangle(cr, kGlintBox.x0, kGlintBox.y0, kGlintBox.width(), kGlintBox.height());
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr);
    cairo_arc(cr, 22.5, 21.8, 6.9, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 22.5, 19.6, 7.2, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);

    std::vector<Rgb> exact = {colours.core, colours.inner, colours.rim, colours.rim_dark, colours.edge, kWhite};
    if (edition == Edition::red) exact.push_back(kOliveSpeck);
    return quantise(id, canvas.image(), {.exact_colours = exact});
}

std::vector<IndexedBitmap> paint_gear_lights(Edition edition)
{
    std::vector<IndexedBitmap> bitmaps = {paint_strip(edition)};
    // The three lamps of an edition are the same lens.
    for (std::uint32_t id : gear_lights_layout::kLampBitmaps) bitmaps.push_back(paint_lit_lens(edition, id));
    return bitmaps;
}

const ArtRegistrar red_registrar{gear_lights_layout::names(Edition::red).module_file,
                                 [] { return paint_gear_lights(Edition::red); }};
const ArtRegistrar green_registrar{gear_lights_layout::names(Edition::green).module_file,
                                   [] { return paint_gear_lights(Edition::green); }};

}  // namespace
}  // namespace qor::gear_lights_art
