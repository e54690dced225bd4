// qorclock: the clock, gauge "qorClock".
//
// Hour, minute and centre-seconds hands on a twelve-hour dial, placed by the
// host from tokens 3, 4 and 5 through three-entry tables that sweep one full
// turn. The hour arrives counted to 24 and is folded into twelve. Two small
// hands on the sub-dials are bound to no variable and stand at the top of
// their sub-dials.
#include "clock/clock_layout.h"
#include "frame/elements.h"
#include "frame/gauge_module.h"

namespace qor::clock {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace qor::clock_layout;

extern GAUGEHDR clock_gauge;
extern MOUSERECT clock_mouse_rects[];

double QOR_CALL hour_fold_callback(MODULE_VAR* var);

using Routines = StandardRoutines<clock_gauge, clock_mouse_rects>;

constexpr std::uint32_t kDefaultWidthMm = 57;
constexpr const char kGaugeName[] = "qorClock";

constexpr std::uint32_t kHelpClock = 0xa017;

// Every hand; the dial itself has no failure list.
constexpr FLAGS kHandFlags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE;
constexpr PIXPOINT kHandSecondPoint = {50, 9};
constexpr PIXPOINT kSubDialHandSecondPoint = {50, 6};

// ---- failures: one list for every hand --------------------------------------

constinit FAILURE_RECORD hand_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,       .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- calibration: each table one full turn from the top of its dial ----------

constinit NONLINEARITY hour_calibration[] = {
    {{151,  23},  0.0, 0.0},
    {{151, 273},  6.0, 0.0},
    {{151,  23}, 12.0, 0.0},
};

constinit NONLINEARITY minute_calibration[] = {
    {{151,  23},  0.0, 0.0},
    {{151, 273}, 30.0, 0.0},
    {{151,  23}, 60.0, 0.0},
};

constinit NONLINEARITY seconds_calibration[] = {
    {{151,  23},  0.0, 0.0},
    {{151, 273}, 30.0, 0.0},
    {{151,  23}, 60.0, 0.0},
};

constinit NONLINEARITY upper_sub_dial_calibration[] = {
    {{151,  27},  0.0, 0.0},
    {{151, 132},  6.0, 0.0},
    {{151,  27}, 12.0, 0.0},
};

constinit NONLINEARITY lower_sub_dial_calibration[] = {
    {{151, 162},  0.0, 0.0},
    {{151, 269}, 30.0, 0.0},
    {{151, 162}, 60.0, 0.0},
};

// ---- element tree, leaves first ----------------------------------------------

constinit NEEDLE_ELEMENT seconds_hand = needle_element(clock_gauge, {
    .header = {
        .resource_id     = kSecondsHandBitmap,
        .position        = kCentrePivot,
        .offset          = kHandPivot,
        .next_elements   = nullptr,
        .failure_records = hand_failures,
        .image_flags     = kHandFlags,
    },
    .source               = TOKEN_CLOCK_SECOND,
    .source_callback      = nullptr,
    .second_point         = kHandSecondPoint,
    .calibration          = seconds_calibration,
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* minute_hand_next[] = {&seconds_hand.header, nullptr};

constinit NEEDLE_ELEMENT minute_hand = needle_element(clock_gauge, {
    .header = {
        .resource_id     = kMinuteHandBitmap,
        .position        = kCentrePivot,
        .offset          = kHandPivot,
        .next_elements   = minute_hand_next,
        .failure_records = hand_failures,
        .image_flags     = kHandFlags,
    },
    .source               = TOKEN_CLOCK_MINUTE,
    .source_callback      = nullptr,
    .second_point         = kHandSecondPoint,
    .calibration          = minute_calibration,
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* hour_hand_next[] = {&minute_hand.header, nullptr};

constinit NEEDLE_ELEMENT hour_hand = needle_element(clock_gauge, {
    .header = {
        .resource_id     = kHourHandBitmap,
        .position        = kCentrePivot,
        .offset          = kHandPivot,
        .next_elements   = hour_hand_next,
        .failure_records = hand_failures,
        .image_flags     = kHandFlags,
    },
    .source               = TOKEN_CLOCK_HOUR,
    .source_callback      = hour_fold_callback,
    .second_point         = kHandSecondPoint,
    .calibration          = hour_calibration,
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* upper_sub_dial_hand_next[] = {&hour_hand.header, nullptr};

// Bound to nothing: its value is always 0, the top of the sub-dial.
constinit NEEDLE_ELEMENT upper_sub_dial_hand = needle_element(clock_gauge, {
    .header = {
        .resource_id     = kUpperSubDialHandBitmap,
        .position        = kUpperSubDialPivot,
        .offset          = kSubDialHandPivot,
        .next_elements   = upper_sub_dial_hand_next,
        .failure_records = hand_failures,
        .image_flags     = kHandFlags,
    },
    .source               = TOKEN_NONE,
    .source_callback      = nullptr,
    .second_point         = kSubDialHandSecondPoint,
    .calibration          = upper_sub_dial_calibration,
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* lower_sub_dial_hand_next[] = {&upper_sub_dial_hand.header, nullptr};

// Bound to nothing: its value is always 0, the 60 at the top of the sub-dial.
constinit NEEDLE_ELEMENT lower_sub_dial_hand = needle_element(clock_gauge, {
    .header = {
        .resource_id     = kLowerSubDialHandBitmap,
        .position        = kLowerSubDialPivot,
        .offset          = kSubDialHandPivot,
        .next_elements   = lower_sub_dial_hand_next,
        .failure_records = hand_failures,
        .image_flags     = kHandFlags,
    },
    .source               = TOKEN_NONE,
    .source_callback      = nullptr,
    .second_point         = kSubDialHandSecondPoint,
    .calibration          = lower_sub_dial_calibration,
    .max_degrees_per_tick = 0,
});

constinit ELEMENT_HEADER* dial_next[] = {&lower_sub_dial_hand.header, nullptr};

constinit STATIC_IMAGE_ELEMENT clock_dial = static_image_element(clock_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = nullptr,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* clock_root = &clock_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR clock_gauge = Routines::header(kGaugeName, &clock_root, kDefaultWidthMm);

// ---- click areas: a tooltip for the whole gauge; the knobs do nothing --------

constinit MOUSERECT clock_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = kHelpClock},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

constexpr double kHoursOnDial = 12.0;

// The hour of the day, counted to 24, folded once onto the twelve-hour dial.
// Exactly 12 stays 12 (the top, like 0); nothing is rounded or limited, and
// NaN fails the comparison and passes through.
double QOR_CALL hour_fold_callback(MODULE_VAR* var)
{
    const double hour = var->var_value.n;
    if (hour > kHoursOnDial) return hour - kHoursOnDial;
    return hour;
}

}  // namespace
}  // namespace qor::clock

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::clock::clock_gauge);
}
