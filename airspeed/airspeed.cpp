// qorasp: the airspeed indicator, gauge "QorAirspeed".
//
// One needle over a km/h dial. The host delivers knots on token 61; the
// callback converts to km/h and stops at the top of the scale, and the host
// turns the needle through a calibration table that follows the dial's uneven
// graduation.
#include "airspeed/airspeed_layout.h"
#include "frame/elements.h"
#include "frame/gauge_module.h"

namespace qor::airspeed {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace airspeed_layout;

extern GAUGEHDR airspeed_gauge;
extern MOUSERECT airspeed_mouse_rects[];

double QOR_CALL airspeed_callback(MODULE_VAR* var);

using Routines = StandardRoutines<airspeed_gauge, airspeed_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 83;
constexpr const char kGaugeName[] = "QorAirspeed";

constexpr std::uint32_t kHelpAirspeed = 0xa60b;

// ---- failures: one list for the dial and the needle -------------------------

constinit FAILURE_RECORD airspeed_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL,        .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_AIRSPEED, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = 0,                      .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- calibration: km/h along the dial's sweep --------------------------------

constinit NONLINEARITY airspeed_calibration[] = {
    {{153,  47},   0.0, 0.0},
    {{173,  49},  50.0, 0.0},
    {{232,  80}, 100.0, 0.0},
    {{260, 157}, 150.0, 0.0},
    {{228, 232}, 200.0, 0.0},
    {{152, 261}, 250.0, 0.0},
    {{ 77, 226}, 300.0, 0.0},
    {{ 48, 150}, 350.0, 0.0},
    {{ 70,  88}, 400.0, 0.0},
    {{132,  49}, 450.0, 0.0},
};

// ---- element tree, leaves first ----------------------------------------------

constinit NEEDLE_ELEMENT airspeed_needle = needle_element(airspeed_gauge, {
    .header = {
        .resource_id     = kNeedleBitmap,
        .position        = kNeedlePivot,
        .offset          = kNeedlePivotInBitmap,
        .next_elements   = nullptr,
        .failure_records = airspeed_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_AIRSPEED,
    .source_callback      = airspeed_callback,
    .second_point         = {161, 7},
    .calibration          = airspeed_calibration,
    .max_degrees_per_tick = 6,
});

constinit ELEMENT_HEADER* dial_next[] = {&airspeed_needle.header, nullptr};

constinit STATIC_IMAGE_ELEMENT airspeed_dial = static_image_element(airspeed_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = airspeed_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* airspeed_root = &airspeed_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR airspeed_gauge = Routines::header(kGaugeName, &airspeed_root, kDefaultWidthMm);

// ---- click areas: a tooltip for the whole gauge, nothing to click ------------

constinit MOUSERECT airspeed_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = kHelpAirspeed},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

constexpr double kKmhPerKnot = 1.852;
constexpr double kTopOfScaleKmh = 450.0;

// Knots to km/h, stopped at the top of the scale. NaN fails the comparison and
// passes through as computed.
double QOR_CALL airspeed_callback(MODULE_VAR* var)
{
    const double kmh = var->var_value.n * kKmhPerKnot;
    if (kmh > kTopOfScaleKmh) return kTopOfScaleKmh;
    return kmh;
}

}  // namespace
}  // namespace qor::airspeed

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::airspeed::airspeed_gauge);
}
