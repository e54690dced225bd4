// What the art tests share: a module's bitmaps painted next to its records as
// the built module defines them, and looking for painted colour near a point
// or along a bearing on a dial.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/gauge_records.h"
#include "paint/art_registry.h"

namespace qor::paint {

// A module's art, painted once, and the built module, loaded to read its
// records. A test suite holds one for all its tests.
class PaintedModule {
public:
    explicit PaintedModule(const std::string& module)
        : bitmaps_(paint_module(module)),
          handle_(dlopen((std::string(QOR_GAUGE_DIR) + "/" + module + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) load_error_ = dlerror();
    }
    ~PaintedModule()
    {
        if (handle_) dlclose(handle_);
    }
    PaintedModule(const PaintedModule&) = delete;
    PaintedModule& operator=(const PaintedModule&) = delete;

    const std::vector<IndexedBitmap>& bitmaps() const { return bitmaps_; }

    const IndexedBitmap& bitmap(std::uint32_t id) const
    {
        for (const IndexedBitmap& b : bitmaps_)
            if (b.id == id) return b;
        throw std::runtime_error("no bitmap " + bitmap_label(id));
    }

    // The gauge's root element as the module defines it; null when the
    // module did not load (load_error() says why).
    const ELEMENT_HEADER* root() const
    {
        if (!handle_) return nullptr;
        const auto* linkage = static_cast<const LINKAGE*>(dlsym(handle_, "Linkage"));
        if (!linkage) return nullptr;
        return *linkage->gauge_list[0]->elements_list;
    }

    const std::string& load_error() const { return load_error_; }

private:
    std::vector<IndexedBitmap> bitmaps_;
    void* handle_;
    std::string load_error_;
};

// A test suite over one module's art, painted once for the whole suite:
// `Suite` names the module in `Suite::kModule`.
template <typename Suite>
class ArtTest : public testing::Test {
protected:
    static void SetUpTestSuite() { art_ = new PaintedModule(Suite::kModule); }
    static void TearDownTestSuite()
    {
        delete art_;
        art_ = nullptr;
    }

    static inline PaintedModule* art_ = nullptr;
};

// Whether a pixel within `reach` pixels of (x, y), a square, passes `wanted`.
template <typename Wanted>
bool painted_near(const IndexedBitmap& bitmap, int x, int y, Wanted wanted, int reach = 1)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (wanted(bitmap.colour_at(x + dx, y + dy))) return true;
    return false;
}

// Whether a pixel of exactly this colour lies within `reach` pixels of (x, y).
inline bool colour_near(const IndexedBitmap& bitmap, int x, int y, Rgb colour, int reach = 1)
{
    return painted_near(
        bitmap, x, y, [colour](Rgb c) { return c == colour; }, reach);
}

// The bearing of (x, y) seen from (from_x, from_y) in degrees, clockwise from
// straight up, 0 to 360.
inline double bearing_between_points(double from_x, double from_y, double x, double y)
{
    const double b = std::atan2(x - from_x, from_y - y) * 180 / std::numbers::pi;
    return b < 0 ? b + 360 : b;
}

// Pixels of a slider's bitmap, moved from `rest` by `value` times its
// scales as the host moves it, that land where `inside` says they may not.
template <typename Inside>
int slider_pixels_outside(const IndexedBitmap& slider, PIXPOINT rest, double x_scale, double y_scale, double value,
                          Inside inside)
{
    const double left = rest.x + value * x_scale, top = rest.y + value * y_scale;
    int outside = 0;
    for (int by = 0; by < slider.height; ++by)
        for (int bx = 0; bx < slider.width; ++bx) {
            if (slider.at(bx, by) == 0) continue;
            const int x = static_cast<int>(std::floor(left + bx + 0.5));
            const int y = static_cast<int>(std::floor(top + by + 0.5));
            if (!inside(x, y)) ++outside;
        }
    return outside;
}

// At zero slip a slip ball sits centred between the two dark index lines of
// its tube, each clear of it: looked for along the row through the ball's
// middle, a few pixels either side of it.
inline void expect_ball_between_index_lines(const IndexedBitmap& dial, const IndexedBitmap& ball, PIXPOINT rest)
{
    const int row = rest.y + ball.height / 2;
    std::vector<int> dark;
    for (int x = rest.x - 8; x < rest.x + ball.width + 8; ++x) {
        const Rgb c = dial.colour_at(x, row);
        if (c.r == c.g && c.g == c.b && c.r < 100 && dial.at(x, row) != 0) dark.push_back(x);
    }
    ASSERT_FALSE(dark.empty()) << "no index line";
    EXPECT_NEAR((dark.front() + dark.back() + 1) / 2.0, rest.x + ball.width / 2.0, 0.5) << "lines about the ball";
    EXPECT_LT(dark.front(), rest.x) << "left line clear of the ball";
    EXPECT_GE(dark.back(), rest.x + ball.width) << "right line clear of the ball";
}

}  // namespace qor::paint
