// The lifecycle's states and the claims on modules' records.
#include "host/engine/gauge_lifecycle.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace qor::host {

const char* gauge_state_name(GaugeState state)
{
    static constexpr const char* kNames[] = {"unclaimed", "claimed", "bound",   "installed", "initialized",
                                             "updating",  "killed",  "stopped", "released"};
    return kNames[static_cast<int>(state)];
}

bool gauge_transition_allowed(GaugeState from, GaugeState to)
{
    using enum GaugeState;
    switch (to) {
    case claimed: return from == unclaimed;
    case bound: return from == claimed;
    case installed: return from == bound;
    case initialized: return from == installed || from == updating;
    case updating: return from == initialized;
    case killed: return from == installed || from == initialized || from == updating;
    case stopped: return from != unclaimed && from != released;
    case released: return true;
    case unclaimed: return false;
    }
    return false;
}

void GaugeLifecycle::move_to(GaugeState next)
{
    if (!gauge_transition_allowed(state_, next))
        throw std::logic_error(std::string("gauge state ") + gauge_state_name(state_) + " cannot become " +
                               gauge_state_name(next));
    state_ = next;
}

void GaugeLifecycle::stop(const EngineError& error)
{
    if (!error_) error_ = error;
    if (state_ != GaugeState::stopped) move_to(GaugeState::stopped);
}

bool GaugeLifecycle::element_list_live() const
{
    return state_ == GaugeState::installed || state_ == GaugeState::initialized;
}

bool GaugeLifecycle::module_initialized() const
{
    using enum GaugeState;
    return state_ == bound || state_ == installed || state_ == initialized || state_ == killed;
}

namespace {

// A module's records can drive one gauge at a time in the whole process: a
// .so opened twice is the same library, and two gauges on one set of records
// would overwrite each other's host-written fields and tear each other down.
// An emulated module's records are its own emulator's.
class ModuleClaims {
public:
    // Nothing when the records are now `gauge`'s; else the gauge they drive.
    static std::optional<std::string> claim(const ModuleImage& module, const std::string& gauge)
    {
        const std::lock_guard lock(mutex_);
        const auto [holder, claimed] = claims_.emplace(key(module), gauge);
        if (claimed) return std::nullopt;
        return holder->second;
    }
    static void release(const ModuleImage& module)
    {
        const std::lock_guard lock(mutex_);
        claims_.erase(key(module));
    }

private:
    static std::pair<const void*, ModuleAddress> key(const ModuleImage& module)
    {
        return {module.emulator() ? static_cast<const void*>(&module) : nullptr, module.linkage_address()};
    }
    static inline std::mutex mutex_;
    static inline std::map<std::pair<const void*, ModuleAddress>, std::string> claims_;  // to the gauge they drive
};

}  // namespace

void GaugeLifecycle::claim(const GaugeIdentity& gauge)
{
    if (const auto holder = ModuleClaims::claim(gauge.module, gauge.name))
        gauge.fail(EngineErrorCode::module_in_use, "its records already drive gauge '" + *holder + "'");
    move_to(GaugeState::claimed);
}

void GaugeLifecycle::release(const GaugeIdentity& gauge)
{
    if (state_ != GaugeState::unclaimed) ModuleClaims::release(gauge.module);
    move_to(GaugeState::released);
}

}  // namespace qor::host
