// Gauge bitmaps as Cairo surfaces, kept per bitmap address and variant, with
// box-filtered half-size levels so that a bitmap drawn far below its natural
// size averages its pixels instead of skipping them (a thin white needle at a
// quarter size stays a faint line rather than breaking up as it turns).
// Internal to the renderer.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "host/engine/draw_list.h"

namespace qor::host::render_detail {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

enum class BitmapVariant {
    opaque,             // every pixel as painted, pure black included
    transparent_black,  // pure black pixels see-through
    window_surround,    // a sprite window's frame: pure black and (1, 1, 1) see-through
    window_opening,     // a sprite window's opening: opaque where (1, 1, 1), see-through elsewhere
};

// Level 0 is the bitmap at natural size; level k covers 2^k x 2^k bitmap
// pixels with each of its pixels, down to a single pixel.
class BitmapLevels {
public:
    explicit BitmapLevels(SurfacePtr natural_size);
    int coarsest_level() const { return coarsest_; }
    cairo_surface_t* level(int k);  // made on first use; 0 <= k <= coarsest_level()

private:
    std::vector<SurfacePtr> levels_;
    int coarsest_ = 0;
};

class BitmapSurfaceCache {
public:
    // The bitmap must be well formed (size matches its pixel count); the
    // renderer checks that before drawing.
    BitmapLevels& get(const Bitmap& bitmap, BitmapVariant variant, bool night_dimmed);
    void clear() { entries_.clear(); }

private:
    using Key = std::tuple<const Bitmap*, BitmapVariant, bool>;
    std::map<Key, BitmapLevels> entries_;
};

// A source pattern that draws `levels` with its bitmap pixels placed by
// `placement` into the user space of `cr` as it is now. Chooses the level
// from the total scale to the device and the filter from the whole
// transform: nearest pixel when the level lands on device pixels by a whole-
// pixel shift (so pixels are copied exactly), box/bilinear otherwise.
PatternPtr placed_pattern(cairo_t* cr, BitmapLevels& levels, const Affine& placement);

}  // namespace qor::host::render_detail
