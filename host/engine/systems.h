// The aircraft systems behind the panel, as far as the gauges can act on
// them: key events from click areas change tokens, and time moves the gear
// legs and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/engine/tokens.h"

namespace qor::host {

// Seconds each leg takes over its whole travel: left, nose, right. The nose
// leg is the quickest, so the lamps change one after another.
inline constexpr double kGearLegTravelSeconds[3] = {4.4, 4.0, 4.8};

// One click of the setting knob: 0.01 inHg, one degree of the pressure card.
inline constexpr double kBaroStepRaw = 1.0;
// The pressure card is printed from 28.10 to 31.50 inHg.
inline constexpr double kBaroLowestInHg = 28.10;
inline constexpr double kBaroHighestInHg = 31.50;

struct EventOutcome {
    std::uint32_t event = 0;  // the key event that was handled
    bool known = false;       // false: the systems have no answer to it
    std::string description;  // what happened, for the CLI
};

// The key event of a name ("gear_toggle", "baro_up", ...), for scenario
// files and the live page; nothing for a name the systems do not answer.
std::optional<std::uint32_t> find_key_event(std::string_view name);
// Every such name, "gear_toggle, baro_up, baro_down", for error messages.
std::string key_event_names();

class SystemsModel {
public:
    explicit SystemsModel(TokenStore& tokens) : tokens_(tokens) {}

    // Unknown events change nothing and come back with known = false.
    EventOutcome handle_event(std::uint32_t event);

    // Runs the systems for `seconds` of simulated time (one panel cycle).
    void step(double seconds);

    // The clock runs with time unless stopped (tests, reproducible output).
    void set_clock_running(bool running) { clock_running_ = running; }
    bool clock_running() const { return clock_running_; }

    bool gear_in_transit() const;

private:
    void step_gear(double seconds);
    void step_clock(double seconds);

    TokenStore& tokens_;
    bool clock_running_ = true;
    double time_of_day_ = 0;  // seconds since midnight
    // The clock tokens as last written, to notice a person setting them.
    double written_clock_[3] = {-1, -1, -1};
};

}  // namespace qor::host
