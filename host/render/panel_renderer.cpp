// Panel rendering: checks every draw list; draws each item alone, scaled from
// background pixels to panel pixels and clipped to its gauge's rectangle,
// once per version of what it draws; then, in each box where the kept
// picture differs from the draw lists, paints the panel colour and every
// item's picture that overlaps the box, in drawing order.
#include "host/render/panel_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "host/render/bitmap_surfaces.h"
#include "host/render/night_lighting.h"

namespace qor::host {

using render_detail::BitmapSurfaceCache;
using render_detail::BitmapVariant;
using render_detail::ContextPtr;
using render_detail::PatternPtr;
using render_detail::SurfacePtr;

// ---------------------------------------------------------------------------
// Checks

namespace {

// Errors name a gauge by its index in the placement list and by its name.
std::string gauge_subject(const GaugeDrawList& gauge, std::size_t placement_index)
{
    return "gauge " + std::to_string(placement_index) + " ('" + gauge.gauge_name + "')";
}

std::string item_subject(const GaugeDrawList& gauge, std::size_t placement_index, std::size_t item_index)
{
    const DrawItem& item = gauge.items[item_index];
    return gauge_subject(gauge, placement_index) + ", draw item " + std::to_string(item_index) +
           (item.label.empty() ? "" : " ('" + item.label + "')");
}

// A null bitmap throws bad_draw_list. A side outside 1 .. kMaxBitmapSide, or a pixel vector not
// exactly width × height long, throws bad_bitmap. The message shows the bitmap's id in hex.
void check_bitmap(const Bitmap* bitmap, const char* field, const std::string& subject)
{
    if (bitmap == nullptr)
        throw RenderError(RenderErrorCode::bad_draw_list, subject, std::string(field) + " is missing");
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(bitmap->id));
    const std::string where = std::string(field) + " (id " + id + ")";
    if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->width > kMaxBitmapSide || bitmap->height > kMaxBitmapSide)
        throw RenderError(RenderErrorCode::bad_bitmap, subject,
                          where + " is " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height));
    // Both sides have already been bounded by kMaxBitmapSide, and the product is taken in size_t.
    const auto expected = static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height);
    if (bitmap->pixels.size() != expected)
        throw RenderError(
            RenderErrorCode::bad_bitmap, subject,
            where + " has " + std::to_string(bitmap->pixels.size()) + " pixels, expected " + std::to_string(expected));
}

// Beyond these the graphics library's fixed-point arithmetic breaks down; no
// gauge moves or magnifies anything nearly as far.
constexpr double kMaxLinear = 1000;
constexpr double kMaxShift = 1e6;

void check_placement(const Affine& a, const std::string& subject)
{
    // Finiteness is tested first, so NaN or infinity gets its own message before the range tests
    // look at the values.
    const double fields[] = {a.xx, a.yx, a.xy, a.yy, a.x0, a.y0};
    for (double f : fields)
        if (!std::isfinite(f)) throw RenderError(RenderErrorCode::bad_transform, subject, "placement is not finite");
    for (double f : {a.xx, a.yx, a.xy, a.yy})
        if (std::fabs(f) > kMaxLinear)
            throw RenderError(RenderErrorCode::bad_transform, subject, "placement magnifies over 1000 times");
    if (std::fabs(a.x0) > kMaxShift || std::fabs(a.y0) > kMaxShift)
        throw RenderError(RenderErrorCode::bad_transform, subject, "placement shifts over a million pixels");
    const double determinant = a.xx * a.yy - a.xy * a.yx;
    // Refuses a determinant within 1e-12 of zero. placed_pattern inverts the placement for the
    // pattern matrix, and that inverse needs a determinant away from zero.
    if (!(std::fabs(determinant) > 1e-12))
        throw RenderError(RenderErrorCode::bad_transform, subject, "placement flattens the bitmap");
}

