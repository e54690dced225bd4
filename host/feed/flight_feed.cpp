// The feed's field table, its line reader and the protocol file written
// from the table.
#include "host/feed/flight_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qor::host {
namespace {

using enum FeedTarget;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kKgPerCm2PerPsi = 0.45359237 / (2.54 * 2.54);  // pound-force on a square inch
constexpr double kMetresPerFoot = 0.3048;
constexpr double kSecondsPerDay = 86400;

// In protocol order first. Where the table holds the token's printed range
// (user_min, user_max) it is the instrument's own end stop, so a feed value
// past it reads as the end of the scale, as the instrument would show it.
constexpr FeedField kFields[] = {
    // name, property, type, format, unit, target, token, scale, offset, lowest, highest, user_min, user_max
    {"sim_time_s", "/sim/time/elapsed-sec", "float", "%.3f", "seconds since the simulator started", sample_time, 0, 1,
     0, 0, 1e9, -kInf, kInf, true},
    {"time_of_day_s", "/sim/time/local-day-seconds", "int", "%d", "seconds since local midnight", time_of_day, 0, 1, 0,
     0, kSecondsPerDay, -kInf, kInf, true},
    {"airspeed_kt", "/instrumentation/airspeed-indicator/indicated-speed-kt", "float", "%.2f", "knots", token,
     TOKEN_AIRSPEED, 1, 0, -100, 2000, -kInf, kInf, true},
    {"altitude_ft", "/instrumentation/altimeter/indicated-altitude-ft", "float", "%.1f", "feet", token, TOKEN_ALTITUDE,
     1, 0, -5000, 150000, -kInf, kInf, true},
    {"baro_inhg", "/instrumentation/altimeter/setting-inhg", "float", "%.2f", "inches of mercury", token,
     TOKEN_BARO_SETTING, 1, 0, 25, 35, 28.10, 31.50, true},
    {"pitch_deg", "/orientation/pitch-deg", "float", "%.2f", "degrees, nose up positive", token, TOKEN_PITCH, 1, 0, -90,
     90, -kInf, kInf, true},
    {"bank_deg", "/orientation/roll-deg", "float", "%.2f", "degrees, right wing down positive", token, TOKEN_BANK, 1, 0,
     -180, 180, -kInf, kInf, true},
    // FlightGear's ball: 10 times the sideways over the vertical specific
    // force, positive when that force is to the right, which sends the ball
    // left. The tube's end is at 2.5 (14 degrees of tilt).
    {"slip_ball", "/instrumentation/slip-skid-ball/indicated-slip-skid", "float", "%.3f",
     "10 x sideways / vertical force, force to the right positive", token, TOKEN_SLIP_BALL, -40, 0, -100, 100, -100,
     100, true},
    {"vertical_speed_fpm", "/instrumentation/vertical-speed-indicator/indicated-speed-fpm", "float", "%.1f",
     "feet per minute, climb positive", token, TOKEN_VERTICAL_SPEED, kMetresPerFoot / 60, 0, -60000, 60000, -kInf, kInf,
     true},
    {"turn_rate_std", "/instrumentation/turn-indicator/indicated-turn-rate", "float", "%.3f",
     "turns of standard rate (3 degrees a second), right positive", token, TOKEN_TURN_RATE, 3, 0, -100, 100, -kInf,
     kInf, true},
    {"load_factor_g", "/accelerations/pilot-g", "float", "%.3f", "g at the pilot's seat", token, TOKEN_LOAD_FACTOR, 1,
     0, -20, 20, -kInf, kInf, true},
    {"oil_temperature_degf", "/engines/engine/oil-temperature-degf", "float", "%.1f", "degrees Fahrenheit", token,
     TOKEN_OIL_TEMPERATURE, 5.0 / 9, -160.0 / 9, -100, 1000, -kInf, kInf, true},
    {"oil_pressure_psi", "/engines/engine/oil-pressure-psi", "float", "%.2f", "pounds per square inch", token,
     TOKEN_OIL_PRESSURE, kKgPerCm2PerPsi, 0, -10, 500, -kInf, kInf, true},
    // As text, so that an engine without the gauge sends an empty value.
    {"fuel_pressure_psi", "/engines/engine/fuel-press-psi", "string", "%s", "pounds per square inch", token,
     TOKEN_PRESSURE_KGCM2, kKgPerCm2PerPsi, 0, -10, 500, -kInf, kInf, true},
    {"left_tank_norm", "/consumables/fuel/tank[0]/level-norm", "float", "%.4f", "fraction of the tank", token,
     TOKEN_LEFT_TANK, 100, 0, -0.5, 1.5, 0, 100, true},
    {"right_tank_norm", "/consumables/fuel/tank[1]/level-norm", "float", "%.4f", "fraction of the tank", token,
     TOKEN_RIGHT_TANK, 100, 0, -0.5, 1.5, 0, 100, true},
    {"gear_left_norm", "/gear/gear[1]/position-norm", "float", "%.3f", "leg extension, 0 up to 1 down", token,
     TOKEN_GEAR_LEFT, GEAR_LEG_EXTENDED, 0, -0.5, 1.5, 0, GEAR_LEG_EXTENDED, true},
    {"gear_nose_norm", "/gear/gear[0]/position-norm", "float", "%.3f", "leg extension, 0 up to 1 down", token,
     TOKEN_GEAR_NOSE, GEAR_LEG_EXTENDED, 0, -0.5, 1.5, 0, GEAR_LEG_EXTENDED, true},
    {"gear_right_norm", "/gear/gear[2]/position-norm", "float", "%.3f", "leg extension, 0 up to 1 down", token,
     TOKEN_GEAR_RIGHT, GEAR_LEG_EXTENDED, 0, -0.5, 1.5, 0, GEAR_LEG_EXTENDED, true},
    {"gear_handle_down", "/controls/gear/gear-down", "bool", "%d", "1 down, 0 up", flag, TOKEN_GEAR_HANDLE, 1, 0, -1e6,
     1e6, -kInf, kInf, true},
    {"stall_warning", "/sim/alarms/stall-warning", "bool", "%d", "1 sounding, 0 quiet", flag, TOKEN_STALL_WARNING, 1, 0,
     -1e6, 1e6, -kInf, kInf, true},
    {"pitot_heat", "/controls/anti-ice/pitot-heat", "bool", "%d", "1 on, 0 off", flag, TOKEN_PITOT_HEAT, 1, 0, -1e6,
     1e6, -kInf, kInf, true},
    // The generator is off line when the alternator is switched off.
    {"alternator_on", "/controls/switches/master-alt", "bool", "%d", "1 alternator on line, 0 off", flag,
     TOKEN_GENERATOR_FAILURE, -1, 1, -1e6, 1e6, -kInf, kInf, true},
    // Other units of quantities above, for feeds that name them in a header.
    {"vertical_speed_fps", "/velocities/vertical-speed-fps", "float", "%.2f", "feet per second, climb positive", token,
     TOKEN_VERTICAL_SPEED, kMetresPerFoot, 0, -1000, 1000, -kInf, kInf, false},
    {"oil_temperature_degc", "/engines/engine/oil-temperature-degc", "float", "%.1f", "degrees Celsius", token,
     TOKEN_OIL_TEMPERATURE, 1, 0, -100, 600, -kInf, kInf, false},
};

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Splits on commas; an empty line gives one empty field.
std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(trim(line.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

bool has_control_characters(std::string_view line)
{
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7f;
    });
}

std::string quoted(std::string_view text)
{
    constexpr std::size_t kShown = 40;
    return text.size() > kShown ? fmt::format("'{}...'", text.substr(0, kShown)) : fmt::format("'{}'", text);
}

// Reads "nan", "inf" and "infinity" too, so they can be refused by name.
bool parse_number(std::string_view text, double& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    return begin != end && error == std::errc() && stop == end;
}

std::vector<std::size_t> protocol_columns(bool fixed_gear = false)
{
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        if (kFields[i].in_protocol && !(fixed_gear && kFields[i].drives_gear())) columns.push_back(i);
    return columns;
}

}  // namespace

