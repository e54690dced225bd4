// Bitmap to Cairo surface conversion, half-size levels and pattern placement.
#include "host/render/bitmap_surfaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "host/render/night_lighting.h"

namespace qor::host::render_detail {

// ---------------------------------------------------------------------------
// Conversion

namespace {

// Packs a colour as Cairo ARGB32 with full alpha, where premultiplied and straight values
// coincide. Night dimming changes the channels before packing.
std::uint32_t opaque_argb(Rgb c, bool night_dimmed)
{
    Rgba8 lit{c.r, c.g, c.b, 255};
    if (night_dimmed) lit = under_night_light(lit);
    return 0xFF000000u | std::uint32_t{lit.r} << 16 | std::uint32_t{lit.g} << 8 | lit.b;
}

std::uint32_t pixel_argb(Rgb c, BitmapVariant variant, bool night_dimmed)
{
    switch (variant) {
    case BitmapVariant::opaque: return opaque_argb(c, night_dimmed);
    // A zero word is fully transparent in premultiplied ARGB, so kTransparentBlack pixels become
    // see-through and every other colour stays opaque.
    case BitmapVariant::transparent_black: return c == kTransparentBlack ? 0 : opaque_argb(c, night_dimmed);
    case BitmapVariant::window_surround:
        return c == kTransparentBlack || c == kWindowColour ? 0 : opaque_argb(c, night_dimmed);
    // The opening serves only as a mask: white where the window colour is, nothing elsewhere. Its
    // colour never reaches the panel, which is why the cache ignores night dimming for this
    // variant.
    case BitmapVariant::window_opening: return c == kWindowColour ? 0xFFFFFFFFu : 0;
    }
    // Reached only for a value outside the four listed, which then draws as transparent.
    return 0;
}

SurfacePtr make_surface(int width, int height)
{
    return SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

// Rows are stride bytes apart, and stride may exceed width × 4, so each row is found from the data
// pointer rather than by indexing one flat array.
std::uint32_t* row(cairo_surface_t* surface, int y)
{
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                            static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface));
}

SurfacePtr convert(const Bitmap& bitmap, BitmapVariant variant, bool night_dimmed)
{
    SurfacePtr surface = make_surface(bitmap.width, bitmap.height);
    // Cairo requires a flush before its pixel data is written directly and mark_dirty afterwards;
    // without mark_dirty, later drawing might not see the new pixels.
    cairo_surface_flush(surface.get());
    // All 256 palette entries are converted once, so each pixel costs one table lookup instead of
    // a variant switch plus dimming.
    std::array<std::uint32_t, 256> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = pixel_argb(bitmap.palette[i], variant, night_dimmed);
    for (int y = 0; y < bitmap.height; ++y) {
        std::uint32_t* out = row(surface.get(), y);
        for (int x = 0; x < bitmap.width; ++x) out[x] = palette[bitmap.index_at(x, y)];
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Each channel of premultiplied ARGB averaged over 2 x 2 pixels; pixels past
// an odd edge count as fully transparent, which is the share of the coarse
// pixel that lies outside the bitmap.
SurfacePtr halve(cairo_surface_t* fine)
{
    const int fine_w = cairo_image_surface_get_width(fine);
    const int fine_h = cairo_image_surface_get_height(fine);
    // Rounds up so an odd edge keeps its last row or column; for example, a 5 × 3 level halves to
    // 3 × 2.
    const int w = (fine_w + 1) / 2, h = (fine_h + 1) / 2;
    SurfacePtr coarse = make_surface(w, h);
    cairo_surface_flush(coarse.get());
    auto fine_pixel = [&](int x, int y) -> std::uint32_t { return x < fine_w && y < fine_h ? row(fine, y)[x] : 0; };
    for (int y = 0; y < h; ++y) {
        std::uint32_t* out = row(coarse.get(), y);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t quad[4] = {fine_pixel(2 * x, 2 * y), fine_pixel(2 * x + 1, 2 * y),
                                           fine_pixel(2 * x, 2 * y + 1), fine_pixel(2 * x + 1, 2 * y + 1)};
            std::uint32_t result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                // Starting the sum at 2 makes the divide by four round to nearest. For example,
                // channels 1, 1, 1, 0 sum to 3; adding 2 gives 5, so the result is 1 instead of 0.
                std::uint32_t sum = 2;
                for (std::uint32_t p : quad) sum += (p >> shift) & 0xFF;
                result |= (sum / 4) << shift;
            }
            out[x] = result;
        }
    }
    cairo_surface_mark_dirty(coarse.get());
    return coarse;
}

}  // namespace

// ---------------------------------------------------------------------------
// Levels and cache