// Runs every check for one placement and throws at the first failure. It names the placement by
// index until its draw list is known, then by gauge, then by gauge and item.
void check_gauge(const PanelPlacement& placement, std::size_t index)
{
    const std::string panel_subject = "panel placement " + std::to_string(index);
    if (placement.gauge == nullptr) throw RenderError(RenderErrorCode::bad_placement, panel_subject, "no draw list");
    const GaugeDrawList& gauge = *placement.gauge;
    if (placement.width <= 0 || placement.width > kMaxFrameSide)
        throw RenderError(RenderErrorCode::bad_placement, gauge_subject(gauge, index),
                          "width " + std::to_string(placement.width));
    if (std::abs(placement.x) > kMaxShift || std::abs(placement.y) > kMaxShift)
        throw RenderError(RenderErrorCode::bad_placement, gauge_subject(gauge, index),
                          "position " + std::to_string(placement.x) + ", " + std::to_string(placement.y));
    if (gauge.width <= 0 || gauge.height <= 0 || gauge.width > kMaxFrameSide || gauge.height > kMaxFrameSide)
        throw RenderError(RenderErrorCode::bad_draw_list, gauge_subject(gauge, index),
                          "background size " + std::to_string(gauge.width) + " x " + std::to_string(gauge.height));
    // placed_height caps at twice kMaxFrameSide, so a height that comes out too large still
    // exceeds the limit here and is refused.
    if (placed_height(gauge, placement.width) > kMaxFrameSide)
        throw RenderError(RenderErrorCode::bad_placement, gauge_subject(gauge, index),
                          "width " + std::to_string(placement.width) + " makes it too tall");
    for (std::size_t i = 0; i < gauge.items.size(); ++i) {
        const DrawItem& item = gauge.items[i];
        const std::string subject = item_subject(gauge, index, i);
        check_bitmap(item.bitmap, "bitmap", subject);
        check_placement(item.placement, subject);
        if (item.window != nullptr) {
            check_bitmap(item.window, "window", subject);
            // Written so both values must compare true, which also refuses a NaN window position.
            if (!(std::fabs(item.window_x) <= kMaxShift && std::fabs(item.window_y) <= kMaxShift))
                throw RenderError(RenderErrorCode::bad_transform, subject, "window position out of range");
        }
    }
}

void check_cairo(cairo_status_t status, const std::string& subject)
{
    if (status != CAIRO_STATUS_SUCCESS)
        throw RenderError(RenderErrorCode::graphics_failed, subject, cairo_status_to_string(status));
}

// ---------------------------------------------------------------------------
// Footprints

PixelBox placed_box(const PanelPlacement& placement)
{
    // The gauge's rectangle on the panel: the placed width and the height that keeps the
    // background's aspect.
    return {placement.x, placement.y, placement.x + placement.width,
            placement.y + placed_height(*placement.gauge, placement.width)};
}

// The panel pixels an item can touch: its bitmap's corners (a sprite's
// window) placed and scaled, widened by what the filters reach beyond the
// edge (a pixel or two of a reduced level; half a bitmap pixel, magnified,
// when the gauge is drawn larger than its bitmaps), within its gauge.
PixelBox footprint(const PanelPlacement& placement, const DrawItem& item)
{
    // The scale from background pixels to panel pixels; for example, a 400-wide background placed
    // 200 wide gives 0.5.
    const GaugeDrawList& gauge = *placement.gauge;
    const double scale = static_cast<double>(placement.width) / gauge.width;
    double x0, y0, x1, y1;
    if (item.window != nullptr) {
        x0 = item.window_x;
        y0 = item.window_y;
        x1 = x0 + item.window->width;
        y1 = y0 + item.window->height;
    } else {
        const Affine& a = item.placement;
        const double w = item.bitmap->width, h = item.bitmap->height;
        // The bitmap's four corners mapped through the placement, with x' = x0 + xx·x + xy·y and
        // y' = y0 + yx·x + yy·y. Their extremes bound a turned or sheared bitmap.
        const double xs[4] = {a.x0, a.x0 + a.xx * w, a.x0 + a.xy * h, a.x0 + a.xx * w + a.xy * h};
        const double ys[4] = {a.y0, a.y0 + a.yx * w, a.y0 + a.yy * h, a.y0 + a.yx * w + a.yy * h};
        x0 = *std::min_element(xs, xs + 4);
        x1 = *std::max_element(xs, xs + 4);
        y0 = *std::min_element(ys, ys + 4);
        y1 = *std::max_element(ys, ys + 4);
    }
    // The margin in panel pixels. At scale 0.5, ceil(max(1, 0.5)) is 1, so reach is 4; at scale
    // 2.5 it is 3 + 3 = 6.
    const double reach = 3 + std::ceil(std::max(1.0, scale));
    const PixelBox box{static_cast<int>(std::floor(placement.x + x0 * scale - reach)),
                       static_cast<int>(std::floor(placement.y + y0 * scale - reach)),
                       static_cast<int>(std::ceil(placement.x + x1 * scale + reach)),
                       static_cast<int>(std::ceil(placement.y + y1 * scale + reach))};
    // Keeping the box inside the gauge's rectangle keeps the item's own surface inside it too. An
    // item lying wholly outside its gauge gets an empty box.
    return intersection(box, placed_box(placement));
}

