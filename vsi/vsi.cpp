// qorvsi: the vertical speed, turn and slip indicator, gauge "qorvsi".
//
// One round instrument, two needles on one centre and a ball. The white
// vertical-speed needle sweeps a full-circle dial: zero at 9 o'clock, climb
// over the top, descent under the bottom, both ends of the scale meeting at
// 3 o'clock. The yellow turn needle swings either side of straight up over a
// short yellow arc. Each needle's callback holds its value to the ends of its
// calibration table, so the needle stops on the last mark instead of running
// past it. The slip ball is a slider that follows the slip value on both axes.
#include "frame/elements.h"
#include "frame/gauge_module.h"
#include "vsi/vsi_layout.h"

namespace qor::vsi {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace qor::vsi_layout;

extern GAUGEHDR vsi_gauge;
extern MOUSERECT vsi_mouse_rects[];

double QOR_CALL vertical_speed_callback(MODULE_VAR* var);
double QOR_CALL turn_callback(MODULE_VAR* var);

using Routines = StandardRoutines<vsi_gauge, vsi_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 57;
constexpr const char kGaugeName[] = "qorvsi";

constexpr std::uint32_t kHelpNone = 0;
constexpr std::uint32_t kHelpSlipHalf = 0xa614;
constexpr std::uint32_t kHelpTurnHalf = 0xa615;

constexpr std::int32_t kNeedleMaxRate = 6;

// The ends of each scale, in token units: 30 dial units of 136.5 for the
// vertical speed, and the ends of the yellow arc for the turn.
constexpr double kVerticalSpeedLimit = 4095.0;
constexpr double kTurnLimit = 900.0;

// ---- failures ----------------------------------------------------------------

// Dial, vertical-speed needle and ball: frozen with the panel's electrics,
// zeroed with the pitot-static system.
constinit FAILURE_RECORD general_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL_PANELS, .action = FAIL_ACTION_FREEZE, .reserved = 0},
    {.failure_key = FAIL_KEY_PITOT_STATIC,      .action = FAIL_ACTION_ZERO,   .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,              .action = FAIL_ACTION_NONE,   .reserved = 0},
};

// The turn needle carries the vertical-speed-indicator failure.
constinit FAILURE_RECORD turn_needle_failures[] = {
    {.failure_key = FAIL_KEY_VERTICAL_SPEED, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_PITOT_STATIC,   .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,           .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- calibration -------------------------------------------------------------

// Clockwise round the dial from the descent end just below 3 o'clock, through
// the bottom, zero at 9 o'clock and the top, to the climb end just above
// 3 o'clock. The 5 marks stand at 682, a whole number short of 5 units.
constinit NONLINEARITY vertical_speed_calibration[] = {
    {{256, 154}, -kVerticalSpeedLimit, 0.0},   // descent 30
    {{217, 231}, -2730.0, 0.0},                // descent 20
    {{132, 254}, -1365.0, 0.0},                // descent 10
    {{ 67, 211},  -682.0, 0.0},                // descent 5
    {{ 46, 152},     0.0, 0.0},                // 0
    {{ 67,  93},   682.0, 0.0},                // climb 5
    {{132,  50},  1365.0, 0.0},                // climb 10
    {{217,  72},  2730.0, 0.0},                // climb 20
    {{256, 148},  kVerticalSpeedLimit, 0.0},   // climb 30
};

// Left end of the yellow arc, its ticks, straight up, and on to its right end.
constinit NONLINEARITY turn_calibration[] = {
    {{ 89,  98}, -kTurnLimit, 0.0},
    {{108,  88}, -600.0, 0.0},
    {{131,  82}, -300.0, 0.0},
    {{153,  82},    0.0, 0.0},
    {{175,  82},  300.0, 0.0},
    {{198,  88},  600.0, 0.0},
    {{217,  98},  kTurnLimit, 0.0},
};

// ---- element tree, leaves first ----------------------------------------------

constinit SLIDER_ELEMENT slip_ball = slider_element(vsi_gauge, {
    .header = {
        .resource_id     = kSlipBallBitmap,
        .position        = kSlipBallRest,
        .offset          = {0, 0},
        .next_elements   = nullptr,
        .failure_records = general_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .x = {.token = TOKEN_SLIP_BALL, .callback = nullptr, .scale = kSlipBallScaleX},
    .y = {.token = TOKEN_SLIP_BALL, .callback = nullptr, .scale = kSlipBallScaleY},
});

constinit ELEMENT_HEADER* turn_needle_next[] = {&slip_ball.header, nullptr};

constinit NEEDLE_ELEMENT turn_needle = needle_element(vsi_gauge, {
    .header = {
        .resource_id     = kTurnNeedleBitmap,
        .position        = kNeedlePivot,
        .offset          = kTurnNeedlePivot,
        .next_elements   = turn_needle_next,
        .failure_records = turn_needle_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_TURN_RATE,
    .source_callback      = turn_callback,
    .second_point         = {159, 7},
    .calibration          = turn_calibration,
    .max_degrees_per_tick = kNeedleMaxRate,
});

constinit ELEMENT_HEADER* vertical_speed_needle_next[] = {&turn_needle.header, nullptr};

constinit NEEDLE_ELEMENT vertical_speed_needle = needle_element(vsi_gauge, {
    .header = {
        .resource_id     = kVerticalSpeedNeedleBitmap,
        .position        = kNeedlePivot,
        .offset          = kVerticalSpeedNeedlePivot,
        .next_elements   = vertical_speed_needle_next,
        .failure_records = general_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source               = TOKEN_VERTICAL_SPEED,
    .source_callback      = vertical_speed_callback,
    .second_point         = {137, 10},
    .calibration          = vertical_speed_calibration,
    .max_degrees_per_tick = kNeedleMaxRate,
});

constinit ELEMENT_HEADER* dial_next[] = {&vertical_speed_needle.header, nullptr};

constinit STATIC_IMAGE_ELEMENT vsi_dial = static_image_element(vsi_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = general_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* vsi_root = &vsi_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR vsi_gauge = Routines::header(kGaugeName, &vsi_root, kDefaultWidthMm);

// ---- click areas: a tooltip for each half, nothing to click -------------------

// The lower half holds the slip tube, the upper half the turn arc.
constexpr PIXBOX kLowerHalf = {0, 170, kDialSize.width, 170};
constexpr PIXBOX kUpperHalf = {0, 0, kDialSize.width, 170};

constinit MOUSERECT vsi_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = kHelpNone},
    {.rect_type = MOUSE_RECT_PARENT,     .box = kLowerHalf,
     .cursor = CURSOR_NONE, .help_id = kHelpSlipHalf},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_PARENT,     .box = kUpperHalf,
     .cursor = CURSOR_NONE, .help_id = kHelpTurnHalf},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

// The value held to [-limit, limit]. A value at a limit comes back as it is;
// NaN fails both comparisons and comes back unchanged too.
constexpr double limited(double value, double limit)
{
    if (value > limit) return limit;
    if (value < -limit) return -limit;
    return value;
}

double QOR_CALL vertical_speed_callback(MODULE_VAR* var)
{
    return limited(var->var_value.n, kVerticalSpeedLimit);
}

double QOR_CALL turn_callback(MODULE_VAR* var)
{
    return limited(var->var_value.n, kTurnLimit);
}

}  // namespace
}  // namespace qor::vsi

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::vsi::vsi_gauge);
}