double FeedField::to_user(double feed_value) const
{
    // A switch is on or off, however the sender writes "on".
    if (target == flag) feed_value = feed_value != 0 ? 1 : 0;
    return std::clamp(feed_value * scale + offset, user_min, user_max);
}

bool FeedField::drives_gear() const
{
    return target != sample_time && target != time_of_day &&
           (token == TOKEN_GEAR_HANDLE || token == TOKEN_GEAR_LEFT || token == TOKEN_GEAR_NOSE ||
            token == TOKEN_GEAR_RIGHT);
}

std::span<const FeedField> feed_fields()
{
    return kFields;
}

const FeedField* find_feed_field(std::string_view name)
{
    for (const FeedField& field : kFields)
        if (name == field.name) return &field;
    return nullptr;
}

std::string feed_header_line(bool fixed_gear)
{
    std::string line = "# fields: ";
    for (std::size_t index : protocol_columns(fixed_gear)) {
        if (line.back() != ' ') line += ", ";
        line += kFields[index].name;
    }
    return line;
}

std::string flightgear_protocol(bool fixed_gear)
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!-- qorpanel's flight feed: one line per sample, the fields of qorpanel's\n"
        "     feed table in its order. Written by qorpanel feed-protocol; copy it to\n"
        "     FlightGear's Protocol/ folder as qorpanel.xml and give fgfs the option\n"
        "     generic=socket,out,10,127.0.0.1,5500,udp,qorpanel to stream live, or\n"
        "     generic=file,out,10,flight.txt,qorpanel to record (see the README). -->\n"
        "<PropertyList>\n"
        " <generic>\n"
        "  <output>\n"
        "   <line_separator>newline</line_separator>\n"
        "   <var_separator>,</var_separator>\n";
    xml += fmt::format("   <preamble>{}\\n</preamble>\n", feed_header_line(fixed_gear));
    for (std::size_t index : protocol_columns(fixed_gear)) {
        const FeedField& field = kFields[index];
        xml += fmt::format(
            "   <chunk>\n"
            "    <name>{}</name>\n"
            "    <type>{}</type>\n"
            "    <format>{}</format>\n"
            "    <node>{}</node>\n"
            "   </chunk>\n",
            field.name, field.fg_type, field.format, field.property);
    }
    xml +=
        "  </output>\n"
        " </generic>\n"
        "</PropertyList>\n";
    return xml;
}