BitmapLevels::BitmapLevels(SurfacePtr natural_size)
{
    // Counts the halvings, each rounded up, that bring the longer side down to one pixel. A
    // 100-pixel side goes 50, 25, 13, 7, 4, 2, 1, so coarsest_ becomes 7. Only level 0 is stored
    // now.
    int side =
        std::max(cairo_image_surface_get_width(natural_size.get()), cairo_image_surface_get_height(natural_size.get()));
    while (side > 1) {
        side = (side + 1) / 2;
        ++coarsest_;
    }
    levels_.push_back(std::move(natural_size));
}

cairo_surface_t* BitmapLevels::level(int k)
{
    // Out-of-range requests are clamped. Missing levels are built in order, each by halving the
    // one before, so asking first for level 3 makes levels 1, 2 and 3.
    k = std::clamp(k, 0, coarsest_);
    while (static_cast<int>(levels_.size()) <= k) levels_.push_back(halve(levels_.back().get()));
    return levels_[k].get();
}

BitmapLevels& BitmapSurfaceCache::get(const Bitmap& bitmap, BitmapVariant variant, bool night_dimmed)
{
    // Because the opening variant ignores dimming, both values of the flag share one cache entry.
    if (variant == BitmapVariant::window_opening) night_dimmed = false;
    // Keyed by the bitmap's address. The bitmap must stay alive, unchanged and at that address
    // until clear() drops the entry.
    const Key key{&bitmap, variant, night_dimmed};
    auto found = entries_.find(key);
    if (found == entries_.end())
        found = entries_.emplace(key, BitmapLevels(convert(bitmap, variant, night_dimmed))).first;
    return found->second;
}

// ---------------------------------------------------------------------------
// Placement

namespace {

bool is_whole_pixel_shift(const cairo_matrix_t& m)
{
    constexpr double kLinearTolerance = 1e-9;
    constexpr double kShiftTolerance = 1e-6;
    // True only when the linear part is the identity and both offsets are whole numbers, within
    // tolerance. In that case nearest-pixel sampling copies the level's pixels exactly.
    return std::fabs(m.xx - 1) < kLinearTolerance && std::fabs(m.yy - 1) < kLinearTolerance &&
           std::fabs(m.xy) < kLinearTolerance && std::fabs(m.yx) < kLinearTolerance &&
           std::fabs(m.x0 - std::round(m.x0)) < kShiftTolerance && std::fabs(m.y0 - std::round(m.y0)) < kShiftTolerance;
}

}  // namespace

PatternPtr placed_pattern(cairo_t* cr, BitmapLevels& levels, const Affine& placement)
{
    cairo_matrix_t user_to_device;
    cairo_get_matrix(cr, &user_to_device);
    cairo_matrix_t bitmap_to_user;
    cairo_matrix_init(&bitmap_to_user, placement.xx, placement.yx, placement.xy, placement.yy, placement.x0,
                      placement.y0);
    cairo_matrix_t bitmap_to_device;
    // cairo_matrix_multiply applies the first matrix and then the second, so this maps bitmap
    // pixels through user space to device pixels.
    cairo_matrix_multiply(&bitmap_to_device, &bitmap_to_user, &user_to_device);

    // Area scale, so a level is chosen the same way at every needle angle.
    const double scale =
        std::sqrt(std::fabs(bitmap_to_device.xx * bitmap_to_device.yy - bitmap_to_device.xy * bitmap_to_device.yx));
    int level = 0;
    // Picks the coarsest level that is still no smaller than the drawn size. At scale 0.3,
    // log2(1/0.3) ≈ 1.74 floors to 1, so the half-size level is shrunk a little further. The small
    // epsilon keeps an exact 0.25 at level 2 despite rounding in log2.
    if (scale < 1) level = std::min(static_cast<int>(std::floor(std::log2(1 / scale) + 1e-9)), levels.coarsest_level());

    cairo_matrix_t level_to_user;
    // Each level-k pixel spans 2^k bitmap pixels, so scaling by 2^k ahead of the placement maps
    // level pixels into user space.
    cairo_matrix_init_scale(&level_to_user, std::ldexp(1.0, level), std::ldexp(1.0, level));
    cairo_matrix_multiply(&level_to_user, &level_to_user, &bitmap_to_user);
    cairo_matrix_t level_to_device;
    cairo_matrix_multiply(&level_to_device, &level_to_user, &user_to_device);

    PatternPtr pattern(cairo_pattern_create_for_surface(levels.level(level)));
    cairo_matrix_t user_to_level = level_to_user;
    // A Cairo pattern matrix maps user space to pattern space, so the pattern needs the inverse of
    // level_to_user. The placement checks keep that matrix invertible.
    cairo_matrix_invert(&user_to_level);
    cairo_pattern_set_matrix(pattern.get(), &user_to_level);
    // EXTEND_NONE leaves everything outside the level transparent instead of repeating its edge
    // pixels.
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(pattern.get(),
                             is_whole_pixel_shift(level_to_device) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    return pattern;
}

}  // namespace qor::host::render_detail
