// qorfuel: the fuel quantity indicator, gauge "qorfuel".
//
// Two columns of ten printed quantity plates, the left tank's column on the
// left and the right tank's on the right. Each plate is a lamp drawn over its
// own dim copy on the face; for each tank exactly one plate of its column is
// lit, chosen by fixed bands of the tank's contents in percent, so the lit
// plate moves down the column as the tank empties. The lowest plate is red.
//
// Both columns run one band rule. The host calls a column's callback once for
// each of its ten lamps; every call rewrites all ten.
#include "frame/elements.h"
#include "frame/gauge_module.h"
#include "fuel/fuel_layout.h"

namespace qor::fuel {
namespace {

// The records below are tables, aligned by hand.
// clang-format off

using fuel_layout::kPlatesPerColumn;
using fuel_layout::kRedPlate;

extern GAUGEHDR fuel_gauge;
extern MOUSERECT fuel_mouse_rects[];

double QOR_CALL left_column_callback(MODULE_VAR* var);
double QOR_CALL right_column_callback(MODULE_VAR* var);

using Routines = StandardRoutines<fuel_gauge, fuel_mouse_rects>;
using ColumnLamps = std::array<ICON_ELEMENT, kPlatesPerColumn>;

constexpr std::uint32_t kDefaultWidthMm = 150;
constexpr const char kGaugeName[] = "qorfuel";

constexpr std::uint32_t kHelpLeftTank = 0xa029;
constexpr std::uint32_t kHelpRightTank = 0xa02a;

constexpr FLAGS kLampFlags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_USE_BRIGHT;

// ---- failures: the face shows value 0 without electrical power ----------------

constinit FAILURE_RECORD face_failures[] = {
    {.failure_key = FAIL_KEY_ELECTRICAL, .action = FAIL_ACTION_ZERO, .reserved = 0},
    {.failure_key = FAIL_KEY_NONE,       .action = FAIL_ACTION_NONE, .reserved = 0},
};

// ---- element tree, leaves first: twenty lamps, then the face ------------------

// A quantity plate's lamp: an icon standing on its dim copy, drawn bright,
// bound to its tank and decided by its column's callback.
constexpr ICON_ELEMENT quantity_lamp(const fuel_layout::Plate& plate, std::uint32_t token, ValueCallback callback)
{
    return icon_element(fuel_gauge, {
        .header = {
            .resource_id     = plate.bitmap,
            .position        = plate.position,
            .offset          = {0, 0},
            .next_elements   = nullptr,
            .failure_records = nullptr,
            .image_flags     = kLampFlags,
        },
        .source          = token,
        .source_callback = callback,
    });
}

// The ten lamps of a column, top to bottom, all on the same tank.
constexpr ColumnLamps column_lamps(const fuel_layout::Column& plates, std::uint32_t token, ValueCallback callback)
{
    ColumnLamps lamps{};
    for (int row = 0; row < kPlatesPerColumn; ++row) lamps[row] = quantity_lamp(plates[row], token, callback);
    return lamps;
}

constinit ColumnLamps left_column_lamps =
    column_lamps(fuel_layout::kLeftColumn, TOKEN_LEFT_TANK, left_column_callback);

constinit ColumnLamps right_column_lamps =
    column_lamps(fuel_layout::kRightColumn, TOKEN_RIGHT_TANK, right_column_callback);

// The left column top to bottom, then the right, then the zero that ends the list.
constexpr std::array<ELEMENT_HEADER*, 2 * kPlatesPerColumn + 1> face_next_list()
{
    std::array<ELEMENT_HEADER*, 2 * kPlatesPerColumn + 1> next{};
    for (int row = 0; row < kPlatesPerColumn; ++row) {
        next[row] = &left_column_lamps[row].header;
        next[kPlatesPerColumn + row] = &right_column_lamps[row].header;
    }
    return next;
}

constinit std::array<ELEMENT_HEADER*, 2 * kPlatesPerColumn + 1> face_next = face_next_list();

constinit STATIC_IMAGE_ELEMENT face = static_image_element(fuel_gauge, {
    .header = {
        .resource_id     = fuel_layout::kFaceBitmap,
        .position        = {0, 0},
        .offset          = {0, 0},
        .next_elements   = face_next.data(),
        .failure_records = face_failures,
        .image_flags     = IMAGE_USE_TRANSPARENCY,
    },
});

constinit ELEMENT_HEADER* fuel_root = &face.header;

// ---- gauge header -------------------------------------------------------------

constinit GAUGEHDR fuel_gauge = Routines::header(kGaugeName, &fuel_root, kDefaultWidthMm);

// ---- click areas: nothing to click, a tooltip over each column ------------------

constinit MOUSERECT fuel_mouse_rects[] = {
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE, .help_id = 0},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {0, 0, 125, 395},   .cursor = CURSOR_NONE, .help_id = kHelpLeftTank},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_PARENT,     .box = {125, 0, 125, 395}, .cursor = CURSOR_NONE, .help_id = kHelpRightTank},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
    {.rect_type = MOUSE_RECT_EOL,        .box = {0, 0, 0, 0},       .cursor = CURSOR_NONE},
};

// clang-format on

// ---- callbacks ------------------------------------------------------------------

// Percent of a full tank per raw unit: 100 / 8,388,606.
constexpr double kPercentPerRawUnit = 1.1920931797249746e-05;

// The floor of each plate's band in percent, from the top plate down: each
// is the figure of the plate below as a share of the top figure 60, to the
// whole percent. The red plate has no floor.
constexpr std::array<double, kPlatesPerColumn - 1> kBandFloors = {83, 75, 67, 58, 50, 42, 33, 25, 20};

// Lights the one plate of a column whose band holds the tank's contents and
// darkens the other nine; returns the raw level it read. A plate's band runs
// from above its floor up to and including the floor of the plate above it:
// every comparison is "percent > limit", so a value exactly on a limit belongs
// to the band below, everything above 83 % (past full too) lights the top
// plate, and every value that exceeds no limit lights the red plate: empty,
// negative, and NaN, which exceeds nothing.
double show_contents(ColumnLamps& lamps, const MODULE_VAR* var)
{
    const double raw = var->var_value.n;
    const double percent = raw * kPercentPerRawUnit;
    for (int row = 0; row < kPlatesPerColumn; ++row) {
        const bool above_floor = row == kRedPlate || percent > kBandFloors[row];
        const bool above_ceiling = row > 0 && percent > kBandFloors[row - 1];
        show_or_hide(lamps[row], above_floor && !above_ceiling);
    }
    return raw;
}

double QOR_CALL left_column_callback(MODULE_VAR* var)
{
    return show_contents(left_column_lamps, var);
}

double QOR_CALL right_column_callback(MODULE_VAR* var)
{
    return show_contents(right_column_lamps, var);
}

}  // namespace
}  // namespace qor::fuel

extern "C" {
QOR_EXPORTED constinit qor::LINKAGE Linkage = qor::module_linkage(qor::fuel::fuel_gauge);
}
