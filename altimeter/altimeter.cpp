// qoralti: the altimeter, gauge "qorAlti".
//
// Three pointers on one pivot over a metric dial: a long needle turning once
// per 1000 m, a short needle once per 10 000 m and a triangle once per
// 100 000 m. The host delivers feet on token 74 and the callbacks return the
// needle angles directly, so no needle has a calibration table. A barometric
// card turned by token 76 shows through a window at 3 o'clock; the knob below
// the dial sends the host's setting events from its two halves.
#include "altimeter/altimeter_layout.h"
#include "frame/elements.h"
#include "frame/gauge_module.h"

namespace qor::altimeter {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace altimeter_layout;

extern GAUGEHDR altimeter_gauge;
extern MOUSERECT altimeter_mouse_rects[];

double QOR_CALL kilometre_callback(MODULE_VAR* var);
double QOR_CALL ten_kilometre_callback(MODULE_VAR* var);
double QOR_CALL hundred_kilometre_callback(MODULE_VAR* var);
double QOR_CALL pass_through_callback(MODULE_VAR* var);

using Routines = StandardRoutines<altimeter_gauge, altimeter_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 83;
constexpr const char kGaugeName[] = "qorAlti";

constexpr std::uint32_t kHelpAltimeter = 0xa001;
constexpr std::uint32_t kHelpSettingKnob = 0xa034;

// ---- failures: each pointer carries its own copy of one list -----------------

constinit FAILURE_RECORD triangle_failures[] = {
    {.failure_key = FAIL_KEY_ALTIMETER,   .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = FAIL_KEY_PITOT_STATIC, .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = 0,                .action = FAIL_ACTION_NONE,   .reserved = 0},
};

constinit FAILURE_RECORD short_needle_failures[] = {
    {.failure_key = FAIL_KEY_ALTIMETER,   .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = FAIL_KEY_PITOT_STATIC, .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = 0,                .action = FAIL_ACTION_NONE,   .reserved = 0},
};

constinit FAILURE_RECORD long_needle_failures[] = {
    {.failure_key = FAIL_KEY_ALTIMETER,   .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = FAIL_KEY_PITOT_STATIC, .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = 0,                .action = FAIL_ACTION_NONE,   .reserved = 0},
};

// ---- element tree, leaves first ----------------------------------------------

constinit NEEDLE_ELEMENT long_needle = needle_element(altimeter_gauge, {
    .header = {
        .resource_id     = kLongNeedleBitmap,
        .position        = kPivot,
        .offset          = kLongNeedlePivotInBitmap,
        .next_elements   = nullptr,
        .failure_records = long_needle_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_ALTITUDE,
    .source_callback      = kilometre_callback,
    .second_point         = {172, 8},
    .calibration          = {},
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* short_needle_next[] = {&long_needle.header, nullptr};

constinit NEEDLE_ELEMENT short_needle = needle_element(altimeter_gauge, {
    .header = {
        .resource_id     = kShortNeedleBitmap,
        .position        = kPivot,
        .offset          = kShortNeedlePivotInBitmap,
        .next_elements   = short_needle_next,
        .failure_records = short_needle_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_ALTITUDE,
    .source_callback      = ten_kilometre_callback,
    .second_point         = {103, 13},
    .calibration          = {},
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* triangle_next[] = {&short_needle.header, nullptr};

constinit NEEDLE_ELEMENT triangle_pointer = needle_element(altimeter_gauge, {
    .header = {
        .resource_id     = kTrianglePointerBitmap,
        .position        = kPivot,
        .offset          = kTrianglePointerPivotInBitmap,
        .next_elements   = triangle_next,
        .failure_records = triangle_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_ALTITUDE,
    .source_callback      = hundred_kilometre_callback,
    .second_point         = {186, 91},
    .calibration          = {},
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* pressure_card_next[] = {&triangle_pointer.header, nullptr};

// The card only turns; its window's top-left corner stands on the position.
constinit SPRITE_ELEMENT pressure_card = sprite_element(altimeter_gauge, {
    .header = {
        .resource_id     = kPressureCardBitmap,
        .position        = kPressureWindowCorner,
        .offset          = {149, 150},
        .next_elements   = pressure_card_next,
        .failure_records = nullptr,
        .image_flags     = 0,
    },
    .x               = {.token = 0, .callback = nullptr, .scale = 0.0},
    .y               = {.token = 0, .callback = nullptr, .scale = 0.0},
    .rotation        = {.token = TOKEN_BARO_SETTING, .callback = pass_through_callback, .scale = 1.0},
    .texture_scale_x = 1.1f,
    .texture_scale_y = 1.1f,
    .second_point    = {256, 126},
});

constinit ELEMENT_HEADER* dial_next[] = {&pressure_card.header, nullptr};

constinit STATIC_IMAGE_ELEMENT altimeter_dial = static_image_element(altimeter_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = nullptr,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* altimeter_root = &altimeter_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR altimeter_gauge = Routines::header(kGaugeName, &altimeter_root, kDefaultWidthMm);

// ---- click areas: the setting knob, down on its left half, up on its right ----

constexpr FLAGS kKnobMouseFlags = MOUSE_LEFTSINGLE | MOUSE_HOST_EXTRA;

constinit MOUSERECT altimeter_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE, .help_id = kHelpAltimeter},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {126, 297, 64, 64}, .cursor = CURSOR_NONE, .help_id = kHelpSettingKnob},
    {.rect_type = MOUSE_RECT_CHILD,      .box = {0, 0, 32, 64},     .cursor = CURSOR_DOWNARROW, .help_id = 0,
     .mouse_flags = kKnobMouseFlags, .event_id = KEY_BARO_SETTING_DOWN},
    {.rect_type = MOUSE_RECT_CHILD,      .box = {32, 0, 32, 64},    .cursor = CURSOR_UPARROW, .help_id = 0,
     .mouse_flags = kKnobMouseFlags, .event_id = KEY_BARO_SETTING_UP},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

constexpr double kLongNeedleDegreesPerFoot = 0.10972598981986649;  // 360 / 3280.9: one turn per 1000 m
constexpr double kShortNeedleRatio = 0.1;
constexpr double kTriangleRatio = 0.01;
constexpr double kPointingRight = 90.0;  // needle bitmaps point right; 0 ft is straight up

// Whole feet, the fraction dropped toward zero. Beyond the 32-bit range the
// count stops at its ends and NaN reads as 0 ft, so no altitude leaves the
// conversion undefined.
std::int32_t whole_feet(double feet)
{
    if (feet != feet) return 0;
    if (feet >= 2147483648.0) return 2147483647;
    if (feet <= -2147483649.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(feet);
}

double long_needle_degrees(const MODULE_VAR* var)
{
    return static_cast<double>(whole_feet(var->var_value.n)) * kLongNeedleDegreesPerFoot;
}

// The angles are not reduced to one turn: the host takes them as they come.
double QOR_CALL kilometre_callback(MODULE_VAR* var)
{
    return long_needle_degrees(var) - kPointingRight;
}

double QOR_CALL ten_kilometre_callback(MODULE_VAR* var)
{
    return long_needle_degrees(var) * kShortNeedleRatio - kPointingRight;
}

double QOR_CALL hundred_kilometre_callback(MODULE_VAR* var)
{
    return long_needle_degrees(var) * kTriangleRatio - kPointingRight;
}

// The barometric setting turns the card as the host delivers it.
double QOR_CALL pass_through_callback(MODULE_VAR* var)
{
    return var->var_value.n;
}

}  // namespace
}  // namespace qor::altimeter

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::altimeter::altimeter_gauge);
}
