// Walking a module's gauge records with every pointer checked first.
#include "host/loader/gauge_binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "host/loader/byte_reader.h"
#include "host/loader/record_layout.h"
#include "host/loader/record_walker.h"

namespace qor::host {

// The span views the shared FAILURE_KEY_NAMES table as it stands, so the host's list of known keys
// and their names has one source.
std::span<const FailureKeyName> host_failure_keys()
{
    return FAILURE_KEY_NAMES;
}

namespace {

// These are the only actions that do anything. Any other number, FAIL_ACTION_NONE among them,
// finds no row here, and the lookups below return nullptr for it.
constexpr FailureActionRow kFailureActions[] = {
    {FAIL_ACTION_FREEZE, "freeze", "frozen"},  // the element keeps its picture
    {FAIL_ACTION_ZERO, "zero", "zeroed"},      // the element shows value 0
};

}  // namespace

// Scans the rows in order and returns the first one whose action matches.
const FailureActionRow* failure_action(std::uint32_t action)
{
    for (const FailureActionRow& row : kFailureActions)
        if (row.action == action) return &row;
    return nullptr;
}

const char* failure_action_name(std::uint32_t action)
{
    const FailureActionRow* row = failure_action(action);
    return row ? row->name : nullptr;
}

// Any cursor number not listed in this switch gets nullptr, so callers must check before printing.
const char* cursor_name(std::int32_t cursor)
{
    switch (cursor) {
    case CURSOR_NONE: return "none";
    case CURSOR_UPARROW: return "up arrow";
    case CURSOR_DOWNARROW: return "down arrow";
    case CURSOR_HAND: return "hand";
    default: return nullptr;
    }
}

namespace {

// Each public function below builds a fresh walker with the bind policy. No walker state carries
// from one call to the next.
RecordWalker binding_walker(const ModuleImage& module)
{
    return RecordWalker(module.memory(), module.path(), module.resources(), WalkPolicy::bind);
}

}  // namespace

// The walked tables are discarded after the loop, so each name is moved out rather than copied.
std::vector<std::string> gauge_names(const ModuleImage& module)
{
    std::vector<std::string> names;
    for (GaugeListSlot& slot :
         binding_walker(module).exported_tables(module.linkage_address(), module.import_table_address()).gauges)
        names.push_back(std::move(slot.name));
    return names;
}

// The first header with a matching name wins. While searching, the function builds a quoted list
// of every name it passes: for gauges a and b it becomes "a", "b", or "none" if the module has no
// gauges.
ModuleAddress find_gauge(const ModuleImage& module, std::string_view name)
{
    std::string known;
    for (const GaugeListSlot& slot :
         binding_walker(module).exported_tables(module.linkage_address(), module.import_table_address()).gauges) {
        if (slot.name == name) return slot.header;
        known += (known.empty() ? "\"" : ", \"") + slot.name + "\"";
    }
    // fail throws, so control never reaches the end of this non-void function.
    fail(LoadErrorCode::gauge_not_found, module.path(),
         "no gauge \"" + std::string(name) + "\"; the module has " + (known.empty() ? std::string("none") : known));
}

// The walker throws a LoadError on the first bad pointer, list or kind; a normal return means the
// whole tree passed.
void validate_gauge(const ModuleImage& module, ModuleAddress gauge)
{
    binding_walker(module).gauge(gauge);
}

void validate_mouse_list(const ModuleImage& module, ModuleAddress list)
{
    binding_walker(module).mouse_list(list);
}

}  // namespace qor::host
