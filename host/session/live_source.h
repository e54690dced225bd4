// What drives a panel that runs live besides the person at the page: a
// scenario played as the panel's time reaches its steps, or a flight feed.
// The live view calls each source under the lock that guards the session,
// before every run of the panel.
#pragma once

#include <string>

#include "host/panel/json_text.h"
#include "host/session/panel_session.h"

namespace qor::host {

class LiveSource {
public:
    virtual ~LiveSource() = default;

    // Before the panel first runs; throws when the source cannot start (a
    // port in use), naming it.
    virtual void start() {}
    // Safe more than once.
    virtual void stop() {}

    // Applies what is due when the panel's time is `seconds` (since it
    // started). Under the session's lock.
    virtual void apply_due(PanelSession& session, double seconds) = 0;

    // For the page: {"kind", "name", "state", "text", ...}; `state` is a
    // word the page styles ("playing", "live", "lost", ...), `text` says it
    // to a person. Under the session's lock.
    virtual Json status() const = 0;
};

// A scenario played live: each step applied when the panel's time reaches
// it. Every step is checked when the source is made, so a bad token name
// or event stops `serve` at start with the file and line, not a running
// panel.
class LiveScenario : public LiveSource {
public:
    // Throws PanelFileError.
    LiveScenario(Scenario scenario, std::string name);

    void apply_due(PanelSession& session, double seconds) override;
    Json status() const override;

private:
    Scenario scenario_;
    std::string name_;
    std::size_t next_ = 0;
    std::string error_;
};

}  // namespace qor::host
