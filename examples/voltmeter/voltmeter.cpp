// qorvolt: the tutorial's voltmeter, gauge "qorVoltmeter" (docs/authoring.md).
//
// One needle over a 0-30 V dial. The bus stands at 28 V while the generator
// is on line and at the battery's 24 V when it has failed (token 279, a
// 32-bit integer flag). A press-to-test button drives the needle to full
// scale until it is pressed again; an electrical failure zeroes the needle.
#include "examples/voltmeter/voltmeter_layout.h"
#include "frame/elements.h"
#include "frame/gauge_module.h"

namespace qor::voltmeter {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace voltmeter_layout;

extern GAUGEHDR voltmeter_gauge;
extern MOUSERECT voltmeter_mouse_rects[];

double QOR_CALL bus_volts(MODULE_VAR* var);
std::int32_t QOR_CALL press_to_test(std::uint32_t click, std::uint32_t mouse_flags);

using Routines = StandardRoutines<voltmeter_gauge, voltmeter_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 57;
constexpr const char kGaugeName[] = "qorVoltmeter";

constexpr std::uint32_t kHelpVoltmeter = 0xa700;
constexpr std::uint32_t kHelpTestButton = 0xa701;

// [failures]
// With the electrical system failed the needle falls to 0 V.
constinit FAILURE_RECORD voltmeter_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = 0,                   .action = FAIL_ACTION_NONE, .reserved = 0},
};
// [failures]

// [calibration]
// Volts and the point of the dial the needle points at for them, in the
// order of the sweep; the host interpolates between neighbouring entries.
constinit NONLINEARITY voltmeter_calibration[] = {
    {{ 40, 120},  0.0, 0.0},
    {{ 24,  80}, 10.0, 0.0},
    {{ 52,  32}, 20.0, 0.0},
    {{ 94,  26}, 24.0, 0.0},
    {{134,  66}, 28.0, 0.0},
    {{128, 108}, 30.0, 0.0},
};
// [calibration]

// [elements]
constinit NEEDLE_ELEMENT voltmeter_needle = needle_element(voltmeter_gauge, {
    .header = {
        .resource_id     = kNeedleBitmap,
        .position        = kNeedlePivot,
        .offset          = kNeedlePivotInBitmap,
        .next_elements   = nullptr,
        .failure_records = voltmeter_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_GENERATOR_FAILURE,
    .source_callback      = bus_volts,
    .second_point         = {0, 0},
    .calibration          = voltmeter_calibration,
    .max_degrees_per_tick = 6,
});

constinit ELEMENT_HEADER* dial_next[] = {&voltmeter_needle.header, nullptr};

constinit STATIC_IMAGE_ELEMENT voltmeter_dial = static_image_element(voltmeter_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = nullptr,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* voltmeter_root = &voltmeter_dial.header;
// [elements]

// [header]
constinit GAUGEHDR voltmeter_gauge = Routines::header(kGaugeName, &voltmeter_root, kDefaultWidthMm);
// [header]

// [mouse]
// The whole gauge has a tooltip; the button is a child in a parent of its own.
constexpr PIXPOINT kButtonCorner = {kTestButtonCentre.x - kTestButtonRadius, kTestButtonCentre.y - kTestButtonRadius};
constexpr std::int32_t kButtonSide = 2 * kTestButtonRadius;

constinit MOUSERECT voltmeter_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = kHelpVoltmeter},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {kButtonCorner.x, kButtonCorner.y, kButtonSide, kButtonSide},
     .cursor = CURSOR_NONE, .help_id = kHelpTestButton},
    {.rect_type = MOUSE_RECT_CHILD,      .box = {0, 0, kButtonSide, kButtonSide}, .cursor = CURSOR_HAND, .help_id = 0,
     .mouse_flags = MOUSE_LEFTSINGLE, .event_id = 0, .mouse_function = press_to_test},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};
// [mouse]

// clang-format on

// [callback]
constexpr double kGeneratorVolts = 28.0;
constexpr double kBatteryVolts = 24.0;
constexpr double kFullScaleVolts = 30.0;

// Set and cleared by the test button; the callback reads it.
bool testing = false;

// Token 279 is a 32-bit integer: the host stores it in the first four bytes
// of the value field, read through var_value.d.
double QOR_CALL bus_volts(MODULE_VAR* var)
{
    if (testing) return kFullScaleVolts;
    return var->var_value.d == 0 ? kGeneratorVolts : kBatteryVolts;
}

std::int32_t QOR_CALL press_to_test(std::uint32_t, std::uint32_t)
{
    testing = !testing;
    return testing;
}
// [callback]

}  // namespace
}  // namespace qor::voltmeter

// [linkage]
extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::voltmeter::voltmeter_gauge);
}
// [linkage]
