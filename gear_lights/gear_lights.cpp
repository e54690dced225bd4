// qorgear_r and qorgear_g: the gear position lights, gauges "qorgear_red" and
// "qorgear_green".
//
// A strip of three round lamps, one per gear leg, left to right in the order
// of the legs' extension tokens. One definition builds both strips; the
// edition (QOR_GEAR_EDITION_RED or QOR_GEAR_EDITION_GREEN, set by the build)
// chooses the gauge name, the lamp rule and, through the module's own art,
// the lamp colours:
//
//   red    lit while the leg travels: strictly between 0 and 16383
//   green  lit while the leg is down and locked: exactly 16383
//
// So no leg ever shows red and green at once, and a leg beyond either end of
// its travel shows neither. Each lamp has its own record and callback; the
// callback decides that lamp alone.
#include "frame/elements.h"
#include "frame/gauge_module.h"
#include "gear_lights/gear_lights_layout.h"

namespace qor::gear_lights {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using namespace gear_lights_layout;

#if defined(QOR_GEAR_EDITION_RED) && !defined(QOR_GEAR_EDITION_GREEN)
constexpr Edition kEdition = Edition::red;
#elif defined(QOR_GEAR_EDITION_GREEN) && !defined(QOR_GEAR_EDITION_RED)
constexpr Edition kEdition = Edition::green;
#else
#error "build the gear lights with exactly one of QOR_GEAR_EDITION_RED and QOR_GEAR_EDITION_GREEN"
#endif

extern GAUGEHDR gear_lights_gauge;
extern MOUSERECT gear_lights_mouse_rects[];
extern MODULE_VAR gear_handle_startup_var;

template <ICON_ELEMENT& lamp>
double QOR_CALL gear_lamp_callback(MODULE_VAR* var);

// The gear handle is bound at start-up and never read.
using Routines = StandardRoutines<gear_lights_gauge, gear_lights_mouse_rects, &gear_handle_startup_var>;

constexpr std::uint32_t kDefaultWidthMm = 150;
constexpr const char* kGaugeName = names(kEdition).gauge_name;

constexpr std::uint32_t kHelpGear = 0xa014;

constexpr FLAGS kLampFlags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE;

// ---- start-up variable: bound once at initialize, never read ------------------

constinit MODULE_VAR gear_handle_startup_var = {.id = TOKEN_GEAR_HANDLE};

// ---- failures: the strip goes with the electrical system -----------------------

constinit FAILURE_RECORD strip_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,       .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- element tree, leaves first: three lamps over the strip --------------------

// A lamp lies on its own column of the strip, bound to its leg's extension.
constexpr ICON_ELEMENT gear_lamp(int column, std::uint32_t token, ValueCallback callback)
{
    return icon_element(gear_lights_gauge, {
        .header = {
            .resource_id     = kLampBitmaps[column],
            .position        = kLampPositions[column],
            .offset          = {0, 0},
            .next_elements   = nullptr,
            .failure_records = nullptr,
            .image_flags     = kLampFlags,
        },
        .source          = token,
        .source_callback = callback,
    });
}

constinit ICON_ELEMENT left_lamp = gear_lamp(0, TOKEN_GEAR_LEFT, gear_lamp_callback<left_lamp>);
constinit ICON_ELEMENT middle_lamp = gear_lamp(1, TOKEN_GEAR_NOSE, gear_lamp_callback<middle_lamp>);
constinit ICON_ELEMENT right_lamp = gear_lamp(2, TOKEN_GEAR_RIGHT, gear_lamp_callback<right_lamp>);

constinit ELEMENT_HEADER* strip_next[] = {&left_lamp.header, &middle_lamp.header, &right_lamp.header, nullptr};

constinit STATIC_IMAGE_ELEMENT strip = static_image_element(gear_lights_gauge, {
    .header = {
        .resource_id     = kStripBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = strip_next,
        .failure_records = strip_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* gear_lights_root = &strip.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR gear_lights_gauge = Routines::header(kGaugeName, &gear_lights_root, kDefaultWidthMm);

// ---- click areas: the strip's tooltip, nothing to click -------------------------

constinit MOUSERECT gear_lights_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0},                            .cursor = CURSOR_NONE, .help_id = 0},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, kStripSize.width, kStripSize.height}, .cursor = CURSOR_NONE, .help_id = kHelpGear},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},                            .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},                            .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0},                            .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

// The edition's lamp rule on the raw extension, compared exactly as stored:
// NaN fails every comparison and leaves the lamp dark.
constexpr bool lamp_lit(double extension)
{
    if constexpr (kEdition == Edition::red)
        return extension > 0.0 && extension < GEAR_LEG_EXTENDED;
    else
        return extension == GEAR_LEG_EXTENDED;
}

// One instance per lamp: it shows or hides that lamp and returns the
// extension unchanged.
template <ICON_ELEMENT& lamp>
double QOR_CALL gear_lamp_callback(MODULE_VAR* var)
{
    const double extension = var->var_value.n;
    if (lamp_lit(extension))
        lamp.header.image_flags &= ~IMAGE_HIDDEN;
    else
        lamp.header.image_flags |= IMAGE_HIDDEN;
    return extension;
}

}  // namespace
}  // namespace qor::gear_lights

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::gear_lights::gear_lights_gauge);
}
