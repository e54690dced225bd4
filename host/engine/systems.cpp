// Gear, barometric setting and clock.
#include "host/engine/systems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qor::host {
namespace {

constexpr std::uint32_t kTokenGearLegs[3] = {TOKEN_GEAR_LEFT, TOKEN_GEAR_NOSE, TOKEN_GEAR_RIGHT};
constexpr double kSecondsPerDay = 86400;

std::string inhg_text(double raw)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f inHg", find_token(TOKEN_BARO_SETTING)->to_user(raw));
    return text;
}

std::string toggle_gear(TokenStore& tokens)
{
    const bool was_down = tokens.raw(TOKEN_GEAR_HANDLE) > 0;
    tokens.set_raw(TOKEN_GEAR_HANDLE, was_down ? 0.0 : 1.0);
    return was_down ? "handle down -> up, legs retracting" : "handle up -> down, legs extending";
}

// A higher setting turns the card anticlockwise: the raw value falls.
std::string turn_baro_knob(TokenStore& tokens, double step)
{
    const TokenInfo& baro = *find_token(TOKEN_BARO_SETTING);
    const double before = tokens.raw(TOKEN_BARO_SETTING);
    const double after = std::clamp(before + step, baro.to_raw(kBaroHighestInHg), baro.to_raw(kBaroLowestInHg));
    tokens.set_raw(TOKEN_BARO_SETTING, after);
    return inhg_text(before) + " -> " + inhg_text(after);
}

// Every key event the systems answer: its number, the name scenario files
// and the live page give it, what it is called in a description, and what
// it does (returning what changed).
struct KeyEventRow {
    KeyEvent event;
    const char* name;
    const char* label;
    std::string (*answer)(TokenStore& tokens);
};

constexpr KeyEventRow kKeyEvents[] = {
    {KEY_GEAR_TOGGLE, "gear_toggle", "gear toggle", toggle_gear},
    {KEY_BARO_SETTING_UP, "baro_up", "barometric setting up",
     [](TokenStore& tokens) { return turn_baro_knob(tokens, -kBaroStepRaw); }},
    {KEY_BARO_SETTING_DOWN, "baro_down", "barometric setting down",
     [](TokenStore& tokens) { return turn_baro_knob(tokens, kBaroStepRaw); }},
};

const KeyEventRow* find_row(std::uint32_t event)
{
    for (const KeyEventRow& row : kKeyEvents)
        if (row.event == event) return &row;
    return nullptr;
}

}  // namespace

std::optional<std::uint32_t> find_key_event(std::string_view name)
{
    for (const KeyEventRow& row : kKeyEvents)
        if (name == row.name) return row.event;
    return std::nullopt;
}

std::string key_event_names()
{
    std::string names;
    for (const KeyEventRow& row : kKeyEvents) names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

EventOutcome SystemsModel::handle_event(std::uint32_t event)
{
    EventOutcome outcome;
    outcome.event = event;
    if (const KeyEventRow* row = find_row(event)) {
        outcome.known = true;
        outcome.description = std::string(row->label) + ": " + row->answer(tokens_);
        return outcome;
    }
    char text[64];
    std::snprintf(text, sizeof text, "key event 0x%x: no system answers it", event);
    outcome.description = text;
    return outcome;
}

bool SystemsModel::gear_in_transit() const
{
    const double target = tokens_.raw(TOKEN_GEAR_HANDLE) > 0 ? GEAR_LEG_EXTENDED : 0.0;
    for (std::uint32_t leg : kTokenGearLegs)
        if (tokens_.raw(leg) != target) return true;
    return false;
}

void SystemsModel::step(double seconds)
{
    step_gear(seconds);
    if (clock_running_) step_clock(seconds);
}

// The legs follow the handle, each at its own speed, and stop exactly on
// their end values (the green lamps test for 16383 exactly).
void SystemsModel::step_gear(double seconds)
{
    const double target = tokens_.raw(TOKEN_GEAR_HANDLE) > 0 ? GEAR_LEG_EXTENDED : 0.0;
    for (int leg = 0; leg < 3; ++leg) {
        const double now = tokens_.raw(kTokenGearLegs[leg]);
        if (now == target || std::isnan(now)) {
            if (std::isnan(now)) tokens_.set_raw(kTokenGearLegs[leg], target);
            continue;
        }
        const double travel = GEAR_LEG_EXTENDED * seconds / kGearLegTravelSeconds[leg];
        const double next = now < target ? std::min(now + travel, target) : std::max(now - travel, target);
        tokens_.set_raw(kTokenGearLegs[leg], next);
    }
}

// Setting any clock token sets the time of day from the whole hour, the whole
// minute and the whole second; the hour and minute tokens then carry their
// fractions again as the clock runs.
void SystemsModel::step_clock(double seconds)
{
    const double hour = tokens_.raw(TOKEN_CLOCK_HOUR);
    const double minute = tokens_.raw(TOKEN_CLOCK_MINUTE);
    const double second = tokens_.raw(TOKEN_CLOCK_SECOND);
    if (hour != written_clock_[0] || minute != written_clock_[1] || second != written_clock_[2]) {
        time_of_day_ = std::floor(hour) * 3600 + std::floor(minute) * 60 + std::floor(second);
        if (!std::isfinite(time_of_day_)) time_of_day_ = 0;
    }
    time_of_day_ = std::fmod(time_of_day_ + seconds, kSecondsPerDay);
    if (time_of_day_ < 0) time_of_day_ += kSecondsPerDay;

    // To the millisecond, so the rounding of many short cycles cannot leave
    // the second hand one short.
    const double time = static_cast<double>(std::llround(time_of_day_ * 1000) % 86400000) / 1000;
    written_clock_[0] = time / 3600;
    written_clock_[1] = std::fmod(time, 3600) / 60;
    written_clock_[2] = std::floor(std::fmod(time, 60));
    tokens_.set_raw(TOKEN_CLOCK_HOUR, written_clock_[0]);
    tokens_.set_raw(TOKEN_CLOCK_MINUTE, written_clock_[1]);
    tokens_.set_raw(TOKEN_CLOCK_SECOND, written_clock_[2]);
}

}  // namespace qor::host
