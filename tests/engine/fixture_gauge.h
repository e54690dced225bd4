// Small gauges built in the test from the frame's record types, with their
// bitmaps in memory, driven by the engine as in_process_module()s.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/gauge_records.h"
#include "frame/panel_services.h"
#include "host/engine/in_process_module.h"
#include "host/loader/bitmap.h"

namespace qor::host::testing {

inline constexpr std::uint32_t kBackgroundBitmap = 0x1000;
inline constexpr int kBackgroundSize = 100;

// Every pixel palette entry 1, (255, 255, 255).
Bitmap solid_bitmap(int width, int height);

// A background static image (0x1000, 100 x 100) as root, the standard
// routines, and a mouse list of one outermost parent unless the test gives
// its own. Elements the test adds become the root's next list. Each of the
// two routine sets serves one fixture at a time.
class FixtureGauge {
public:
    explicit FixtureGauge(int routine_set = 0, const char* gauge_name = "fixture");
    ~FixtureGauge();
    FixtureGauge(const FixtureGauge&) = delete;
    FixtureGauge& operator=(const FixtureGauge&) = delete;

    void add(ELEMENT_HEADER& element);                  // to the root's next list
    void own(ELEMENT_HEADER& element);                  // gauge header set, for deeper lists
    void set_mouse_list(std::vector<MOUSERECT> rects);  // ending in an end-of-list record
    std::unique_ptr<ModuleImage> module();

    STATIC_IMAGE_ELEMENT background{};
    ELEMENT_HEADER* background_next[16] = {};
    ELEMENT_HEADER* root_cell = nullptr;
    GAUGEHDR header{};
    alignas(8) LINKAGE linkage{};  // the loader reads its gauge list as pointers
    IMPORT_TABLE imports{};
    std::vector<MOUSERECT> mouse;
    MODULE_VAR* startup_var = nullptr;
    std::map<std::uint32_t, Bitmap> bitmaps;

private:
    int routine_set_;
    std::size_t children_ = 0;
};

NEEDLE_ELEMENT make_needle(std::uint32_t bitmap, PIXPOINT pivot, PIXPOINT offset, std::uint32_t token,
                           ValueCallback callback = nullptr);
ICON_ELEMENT make_icon(std::uint32_t bitmap, PIXPOINT position, std::uint32_t token, ValueCallback callback = nullptr);
SLIDER_ELEMENT make_slider(std::uint32_t bitmap, PIXPOINT position, std::uint32_t token, double x_scale,
                           double y_scale);

}  // namespace qor::host::testing
