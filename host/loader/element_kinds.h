// The element kinds the host knows, one row each: what the binding and the
// record walker read from an element of that kind, how the engine moves and
// places it, and how the inspector and the web view name it.
//
// Every layer reads this table instead of asking which kind an element is,
// so a new kind is one row here (and its layout in record_layout.h). Offsets
// count from the start of the element record at the module's pointer width;
// an offset of 0 means the kind has no such field (0 is the element header's
// kind word, never a tail field).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "frame/gauge_records.h"
#include "host/loader/record_layout.h"

namespace qor::host {

// One axis of an element: its variable record, the value callback beside it
// and the 64-bit scale the host multiplies its value by (0: none, the value
// is used as it is).
struct ElementAxis {
    const char* name = "";  // "value"; "x", "y", "rotation"
    unsigned variable = 0;
    unsigned callback = 0;
    unsigned scale = 0;
};

inline constexpr std::size_t kMaxElementAxes = 3;

// How the engine places an element's bitmap from its axes.
enum class ElementPlacement {
    at_position,        // the bitmap's top-left corner on the position
    turned_on_pivot,    // a needle: turned about the pivot by its value (through the calibration table)
    shifted_by_axes,    // a slider: moved from the position by x and y times their scales
    texture_in_window,  // a sprite: a texture turned and shifted behind its window bitmap
};

struct ElementKindRow {
    std::uint32_t kind = 0;    // ElementKind
    const char* name = "";     // "needle"
    unsigned record_size = 0;  // header and tail
    ElementPlacement placement = ElementPlacement::at_position;
    std::array<ElementAxis, kMaxElementAxes> axes{};
    unsigned axis_count = 0;
    // A value that is no number is kept on this kind all the same: it moves
    // nothing (an icon's value is only shown).
    bool keeps_any_value = false;
    // Its one value is an angle: turned through the calibration table, the
    // element shows it by turning about its pivot and reports it in degrees.
    bool shows_angle = false;

    // Fields some kinds carry.
    unsigned image = 0;              // host-written image record pointer (a static image)
    unsigned second_point = 0;       // two signed words
    unsigned calibration_table = 0;  // pointer to NONLINEARITY entries
    unsigned calibration_count = 0;  // word beside it
    unsigned max_rate = 0;           // signed word, degrees per update, 0 no limit
    unsigned picture_count = 0;      // word
    unsigned texture_scale = 0;      // two 32-bit floats, x then y
    bool window_bitmap = false;      // the bitmap at id + 3 is the element's window
    unsigned host_work = 0;          // the host work area, 0 in a definition
    unsigned host_work_size = 0;     // bytes

    std::span<const ElementAxis> axis_list() const { return {axes.data(), axis_count}; }
};

// ---- the rows ----------------------------------------------------------------------

constexpr std::array<ElementKindRow, 5> element_kind_rows(unsigned p)
{
    const StaticImageLayout image = static_image_layout(p);
    const NeedleLayout needle = needle_layout(p);
    const SliderLayout slider = slider_layout(p);
    const IconLayout icon = icon_layout(p);
    const SpriteLayout sprite = sprite_layout(p);
    return {{
        {.kind = ELEMENT_STATIC_IMAGE,
         .name = "static image",
         .record_size = image.size,
         .placement = ElementPlacement::at_position,
         .image = image.image},
        {.kind = ELEMENT_NEEDLE,
         .name = "needle",
         .record_size = needle.size,
         .placement = ElementPlacement::turned_on_pivot,
         .axes = {{{.name = "value", .variable = needle.variable, .callback = needle.callback}}},
         .axis_count = 1,
         .shows_angle = true,
         .second_point = needle.second_point,
         .calibration_table = needle.table,
         .calibration_count = needle.count,
         .max_rate = needle.max_rate,
         .host_work = needle.host_work,
         .host_work_size = 25 * 4},
        {.kind = ELEMENT_SLIDER,
         .name = "slider",
         .record_size = slider.size,
         .placement = ElementPlacement::shifted_by_axes,
         .axes =
             {{{.name = "x", .variable = slider.x_variable, .callback = slider.x_callback, .scale = slider.x_scale},
               {.name = "y", .variable = slider.y_variable, .callback = slider.y_callback, .scale = slider.y_scale}}},
         .axis_count = 2,
         .host_work = slider.host_work,
         .host_work_size = 6 * 4},
        {.kind = ELEMENT_ICON,
         .name = "icon",
         .record_size = icon.size,
         .placement = ElementPlacement::at_position,
         .axes = {{{.name = "value", .variable = icon.variable, .callback = icon.callback}}},
         .axis_count = 1,
         .keeps_any_value = true,
         .picture_count = icon.picture_count,
         .host_work = icon.host_work,
         .host_work_size = 5 * 4},
        {.kind = ELEMENT_SPRITE,
         .name = "sprite",
         .record_size = sprite.size,
         .placement = ElementPlacement::texture_in_window,
         .axes = {{{.name = "x", .variable = sprite.x_variable, .callback = sprite.x_callback, .scale = sprite.x_scale},
                   {.name = "y", .variable = sprite.y_variable, .callback = sprite.y_callback, .scale = sprite.y_scale},
                   {.name = "rotation",
                    .variable = sprite.rotation_variable,
                    .callback = sprite.rotation_callback,
                    .scale = sprite.rotation_scale}}},
         .axis_count = 3,
         .second_point = sprite.second_point,
         .texture_scale = sprite.texture_scale_x,
         .window_bitmap = true,
         .host_work = sprite.host_work,
         .host_work_size = 31 * 4},
    }};
}

// The rows at a module's pointer width (4 or 8).
std::span<const ElementKindRow> element_kinds(unsigned pointer_size);
// The row of that kind; nullptr for a kind the host does not know.
const ElementKindRow* element_kind(std::uint32_t kind, unsigned pointer_size = sizeof(void*));

// "static image", "needle", ...; nullptr for an unknown kind.
inline const char* element_kind_name(std::uint32_t kind)
{
    const ElementKindRow* row = element_kind(kind);
    return row ? row->name : nullptr;
}

// The record size of that kind at that pointer width; 0 for an unknown kind.
inline unsigned element_record_size(std::uint32_t kind, unsigned pointer_size)
{
    const ElementKindRow* row = element_kind(kind, pointer_size);
    return row ? row->record_size : 0;
}

}  // namespace qor::host