// ---------------------------------------------------------------------------
// Drawing

void paint_placed(cairo_t* cr, render_detail::BitmapLevels& levels, const Affine& placement)
{
    PatternPtr pattern = render_detail::placed_pattern(cr, levels, placement);
    cairo_set_source(cr, pattern.get());
    cairo_paint(cr);
}

// The texture shows through the window's (1, 1, 1) pixels only; the rest of
// the window is its frame, drawn over the texture.
void paint_sprite(cairo_t* cr, BitmapSurfaceCache& cache, const DrawItem& item, bool dimmed)
{
    // A window is placed by translation only, in background pixels, with no scale or turn of its
    // own.
    const Affine window_placement = Affine::translation(item.window_x, item.window_y);
    const auto texture_variant = item.transparent ? BitmapVariant::transparent_black : BitmapVariant::opaque;
    PatternPtr texture =
        render_detail::placed_pattern(cr, cache.get(*item.bitmap, texture_variant, dimmed), item.placement);
    PatternPtr opening = render_detail::placed_pattern(
        cr, cache.get(*item.window, BitmapVariant::window_opening, false), window_placement);
    cairo_set_source(cr, texture.get());
    cairo_mask(cr, opening.get());
    paint_placed(cr, cache.get(*item.window, BitmapVariant::window_surround, dimmed), window_placement);
}

