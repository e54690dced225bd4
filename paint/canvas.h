// Drawing helpers for instrument art on a Cairo ARGB32 surface.
//
// Coordinates are the surface's: pixel (x, y) covers [x, x+1) x [y, y+1), so
// the centre of pixel (155, 153) is pixel_centre(155, 153) = (155.5, 153.5).
// Bearings are in degrees clockwise from 12 o'clock about a centre, as the
// dials are described; radii are in pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "paint/indexed_bitmap.h"

namespace qor::paint {

struct Point {
    double x = 0;
    double y = 0;
};

constexpr Point pixel_centre(int x, int y)
{
    return {x + 0.5, y + 0.5};
}

// The point at `radius` from `centre` in the direction of `bearing`.
Point at_bearing(Point centre, double bearing_degrees, double radius);

// A rectangle by its edges. pixels() takes inclusive pixel ranges, as in
// "x 164-179, y 53-75": the box then spans x 164.0 to 180.0.
struct Box {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    static constexpr Box pixels(int x_first, int x_last, int y_first, int y_last)
    {
        return {double(x_first), double(y_first), x_last + 1.0, y_last + 1.0};
    }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

constexpr Rgb grey(std::uint8_t level)
{
    return {level, level, level};
}
// a + (b - a) * t, rounded.
Rgb mix(Rgb a, Rgb b, double t);

// An outline to fill, stroke or texture.
class Shape {
public:
    static Shape disc(Point centre, double radius);
    static Shape ring(Point centre, double inner_radius, double outer_radius);
    // The part of a ring between two bearings (clockwise from `from`); a
    // radial bar whose sides follow the radii, like "102 to 132 at 135-139".
    static Shape arc_band(Point centre, double inner_radius, double outer_radius, double from_bearing,
                          double to_bearing);
    // A bar of constant width centred on the radius at `bearing`: a mark.
    static Shape radial_bar(Point centre, double bearing, double inner_radius, double outer_radius, double width);
    static Shape polygon(std::vector<Point> points);
    static Shape box(Box box);
    static Shape rounded_box(Box box, double corner_radius);

    void append_to(cairo_t* cr) const { build_(cr); }

private:
    explicit Shape(std::function<void(cairo_t*)> build) : build_(std::move(build)) {}
    std::function<void(cairo_t*)> build_;
};

struct ColourStop {
    double offset;  // 0 to 1 along the gradient
    Rgb colour;
    double alpha = 1.0;
};

// What a shape is filled with: a flat colour or a gradient.
class Fill {
public:
    Fill(Rgb colour) : Fill(colour, 1.0) {}  // NOLINT: a colour is a fill
    Fill(Rgb colour, double alpha);
    // `opacity` multiplies the alpha of every stop.
    static Fill linear(Point from, Point to, std::vector<ColourStop> stops, double opacity = 1.0);
    // Between the circle (inner_centre, inner_radius) and (outer_centre, outer_radius).
    static Fill radial(Point inner_centre, double inner_radius, Point outer_centre, double outer_radius,
                       std::vector<ColourStop> stops, double opacity = 1.0);
    static Fill radial(Point centre, double inner_radius, double outer_radius, std::vector<ColourStop> stops,
                       double opacity = 1.0)
    {
        return radial(centre, inner_radius, centre, outer_radius, std::move(stops), opacity);
    }

    void set_source(cairo_t* cr) const;

private:
    enum class Kind { Solid, Linear, Radial };
    Fill() = default;
    Kind kind_ = Kind::Solid;
    Rgb colour_;
    double alpha_ = 1.0;
    Point a_, b_;
    double ra_ = 0, rb_ = 0;
    std::vector<ColourStop> stops_;
};

enum class Font { Sans, SansBold, SansCondensed, SansCondensedBold };

enum class TextFit {
    Stretch,  // the ink fills the box exactly, scaled on each axis
    Height,   // the ink is as high as the box, natural width, centred across it
};

// Value-noise texture that lightens and darkens what is already painted.
struct Mottle {
    double amplitude = 8;  // largest change of each channel, in colour steps
    double grain = 6;      // size of the blotches, in pixels
    std::uint64_t seed = 1;
    int octaves = 3;  // finer detail added at half the size and amplitude
};

// Streaks that run around a centre, like turned or brushed metal.
struct Brush {
    double amplitude = 6;       // largest change of each channel, in colour steps
    double streak_length = 40;  // along the circle, in pixels
    double streak_width = 0.8;  // across, in pixels
    std::uint64_t seed = 1;
};

// Deterministic generator (splitmix64): the same seed paints the same texture.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform();                      // [0, 1)
    double uniform(double lo, double hi);  // [lo, hi)

private:
    std::uint64_t state_;
};

// Smooth noise in [-1, 1] at (x, y) with features `grain` apart.
double value_noise(std::uint64_t seed, double x, double y, double grain, int octaves = 1);

// Largest canvas side: contact sheets are bigger than any bitmap.
inline constexpr int kMaxCanvasSide = 16384;

class Canvas {
public:
    Canvas(int width, int height);  // every pixel transparent
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // For what the helpers do not cover; leave the state as you found it.
    cairo_t* cairo() { return cr_; }

    // Anti-aliasing of shapes and text; on unless switched off.
    void set_antialias(bool on);

    void fill(const Shape& shape, const Fill& fill);
    void stroke(const Shape& shape, double line_width, const Fill& fill);
    // Drawn only inside `clip`, for shading that must not spill.
    void fill_clipped(const Shape& clip, const Shape& shape, const Fill& fill);
    void mottle(const Shape& area, const Mottle& mottle);
    void brush(const Shape& area, Point centre, const Brush& brush);

    // Text is placed by its ink (the glyph outlines), not its advance box.
    // Returns the ink box that was painted.
    Box text_in_box(std::u8string_view text, Font font, Box box, TextFit fit, const Fill& fill);
    // Ink centred on `centre`, `ink_height` high, turned clockwise by
    // `rotation_degrees`, its width scaled by `width_scale`.
    void text_at(std::u8string_view text, Font font, Point centre, double ink_height, const Fill& fill,
                 double rotation_degrees = 0, double width_scale = 1);
    // Text written along the radius at `bearing`, reading outwards, its ink
    // starting at `inner_radius` and `ink_height` across the radius.
    void text_along_radius(std::u8string_view text, Font font, Point centre, double bearing, double inner_radius,
                           double ink_height, const Fill& fill);
    // Ordinary typesetting: the baseline starts at `origin`, `size` is the em size.
    void text_baseline(std::u8string_view text, Font font, Point origin, double size, const Fill& fill);
    // Ink width of the text when its ink is `ink_height` high.
    double ink_width(std::u8string_view text, Font font, double ink_height);

    // Pixel-exact painting, no blending: for art described pixel by pixel.
    void set_pixel(int x, int y, Rgb colour);
    void fill_row(int y, int x_first, int x_last, Rgb colour);
    void clear_pixel(int x, int y);
    Rgba pixel(int x, int y);

    // The painted pixels, straight alpha.
    RgbaImage image();

private:
    std::uint32_t* row(int y);
    template <typename Change>
    void change_inside(const Shape& area, Change change);

    int width_;
    int height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace qor::paint
