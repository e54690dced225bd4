// Panel rendering: checks every draw list, then paints the panel colour and
// each gauge, clipped to its placed rectangle and scaled from background
// pixels to panel pixels.
#include "host/render/panel_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/render/bitmap_surfaces.h"

namespace qor::host {

using render_detail::BitmapSurfaceCache;
using render_detail::BitmapVariant;
using render_detail::ContextPtr;
using render_detail::PatternPtr;
using render_detail::SurfacePtr;

// ---------------------------------------------------------------------------
// Checks

namespace {

std::string gauge_subject(const GaugeDrawList& gauge, std::size_t placement_index) {
    return "gauge " + std::to_string(placement_index) + " ('" + gauge.gauge_name + "')";
}

std::string item_subject(const GaugeDrawList& gauge, std::size_t placement_index, std::size_t item_index) {
    const DrawItem& item = gauge.items[item_index];
    return gauge_subject(gauge, placement_index) + ", draw item " + std::to_string(item_index) +
           (item.label.empty() ? "" : " ('" + item.label + "')");
}

void check_bitmap(const Bitmap* bitmap, const char* field, const std::string& subject) {
    if (bitmap == nullptr)
        throw RenderError(RenderErrorCode::bad_draw_list, subject, std::string(field) + " is missing");
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(bitmap->id));
    const std::string where = std::string(field) + " (id " + id + ")";
    if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->width > kMaxBitmapSide ||
        bitmap->height > kMaxBitmapSide)
        throw RenderError(RenderErrorCode::bad_bitmap, subject,
                          where + " is " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height));
    const auto expected = static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height);
    if (bitmap->pixels.size() != expected)
        throw RenderError(RenderErrorCode::bad_bitmap, subject,
                          where + " has " + std::to_string(bitmap->pixels.size()) + " pixels, expected " +
                              std::to_string(expected));
}

// Beyond these the graphics library's fixed-point arithmetic breaks down; no
// gauge moves or magnifies anything nearly as far.
constexpr double kMaxLinear = 1000;
constexpr double kMaxShift = 1e6;

void check_placement(const Affine& a, const std::string& subject) {
    const double fields[] = {a.xx, a.yx, a.xy, a.yy, a.x0, a.y0};
    for (double f : fields)
        if (!std::isfinite(f)) throw RenderError(RenderErrorCode::bad_transform, subject, "placement is not finite");
    for (double f : {a.xx, a.yx, a.xy, a.yy})
        if (std::fabs(f) > kMaxLinear)
            throw RenderError(RenderErrorCode::bad_transform, subject, "placement magnifies over 1000 times");
    if (std::fabs(a.x0) > kMaxShift || std::fabs(a.y0) > kMaxShift)
        throw RenderError(RenderErrorCode::bad_transform, subject, "placement shifts over a million pixels");
    const double determinant = a.xx * a.yy - a.xy * a.yx;
    if (!(std::fabs(determinant) > 1e-12))
        throw RenderError(RenderErrorCode::bad_transform, subject, "placement flattens the bitmap");
}

void check_gauge(const PanelPlacement& placement, std::size_t index) {
    const std::string panel_subject = "panel placement " + std::to_string(index);
    if (placement.gauge == nullptr)
        throw RenderError(RenderErrorCode::bad_placement, panel_subject, "no draw list");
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
            if (!(std::fabs(item.window_x) <= kMaxShift && std::fabs(item.window_y) <= kMaxShift))
                throw RenderError(RenderErrorCode::bad_transform, subject, "window position out of range");
        }
    }
}

void check_cairo(cairo_status_t status, const std::string& subject) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw RenderError(RenderErrorCode::graphics_failed, subject, cairo_status_to_string(status));
}

// ---------------------------------------------------------------------------
// Drawing

void paint_placed(cairo_t* cr, render_detail::BitmapLevels& levels, const Affine& placement) {
    PatternPtr pattern = render_detail::placed_pattern(cr, levels, placement);
    cairo_set_source(cr, pattern.get());
    cairo_paint(cr);
}

// The texture shows through the window's (1, 1, 1) pixels only; the rest of
// the window is its frame, drawn over the texture.
void paint_sprite(cairo_t* cr, BitmapSurfaceCache& cache, const DrawItem& item, bool dimmed) {
    const Affine window_placement = Affine::translation(item.window_x, item.window_y);
    const auto texture_variant = item.transparent ? BitmapVariant::transparent_black : BitmapVariant::opaque;
    PatternPtr texture = render_detail::placed_pattern(cr, cache.get(*item.bitmap, texture_variant, dimmed),
                                                       item.placement);
    PatternPtr opening = render_detail::placed_pattern(
        cr, cache.get(*item.window, BitmapVariant::window_opening, false), window_placement);
    cairo_set_source(cr, texture.get());
    cairo_mask(cr, opening.get());
    paint_placed(cr, cache.get(*item.window, BitmapVariant::window_surround, dimmed), window_placement);
}