// One item drawn alone onto a transparent surface covering its footprint:
// placed, scaled with its gauge and clipped to it. Painted onto the panel
// by whole pixels, this picture gives the same pixels wherever a repaint
// begins (a scaled or turned bitmap drawn straight onto the panel would
// not: pixman steps across it in fixed point from the edge of what it
// composites, so a pixel's colour could depend on that edge by a rounding
// step).
SurfacePtr draw_alone(BitmapSurfaceCache& cache, const PanelPlacement& placement, const DrawItem& item,
                      const PixelBox& box, bool night)
{
    const GaugeDrawList& gauge = *placement.gauge;
    const double scale = static_cast<double>(placement.width) / gauge.width;
    // The surface covers only the footprint. The translation puts the gauge's origin at its offset
    // from the box corner, so panel pixel (box.x0, box.y0) becomes surface pixel (0, 0). follow()
    // never calls this with an empty box.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.x1 - box.x0, box.y1 - box.y0));
    check_cairo(cairo_surface_status(surface.get()), "gauge '" + gauge.gauge_name + "'");
    ContextPtr cr(cairo_create(surface.get()));
    cairo_translate(cr.get(), placement.x - box.x0, placement.y - box.y0);
    cairo_scale(cr.get(), scale, scale);
    // Items marked bright are lamps and are never dimmed, even at night.
    const bool dimmed = night && !item.bright;
    if (item.window != nullptr) {
        paint_sprite(cr.get(), cache, item, dimmed);
    } else {
        const auto variant = item.transparent ? BitmapVariant::transparent_black : BitmapVariant::opaque;
        paint_placed(cr.get(), cache.get(*item.bitmap, variant, dimmed), item.placement);
    }
    // Cairo errors stick in the context, so a single status check after painting catches a failure
    // in any earlier call.
    check_cairo(cairo_status(cr.get()), "gauge '" + gauge.gauge_name + "', " + item.label);
    cairo_surface_flush(surface.get());
    return surface;
}

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha)
{
    // Rounds to nearest and caps at 255. For example, channel 100 at alpha 128 gives (25500 + 64)
    // / 128 = 199. Callers pass only alphas from 1 to 254.
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

// The surface's pixels in `box`, unpremultiplied, into the frame.
void copy_to_frame(cairo_surface_t* surface, const PixelBox& box, RgbaFrame& frame)
{
    // The flush makes pending drawing reach the data before it is read. The surface and the frame
    // are the same size, so box coordinates index both.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = box.y0; y < box.y1; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = &frame.rgba[(static_cast<std::size_t>(y) * frame.width + box.x0) * 4];
        for (int x = box.x0; x < box.x1; ++x, out += 4) {
            const std::uint32_t p = in[x];
            const std::uint32_t a = p >> 24;
            // Opaque and fully transparent pixels skip the divide; alpha 0 is written as all-zero
            // RGBA.
            if (a == 255) {
                out[0] = static_cast<std::uint8_t>(p >> 16);
                out[1] = static_cast<std::uint8_t>(p >> 8);
                out[2] = static_cast<std::uint8_t>(p);
                out[3] = 255;
            } else if (a == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
            } else {
                out[0] = unpremultiply((p >> 16) & 0xFF, a);
                out[1] = unpremultiply((p >> 8) & 0xFF, a);
                out[2] = unpremultiply(p & 0xFF, a);
                out[3] = static_cast<std::uint8_t>(a);
            }
        }
    }
}

