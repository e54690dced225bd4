// Mouse areas and clicks of one gauge.
#include "host/engine/gauge_mouse.h"

#include "host/engine/panel_view.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/record_layout.h"

namespace qor::host {
namespace {

// A half-open box: with x = 10 and width = 5, columns 10 to 14 are inside and 15 is not. The right
// and bottom edges are summed in 64 bits so a large width cannot overflow int.
bool inside(const PIXBOX& box, int x, int y)
{
    return x >= box.x && y >= box.y && std::int64_t(x) < std::int64_t(box.x) + box.width &&
           std::int64_t(y) < std::int64_t(box.y) + box.height;
}

}  // namespace

GaugeMouseAreas::GaugeMouseAreas(const PanelView& panel, const ModuleImage& module, ModuleMemory& memory,
                                 GaugeCode& code)
    : panel_(panel), module_(module), memory_(memory), code_(code)
{
}

// Areas are read from the mouse records in order until the end-of-list record. The stack of open
// parents gives each area its depth and its origin. A top-level area keeps its x and y but takes
// the gauge's full size. A nested area's box is offset from its parent's top-left. For example, a
// parent at (20, 30) holding a child box (5, 5, 10, 10) gives (25, 35, 10, 10).
void GaugeMouseAreas::install(ModuleAddress list, PIXPOINT size)
{
    try {
        // A load error from the check is raised again through fail, so it names the module and the
        // gauge.
        validate_mouse_list(module_, list);
    } catch (const LoadError& error) {
        code_.fail(EngineErrorCode::records_malformed, error.what());
    }
    const MouseRectLayout m = mouse_rect_layout(memory_.pointer_size());
    areas_.clear();
    std::vector<PIXBOX> parents;
    for (std::size_t i = 0;; ++i) {
        const ModuleAddress rect = list + i * m.size;
        const std::uint32_t type = memory_.word(rect + m.type);
        if (type == MOUSE_RECT_EOL) break;
        // An end-parent record closes the innermost open parent; areas after it are placed from
        // the one outside it.
        if (type == MOUSE_RECT_END_PARENT) {
            parents.pop_back();
            continue;
        }
        const auto box = memory_.load<PIXBOX>(rect + m.box);
        MouseArea area;
        area.type = type;
        area.depth = static_cast<int>(parents.size());
        if (parents.empty())
            area.box = {box.x, box.y, size.x, size.y};
        else
            area.box = {parents.back().x + box.x, parents.back().y + box.y, box.width, box.height};
        area.cursor = memory_.int32(rect + m.cursor);
        area.help_id = memory_.word(rect + m.help_id);
        area.mouse_flags = memory_.word(rect + m.flags);
        area.key_event = memory_.word(rect + m.event);
        area.has_mouse_function = memory_.pointer(rect + m.function) != 0;
        // The record's index is kept so click can read the mouse function pointer from the record
        // itself.
        area.record_index = i;
        areas_.push_back(area);
        if (type == MOUSE_RECT_PARENT) parents.push_back(area.box);
    }
    list_ = list;
    // Installing again over a registered list leaves it live.
    if (state_ == State::none) state_ = State::installed;
}

// Only the list last passed to install can be registered.
void GaugeMouseAreas::register_list(ModuleAddress list)
{
    if (state_ == State::none || list != list_)
        code_.fail(EngineErrorCode::foreign_record,
                   "mouse_list_register was given a list that mouse_list_install did not install");
    state_ = State::live;
}

void GaugeMouseAreas::unregister_list(ModuleAddress list)
{
    if (state_ == State::none || list != list_)
        code_.fail(EngineErrorCode::foreign_record, "mouse_list_unregister was given a list that is not registered");
    // Unregistering goes back to installed, where hit_test answers nothing.
    state_ = State::installed;
}

// Areas are not clipped by the parents they stand in: the gear lever's
// handle reaches below its background.
MouseHit GaugeMouseAreas::hit_test(int x, int y, FLAGS mouse_flags) const
{
    if (!live()) return {};
    return hit_test_areas(areas_, x, y, mouse_flags);
}

// The deepest parent with a help id under the point supplies the help id. The deepest child whose
// flags share a bit with mouse_flags answers; mouse_flags 0 accepts any child. At equal depth, the
// first in the list wins, because the depth tests are strict.
MouseHit hit_test_areas(const std::vector<MouseArea>& areas, int x, int y, FLAGS mouse_flags)
{
    MouseHit hit;
    int parent_depth = -1, child_depth = -1;
    for (const MouseArea& area : areas) {
        if (!inside(area.box, x, y)) continue;
        if (area.type == MOUSE_RECT_PARENT && area.help_id != 0 && area.depth > parent_depth) {
            hit.help_id = area.help_id;
            parent_depth = area.depth;
        }
        if (area.type == MOUSE_RECT_CHILD && area.depth > child_depth &&
            (mouse_flags == 0 || (area.mouse_flags & mouse_flags) != 0)) {
            hit.child = area;
            child_depth = area.depth;
        }
    }
    // Only an answering child sets the cursor.
    if (hit.child) hit.cursor = hit.child->cursor;
    return hit;
}

ClickResult GaugeMouseAreas::click(int x, int y, FLAGS mouse_flags)
{
    ClickResult result;
    result.hit = hit_test(x, y, mouse_flags);
    if (!result.hit.child) return result;

    // The snapshot is taken before both the key event and the mouse function, so token_changes
    // covers both.
    const TokenSnapshot before = panel_.tokens.snapshot();
    const MouseArea& area = *result.hit.child;
    if (area.key_event != 0) result.event = panel_.systems.handle_event(area.key_event);
    if (area.has_mouse_function) {
        const MouseRectLayout m = mouse_rect_layout(memory_.pointer_size());
        const ModuleAddress function = memory_.pointer(list_ + area.record_index * m.size + m.function);
        result.mouse_function_called = true;
        // When the gauge stops inside the function, mouse_function_called stays true but no result
        // is stored.
        if (const auto answer = code_.run_mouse_function(function, pack_click_position(x, y), mouse_flags))
            result.mouse_function_result = *answer;
    }
    result.token_changes = panel_.tokens.changes_since(before);
    return result;
}

const char* cursor_label(std::int32_t cursor)
{
    // A cursor with no name is labelled "host cursor".
    return cursor_name(cursor) ? cursor_name(cursor) : "host cursor";
}

}  // namespace qor::host
