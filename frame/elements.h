// Elements as this panel builds them.
//
// A gauge states, per element, only what differs: its bitmap, where it
// stands, what it draws over it, its failure list, its flags and what moves
// it. The builders below fill in what every element of a kind has in common:
// the element kind, the gauge header it belongs to, the host-written fields
// and reserved words left zero, and an icon's single picture. Each spec lists
// its fields in record order, so an element in a gauge file reads like the
// row of its table.
//
//   constinit NEEDLE_ELEMENT airspeed_needle = needle_element(airspeed_gauge, {
//       .header = {.resource_id = kNeedleBitmap, ...},
//       .source = TOKEN_AIRSPEED,
//       ...
//   });
#pragma once

#include <span>

#include "gauge_records.h"

namespace qor {

// The header fields a gauge states for each element.
struct ElementSpec {
    std::uint32_t resource_id;        // bitmap id in this module
    PIXPOINT position;                // top-left, needle pivot or sprite window corner
    PIXPOINT offset;                  // needle pivot in its bitmap, or sprite texture centre
    ELEMENT_HEADER** next_elements;   // zero-terminated list drawn over this one, or 0
    FAILURE_RECORD* failure_records;  // zero-terminated, or 0
    FLAGS image_flags;
};

// One moving axis of a slider or sprite: the token it is bound to (or
// TOKEN_NONE), its callback (or 0) and the scale the host applies.
struct AxisSpec {
    std::uint32_t token;
    ValueCallback callback;
    double scale;
};

struct StaticImageSpec {
    ElementSpec header;
};

struct NeedleSpec {
    ElementSpec header;
    std::uint32_t source;  // token, or TOKEN_NONE for a needle that stays at 0
    ValueCallback source_callback;
    PIXPOINT second_point;
    std::span<NONLINEARITY> calibration;  // empty: the callback returns degrees
    std::int32_t max_degrees_per_tick;    // 0: no limit
};

struct SliderSpec {
    ElementSpec header;
    AxisSpec x;
    AxisSpec y;
};

struct IconSpec {
    ElementSpec header;
    std::uint32_t source;
    ValueCallback source_callback;
};

struct SpriteSpec {
    ElementSpec header;
    AxisSpec x;
    AxisSpec y;
    AxisSpec rotation;
    float texture_scale_x;
    float texture_scale_y;
    PIXPOINT second_point;
};

constexpr ELEMENT_HEADER element_header(std::uint32_t kind, GAUGEHDR& gauge, const ElementSpec& spec)
{
    return {
        .element_type = kind,
        .resource_id = spec.resource_id,
        .position = spec.position,
        .offset = spec.offset,
        .gauge_header = &gauge,
        .next_elements = spec.next_elements,
        .failure_records = spec.failure_records,
        .image_flags = spec.image_flags,
    };
}

constexpr STATIC_IMAGE_ELEMENT static_image_element(GAUGEHDR& gauge, const StaticImageSpec& spec)
{
    return {
        .header = element_header(ELEMENT_STATIC_IMAGE, gauge, spec.header),
        .image = nullptr,
    };
}

constexpr NEEDLE_ELEMENT needle_element(GAUGEHDR& gauge, const NeedleSpec& spec)
{
    return {
        .header = element_header(ELEMENT_NEEDLE, gauge, spec.header),
        .source_var = {.id = spec.source},
        .source_callback = spec.source_callback,
        .reserved = {0, 0, 0},
        .second_point = spec.second_point,
        .nonlinearity_table = spec.calibration.data(),
        .nonlinearity_count = static_cast<std::uint32_t>(spec.calibration.size()),
        .max_degrees_per_tick = spec.max_degrees_per_tick,
    };
}

constexpr SLIDER_ELEMENT slider_element(GAUGEHDR& gauge, const SliderSpec& spec)
{
    return {
        .header = element_header(ELEMENT_SLIDER, gauge, spec.header),
        .x_var = {.id = spec.x.token},
        .x_callback = spec.x.callback,
        .x_scale = spec.x.scale,
        .reserved = 0,
        .y_var = {.id = spec.y.token},
        .y_callback = spec.y.callback,
        .y_scale = spec.y.scale,
    };
}

constexpr ICON_ELEMENT icon_element(GAUGEHDR& gauge, const IconSpec& spec)
{
    return {
        .header = element_header(ELEMENT_ICON, gauge, spec.header),
        .source_var = {.id = spec.source},
        .source_callback = spec.source_callback,
        .reserved = {0, 0, 0, 0, 0},
        .picture_count = 1,
    };
}

constexpr SPRITE_ELEMENT sprite_element(GAUGEHDR& gauge, const SpriteSpec& spec)
{
    return {
        .header = element_header(ELEMENT_SPRITE, gauge, spec.header),
        .x_var = {.id = spec.x.token},
        .x_callback = spec.x.callback,
        .x_scale = spec.x.scale,
        .y_var = {.id = spec.y.token},
        .y_callback = spec.y.callback,
        .y_scale = spec.y.scale,
        .rotation_var = {.id = spec.rotation.token},
        .rotation_callback = spec.rotation.callback,
        .rotation_scale = spec.rotation.scale,
        .texture_scale_x = spec.texture_scale_x,
        .texture_scale_y = spec.texture_scale_y,
        .second_point = spec.second_point,
    };
}

// An icon's value callback shows or hides the icon for the host's next
// picture; the host leaves IMAGE_HIDDEN to the module.
constexpr void show(ICON_ELEMENT& icon)
{
    icon.header.image_flags &= ~IMAGE_HIDDEN;
}
constexpr void hide(ICON_ELEMENT& icon)
{
    icon.header.image_flags |= IMAGE_HIDDEN;
}

constexpr void show_or_hide(ICON_ELEMENT& icon, bool shown)
{
    if (shown)
        show(icon);
    else
        hide(icon);
}

}  // namespace qor
