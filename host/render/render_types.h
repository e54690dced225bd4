// What the renderer hands back: frames of straight (not premultiplied) RGBA
// pixels, and the errors it reports. Nothing here depends on Cairo, so the
// command line and the web front end can hold frames without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/panel/error_family.h"

namespace qor::host {

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// A rendered picture: width * height pixels, top row first, four bytes per
// pixel in the order r, g, b, a; colour is not premultiplied by alpha.
struct RgbaFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Rgba8 at(int x, int y) const
    {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// A rectangle of a frame's pixels: [x0, x1) x [y0, y1).
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

inline bool overlaps(const PixelBox& a, const PixelBox& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

inline PixelBox intersection(const PixelBox& a, const PixelBox& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

inline PixelBox bounding(const PixelBox& a, const PixelBox& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Adds `box` to the disjoint `boxes`, merging it with every box it overlaps
// or touches into their bounding box: the boxes stay disjoint and cover
// every pixel any of them did.
void add_box(std::vector<PixelBox>& boxes, PixelBox box);

// What went wrong while rendering or writing. Tests compare codes, never
// messages.
#define QOR_RENDER_ERRORS(X)                                            \
    X(bad_panel_size, "panel size out of range")                        \
    X(bad_placement, "gauge placement out of range")                    \
    X(bad_draw_list, "malformed draw list")                             \
    X(bad_bitmap, "malformed bitmap")                                   \
    X(bad_transform, "placement is not a finite, invertible transform") \
    X(bad_animation, "malformed animation")                             \
    X(frame_size_mismatch, "frame size differs from the animation's")   \
    X(graphics_failed, "the graphics library failed")                   \
    X(file_write_failed, "cannot write the file")

QOR_ERROR_FAMILY(RenderErrorCode, QOR_RENDER_ERRORS)

// "<subject>: <what>: <detail>", the subject being the file written or the
// gauge and draw item at fault.
class RenderError : public std::runtime_error {
public:
    RenderError(RenderErrorCode code, const std::string& subject, const std::string& detail);
    RenderErrorCode code() const { return code_; }

private:
    RenderErrorCode code_;
};

}  // namespace qor::host
