// Draws gauges onto a panel picture with Cairo. Each gauge's draw list is in
// its background's pixels; a placement puts the gauge at (x, y) on the panel
// and scales it uniformly to `width` pixels, its height following the
// background's aspect. Pixels outside the gauge's rectangle are never touched
// by that gauge.
#pragma once

#include <memory>
#include <vector>

#include "host/engine/draw_list.h"
#include "host/panel/limits.h"
#include "host/panel/panel_file.h"
#include "host/render/render_types.h"

namespace qor::host {

struct PanelPlacement {
    const GaugeDrawList* gauge = nullptr;  // required; not owned
    int x = 0;                             // top-left corner on the panel, may lie outside it
    int y = 0;
    int width = 0;  // 1 .. kMaxFrameSide pixels; the height may not exceed it either
};

struct RenderOptions {
    // The panel behind and between the gauges, and what shows through pure
    // black background pixels. Alpha below 255 gives a see-through panel.
    Rgba8 background{46, 48, 51, 255};
    // A panel window's background bitmap, drawn over the colour from the
    // panel's top-left corner, behind the gauges; its see-through pixels
    // show the colour. Compared by address: a new picture is a new object.
    std::shared_ptr<const PanelPicture> picture;
    // Night lighting: everything but the gauges' lamps, the colour and the
    // picture too, under a dim flood light (night_lighting.h).
    bool night = false;
};

inline constexpr int kMaxFrameSide = limits::kPanelSide;       // panel and placed gauge sides, pixels
inline constexpr long kMaxFramePixels = limits::kPanelPixels;  // panel width x height
inline constexpr int kMaxBitmapSide = 8192;

// Height of a gauge drawn `width` pixels wide: the background's aspect,
// rounded, at least 1.
int placed_height(const GaugeDrawList& gauge, int width);

// Keeps the panel's picture between frames and repaints only what moved:
// for each element whose drawing version (DrawItem::version) it has not
// drawn, the union of where it was and where it is now, redrawing there,
// clipped, the panel colour and every element of every gauge that overlaps
// it, in drawing order. Other placements, another panel size, a gauge whose
// size or lighting changed repaint that gauge or the whole panel. The frame
// it returns is the same, pixel for pixel, as a fresh renderer's.
//
// It also keeps the Cairo surfaces made from each bitmap (one per bitmap
// address and variant), so an animation converts every bitmap once. The
// bitmaps must therefore neither change nor be freed while the renderer holds
// them: call forget_bitmaps() before unloading the modules that own them.
class PanelRenderer {
public:
    explicit PanelRenderer(RenderOptions options = {});
    ~PanelRenderer();
    PanelRenderer(const PanelRenderer&) = delete;
    PanelRenderer& operator=(const PanelRenderer&) = delete;

    // The panel's picture, kept by the renderer until the next call. Throws
    // RenderError naming the gauge and draw item at fault; the next call
    // then repaints everything.
    const RgbaFrame& render(const std::vector<PanelPlacement>& gauges, int panel_width, int panel_height);

    // The picture as the last render() left it.
    const RgbaFrame& frame() const;

    // The rectangles the last render() repainted, disjoint; every pixel that
    // changed lies in one. The whole panel after a full repaint, none when
    // nothing moved.
    const std::vector<PixelBox>& repainted() const;
    // Their bounding box (empty when none).
    PixelBox repainted_bounds() const;

    // The next render() repaints the whole panel.
    void redraw_all();
    // Other options (another panel colour, night lighting) repaint the whole
    // panel at the next render(); the same options change nothing.
    void set_options(const RenderOptions& options);
    // Also forgets the picture.
    void forget_bitmaps();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-off renders with a fresh renderer.
RgbaFrame render_panel(const std::vector<PanelPlacement>& gauges, int panel_width, int panel_height,
                       const RenderOptions& options = {});

// The gauge alone, `width` pixels wide (its background width when 0), in a
// frame of exactly its placed size.
RgbaFrame render_gauge(const GaugeDrawList& gauge, int width = 0, const RenderOptions& options = {});

}  // namespace qor::host
