/*
 * Moves a panel session along a scenario's timeline. run_to walks the steps in list order, runs
 * the panel up to each step's time, applies the step and keeps its notes, then runs on to the
 * target time. The clock only moves forward. take_notes and unreached then report what was said
 * and what was left over.
 */
#include "host/session/scenario_clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qor::host {

// Only the leading run of steps at 0 s or earlier is taken. A 0 s step that comes after a later
// step stays in the scenario. The steps are moved out first and then erased.
std::vector<ScenarioStep> take_opening_steps(Scenario& scenario)
{
    const auto first_later = std::find_if(scenario.steps.begin(), scenario.steps.end(),
                                          [](const ScenarioStep& step) { return step.at_seconds > 0; });
    std::vector<ScenarioStep> opening(std::make_move_iterator(scenario.steps.begin()),
                                      std::make_move_iterator(first_later));
    scenario.steps.erase(scenario.steps.begin(), first_later);
    return opening;
}

void ScenarioClock::run_to(double seconds)
{
    // The loop stops at the first step later than `seconds`, even if steps after it in the list
    // are earlier. A step dated before `now_` is applied without the panel running back.
    while (next_ < scenario_.steps.size() && scenario_.steps[next_].at_seconds <= seconds) {
        advance(scenario_.steps[next_].at_seconds);
        report(session_.apply(scenario_.steps[next_++]));
    }
    advance(seconds);
}

void ScenarioClock::report(const ChangeOutcome& outcome)
{
    notes_.insert(notes_.end(), outcome.notes.begin(), outcome.notes.end());
}

std::vector<std::string> ScenarioClock::take_notes()
{
    // Hands over the gathered notes and leaves the list empty, so each note is returned once.
    return std::exchange(notes_, {});
}

std::optional<std::string> ScenarioClock::unreached() const
{
    if (next_ >= scenario_.steps.size()) return std::nullopt;
    const ScenarioStep& first = scenario_.steps[next_];
    // The count is the steps after the first unreached one. For example, with 5 steps and `next_`
    // at 3, the note says "this step and 1 after it".
    return fmt::format("{}: this step and {} after it come after the end of the run ({:g} s) and were not applied",
                       first.source.where(), scenario_.steps.size() - next_ - 1, now_);
}

void ScenarioClock::advance(double seconds)
{
    // Only a later time makes the panel run, for the difference. An equal or earlier time runs
    // nothing and leaves `now_` as it was.
    if (seconds > now_) session_.apply(PanelChange{.run_seconds = seconds - now_});
    now_ = std::max(now_, seconds);
}

}  // namespace qor::host
