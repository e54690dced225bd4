/*
 * Plays a scenario's steps into a live panel as its time passes. Every token and key event of
 * every step is checked up front, so a bad line fails at construction with its file and line.
 */
#include "host/session/live_source.h"

#include <fmt/format.h>

namespace qor::host {

LiveScenario::LiveScenario(Scenario scenario, std::string name) : scenario_(std::move(scenario)), name_(std::move(name))
{
    for (const ScenarioStep& step : scenario_.steps) {
        for (const SettingLine& token : step.tokens) {
            try {
                parse_assignment(token.token + "=" + token.value);
            } catch (const TokenError& error) {
                throw PanelFileError(step.source.file, token.source.line, error.what());
            }
        }
        for (const SettingLine& event : step.events)
            if (!PanelSession::parse_key_event(event.token))
                throw PanelFileError(step.source.file, event.source.line, PanelSession::unknown_key_event(event.token));
    }
}

void LiveScenario::apply_due(PanelSession& session, double seconds)
{
    // Steps go in list order, so the first step not yet due holds back every step after it. All
    // the steps that are due are played in one call.
    while (next_ < scenario_.steps.size() && scenario_.steps[next_].at_seconds <= seconds) {
        try {
            session.apply(scenario_.steps[next_]);
        } catch (const std::exception& error) {
            // Checked when made; a step that fails anyway is reported and
            // passed over, the panel runs on.
            if (error_.empty()) error_ = error.what();
        }
        // A failed step still counts as played, and only the first failure's message is kept.
        ++next_;
    }
}

Json LiveScenario::status() const
{
    const std::size_t steps = scenario_.steps.size();
    const bool done = next_ >= steps;
    // next_ counts from zero, so with next_ at 2 of 5 steps the text reads "step 3 of 5".
    std::string text =
        done ? fmt::format("all {} steps played", steps)
             : fmt::format("step {} of {} at {:g} s", next_ + 1, steps, scenario_.steps[next_].at_seconds);
    if (!error_.empty()) text += "; " + error_;
    return Json{
        {"kind", "scenario"}, {"name", name_},  {"state", !error_.empty() ? "error" : done ? "done" : "playing"},
        {"text", text},       {"steps", steps}, {"applied", next_}};
}

}  // namespace qor::host
