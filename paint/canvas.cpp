/*
 * Implements the drawing helpers on one Cairo ARGB32 surface per Canvas. A Shape stores a callback
 * that rebuilds its path, and fill, stroke and clip replay that path onto the context; a Fill sets
 * the context's source just before cairo_fill or cairo_stroke. Text is turned into glyph outlines
 * at a fixed reference size, measured by its ink extents, then scaled and moved so the ink lands
 * where asked. Mottle and brush textures rasterise the area into a coverage mask and then adjust
 * premultiplied pixels directly, using seeded hash-based value noise so the same seed always gives
 * the same pixels. Direct pixel access flushes the surface first and marks it dirty afterwards, so
 * it can be mixed freely with Cairo drawing.
 */
#include "paint/canvas.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "paint/paint_error.h"

#ifndef QOR_FONT_DIR
// Font files are looked up by name in this directory when the build does not set QOR_FONT_DIR.
#define QOR_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace qor::paint {
namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;

// Cairo angles run clockwise from 3 o'clock on the screen.
double cairo_angle(double bearing_degrees)
{
    // Bearings count from 12 o'clock and Cairo angles from 3 o'clock, both clockwise on a y-down
    // surface, so subtracting 90 lines them up: bearing 0 gives -pi/2, pointing straight up, and
    // bearing 90 gives 0, pointing right.
    return (bearing_degrees - 90.0) * kDegrees;
}

// The final return is reached only by a value outside the enum.
const char* font_file(Font font)
{
    switch (font) {
    case Font::Sans: return "DejaVuSans.ttf";
    case Font::SansBold: return "DejaVuSans-Bold.ttf";
    case Font::SansCondensed: return "DejaVuSansCondensed.ttf";
    case Font::SansCondensedBold: return "DejaVuSansCondensed-Bold.ttf";
    }
    return "DejaVuSans.ttf";
}

// Loaded once per run and kept: Cairo holds on to the FreeType faces.
cairo_font_face_t* font_face(Font font)
{
    // The library handle is made on first need and kept; faces caches one Cairo face per Font for
    // the whole process.
    static FT_Library library = nullptr;
    static std::map<Font, cairo_font_face_t*> faces;
    if (auto found = faces.find(font); found != faces.end()) return found->second;
    const std::string path = std::string(QOR_FONT_DIR) + "/" + font_file(font);
    // FreeType is started only while the handle is still null. A failure throws FontMissing and
    // caches nothing, so a later call tries again.
    if (!library && FT_Init_FreeType(&library) != 0) {
        throw PaintError(ErrorCode::FontMissing, "FreeType cannot start, needed for " + path);
    }
    FT_Face ft_face = nullptr;
    // A missing or unreadable font file throws FontMissing with the path as its message.
    if (FT_New_Face(library, path.c_str(), 0, &ft_face) != 0) throw PaintError(ErrorCode::FontMissing, path);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    faces.emplace(font, face);
    return face;
}

// The glyph outlines of `text` at a reference size, and their ink extents.
struct Outline {
    // Owned copy of the glyph path, freed by the destructor; ink is in reference-size units with y
    // growing downward, so ink above the baseline has a negative y0.
    cairo_path_t* path = nullptr;
    Box ink;
    ~Outline() { cairo_path_destroy(path); }
};

// Outlines are built at 256 units per em and then scaled, with hinting off, so a glyph's shape
// does not depend on the size it is drawn at.
constexpr double kReferenceSize = 256.0;

void outline_text(cairo_t* cr, std::u8string_view text, Font font, Outline& outline)
{
    // The identity matrix builds the path in plain user space whatever transform the caller left
    // set; restore brings back the caller's font, source and transform.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_set_font_face(cr, font_face(font));
    cairo_set_font_size(cr, kReferenceSize);
    cairo_font_options_t* options = cairo_font_options_create();
    // With hinting off for both outlines and metrics, the measured extents scale linearly with
    // size.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // Starting at (0, 0) puts the baseline on y = 0 and the pen at x = 0, which text_baseline
    // relies on.
    cairo_move_to(cr, 0, 0);
    // Cairo takes UTF-8 as char, so the u8 code units are copied byte for byte.
    const std::string utf8(text.begin(), text.end());
    cairo_text_path(cr, utf8.c_str());
    // These are the extents of the path geometry, not the advance box, so side bearings and line
    // spacing are excluded.
    cairo_path_extents(cr, &outline.ink.x0, &outline.ink.y0, &outline.ink.x1, &outline.ink.y1);
    outline.path = cairo_copy_path(cr);
    // The glyph path is dropped after copying so later drawing does not pick it up.
    cairo_new_path(cr);
    cairo_restore(cr);
}

