// The mouse areas of one gauge and the clicks on them: the rectangle list the
// module installs, placed in background pixels, live between register and
// unregister; what lies under a point; and a click, which sends the
// answering child's key event to the systems and calls its mouse function.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/gauge_code.h"
#include "host/engine/panel_view.h"
#include "host/engine/systems.h"
#include "host/engine/tokens.h"
#include "host/loader/module_image.h"

namespace qor::host {

// A mouse rectangle of the installed list, boxes in background pixels.
struct MouseArea {
    std::uint32_t type = 0;  // MOUSE_RECT_PARENT or MOUSE_RECT_CHILD
    int depth = 0;           // 0 for the outermost parent
    PIXBOX box{};
    std::int32_t cursor = CURSOR_NONE;
    std::uint32_t help_id = 0;
    FLAGS mouse_flags = 0;
    std::uint32_t key_event = 0;
    bool has_mouse_function = false;
    std::size_t record_index = 0;  // position in the module's list
};

// What lies under a point: the child that answers (if any), and the help id
// and cursor shown there.
struct MouseHit {
    std::optional<MouseArea> child;  // the innermost child over the point that answers the flags
    std::uint32_t help_id = 0;       // of the innermost parent over the point with one
    std::int32_t cursor = CURSOR_NONE;
};

// A cursor's name as the pilot sees it ("hand"), or "host cursor" where the
// gauge leaves it to the host.
const char* cursor_label(std::int32_t cursor);

struct ClickResult {
    MouseHit hit;
    std::optional<EventOutcome> event;  // the key event sent, and what the systems did
    bool mouse_function_called = false;
    std::int32_t mouse_function_result = 0;
    std::vector<TokenChange> token_changes;  // made by the click itself
    std::optional<EngineError> error;        // the gauge stopped in its mouse function
};

// The packed first argument of a mouse function: the click's background
// pixel x in the low 16 bits, y in the high 16 bits.
inline std::uint32_t pack_click_position(int x, int y)
{
    return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFFu);
}

// What lies under a point among live areas (GaugeMouseAreas::hit_test
// without the list's state).
MouseHit hit_test_areas(const std::vector<MouseArea>& areas, int x, int y, FLAGS mouse_flags);

class GaugeMouseAreas {
public:
    GaugeMouseAreas(const PanelView& panel, const ModuleImage& module, ModuleMemory& memory, GaugeCode& code);

    // Reads the list (checked first: records_malformed) and places its
    // areas: the outermost parent takes `background`'s size, every other box
    // is relative to the top-left corner of the parent it stands in.
    void install(ModuleAddress list, PIXPOINT background);
    // The installed list goes live, or ends; another list is a foreign_record.
    void register_list(ModuleAddress list);
    void unregister_list(ModuleAddress list);
    bool live() const { return state_ == State::live; }

    const std::vector<MouseArea>& areas() const { return areas_; }
    // Nothing answers unless the list is live. mouse_flags 0 lets any child
    // answer (what the pointer hovers over).
    MouseHit hit_test(int x, int y, FLAGS mouse_flags) const;
    // The answering child's key event sent, and its mouse function called
    // with pack_click_position(x, y) and `mouse_flags`.
    ClickResult click(int x, int y, FLAGS mouse_flags);

private:
    enum class State { none, installed, live };

    const PanelView& panel_;
    const ModuleImage& module_;
    ModuleMemory& memory_;
    GaugeCode& code_;
    State state_ = State::none;
    ModuleAddress list_ = 0;
    std::vector<MouseArea> areas_;
};

}  // namespace qor::host
