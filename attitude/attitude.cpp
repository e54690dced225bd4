// qoratti: the attitude indicator, gauge "qorAttitude".
//
// A horizon card, seen through the window of a fixed dial, is shifted up and
// down by the pitch and turned by the bank; the host does all the placing
// from the numbers below, the module only passes the two values through. A
// slip ball runs in the tube under the dial on one value for both axes.
#include "attitude/attitude_layout.h"
#include "frame/elements.h"
#include "frame/gauge_module.h"

namespace qor::attitude {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace attitude_layout;

extern GAUGEHDR attitude_gauge;
extern MOUSERECT attitude_mouse_rects[];
extern MODULE_VAR attitude_startup_var;

double QOR_CALL pass_through_callback(MODULE_VAR* var);

using Routines = StandardRoutines<attitude_gauge, attitude_mouse_rects, &attitude_startup_var>;

constexpr std::uint32_t kDefaultWidthMm = 83;
constexpr const char kGaugeName[] = "qorAttitude";

constexpr std::uint32_t kHelpAttitude = 0xa505;

// ---- failures: one list for the dial, the card and the ball ------------------

constinit FAILURE_RECORD attitude_failures[] = {
    {.failure_key = FAIL_KEY_ATTITUDE, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_VACUUM,            .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = 0,                      .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- start-up variable: bound once at initialize, never read ------------------

constinit MODULE_VAR attitude_startup_var = {.id = TOKEN_ATTITUDE_GYRO};

// ---- element tree, leaves first ----------------------------------------------

// Both axes follow the one ball value; the vertical step is a fixed fraction
// of the sideways one. The scales are the six-decimal figures, not the
// nearby binary fractions.
constinit SLIDER_ELEMENT slip_ball = slider_element(attitude_gauge, {
    .header = {
        .resource_id     = kSlipBallBitmap,
        .position        = {191, 273},
        .offset          = {0, 0},
        .next_elements   = nullptr,
        .failure_records = attitude_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .x = {.token = TOKEN_SLIP_BALL, .callback = nullptr, .scale = 0.585938},
    .y = {.token = TOKEN_SLIP_BALL, .callback = nullptr, .scale = 0.085938},
});

constinit ELEMENT_HEADER* horizon_card_next[] = {&slip_ball.header, nullptr};

// The card's centre sits on the symbol's wings, 8 pixels right of the dial
// centre; at texture scale 0.65 it shows enlarged. It is never moved sideways.
constinit SPRITE_ELEMENT horizon_card = sprite_element(attitude_gauge, {
    .header = {
        .resource_id     = kHorizonCardBitmap,
        .position        = kCardWindowCorner,
        .offset          = {208, 145},
        .next_elements   = horizon_card_next,
        .failure_records = attitude_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
    .x               = {.token = TOKEN_NONE, .callback = nullptr, .scale = 1.0},
    .y               = {.token = TOKEN_PITCH, .callback = pass_through_callback, .scale = 2.0},
    .rotation        = {.token = TOKEN_BANK, .callback = pass_through_callback, .scale = -1.0},
    .texture_scale_x = 0.65f,
    .texture_scale_y = 0.65f,
    .second_point    = {105, 146},
});

constinit ELEMENT_HEADER* dial_next[] = {&horizon_card.header, nullptr};

constinit STATIC_IMAGE_ELEMENT attitude_dial = static_image_element(attitude_gauge, {
    .header = {
        .resource_id     = kDialBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = dial_next,
        .failure_records = attitude_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* attitude_root = &attitude_dial.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR attitude_gauge = Routines::header(kGaugeName, &attitude_root, kDefaultWidthMm);

// ---- click areas: a tooltip for the whole gauge, nothing to click ------------

constinit MOUSERECT attitude_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = kHelpAttitude},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

// Pitch and bank go to the host exactly as delivered: no clamp, no conversion.
double QOR_CALL pass_through_callback(MODULE_VAR* var)
{
    return var->var_value.n;
}

}  // namespace
}  // namespace qor::attitude

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::attitude::attitude_gauge);
}