void paint_gauge(cairo_t* cr, BitmapSurfaceCache& cache, const PanelPlacement& placement) {
    const GaugeDrawList& gauge = *placement.gauge;
    const double scale = static_cast<double>(placement.width) / gauge.width;
    cairo_save(cr);
    cairo_rectangle(cr, placement.x, placement.y, placement.width, placed_height(gauge, placement.width));
    cairo_clip(cr);
    cairo_translate(cr, placement.x, placement.y);
    cairo_scale(cr, scale, scale);
    for (const DrawItem& item : gauge.items) {
        const bool dimmed = gauge.night && !item.bright;
        if (item.window != nullptr) {
            paint_sprite(cr, cache, item, dimmed);
        } else {
            const auto variant = item.transparent ? BitmapVariant::transparent_black : BitmapVariant::opaque;
            paint_placed(cr, cache.get(*item.bitmap, variant, dimmed), item.placement);
        }
    }
    cairo_restore(cr);
}

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

RgbaFrame to_frame(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    RgbaFrame frame;
    frame.width = cairo_image_surface_get_width(surface);
    frame.height = cairo_image_surface_get_height(surface);
    frame.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint8_t* out = frame.rgba.data();
    for (int y = 0; y < frame.height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < frame.width; ++x, out += 4) {
            const std::uint32_t p = in[x];
            const std::uint32_t a = p >> 24;
            if (a == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            out[0] = unpremultiply((p >> 16) & 0xFF, a);
            out[1] = unpremultiply((p >> 8) & 0xFF, a);
            out[2] = unpremultiply(p & 0xFF, a);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    return frame;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

int placed_height(const GaugeDrawList& gauge, int width) {
    if (gauge.width <= 0 || gauge.height <= 0)
        throw RenderError(RenderErrorCode::bad_draw_list, "gauge '" + gauge.gauge_name + "'",
                          "background size " + std::to_string(gauge.width) + " x " + std::to_string(gauge.height));
    const double height = std::round(static_cast<double>(gauge.height) * width / gauge.width);
    return height < 1 ? 1 : height > 2.0 * kMaxFrameSide ? 2 * kMaxFrameSide : static_cast<int>(height);
}

struct PanelRenderer::Impl {
    RenderOptions options;
    BitmapSurfaceCache cache;
};

PanelRenderer::PanelRenderer(RenderOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
}

PanelRenderer::~PanelRenderer() = default;

void PanelRenderer::forget_bitmaps() { impl_->cache.clear(); }

RgbaFrame PanelRenderer::render(const std::vector<PanelPlacement>& gauges, int panel_width, int panel_height) {
    if (panel_width <= 0 || panel_height <= 0 || panel_width > kMaxFrameSide || panel_height > kMaxFrameSide ||
        static_cast<long>(panel_width) * panel_height > kMaxFramePixels)
        throw RenderError(RenderErrorCode::bad_panel_size, "panel",
                          std::to_string(panel_width) + " x " + std::to_string(panel_height) + ", " +
                              limits::panel_limit_text());
    for (std::size_t i = 0; i < gauges.size(); ++i) check_gauge(gauges[i], i);

    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, panel_width, panel_height));
    check_cairo(cairo_surface_status(surface.get()), "panel");
    ContextPtr cr(cairo_create(surface.get()));
    const Rgba8 bg = impl_->options.background;
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr.get(), bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);

    for (std::size_t i = 0; i < gauges.size(); ++i) {
        paint_gauge(cr.get(), impl_->cache, gauges[i]);
        check_cairo(cairo_status(cr.get()), gauge_subject(*gauges[i].gauge, i));
    }
    return to_frame(surface.get());
}

RgbaFrame render_panel(const std::vector<PanelPlacement>& gauges, int panel_width, int panel_height,
                       const RenderOptions& options) {
    return PanelRenderer(options).render(gauges, panel_width, panel_height);
}

RgbaFrame render_gauge(const GaugeDrawList& gauge, int width, const RenderOptions& options) {
    if (width == 0) width = gauge.width;
    const PanelPlacement placement{.gauge = &gauge, .x = 0, .y = 0, .width = width};
    check_gauge(placement, 0);
    return render_panel({placement}, width, placed_height(gauge, width), options);
}

}  // namespace qor::host
