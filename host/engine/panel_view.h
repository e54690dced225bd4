// What a gauge sees of the panel it stands on: the tokens its elements read
// and its clicks change, the failures acting now, the systems its key events
// go to, and the resource handle its install routine is given. Nothing of
// the other gauges, the lighting or the panel's clock.
#pragma once

#include <cstdint>
#include <set>

#include "host/engine/systems.h"
#include "host/engine/tokens.h"

namespace qor::host {

struct PanelView {
    TokenStore& tokens;
    SystemsModel& systems;
    const std::set<std::uint32_t>& failures;
    std::uint32_t resource_handle = 0;

    bool failure_active(std::uint32_t key) const { return failures.count(key) != 0; }
};

}  // namespace qor::host
