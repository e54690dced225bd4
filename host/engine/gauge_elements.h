// The host's state for each element of one gauge: the values its axes show,
// the failure acting on it, and the picture drawn from them.
//
// Built at element_list_install from the walk of the gauge's records; every
// kind is handled through its row in element_kinds.h (its axes, the fields it
// carries, how it is placed), so nothing here asks which kind an element is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/draw_list.h"
#include "host/engine/gauge_code.h"
#include "host/engine/panel_view.h"
#include "host/engine/geometry.h"
#include "host/loader/element_kinds.h"
#include "host/loader/module_image.h"

namespace qor::host {

struct ElementEntry;
struct GaugeEntry;

// What the host shows of one element, in drawing order.
struct ElementStatus {
    ModuleAddress element = 0;  // the element record in the module's memory
    std::string label;          // "element #1 (needle 0x2000)"
    std::uint32_t kind = 0;     // ElementKind
    int depth = 0;              // 0 for the root
    // Shown values, one per axis of the kind: a needle's or icon's value in
    // [0]; a slider's x, y; a sprite's x, y and rotation.
    double values[kMaxElementAxes] = {};
    double needle_degrees = 0;                 // a needle's shown angle, clockwise from +x, unreduced
    bool visible = false;                      // in the last picture
    FailureAction failure = FAIL_ACTION_NONE;  // acting now
};

class GaugeElements {
public:
    GaugeElements(const PanelView& panel, const ModuleImage& module, ModuleMemory& memory, GaugeCode& code);

    // The state of every element of the walked tree in drawing order, each
    // checked: its bitmaps present, its tokens known, its calibration table
    // and texture scale usable; the root must carry an image field (a static
    // image). The picture starts empty, sized to the gauge's extent.
    void install(const GaugeEntry& tree, const std::string& gauge_name);
    // The root's bitmap; after install.
    const Bitmap& background() const { return *elements_.front().bitmap; }

    // Every element's axes read (token stored, callback called), then the
    // failures applied: a frozen element keeps what it shows, a zeroed one
    // shows 0. Callbacks run whatever the failures.
    void update();
    // The picture: each element unless hidden, a frozen one as last drawn.
    void plot();

    // The token's current value stored in a variable record, the value it
    // held kept as the previous value.
    void store_variable(ModuleAddress var) const;
    // Throws unknown_token for a token the host does not provide (0 binds none).
    void check_token(std::uint32_t token, const std::string& where) const;

    const GaugeDrawList& picture() const { return picture_; }
    std::vector<ElementStatus> status() const;

private:
    struct ElementState {
        ModuleAddress address = 0;
        const ElementKindRow* row = nullptr;
        int depth = 0;
        std::string label;
        const Bitmap* bitmap = nullptr;
        const Bitmap* window = nullptr;        // the window bitmap of a kind that has one
        std::optional<NeedleSweep> sweep;      // a calibration table
        std::vector<FAILURE_RECORD> failures;  // the failure list as installed
        double values[kMaxElementAxes] = {};
        double degrees = 0;       // a turned element's angle
        bool shown_once = false;  // has had its first update
        FailureAction failure = FAIL_ACTION_NONE;
        std::optional<DrawItem> picture;  // as last drawn; empty when hidden
        std::uint64_t version = 0;        // of the picture, new whenever it changes
        bool drawn_once = false;
    };

    void add(const ElementEntry& element);
    double read_axis(ModuleAddress var, ModuleAddress callback);
    FailureAction active_failure(const ElementState& state) const;
    void update_element(ElementState& state);
    void turn(ElementState& state, double value) const;
    DrawItem draw_item(const ElementState& state) const;
    const Bitmap* find_bitmap(std::uint32_t id) const;

    const PanelView& panel_;
    const ModuleImage& module_;
    ModuleMemory& memory_;
    GaugeCode& code_;
    unsigned p_;
    std::vector<ElementState> elements_;  // drawing order
    GaugeDrawList picture_;
};

}  // namespace qor::host
