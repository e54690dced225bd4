// qorwarn: the warning-light panel, gauge "qorwarn".
//
// Eight captioned annunciator windows in two rows of four; seven of them carry
// a lamp, an icon that its value callback shows or hides. The eighth window,
// Stall Warn Heating, has no lamp and always shows its dim caption.
//
//   Stalling Speed  Approach Stall      Chip Detector       Generator Failure
//   Max. Load (G)   Gyrocomp Uncoupled  Stall Warn Heating  Pitot Heating
//
// Three callbacks read a quantity through a variable record of their own that
// no element embeds, refreshed with lookup_var on every call. The stall rule
// also remembers the airspeed at which the stall warning last came on.
#include <bit>

#include "frame/elements.h"
#include "frame/gauge_module.h"
#include "warn/warn_layout.h"

namespace qor::warn {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace warn_layout;

extern GAUGEHDR warn_gauge;
extern MOUSERECT warn_mouse_rects[];
extern MODULE_VAR airspeed_record;

double QOR_CALL stall_callback(MODULE_VAR* var);
double QOR_CALL load_limit_callback(MODULE_VAR* var);
double QOR_CALL gyrocompass_callback(MODULE_VAR* var);
double QOR_CALL chip_detector_callback(MODULE_VAR* var);
double QOR_CALL generator_callback(MODULE_VAR* var);
double QOR_CALL pitot_heat_callback(MODULE_VAR* var);

// The airspeed record is bound at start-up: the stall rule refreshes it.
using Routines = StandardRoutines<warn_gauge, warn_mouse_rects, &airspeed_record>;

constexpr std::uint32_t kDefaultWidthMm = 150;
constexpr const char kGaugeName[] = "qorwarn";
constexpr FLAGS kLampFlags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_USE_BRIGHT;

// ---- standalone variable records: read through lookup_var -------------------

constinit MODULE_VAR airspeed_record = {.id = TOKEN_AIRSPEED};
constinit MODULE_VAR load_factor_record = {.id = TOKEN_LOAD_FACTOR};
constinit MODULE_VAR oil_pressure_record = {.id = TOKEN_OIL_PRESSURE};

// Whole knots of the airspeed last noted while the stall warning was off.
constinit std::uint32_t stall_entry_speed = 0;

// ---- failures: the whole panel goes dark with the electrical system ---------

constinit FAILURE_RECORD panel_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = 0,               .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- element tree, leaves first: a chain from the panel down the lamps ------

// Every lamp is an icon, its window's lit plate laid over the dim one, drawn
// bright and lit or darkened by its callback; `next` holds the lamp drawn
// after it.
constexpr ICON_ELEMENT warning_lamp(const Plate& plate, std::uint32_t token, ValueCallback callback,
                                    ELEMENT_HEADER** next)
{
    return icon_element(warn_gauge, {
        .header = {
            .resource_id     = plate.bitmap,
            .position        = plate.position,
            .offset          = {0, 0},
            .next_elements   = next,
            .failure_records = nullptr,
            .image_flags     = kLampFlags,
        },
        .source          = token,
        .source_callback = callback,
    });
}

constinit ICON_ELEMENT stalling_speed_lamp =
    warning_lamp(kStallingSpeed, TOKEN_STALL_WARNING, stall_callback, nullptr);

constinit ELEMENT_HEADER* max_load_limit_next[] = {&stalling_speed_lamp.header, nullptr};

constinit ICON_ELEMENT max_load_limit_lamp =
    warning_lamp(kMaxLoadLimit, TOKEN_LOAD_FACTOR, load_limit_callback, max_load_limit_next);

constinit ELEMENT_HEADER* approach_stall_next[] = {&max_load_limit_lamp.header, nullptr};

constinit ICON_ELEMENT approach_stall_lamp =
    warning_lamp(kApproachStall, TOKEN_STALL_WARNING, stall_callback, approach_stall_next);

constinit ELEMENT_HEADER* gyrocomp_uncoupled_next[] = {&approach_stall_lamp.header, nullptr};

constinit ICON_ELEMENT gyrocomp_uncoupled_lamp =
    warning_lamp(kGyrocompUncoupled, TOKEN_GYROCOMPASS_UNCOUPLED, gyrocompass_callback, gyrocomp_uncoupled_next);

constinit ELEMENT_HEADER* chip_detector_next[] = {&gyrocomp_uncoupled_lamp.header, nullptr};

constinit ICON_ELEMENT chip_detector_lamp =
    warning_lamp(kChipDetector, TOKEN_OIL_PRESSURE, chip_detector_callback, chip_detector_next);

constinit ELEMENT_HEADER* generator_failure_next[] = {&chip_detector_lamp.header, nullptr};

constinit ICON_ELEMENT generator_failure_lamp =
    warning_lamp(kGeneratorFailure, TOKEN_GENERATOR_FAILURE, generator_callback, generator_failure_next);

constinit ELEMENT_HEADER* pitot_heating_next[] = {&generator_failure_lamp.header, nullptr};

constinit ICON_ELEMENT pitot_heating_lamp =
    warning_lamp(kPitotHeating, TOKEN_PITOT_HEAT, pitot_heat_callback, pitot_heating_next);

constinit ELEMENT_HEADER* panel_next[] = {&pitot_heating_lamp.header, nullptr};

constinit STATIC_IMAGE_ELEMENT panel = static_image_element(warn_gauge, {
    .header = {
        .resource_id     = kPanelBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = panel_next,
        .failure_records = panel_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* warn_root = &panel.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR warn_gauge = Routines::header(kGaugeName, &warn_root, kDefaultWidthMm);

// ---- click areas: none, and no tooltip ------------------------------------------

constinit MOUSERECT warn_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = 0},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

MODULE_VAR& looked_up(MODULE_VAR& record)
{
    Routines::host()->lookup_var(&record);
    return record;
}

// Knots truncated toward zero and wrapped modulo 2^32, as unsigned arithmetic
// wraps: -1 knot becomes 0xFFFFFFFF. Worked out from the bits so that every
// double has a defined answer on every build (a plain conversion to uint32 is
// undefined for negative and huge values); NaN and the infinities, which have
// no whole part, count as 0.
std::uint32_t whole_knots_wrapped(double knots)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(knots);
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased_exponent == 0x7ff) return 0;
    const std::uint64_t significand = (bits & 0x000f'ffff'ffff'ffffull) | (std::uint64_t{1} << 52);
    const int shift = biased_exponent - 1075;  // |knots| = significand * 2^shift
    std::uint32_t magnitude = 0;
    if (shift >= 32)
        magnitude = 0;  // a multiple of 2^32
    else if (shift >= 0)
        magnitude = static_cast<std::uint32_t>(significand << shift);
    else if (shift > -64)
        magnitude = static_cast<std::uint32_t>(significand >> -shift);
    return (bits >> 63) ? 0u - magnitude : magnitude;
}

// Both stall lamps are bound to the stall-warning flag and both calls do the
// same work. While the flag is off the panel keeps noting the airspeed; once
// it is on, Approach Stall is lit and Stalling Speed stays lit while the
// airspeed is no more than 5 whole knots above the speed noted last. A flag
// that is neither 0 nor 1 changes nothing.
double QOR_CALL stall_callback(MODULE_VAR* var)
{
    const double airspeed = looked_up(airspeed_record).var_value.n;
    const double flag = var->var_value.n;
    if (flag == 0.0) {
        hide(approach_stall_lamp);
        stall_entry_speed = whole_knots_wrapped(airspeed);
        hide(stalling_speed_lamp);
    } else if (flag == 1.0) {
        show(approach_stall_lamp);
        const std::uint32_t now = whole_knots_wrapped(airspeed);
        const std::uint32_t limit = stall_entry_speed + 5u;
        if (limit < now)
            hide(stalling_speed_lamp);
        else
            show(stalling_speed_lamp);
    }
    return flag;
}

constexpr double kGPerLoadUnit = 0.0016025641025641025;  // 1/624
constexpr double kLoadLimitPositiveG = 6.0;
constexpr double kLoadLimitNegativeG = -4.0;

// Lit from +6 g and from -4 g outwards; NaN is outside the safe band too.
double QOR_CALL load_limit_callback(MODULE_VAR*)
{
    const double load = looked_up(load_factor_record).var_value.n;
    const double g = load * kGPerLoadUnit;
    if (g > kLoadLimitNegativeG && g < kLoadLimitPositiveG)
        hide(max_load_limit_lamp);
    else
        show(max_load_limit_lamp);
    return load;
}

// On/off flags arrive as a 32-bit integer; other values leave the lamp be.
double on_off_lamp(MODULE_VAR* var, ICON_ELEMENT& lamp)
{
    const std::int32_t flag = var->var_value.d;
    if (flag == 0)
        hide(lamp);
    else if (flag == 1)
        show(lamp);
    return static_cast<double>(flag);
}

double QOR_CALL gyrocompass_callback(MODULE_VAR* var)
{
    return on_off_lamp(var, gyrocomp_uncoupled_lamp);
}

constexpr double kChipDetectorOilPressure = 4000.0;  // about 1.35 kg/cm²

// Lit at low oil pressure, engine stopped included; NaN lights it as well.
double QOR_CALL chip_detector_callback(MODULE_VAR*)
{
    const double pressure = looked_up(oil_pressure_record).var_value.n;
    if (pressure > kChipDetectorOilPressure)
        hide(chip_detector_lamp);
    else
        show(chip_detector_lamp);
    return pressure;
}

double QOR_CALL generator_callback(MODULE_VAR* var)
{
    return on_off_lamp(var, generator_failure_lamp);
}

// Only a switch value of exactly 1.0 counts as on.
double QOR_CALL pitot_heat_callback(MODULE_VAR* var)
{
    const double heat = var->var_value.n;
    if (heat == 1.0)
        show(pitot_heating_lamp);
    else
        hide(pitot_heating_lamp);
    return heat;
}

}  // namespace
}  // namespace qor::warn

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::warn::warn_gauge);
}
