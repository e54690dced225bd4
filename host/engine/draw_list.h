// What the engine hands the renderer for one gauge after a panel cycle: the
// elements to draw, in drawing order, each as a bitmap placed by an affine
// transform into the gauge's background pixels. The engine knows nothing of
// how pixels are made; the renderer knows nothing of records or tokens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/bitmap.h"

namespace qor::host {

// Maps a bitmap pixel position (bx, by) to background pixels:
//   x = xx * bx + xy * by + x0,  y = yx * bx + yy * by + y0
// Pixel (i, j) of a bitmap covers [i, i+1) x [j, j+1) in bitmap coordinates.
struct Affine {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

struct DrawItem {
    const Bitmap* bitmap = nullptr;
    Affine placement;
    bool transparent = false;  // pure black pixels are not drawn
    bool bright = false;       // a lamp: keeps full brightness under night lighting

    // A sprite: `bitmap` is the texture, seen only through the pixels of
    // `window` whose colour is (1, 1, 1); the window's other non-black
    // pixels are drawn in front of the texture. window_position is the
    // window's top-left corner in background pixels.
    const Bitmap* window = nullptr;
    double window_x = 0, window_y = 0;

    std::string label;  // element description, for diagnostics

    // Which element of its gauge this is (its place in drawing order, hidden
    // elements counted), and the version of what it draws: the engine gives
    // an element a new version, unique in the process, whenever its picture
    // changes (it moves, turns, appears, hides or takes another bitmap). A
    // renderer that kept the panel's picture repaints only elements whose
    // version it has not drawn.
    std::size_t element = 0;
    std::uint64_t version = 0;
};

// Whether two items draw the same pixels (label and version aside).
inline bool same_drawing(const DrawItem& a, const DrawItem& b)
{
    return a.bitmap == b.bitmap && a.placement == b.placement && a.transparent == b.transparent &&
           a.bright == b.bright && a.window == b.window && a.window_x == b.window_x && a.window_y == b.window_y;
}

// A new drawing version, unique in this process.
std::uint64_t next_drawing_version();

struct GaugeDrawList {
    std::string gauge_name;
    // The gauge's size in background pixels: the background bitmap from
    // (0, 0), grown where an element at rest stands outside it (the gear
    // lever's pictures reach below and beside its gate).
    int width = 0;
    int height = 0;
    std::vector<DrawItem> items;
};

}  // namespace qor::host