// Fills the outline mapped so that its ink centre lands on `centre`.
void fill_outline(cairo_t* cr, const Outline& outline, Point centre, double scale_x, double scale_y,
                  double rotation_degrees, const Fill& fill)
{
    // Transforms apply to each point from last to first: shift the ink centre to the origin,
    // scale, rotate, then move to centre. Example: ink x 10 to 110, y -180 to 0 gives a shift of
    // (-60, 90); with scale 0.1 and centre (50, 20), the point (110, 0) goes to (50, 90), then (5,
    // 9), then (55, 29).
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_translate(cr, centre.x, centre.y);
    cairo_rotate(cr, rotation_degrees * kDegrees);
    cairo_scale(cr, scale_x, scale_y);
    cairo_translate(cr, -(outline.ink.x0 + outline.ink.x1) / 2, -(outline.ink.y0 + outline.ink.y1) / 2);
    cairo_append_path(cr, outline.path);
    // Once appended, the path is already in device space; resetting the matrix puts gradient
    // coordinates in canvas pixels, not in the glyph's scaled space.
    cairo_identity_matrix(cr);
    fill.set_source(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The splitmix64 output mix applied to a single value, with no state, used to hash lattice
// coordinates.
std::uint64_t splitmix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

double lattice(std::uint64_t seed, std::int64_t ix, std::int64_t iy)
{
    // Both coordinates are mixed and hashed, then combined with the seed and hashed again, so the
    // value depends only on seed, ix and iy.
    const std::uint64_t h = splitmix(seed ^ splitmix(static_cast<std::uint64_t>(ix) * 0x632be59bd9b4e019ull ^
                                                     static_cast<std::uint64_t>(iy) * 0x85157af5ull));
    // The top 53 bits give a double in [0, 1), which is then mapped to [-1, 1).
    return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
}

double smooth(double t)
{
    // Smoothstep 3t^2 - 2t^3 is 0 at 0 and 1 at 1 with zero slope at both ends, so the blended
    // noise has no creases on lattice lines; t = 0.25 gives 0.15625.
    return t * t * (3 - 2 * t);
}

// Bilinear blend of the four surrounding lattice values with smoothed weights. At integer (x, y)
// it returns that lattice value, and it always stays within [-1, 1].
double noise_octave(std::uint64_t seed, double x, double y)
{
    // floor rather than truncation sends negative coordinates to the cell on their lower side: x =
    // -0.3 gives ix = -1 with a fraction of 0.7.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double top = lattice(seed, ix, iy) + (lattice(seed, ix + 1, iy) - lattice(seed, ix, iy)) * tx;
    const double bottom = lattice(seed, ix, iy + 1) + (lattice(seed, ix + 1, iy + 1) - lattice(seed, ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

std::uint8_t clamp_channel(double value, double limit)
{
    // In lighten the limit is the pixel's alpha, because a premultiplied channel may not exceed
    // it.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, limit)));
}

}  // namespace

// ---- geometry -------------------------------------------------------------------

Point at_bearing(Point centre, double bearing_degrees, double radius)
{
    const double a = bearing_degrees * kDegrees;
    // In y-down coordinates, bearing 0 at radius 10 around (100, 100) gives (100, 90), and bearing
    // 90 gives (110, 100).
    return {centre.x + radius * std::sin(a), centre.y - radius * std::cos(a)};
}

Rgb mix(Rgb a, Rgb b, double t)
{
    auto channel = [t](std::uint8_t from, std::uint8_t to) {
        // The byte arithmetic is done in double, and the clamp stops a t outside [0, 1] from
        // wrapping the byte: 0 to 255 at t = 0.5 gives 127.5, which rounds to 128.
        return static_cast<std::uint8_t>(std::lround(std::clamp(from + (to - from) * t, 0.0, 255.0)));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

Shape Shape::disc(Point centre, double radius)
{
    return Shape([=](cairo_t* cr) {
        // A new sub-path stops a line being joined from the end of any geometry appended earlier.
        cairo_new_sub_path(cr);
        cairo_arc(cr, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
        cairo_close_path(cr);
    });
}

Shape Shape::ring(Point centre, double inner_radius, double outer_radius)
{
    return Shape([=](cairo_t* cr) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, centre.x, centre.y, outer_radius, 0, 2 * std::numbers::pi);
        cairo_close_path(cr);
        cairo_new_sub_path(cr);
        // The inner circle runs the opposite way, so under Cairo's default nonzero winding the two
        // windings cancel and the hole stays empty.
        cairo_arc_negative(cr, centre.x, centre.y, inner_radius, 2 * std::numbers::pi, 0);
        cairo_close_path(cr);
    });
}

// to_bearing is raised past from_bearing so the band always runs clockwise: 350 to 10 becomes 350
// to 370, a 20-degree band across 12 o'clock.
Shape Shape::arc_band(Point centre, double inner_radius, double outer_radius, double from_bearing, double to_bearing)
{
    while (to_bearing < from_bearing) to_bearing += 360;
    return Shape([=](cairo_t* cr) {
        cairo_new_sub_path(cr);
        // Outer arc clockwise, then inner arc back anticlockwise; cairo_arc joins the ends with
        // straight radial sides.
        cairo_arc(cr, centre.x, centre.y, outer_radius, cairo_angle(from_bearing), cairo_angle(to_bearing));
        cairo_arc_negative(cr, centre.x, centre.y, inner_radius, cairo_angle(to_bearing), cairo_angle(from_bearing));
        cairo_close_path(cr);
    });
}

Shape Shape::radial_bar(Point centre, double bearing, double inner_radius, double outer_radius, double width)
{
    const Point inner = at_bearing(centre, bearing, inner_radius);
    const Point outer = at_bearing(centre, bearing, outer_radius);
    // side is measured from the origin, so it is a pure offset half the width across the radius,
    // added and subtracted at both ends.
    const Point side = at_bearing({0, 0}, bearing + 90, width / 2);
    return polygon({{inner.x - side.x, inner.y - side.y},
                    {outer.x - side.x, outer.y - side.y},
                    {outer.x + side.x, outer.y + side.y},
                    {inner.x + side.x, inner.y + side.y}});
}

Shape Shape::polygon(std::vector<Point> points)
{
    // After new_sub_path, the first line_to acts as a move_to.
    return Shape([points = std::move(points)](cairo_t* cr) {
        cairo_new_sub_path(cr);
        for (const Point& p : points) cairo_line_to(cr, p.x, p.y);
        cairo_close_path(cr);
    });
}

Shape Shape::box(Box box)
{
    return Shape([=](cairo_t* cr) { cairo_rectangle(cr, box.x0, box.y0, box.width(), box.height()); });
}

// Four quarter circles of radius r traced clockwise from the top-right corner; cairo_arc draws a
// line from the previous arc's end, which forms the straight sides.
Shape Shape::rounded_box(Box box, double r)
{
    return Shape([=](cairo_t* cr) {
        const double half_pi = std::numbers::pi / 2;
        cairo_new_sub_path(cr);
        cairo_arc(cr, box.x1 - r, box.y0 + r, r, -half_pi, 0);
        cairo_arc(cr, box.x1 - r, box.y1 - r, r, 0, half_pi);
        cairo_arc(cr, box.x0 + r, box.y1 - r, r, half_pi, 2 * half_pi);
        cairo_arc(cr, box.x0 + r, box.y0 + r, r, 2 * half_pi, 3 * half_pi);
        cairo_close_path(cr);
    });
}

// ---- fills ----------------------------------------------------------------------

Fill::Fill(Rgb colour, double alpha) : colour_(colour), alpha_(alpha) {}

Fill Fill::linear(Point from, Point to, std::vector<ColourStop> stops, double opacity)
{
    // The private default constructor leaves kind Solid; opacity is kept in alpha_ and multiplied
    // into every stop in set_source.
    Fill fill;
    fill.kind_ = Kind::Linear;
    fill.alpha_ = opacity;
    fill.a_ = from;
    fill.b_ = to;
    fill.stops_ = std::move(stops);
    return fill;
}

Fill Fill::radial(Point inner_centre, double inner_radius, Point outer_centre, double outer_radius,
                  std::vector<ColourStop> stops, double opacity)
{
    Fill fill;
    fill.kind_ = Kind::Radial;
    fill.alpha_ = opacity;
    fill.a_ = inner_centre;
    fill.b_ = outer_centre;
    fill.ra_ = inner_radius;
    fill.rb_ = outer_radius;
    fill.stops_ = std::move(stops);
    return fill;
}

void Fill::set_source(cairo_t* cr) const
{
    if (kind_ == Kind::Solid) {
        cairo_set_source_rgba(cr, colour_.r / 255.0, colour_.g / 255.0, colour_.b / 255.0, alpha_);
        return;
    }
    // A new pattern is made on each call from the stored geometry, read in the user space current
    // at that moment.
    cairo_pattern_t* pattern = kind_ == Kind::Linear ? cairo_pattern_create_linear(a_.x, a_.y, b_.x, b_.y)
                                                     : cairo_pattern_create_radial(a_.x, a_.y, ra_, b_.x, b_.y, rb_);
    for (const ColourStop& stop : stops_) {
        cairo_pattern_add_color_stop_rgba(pattern, stop.offset, stop.colour.r / 255.0, stop.colour.g / 255.0,
                                          stop.colour.b / 255.0, stop.alpha * alpha_);
    }
    cairo_set_source(cr, pattern);
    // cairo_set_source keeps its own reference, so the local one can be dropped at once.
    cairo_pattern_destroy(pattern);
}

// ---- noise ----------------------------------------------------------------------

std::uint64_t Rng::next()
{
    // The state advances by a fixed step and the output is a hashed copy of it, so the whole
    // sequence follows from the seed alone.
    state_ += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double Rng::uniform()
{
    // The top 53 bits over 2^53 fill [0, 1) at full double precision and never reach 1.
    return static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53);
}

double Rng::uniform(double lo, double hi)
{
    return lo + (hi - lo) * uniform();
}

double value_noise(std::uint64_t seed, double x, double y, double grain, int octaves)
{
    double total = 0, weight = 1, weights = 0;
    // At least one octave always runs, so weights is never zero. Each octave uses seed + octave
    // and halves both weight and grain; three octaves give weights 1 + 0.5 + 0.25 = 1.75, and
    // dividing by that keeps the sum in [-1, 1].
    for (int octave = 0; octave < std::max(1, octaves); ++octave) {
        total += weight * noise_octave(seed + static_cast<std::uint64_t>(octave), x / grain, y / grain);
        weights += weight;
        weight /= 2;
        grain /= 2;
    }
    return total / weights;
}

// ---- canvas ---------------------------------------------------------------------

Canvas::Canvas(int width, int height) : width_(width), height_(height)
{
    // Sizes are checked before any surface is made, so a throw leaves nothing to release.
    if (width <= 0 || height <= 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
        throw PaintError(ErrorCode::BadSize, "canvas of " + std::to_string(width) + " x " + std::to_string(height));
    }
    // A new image surface starts zeroed, which is transparent black.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr_ = cairo_create(surface_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
}

Canvas::~Canvas()
{
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Canvas::set_antialias(bool on)
{
    // Antialiasing starts as GRAY in the constructor; switching it off gives hard edges for
    // pixel-exact art.
    cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
}

void Canvas::fill(const Shape& shape, const Fill& fill)
{
    // Clears any path left over from direct use of cairo() before the shape is appended.
    cairo_new_path(cr_);
    shape.append_to(cr_);
    fill.set_source(cr_);
    cairo_fill(cr_);
}

void Canvas::stroke(const Shape& shape, double line_width, const Fill& fill)
{
    cairo_new_path(cr_);
    shape.append_to(cr_);
    fill.set_source(cr_);
    // The line width stays set on the context for later strokes.
    cairo_set_line_width(cr_, line_width);
    cairo_stroke(cr_);
}

void Canvas::fill_clipped(const Shape& clip, const Shape& shape, const Fill& fill)
{
    // The clip lives only between save and restore, and it narrows any clip that is already in
    // place.
    cairo_save(cr_);
    cairo_new_path(cr_);
    clip.append_to(cr_);
    cairo_clip(cr_);
    this->fill(shape, fill);
    cairo_restore(cr_);
}

std::uint32_t* Canvas::row(int y)
{
    // Rows are stride bytes apart, which can be more than width * 4; the widening cast keeps y *
    // stride from overflowing an int. y is not range-checked here.
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_) +
                                            static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_));
}

// Calls change(x, y, coverage, premultiplied pixel) for each pixel the shape
// touches, coverage in (0, 1].
template <typename Change>
void Canvas::change_inside(const Shape& area, Change change)
{
    // The mask is canvas-sized, starts at zero and uses the canvas's current antialias mode, so
    // its coverage matches what fill would paint for the same shape.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width_, height_);
    cairo_t* mask_cr = cairo_create(mask);
    cairo_set_antialias(mask_cr, cairo_get_antialias(cr_));
    area.append_to(mask_cr);
    cairo_fill(mask_cr);
    cairo_destroy(mask_cr);
    // Both surfaces are flushed so pending Cairo drawing is in memory before raw bytes are read or
    // written.
    cairo_surface_flush(mask);
    cairo_surface_flush(surface_);
    const unsigned char* mask_data = cairo_image_surface_get_data(mask);
    const int mask_stride = cairo_image_surface_get_stride(mask);
    for (int y = 0; y < height_; ++y) {
        std::uint32_t* pixels = row(y);
        for (int x = 0; x < width_; ++x) {
            const int coverage = mask_data[static_cast<std::ptrdiff_t>(y) * mask_stride + x];
            // Untouched pixels are skipped; edge pixels get the change scaled by coverage, e.g.
            // 128 / 255 gives about 0.5.
            if (coverage > 0) change(x, y, coverage / 255.0, pixels[x]);
        }
    }
    // Marks the surface dirty because its pixels changed outside Cairo, so later drawing sees
    // them.
    cairo_surface_mark_dirty(surface_);
    cairo_surface_destroy(mask);
}

namespace {

// Adds `delta` colour steps to a premultiplied pixel, scaled by its alpha.
void lighten(std::uint32_t& pixel, double delta)
{
    // ARGB32 is premultiplied with alpha in the top byte, so fully transparent pixels are left
    // alone. Scaling by alpha keeps the change in straight-colour steps: delta 10 at alpha 128
    // adds about 5.02 to each stored channel, and the clamp to alpha keeps the pixel
    // premultiplied.
    const double alpha = pixel >> 24;
    if (alpha == 0) return;
    const double step = delta * alpha / 255.0;
    const std::uint32_t r = clamp_channel(((pixel >> 16) & 0xff) + step, alpha);
    const std::uint32_t g = clamp_channel(((pixel >> 8) & 0xff) + step, alpha);
    const std::uint32_t b = clamp_channel((pixel & 0xff) + step, alpha);
    pixel = (pixel & 0xff000000u) | (r << 16) | (g << 8) | b;
}

}  // namespace

void Canvas::mottle(const Shape& area, const Mottle& m)
{
    change_inside(area, [&](int x, int y, double coverage, std::uint32_t& pixel) {
        // Noise is sampled at pixel centres; value_noise lies in [-1, 1], so no channel moves more
        // than amplitude steps either way.
        lighten(pixel, m.amplitude * coverage * value_noise(m.seed, x + 0.5, y + 0.5, m.grain, m.octaves));
    });
}

void Canvas::brush(const Shape& area, Point centre, const Brush& b)
{
    change_inside(area, [&](int x, int y, double coverage, std::uint32_t& pixel) {
        // Polar coordinates about centre: the radius runs across the streaks and the arc length
        // (angle + pi) * radius runs along them. Different noise scales on the two axes stretch
        // the features into streaks that follow circles, and max(radius, 1) keeps the arc
        // coordinate from collapsing at the centre.
        const double dx = x + 0.5 - centre.x, dy = y + 0.5 - centre.y;
        const double radius = std::hypot(dx, dy);
        const double arc = (std::atan2(dy, dx) + std::numbers::pi) * std::max(radius, 1.0);
        const double streak = noise_octave(b.seed, radius / b.streak_width, arc / b.streak_length);
        lighten(pixel, b.amplitude * coverage * streak);
    });
}

Box Canvas::text_in_box(std::u8string_view text, Font font, Box box, TextFit fit, const Fill& fill)
{
    Outline outline;
    outline_text(cr_, text, font, outline);
    // The ink height is scaled to the box height; Stretch also scales width separately. Example:
    // ink 100 x 180 units in a 40 x 18 box gives scale_y 0.1, with scale_x 0.4 for Stretch or 0.1
    // for Height, ink 10 wide and centred.
    const double scale_y = box.height() / outline.ink.height();
    const double scale_x = fit == TextFit::Stretch ? box.width() / outline.ink.width() : scale_y;
    const Point centre{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
    fill_outline(cr_, outline, centre, scale_x, scale_y, 0, fill);
    // The returned box keeps the full box height and the painted width, centred on the box.
    const double half_width = outline.ink.width() * scale_x / 2;
    return {centre.x - half_width, box.y0, centre.x + half_width, box.y1};
}

void Canvas::text_at(std::u8string_view text, Font font, Point centre, double ink_height, const Fill& fill,
                     double rotation_degrees, double width_scale)
{
    Outline outline;
    outline_text(cr_, text, font, outline);
    const double scale = ink_height / outline.ink.height();
    // width_scale applies along x before rotation, so the stretch runs in the text's own
    // direction.
    fill_outline(cr_, outline, centre, scale * width_scale, scale, rotation_degrees, fill);
}

void Canvas::text_along_radius(std::u8string_view text, Font font, Point centre, double bearing, double inner_radius,
                               double ink_height, const Fill& fill)
{
    const double length = ink_width(text, font, ink_height);
    // The ink's centre is placed half its length beyond inner_radius, so the ink starts there;
    // turning by bearing - 90 points the text outwards, and bearing 90 gives an upright line
    // reading to the right.
    text_at(text, font, at_bearing(centre, bearing, inner_radius + length / 2), ink_height, fill, bearing - 90);
}

void Canvas::text_baseline(std::u8string_view text, Font font, Point origin, double size, const Fill& fill)
{
    Outline outline;
    outline_text(cr_, text, font, outline);
    // The em size over the reference size scales the outline; since it was built with its baseline
    // start at (0, 0), the translation puts that start on origin.
    const double scale = size / kReferenceSize;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_translate(cr_, origin.x, origin.y);
    cairo_scale(cr_, scale, scale);
    cairo_append_path(cr_, outline.path);
    cairo_identity_matrix(cr_);
    fill.set_source(cr_);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

double Canvas::ink_width(std::u8string_view text, Font font, double ink_height)
{
    Outline outline;
    outline_text(cr_, text, font, outline);
    // Uses the same scale as text_at, so the result is the width text_at paints with width_scale
    // 1.
    return outline.ink.width() * ink_height / outline.ink.height();
}

void Canvas::set_pixel(int x, int y, Rgb colour)
{
    // Out-of-range pixels are ignored, as in fill_row.
    fill_row(y, x, x, colour);
}

void Canvas::fill_row(int y, int x_first, int x_last, Rgb colour)
{
    // Rows outside the canvas are ignored and x is clipped to [0, width - 1]; x_first above x_last
    // writes nothing.
    if (y < 0 || y >= height_) return;
    cairo_surface_flush(surface_);
    std::uint32_t* pixels = row(y);
    // Alpha is 255, so premultiplied and straight values are the same; pixels are replaced, with
    // no blending.
    const std::uint32_t value =
        0xff000000u | (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) | colour.b;
    for (int x = std::max(0, x_first); x <= std::min(width_ - 1, x_last); ++x) pixels[x] = value;
    cairo_surface_mark_dirty(surface_);
}

void Canvas::clear_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    cairo_surface_flush(surface_);
    // Zero is transparent black in premultiplied ARGB32.
    row(y)[x] = 0;
    cairo_surface_mark_dirty(surface_);
}

Rgba Canvas::pixel(int x, int y)
{
    cairo_surface_flush(surface_);
    // x and y are not range-checked; callers keep them inside the canvas.
    const std::uint32_t value = row(y)[x];
    const std::uint32_t alpha = value >> 24;
    if (alpha == 0) return {};
    auto straight = [alpha](std::uint32_t premultiplied) {
        // Unpremultiplies with rounding: alpha 128 with a stored 64 gives (16320 + 64) / 128 =
        // 128; min keeps the rounded result within a byte.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
    };
    return {straight((value >> 16) & 0xff), straight((value >> 8) & 0xff), straight(value & 0xff),
            static_cast<std::uint8_t>(alpha)};
}

RgbaImage Canvas::image()
{
    // Reads through pixel(), so each pixel is flushed and converted to straight alpha.
    RgbaImage image(width_, height_);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) image.at(x, y) = pixel(x, y);
    }
    return image;
}

}  // namespace qor::paint
