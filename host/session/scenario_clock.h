// Time on a panel session and the scenario steps still to come: the panel
// run up to a moment, each step applied when its time comes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/session/panel_session.h"

namespace qor::host {

// Takes the steps at 0 s out of `scenario`, for SessionOptions::opening: set
// before the gauges start, they are on the first picture instead of being
// swept to from the panel's defaults.
std::vector<ScenarioStep> take_opening_steps(Scenario& scenario);

class ScenarioClock {
public:
    ScenarioClock(PanelSession& session, Scenario scenario) : session_(session), scenario_(std::move(scenario)) {}

    // Runs the panel up to `seconds`, applying each step when its time comes.
    void run_to(double seconds);
    double now() const { return now_; }
    PanelSession& session() { return session_; }

    // The steps the run never reached, as a note naming the first of them.
    std::optional<std::string> unreached() const;
    // What the steps applied so far had to say (values that are not
    // finite), each once.
    std::vector<std::string> take_notes();

private:
    void advance(double seconds);
    void report(const ChangeOutcome& outcome);

    PanelSession& session_;
    Scenario scenario_;
    std::size_t next_ = 0;
    double now_ = 0;
    std::vector<std::string> notes_;
};

}  // namespace qor::host
