// qoroil: the engine oil gauge, gauge "qoroil".
//
// One dial, three needles on three centres: oil temperature over the arc at
// the top, a 0-1 kg/cm2 pressure over the lower-left arc (yellow badge) and
// the oil pressure over the lower-right arc (brown badge). The callbacks turn
// the host's raw oil temperature and pressure into dial units and stop the
// temperature at the top of its scale; the host places every needle through
// its calibration table.
#include "frame/elements.h"
#include "frame/gauge_module.h"
#include "oil/oil_layout.h"

namespace qor::oil {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace qor::oil_layout;

extern GAUGEHDR oil_gauge;
extern MOUSERECT oil_mouse_rects[];

double QOR_CALL temperature_callback(MODULE_VAR* var);
double QOR_CALL pass_through_callback(MODULE_VAR* var);
double QOR_CALL oil_pressure_callback(MODULE_VAR* var);

using Routines = StandardRoutines<oil_gauge, oil_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 83;
constexpr const char kGaugeName[] = "qoroil";

constexpr std::uint32_t kHelpTemperatureScale = 0xa10c;
constexpr std::uint32_t kHelpLeftPressureScale = 0xa606;
constexpr std::uint32_t kHelpRightPressureScale = 0xa10d;

constexpr PIXPOINT kTemperatureSecondPoint = {98, 4};
constexpr PIXPOINT kPressureSecondPoint = {73, 4};
constexpr std::int32_t kMaxDegreesPerTick = 6;

// ---- failures: one list for the dial and all three needles --------------------

constinit FAILURE_RECORD oil_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,       .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- calibration: where each needle points on the dial ------------------------

// Degrees Celsius along the top arc, left to right.
constinit NONLINEARITY temperature_calibration[] = {
    {{ 86, 78},   0.0, 0.0},
    {{122, 48},  50.0, 0.0},
    {{181, 48}, 100.0, 0.0},
    {{219, 78}, 150.0, 0.0},
};

// kg/cm2 up the lower-left arc.
constinit NONLINEARITY left_pressure_calibration[] = {
    {{109, 264}, 0.0, 0.0},
    {{145, 202}, 0.5, 0.0},
    {{109, 141}, 1.0, 0.0},
};

// Tenths of kg/cm2 down the lower-right arc, from the top of the scale.
constinit NONLINEARITY right_pressure_calibration[] = {
    {{193, 141}, 100.0, 0.0},
    {{179, 149},  80.0, 0.0},
    {{167, 163},  70.0, 0.0},
    {{159, 180},  60.0, 0.0},
    {{157, 202},  50.0, 0.0},
    {{159, 222},  40.0, 0.0},
    {{167, 242},  30.0, 0.0},
    {{179, 255},  20.0, 0.0},
    {{194, 266},   0.0, 0.0},
};

// ---- element tree, leaves first ----------------------------------------------

constinit NEEDLE_ELEMENT temperature_needle = needle_element(oil_gauge, {
    .header = {
        .resource_id     = kTemperatureNeedleBitmap,
        .position        = kTemperaturePivot,
        .offset          = kNeedleBitmapPivot,
        .next_elements   = nullptr,
        .failure_records = oil_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_OIL_TEMPERATURE,
    .source_callback      = temperature_callback,
    .second_point         = kTemperatureSecondPoint,
    .calibration          = temperature_calibration,
    .max_degrees_per_tick = kMaxDegreesPerTick,
});

constinit NEEDLE_ELEMENT left_pressure_needle = needle_element(oil_gauge, {
    .header = {
        .resource_id     = kLeftPressureNeedleBitmap,
        .position        = kLeftPressurePivot,
        .offset          = kNeedleBitmapPivot,
        .next_elements   = nullptr,
        .failure_records = oil_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_PRESSURE_KGCM2,
    .source_callback      = pass_through_callback,
    .second_point         = kPressureSecondPoint,
    .calibration          = left_pressure_calibration,
    .max_degrees_per_tick = kMaxDegreesPerTick,
});

constinit NEEDLE_ELEMENT right_pressure_needle = needle_element(oil_gauge, {
    .header = {
        .resource_id     = kRightPressureNeedleBitmap,
        .position        = kRightPressurePivot,
        .offset          = kNeedleBitmapPivot,
        .next_elements   = nullptr,
        .failure_records = oil_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_OIL_PRESSURE,
    .source_callback      = oil_pressure_callback,
    .second_point         = kPressureSecondPoint,
    .calibration          = right_pressure_calibration,
    .max_degrees_per_tick = kMaxDegreesPerTick,
});

constinit ELEMENT_HEADER* dial_next[] = {
    &temperature_needle.header,
    &left_pressure_needle.header,
    &right_pressure_needle.header,
    nullptr,
};

constinit STATIC_IMAGE_ELEMENT oil_dial = static_image_element(oil_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = oil_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* oil_root = &oil_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR oil_gauge = Routines::header(kGaugeName, &oil_root, kDefaultWidthMm);

// ---- click areas: a tooltip for each scale, nothing to click ------------------

constinit MOUSERECT oil_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0},         .cursor = CURSOR_NONE, .help_id = 0},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 302, 131},     .cursor = CURSOR_NONE,
     .help_id = kHelpTemperatureScale},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},         .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 131, 151, 171},   .cursor = CURSOR_NONE,
     .help_id = kHelpLeftPressureScale},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},         .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {151, 131, 151, 171}, .cursor = CURSOR_NONE,
     .help_id = kHelpRightPressureScale},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},         .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},         .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0},         .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

constexpr double kDegreesCelsiusPerRaw = 0.00854496359845507;  // 1 / 117.028
constexpr double kTopOfTemperatureScale = 150.0;
constexpr double kTenthsKgCm2PerRaw = 0.0033666859689995554;  // 1 / 297.028

// Raw oil temperature to degrees Celsius, stopped at the top of the scale.
// There is no lower stop; NaN fails the comparison and passes as computed.
double QOR_CALL temperature_callback(MODULE_VAR* var)
{
    const double celsius = var->var_value.n * kDegreesCelsiusPerRaw;
    if (celsius > kTopOfTemperatureScale) return kTopOfTemperatureScale;
    return celsius;
}

// The small scale reads kg/cm2 as the host delivers them.
double QOR_CALL pass_through_callback(MODULE_VAR* var)
{
    return var->var_value.n;
}

// Raw oil pressure to tenths of kg/cm2, the unit of the scale's table.
double QOR_CALL oil_pressure_callback(MODULE_VAR* var)
{
    return var->var_value.n * kTenthsKgCm2PerRaw;
}

}  // namespace
}  // namespace qor::oil

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::oil::oil_gauge);
}
