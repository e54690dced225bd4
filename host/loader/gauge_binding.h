// Checks on what a loaded module's records point at, made before the host
// follows any of those pointers or calls any routine. The records are read
// through the module's memory at its pointer width, in this process or in
// the emulator.
//
// Every pointer read from a record must lie inside the module image with room
// for the whole record it names (record_out_of_range); lists must end within
// a cap and must not loop (list_too_long); kinds and types must be known
// (malformed_header). Errors name the gauge, the element (its index in drawing
// order, kind and bitmap id) or the mouse rectangle, and the field.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gauge_records.h"
#include "host/loader/element_kinds.h"
#include "host/loader/module_image.h"

namespace qor::host {

inline constexpr std::size_t kMaxGaugesPerModule = 64;
inline constexpr std::size_t kMaxGaugeNameLength = 256;
inline constexpr std::size_t kMaxElementsPerGauge = 256;
inline constexpr std::size_t kMaxNextListLength = 64;
inline constexpr std::size_t kMaxFailureRecords = 64;
inline constexpr std::size_t kMaxCalibrationEntries = 256;
inline constexpr std::size_t kMaxMouseRects = 512;
inline constexpr std::size_t kMaxMouseNesting = 16;

// The failure keys the host knows, with their names ("pitot-static");
// failure_key_name() comes from the shared numbers.
std::span<const FailureKeyName> host_failure_keys();

// What an element does while a failure in its list is active, one row per
// action; any other number (FAIL_ACTION_NONE among them) does nothing.
struct FailureActionRow {
    FailureAction action;
    const char* name;  // "freeze": in listings and the live page
    const char* done;  // "frozen": what the element is while it acts
};
const FailureActionRow* failure_action(std::uint32_t action);  // nullptr for one that does nothing
const char* failure_action_name(std::uint32_t action);         // "freeze", "zero"; nullptr likewise
// "none", "up arrow", "down arrow", "hand"; nullptr for another host cursor.
const char* cursor_name(std::int32_t cursor);

// The names in Linkage's gauge list, checking Linkage (module id 0x13), the
// import table (0x0F) and each gauge header on the way (wrong_identifier,
// record_out_of_range, list_too_long, malformed_header).
std::vector<std::string> gauge_names(const ModuleImage& module);

// The gauge header of that name; gauge_not_found lists the names the module has.
ModuleAddress find_gauge(const ModuleImage& module, std::string_view name);

// The gauge header's routines and name, and its element tree from the root in
// the element list cell: every element with its kind-sized record, gauge
// header back-pointer, bitmap (and a sprite's window bitmap at id + 3) present
// in the module's resources, failure list, callbacks, calibration table with
// its count, and next list. Variable records are embedded in their elements
// and checked with them.
void validate_gauge(const ModuleImage& module, ModuleAddress gauge);

// The mouse rectangle list the install routine hands to the host (the gauge
// header does not name it): records inside the module, known types, parents
// and ends of parent balanced, an end-of-list record within the cap, mouse
// functions inside the module.
void validate_mouse_list(const ModuleImage& module, ModuleAddress list);

}  // namespace qor::host
