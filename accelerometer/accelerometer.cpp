// qoraccl: the accelerometer, gauge "qorAccelerator".
//
// A g-meter: one needle over a dial graduated from -6 to +9 g. The host
// delivers the vertical load factor on token 351 in 1/624 g; the callback
// converts it to g and holds it between the stops, and the host turns the
// needle through a calibration table that follows the dial's graduation.
//
// The g-meter is a spring and a mass with no power or air supply of its own,
// so no failure acts on it: neither element carries a failure list.
//
// One click area sits at the lower left corner of the dial bitmap; its mouse
// function does nothing. The push-button painted on the bezel at the lower
// right has no area.
#include "accelerometer/accelerometer_layout.h"
#include "frame/elements.h"
#include "frame/gauge_module.h"

namespace qor::accelerometer {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace qor::accelerometer_layout;

extern GAUGEHDR accelerometer_gauge;
extern MOUSERECT accelerometer_mouse_rects[];

double QOR_CALL g_conversion(MODULE_VAR* var);
std::int32_t QOR_CALL accelerometer_mouse_function(std::uint32_t click, std::uint32_t mouse_flags);

using Routines = StandardRoutines<accelerometer_gauge, accelerometer_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 57;
constexpr const char kGaugeName[] = "qorAccelerator";

constexpr std::uint32_t kHelpAccelerometer = 0xa51c;
constexpr std::uint32_t kHelpCornerArea = 0xa527;

// ---- calibration: g along the dial's sweep, clockwise from the lower left -----

constinit NONLINEARITY g_calibration[] = {
    {{ 77, 225}, -6.0, 0.0},
    {{ 56, 194}, -5.0, 0.0},
    {{ 49, 152}, -4.0, 0.0},
    {{ 56, 114}, -3.0, 0.0},
    {{ 79,  77}, -2.0, 0.0},
    {{114,  57}, -1.0, 0.0},
    {{151,  48},  0.0, 0.0},
    {{191,  56},  1.0, 0.0},
    {{226,  79},  2.0, 0.0},
    {{248, 113},  3.0, 0.0},
    {{255, 152},  4.0, 0.0},
    {{248, 192},  5.0, 0.0},
    {{226, 227},  6.0, 0.0},
    {{191, 247},  7.0, 0.0},
    {{152, 255},  8.0, 0.0},
    {{112, 247},  9.0, 0.0},
};

// ---- element tree, leaves first ----------------------------------------------

constinit NEEDLE_ELEMENT g_needle = needle_element(accelerometer_gauge, {
    .header = {
        .resource_id     = kNeedleBitmap,
        .position        = kNeedlePivot,
        .offset          = kNeedleHub,
        .next_elements   = nullptr,
        .failure_records = nullptr,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_LOAD_FACTOR,
    .source_callback      = g_conversion,
    .second_point         = {154, 9},
    .calibration          = g_calibration,
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* dial_next[] = {&g_needle.header, nullptr};

constinit STATIC_IMAGE_ELEMENT accelerometer_dial = static_image_element(accelerometer_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = nullptr,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* accelerometer_root = &accelerometer_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR accelerometer_gauge = Routines::header(kGaugeName, &accelerometer_root, kDefaultWidthMm);

// ---- click areas: the lower left corner, answered by a function that does nothing

constinit MOUSERECT accelerometer_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0},     .cursor = CURSOR_NONE, .help_id = kHelpAccelerometer},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 250, 50, 60}, .cursor = CURSOR_NONE, .help_id = kHelpCornerArea},
    {.rect_type = MOUSE_RECT_CHILD,      .box = {0, 0, 50, 60},   .cursor = CURSOR_HAND, .help_id = 0,
     .mouse_flags = MOUSE_LEFTSINGLE, .event_id = 0, .mouse_function = accelerometer_mouse_function},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},     .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},     .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0},     .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

// The product by the reciprocal, rounded once: for some whole raw values it
// lies one unit in the last place from the quotient v / 624.
constexpr double kGPerLoadFactorUnit = 1.0 / LOAD_FACTOR_PER_G;
constexpr double kTopStopG = 9.0;
constexpr double kBottomStopG = -6.0;

// Raw load factor to g, held between the stops. A value that is not a number
// fails every comparison and falls to the bottom stop.
double QOR_CALL g_conversion(MODULE_VAR* var)
{
    const double g = var->var_value.n * kGPerLoadFactorUnit;
    if (g >= kTopStopG) return kTopStopG;
    if (!(g > kBottomStopG)) return kBottomStopG;
    return g;
}

// The corner area's click: nothing to do.
std::int32_t QOR_CALL accelerometer_mouse_function(std::uint32_t, std::uint32_t)
{
    return 0;
}

}  // namespace
}  // namespace qor::accelerometer

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::accelerometer::accelerometer_gauge);
}