// A panel picture as a Cairo surface: its pixels are opaque or see-through,
// so premultiplying changes nothing but the see-through ones.
SurfacePtr picture_surface(const PanelPicture& picture, bool night)
{
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height));
    check_cairo(cairo_surface_status(surface.get()), "panel picture");
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* in = &picture.rgba[static_cast<std::size_t>(y) * picture.width * 4];
        for (int x = 0; x < picture.width; ++x, in += 4) {
            // Alpha is forced to 255 before dimming, and the source alpha is only tested against
            // zero, so any nonzero alpha counts as fully opaque.
            Rgba8 pixel{in[0], in[1], in[2], 255};
            if (night) pixel = under_night_light(pixel);
            out[x] =
                in[3] == 0 ? 0u : 0xFF000000u | std::uint32_t{pixel.r} << 16 | std::uint32_t{pixel.g} << 8 | pixel.b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

int placed_height(const GaugeDrawList& gauge, int width)
{
    // An empty background throws here, before its width is used as a divisor.
    if (gauge.width <= 0 || gauge.height <= 0)
        throw RenderError(RenderErrorCode::bad_draw_list, "gauge '" + gauge.gauge_name + "'",
                          "background size " + std::to_string(gauge.width) + " x " + std::to_string(gauge.height));
    const double height = std::round(static_cast<double>(gauge.height) * width / gauge.width);
    // Clamped to 1 .. 2 × kMaxFrameSide so the conversion to int stays in range. For example, a
    // 200 × 100 background at width 50 gives 25.
    return height < 1 ? 1 : height > 2.0 * kMaxFrameSide ? 2 * kMaxFrameSide : static_cast<int>(height);
}

// What the kept picture shows of each gauge: where it was placed, its size
// and lighting, and each drawn element's version, footprint and picture.
struct DrawnItem {
    // The element's identity across frames. follow() relies on these values rising through the
    // drawing order.
    std::size_t element = 0;
    // Zero means the item has no version, and such an item is redrawn every frame.
    std::uint64_t version = 0;
    PixelBox footprint;
    // Shared so the next frame's entry can take this picture without redrawing it. Null when the
    // footprint is empty.
    std::shared_ptr<cairo_surface_t> picture;  // the item alone, over its footprint
};

struct DrawnGauge {
    // Compared by address in same_place, so a draw list rebuilt at a new address counts as a moved
    // gauge.
    const GaugeDrawList* gauge = nullptr;
    int x = 0, y = 0, width = 0;
    int gauge_width = 0, gauge_height = 0;
    bool night = false;
    std::vector<DrawnItem> items;  // in drawing order
};

struct PanelRenderer::Impl {
    RenderOptions options;
    SurfacePtr picture;  // options.picture as a Cairo surface, made when first drawn
    BitmapSurfaceCache cache;
    SurfacePtr surface;
    RgbaFrame frame;
    // Set only when a render completes; cleared by failures and by option changes, which forces
    // the next render to repaint the whole panel.
    bool kept = false;  // the surface and frame hold the last picture
    std::vector<DrawnGauge> drawn;
    // The boxes repainted by the last render, each within the panel; after a full repaint this is
    // the whole panel.
    std::vector<PixelBox> repainted;

    // What `gauges` draw now, each item's picture taken from the last frame
    // where its version, footprint and lighting are unchanged; where the
    // kept picture differs (an element changed, came or went, a gauge's
    // lighting changed) added to `damage`.
    std::vector<DrawnGauge> follow(const std::vector<PanelPlacement>& gauges, bool same_places,
                                   std::vector<PixelBox>& damage);
};

namespace {

// True only when the draw list object, position, placed width and background size all match. Any
// difference repaints the whole panel and reuses no item picture.
bool same_place(const DrawnGauge& drawn, const PanelPlacement& placement)
{
    return drawn.gauge == placement.gauge && drawn.x == placement.x && drawn.y == placement.y &&
           drawn.width == placement.width && drawn.gauge_width == placement.gauge->width &&
           drawn.gauge_height == placement.gauge->height;
}

}  // namespace

std::vector<DrawnGauge> PanelRenderer::Impl::follow(const std::vector<PanelPlacement>& gauges, bool same_places,
                                                    std::vector<PixelBox>& damage)
{
    std::vector<DrawnGauge> now(gauges.size());
    for (std::size_t g = 0; g < gauges.size(); ++g) {
        const PanelPlacement& placement = gauges[g];
        const GaugeDrawList& gauge = *placement.gauge;
        now[g] = {placement.gauge, placement.x,  placement.y,   placement.width,
                  gauge.width,     gauge.height, options.night, {}};
        // When places changed, every gauge is compared against this empty gauge, so each item
        // counts as new and is drawn afresh.
        static const DrawnGauge kNothing;
        const DrawnGauge& before = same_places ? drawn[g] : kNothing;
        // A change in lighting damages the whole gauge rectangle and keeps every item from reusing
        // its picture.
        const bool relit = same_places && before.night != options.night;
        if (relit) add_box(damage, placed_box(placement));
        // Both lists are in drawing order: walk them side by side.
        std::size_t i = 0, j = 0;
        while (i < before.items.size() || j < gauge.items.size()) {
            const DrawnItem* old_item = i < before.items.size() ? &before.items[i] : nullptr;
            const DrawItem* new_item = j < gauge.items.size() ? &gauge.items[j] : nullptr;
            // An old element below the next new one has left the list, so its old footprint is
            // repainted. For example, with old elements 1, 2, 4 and new elements 1, 4, element 2
            // is dropped here and then 4 matches 4.
            if (old_item && (!new_item || old_item->element < new_item->element)) {
                add_box(damage, old_item->footprint);  // hidden now
                ++i;
                continue;
            }
            DrawnItem item{new_item->element, new_item->version, footprint(placement, *new_item), nullptr};
            // A picture is reused only for the same element with an unchanged, nonzero version and
            // an unchanged footprint. A new element that sits between old ones has no match and is
            // drawn.
            const bool same = old_item && old_item->element == new_item->element && new_item->version != 0 &&
                              old_item->version == new_item->version && old_item->footprint == item.footprint;
            if (same && !relit) {
                item.picture = old_item->picture;
            } else {
                // When a kept element changes, both its old and new footprints are damaged, so the
                // place it moved from is repainted too.
                if (old_item && old_item->element == new_item->element) add_box(damage, old_item->footprint);
                add_box(damage, item.footprint);
                // An item with an empty footprint is not drawn; its null picture is skipped when
                // the panel is painted.
                if (!item.footprint.empty())
                    item.picture = std::shared_ptr<cairo_surface_t>(
                        draw_alone(cache, placement, *new_item, item.footprint, options.night).release(),
                        cairo_surface_destroy);
            }
            // The old list advances only when this element matched. A newly added element leaves i
            // in place for the next comparison.
            if (old_item && old_item->element == new_item->element) ++i;
            ++j;
            now[g].items.push_back(std::move(item));
        }
    }
    return now;
}

PanelRenderer::PanelRenderer(RenderOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->options = options;
}

PanelRenderer::~PanelRenderer() = default;

void PanelRenderer::redraw_all()
{
    impl_->kept = false;
}

void PanelRenderer::set_options(const RenderOptions& options)
{
    // If the background, picture and night flag are all unchanged, the kept picture stays and
    // nothing is stored. Any change replaces the options, drops the converted panel picture and
    // forces a whole repaint.
    if (options.background == impl_->options.background && options.picture == impl_->options.picture &&
        options.night == impl_->options.night)
        return;
    impl_->options = options;
    impl_->picture.reset();
    impl_->kept = false;
}

void PanelRenderer::forget_bitmaps()
{
    // Drops every converted bitmap and every kept item picture. Call it before the bitmaps behind
    // the draw lists are freed or replaced, since the cache is keyed by address.
    impl_->cache.clear();
    impl_->kept = false;
    impl_->drawn.clear();
}

const RgbaFrame& PanelRenderer::frame() const
{
    return impl_->frame;
}

const std::vector<PixelBox>& PanelRenderer::repainted() const
{
    return impl_->repainted;
}

PixelBox PanelRenderer::repainted_bounds() const
{
    PixelBox bounds;
    // The union of the repainted boxes, or an empty box when nothing was repainted.
    for (const PixelBox& box : impl_->repainted) bounds = bounds.empty() ? box : bounding(bounds, box);
    return bounds;
}

const RgbaFrame& PanelRenderer::render(const std::vector<PanelPlacement>& gauges, int panel_width, int panel_height)
{
    if (panel_width <= 0 || panel_height <= 0 || panel_width > kMaxFrameSide || panel_height > kMaxFrameSide ||
        static_cast<long>(panel_width) * panel_height > kMaxFramePixels)
        throw RenderError(
            RenderErrorCode::bad_panel_size, "panel",
            std::to_string(panel_width) + " x " + std::to_string(panel_height) + ", " + limits::panel_limit_text());
    Impl& im = *impl_;
    try {
        // A failed check leaves drawn as it was but clears kept, so the next render repaints
        // everything.
        for (std::size_t i = 0; i < gauges.size(); ++i) check_gauge(gauges[i], i);
    } catch (...) {
        im.kept = false;
        throw;
    }

    const PixelBox panel{0, 0, panel_width, panel_height};
    // The whole panel is repainted when nothing is kept, the panel size changed, or gauges came,
    // went or moved.
    bool whole = !im.kept || im.frame.width != panel_width || im.frame.height != panel_height ||
                 im.drawn.size() != gauges.size();
    bool same_places = im.drawn.size() == gauges.size();
    for (std::size_t g = 0; same_places && g < gauges.size(); ++g) same_places = same_place(im.drawn[g], gauges[g]);
    whole = whole || !same_places;

    // kept stays false until the very end, so a graphics error thrown midway makes the next render
    // start over.
    im.kept = false;
    std::vector<PixelBox> damage;
    // follow() runs for a whole repaint as well, to build the item pictures. Its damage boxes are
    // used only when repainting part of the panel.
    im.drawn = im.follow(gauges, same_places, damage);
    im.repainted.clear();
    if (whole) {
        im.repainted.push_back(panel);
        // A new transparent surface and a zeroed frame, both the size of the whole panel.
        im.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, panel_width, panel_height));
        check_cairo(cairo_surface_status(im.surface.get()), "panel");
        im.frame.width = panel_width;
        im.frame.height = panel_height;
        im.frame.rgba.assign(static_cast<std::size_t>(panel_width) * panel_height * 4, 0);
    } else {
        for (const PixelBox& box : damage) {
            const PixelBox inside = intersection(box, panel);
            // Damage lying outside the panel is dropped, and the rest is cut to the panel's edges.
            if (!inside.empty()) im.repainted.push_back(inside);
        }
    }

    if (!im.repainted.empty()) {
        ContextPtr cr(cairo_create(im.surface.get()));
        const Rgba8 bg = im.options.night ? under_night_light(im.options.background) : im.options.background;
        for (const PixelBox& region : im.repainted) {
            cairo_save(cr.get());
            cairo_rectangle(cr.get(), region.x0, region.y0, region.x1 - region.x0, region.y1 - region.y0);
            cairo_clip(cr.get());
            // SOURCE replaces the region outright, so the background's own alpha is written
            // instead of being blended over the old pixels.
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr.get(), bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0);
            cairo_paint(cr.get());
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
            if (im.options.picture) {
                // Converted once, with the lighting current at that moment; set_options resets it
                // when the lighting or the picture changes.
                if (!im.picture) im.picture = picture_surface(*im.options.picture, im.options.night);
                cairo_set_source_surface(cr.get(), im.picture.get(), 0, 0);
                cairo_paint(cr.get());
            }
            // Every item that overlaps the region is repainted in drawing order, unchanged ones
            // included, so overlaps come out as they would in a full redraw.
            for (const DrawnGauge& gauge : im.drawn)
                for (const DrawnItem& item : gauge.items) {
                    const PixelBox part = intersection(item.footprint, region);
                    if (part.empty() || !item.picture) continue;
                    // Placed at its footprint corner by whole pixels with nearest filtering, so
                    // each panel pixel is a copy of the item's pixel, whichever box repaints it.
                    cairo_set_source_surface(cr.get(), item.picture.get(), item.footprint.x0, item.footprint.y0);
                    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
                    cairo_rectangle(cr.get(), part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0);
                    cairo_fill(cr.get());
                }
            cairo_restore(cr.get());
            check_cairo(cairo_status(cr.get()), "panel");
        }
        // The surface is copied into the frame only after every region is painted; overlapping
        // boxes simply copy the same pixels again.
        for (const PixelBox& region : im.repainted) copy_to_frame(im.surface.get(), region, im.frame);
    }

    im.kept = true;
    return im.frame;
}

RgbaFrame render_panel(const std::vector<PanelPlacement>& gauges, int panel_width, int panel_height,
                       const RenderOptions& options)
{
    // A renderer used for a single frame, so it repaints the whole panel and returns a copy of its
    // frame.
    PanelRenderer renderer(options);
    return renderer.render(gauges, panel_width, panel_height);
}

RgbaFrame render_gauge(const GaugeDrawList& gauge, int width, const RenderOptions& options)
{
    // A width of 0 means the background's own width.
    if (width == 0) width = gauge.width;
    const PanelPlacement placement{.gauge = &gauge, .x = 0, .y = 0, .width = width};
    // Checked before placed_height derives the panel height from the placement, so errors name
    // placement 0 and its items.
    check_gauge(placement, 0);
    return render_panel({placement}, width, placed_height(gauge, width), options);
}

}  // namespace qor::host