bool FeedFaults::count(const FeedFault& fault)
{
    const auto index = static_cast<std::size_t>(fault.kind);
    const bool first = counts_[index]++ == 0;
    if (first) first_[index] = fault.detail;
    return first;
}

void FeedFaults::count_more(FeedFaultKind kind, std::uint64_t n, const std::string& first_detail)
{
    const auto index = static_cast<std::size_t>(kind);
    if (n == 0) return;
    if (counts_[index] == 0) first_[index] = first_detail;
    counts_[index] += n;
}

std::uint64_t FeedFaults::total() const
{
    std::uint64_t total = 0;
    for (std::uint64_t n : counts_) total += n;
    return total;
}

std::string FeedFaults::summary() const
{
    std::string text;
    for (std::size_t i = 0; i < kFeedFaultKinds; ++i)
        if (counts_[i]) {
            if (!text.empty()) text += ", ";
            text += fmt::format("{} {}", counts_[i], code_name(static_cast<FeedFaultKind>(i)));
        }
    return text;
}

std::optional<double> FeedSample::value(std::string_view field) const
{
    const FeedField* found = find_feed_field(field);
    if (!found) return std::nullopt;
    const auto index = static_cast<std::size_t>(found - kFields);
    return index < values.size() ? values[index] : std::nullopt;
}

FeedReader::FeedReader() {}

FeedReader::Line FeedReader::header(std::string_view names)
{
    Line line;
    line.outcome = Outcome::fault;
    std::vector<std::size_t> columns;
    bool has_time = false;
    for (std::string_view name : split(names)) {
        const FeedField* field = find_feed_field(name);
        if (!field) {
            line.fault = {FeedFaultKind::unknown_field, fmt::format("header field {}", quoted(name))};
            return line;
        }
        const auto index = static_cast<std::size_t>(field - kFields);
        if (std::find(columns.begin(), columns.end(), index) != columns.end()) {
            line.fault = {FeedFaultKind::unknown_field, fmt::format("header names {} twice", field->name)};
            return line;
        }
        has_time = has_time || field->target == sample_time;
        columns.push_back(index);
    }
    if (!has_time) {
        line.fault = {FeedFaultKind::malformed, "the header names no sim_time_s field"};
        return line;
    }
    columns_ = std::move(columns);
    last_time_.reset();
    line.outcome = Outcome::header;
    return line;
}

