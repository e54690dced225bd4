// Where a gauge stands from start to release, what stopped it, and its claim
// on its module's records. It holds state only: the stages that move it
// (bind, start, finish) are GaugeInstance's, the services that move it are
// GaugeServices'.
#pragma once

#include <optional>

#include "host/engine/engine_error.h"
#include "host/engine/gauge_identity.h"

namespace qor::host {

// The transitions allowed:
//   unclaimed -> claimed        its module's records are taken for this gauge
//   claimed   -> bound          the service table written, module init about to run
//   bound     -> installed      element_list_install
//   installed -> initialized    element_list_initialize
//   initialized <-> updating    element_list_update, and back when it ends
//   installed, initialized, updating -> killed      element_list_kill
//   any but released -> stopped                     an error; its code is never entered again
//   any -> released             the claim given back; nothing runs after
enum class GaugeState { unclaimed, claimed, bound, installed, initialized, updating, killed, stopped, released };

const char* gauge_state_name(GaugeState state);
bool gauge_transition_allowed(GaugeState from, GaugeState to);

class GaugeLifecycle {
public:
    GaugeState state() const { return state_; }
    bool stopped() const { return state_ == GaugeState::stopped; }
    const std::optional<EngineError>& error() const { return error_; }

    // Throws std::logic_error for a transition not allowed: a host fault.
    void move_to(GaugeState next);
    // The first error is the one kept.
    void stop(const EngineError& error);

    // The module's records taken for `gauge` (claimed); module_in_use when
    // they already drive another gauge.
    void claim(const GaugeIdentity& gauge);
    // The claim given back, if one was taken (released).
    void release(const GaugeIdentity& gauge);

    // What finish owes the module: kill for a live element list, module
    // deinit once module init may have run. Nothing for a stopped gauge.
    bool element_list_live() const;
    bool module_initialized() const;

private:
    GaugeState state_ = GaugeState::unclaimed;
    std::optional<EngineError> error_;
};

}  // namespace qor::host
