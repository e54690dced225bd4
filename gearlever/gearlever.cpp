// qorgearlever: the landing-gear lever, gauge "qorgearlever".
//
// A handle in its gate, shown up or down by two pictures that follow the gear
// handle variable: positive is down. A left click anywhere on the lever sends
// the host's gear toggle; the module never moves the picture itself, it shows
// the handle where the host has put it at the next update.
#include "frame/elements.h"
#include "frame/gauge_module.h"
#include "gearlever/gearlever_layout.h"

namespace qor::gearlever {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace gearlever_layout;

extern GAUGEHDR gearlever_gauge;
extern MOUSERECT gearlever_mouse_rects[];
extern MODULE_VAR gear_handle_startup_var;

double QOR_CALL lever_callback(MODULE_VAR* var);

// The gear handle is bound at start-up and never read.
using Routines = StandardRoutines<gearlever_gauge, gearlever_mouse_rects, &gear_handle_startup_var>;

constexpr std::uint32_t kDefaultWidthMm = 150;
constexpr const char kGaugeName[] = "qorgearlever";

constexpr std::uint32_t kHelpGear = 0xa014;

constexpr FLAGS kLeverFlags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE;

// ---- start-up variable: bound once at initialize, never read ------------------

constinit MODULE_VAR gear_handle_startup_var = {.id = TOKEN_GEAR_HANDLE};

// ---- failures: the gate goes with the electrical system ------------------------

constinit FAILURE_RECORD gate_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,       .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- element tree, leaves first: the two lever pictures over the gate ----------

// Both pictures read the handle through a record of their own and run the
// one lever callback, which decides both.
constexpr ICON_ELEMENT lever_picture(std::uint32_t bitmap, PIXPOINT position)
{
    return icon_element(gearlever_gauge, {
        .header = {
            .resource_id     = bitmap,
            .position        = position,
            .offset          = {0, 0},
            .next_elements   = nullptr,
            .failure_records = nullptr,
            .image_flags     = kLeverFlags,
        },
        .source          = TOKEN_GEAR_HANDLE,
        .source_callback = lever_callback,
    });
}

constinit ICON_ELEMENT lever_up = lever_picture(kLeverUpBitmap, kLeverUpPosition);
constinit ICON_ELEMENT lever_down = lever_picture(kLeverDownBitmap, kLeverDownPosition);

constinit ELEMENT_HEADER* gate_next[] = {&lever_up.header, &lever_down.header, nullptr};

constinit STATIC_IMAGE_ELEMENT gate = static_image_element(gearlever_gauge, {
    .header = {
        .resource_id     = kGateBitmap,
        .position        = kGatePosition,
        .offset          = {0, 0},
        .next_elements   = gate_next,
        .failure_records = gate_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* gearlever_root = &gate.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR gearlever_gauge = Routines::header(kGaugeName, &gearlever_root, kDefaultWidthMm);

// ---- click areas: the whole lever sends the gear toggle -------------------------

constinit MOUSERECT gearlever_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = 0},
    {.rect_type = MOUSE_RECT_PARENT,     .box = kLeverArea,   .cursor = CURSOR_NONE, .help_id = kHelpGear},
    {.rect_type      = MOUSE_RECT_CHILD,
     .box            = {0, 0, kLeverArea.width, kLeverArea.height},
     .cursor         = CURSOR_HAND,
     .help_id        = 0,
     .mouse_flags    = MOUSE_LEFTSINGLE,
     .event_id       = KEY_GEAR_TOGGLE,
     .mouse_function = nullptr,
     .api_data       = 0},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

// Down for any handle value above zero; up for zero, below and NaN. Exactly
// one picture is shown after every call, whichever icon the host calls it for.
double QOR_CALL lever_callback(MODULE_VAR* var)
{
    const double handle = var->var_value.n;
    if (handle > 0.0) {
        hide(lever_up);
        show(lever_down);
    } else {
        show(lever_up);
        hide(lever_down);
    }
    return handle;
}

}  // namespace
}  // namespace qor::gearlever

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::gearlever::gearlever_gauge);
}