FeedReader::Line FeedReader::read(std::string_view text)
{
    Line line;
    auto refuse = [&](FeedFaultKind kind, std::string detail) {
        line.outcome = Outcome::fault;
        line.fault = {kind, std::move(detail)};
        return line;
    };
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() > kMaxFeedLineBytes)
        return refuse(FeedFaultKind::oversized, fmt::format("a line of {} bytes", text.size()));
    if (has_control_characters(text)) return refuse(FeedFaultKind::malformed, "control characters in the line");
    text = trim(text);
    if (text.empty()) return line;
    if (text.front() == '#') {
        constexpr std::string_view kHeader = "# fields:";
        if (text.substr(0, kHeader.size()) == kHeader) return header(text.substr(kHeader.size()));
        return line;
    }

    const std::vector<std::string_view> values = split(text);
    // Before any header: the layout of the protocol file with these many
    // values, with or without the gear.
    static const std::vector<std::size_t> kFull = protocol_columns(false);
    static const std::vector<std::size_t> kFixedGear = protocol_columns(true);
    const std::vector<std::size_t>& columns = !columns_.empty()                    ? columns_
                                              : values.size() == kFixedGear.size() ? kFixedGear
                                                                                   : kFull;
    if (values.size() != columns.size())
        return refuse(FeedFaultKind::field_count,
                      !columns_.empty() ? fmt::format("{} values found, {} expected (the fields the header names)",
                                                      values.size(), columns.size())
                                        : fmt::format("{} values found, {} expected ({} without the gear fields)",
                                                      values.size(), kFull.size(), kFixedGear.size()));
    FeedSample& sample = line.sample;
    sample.values.assign(std::size(kFields), std::nullopt);
    std::optional<double> time;
    for (std::size_t column = 0; column < values.size(); ++column) {
        const FeedField& field = kFields[columns[column]];
        if (values[column].empty()) {
            if (field.target == sample_time) return refuse(FeedFaultKind::not_a_number, "no sample time");
            continue;
        }
        double value = 0;
        if (!parse_number(values[column], value))
            return refuse(FeedFaultKind::not_a_number, fmt::format("{} {}", field.name, quoted(values[column])));
        if (!std::isfinite(value))
            return refuse(FeedFaultKind::not_finite, fmt::format("{} {}", field.name, quoted(values[column])));
        if (value < field.lowest || value > field.highest)
            return refuse(FeedFaultKind::out_of_range,
                          fmt::format("{} {} is outside {:g} to {:g} {}", field.name, values[column], field.lowest,
                                      field.highest, field.unit));
        sample.values[columns[column]] = value;
        if (field.target == sample_time) time = value;
    }
    if (last_time_ && *time < *last_time_)
        return refuse(FeedFaultKind::time_backwards, fmt::format("sim_time_s {:g} after {:g}", *time, *last_time_));
    last_time_ = time;
    sample.time = *time;
    line.outcome = Outcome::sample;
    return line;
}

std::vector<TokenAssignment> sample_assignments(const FeedSample& sample)
{
    std::vector<TokenAssignment> assignments;
    const auto set_user = [&](std::uint32_t number, double user) {
        const TokenInfo* token = find_token(number);
        assignments.push_back({token, user, token->to_raw(user)});
    };
    const auto set_raw = [&](std::uint32_t number, double raw) {
        const TokenInfo* token = find_token(number);
        assignments.push_back({token, token->to_user(raw), raw});
    };
    for (std::size_t i = 0; i < std::size(kFields) && i < sample.values.size(); ++i) {
        if (!sample.values[i]) continue;
        const FeedField& field = kFields[i];
        switch (field.target) {
        case sample_time: break;
        case time_of_day: {
            // As the systems' clock writes them: the hour and minute with
            // their fractions, the whole second.
            const double time = std::fmod(std::max(0.0, *sample.values[i]), kSecondsPerDay);
            set_raw(TOKEN_CLOCK_HOUR, time / 3600);
            set_raw(TOKEN_CLOCK_MINUTE, std::fmod(time, 3600) / 60);
            set_raw(TOKEN_CLOCK_SECOND, std::floor(std::fmod(time, 60)));
            break;
        }
        case token:
        case flag: set_user(field.token, field.to_user(*sample.values[i])); break;
        }
    }
    return assignments;
}

}  // namespace qor::host
