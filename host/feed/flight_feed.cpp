// The feed's field table, its line reader and the protocol file written
// from the table.
#include "host/feed/flight_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace qor::host {
namespace {

using enum FeedTarget;

// The bound used as user_min and user_max where an instrument has no end stop, so the clamp in
// to_user leaves the value as it is.
constexpr double kInf = std::numeric_limits<double>::infinity();
// 0.45359237 / 6.4516 is about 0.0703, so 60 psi becomes about 4.22.
constexpr double kKgPerCm2PerPsi = 0.45359237 / (2.54 * 2.54);  // pound-force on a square inch
// Used in the vertical speed scale: 500 feet a minute gives 500 × 0.3048 / 60 = 2.54.
constexpr double kMetresPerFoot = 0.3048;
// The upper bound of time_of_day_s and the period the clock tokens wrap at.
constexpr double kSecondsPerDay = 86400;
// What no aircraft does between two samples: gain or lose speed at 10 g
// (200 knots a second), climb or dive at 1200 knots (2000 feet a second),
// change its vertical speed at 10 g (20000 feet a minute a second). A
// simulator that starts in the air sends zeros first, then the flight.
constexpr double kMaxKnotsPerSecond = 200;
constexpr double kMaxFeetPerSecond = 2000;
constexpr double kMaxFeetPerMinutePerSecond = 20000;
// Sample times come in the simulator's frames: a shorter interval is taken
// as this long.
constexpr double kShortestInterval = 0.1;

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
     TOKEN_AIRSPEED, 1, 0, -100, 2000, -kInf, kInf, true, kMaxKnotsPerSecond},
    {"altitude_ft", "/instrumentation/altimeter/indicated-altitude-ft", "float", "%.1f", "feet", token, TOKEN_ALTITUDE,
     1, 0, -5000, 150000, -kInf, kInf, true, kMaxFeetPerSecond},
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
     true, kMaxFeetPerMinutePerSecond},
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
    // The panel's night lighting (NightRule). The light control as text, so
    // that an aircraft without it sends an empty value and the sun decides.
    {"panel_lights_norm", "/controls/lighting/instruments-norm", "string", "%s",
     "the instrument lights' dimmer, 0 off to 1 full", lighting, 0, 1, 0, -0.5, 1.5, -kInf, kInf, true},
    {"sun_angle_rad", "/sim/time/sun-angle-rad", "float", "%.4f",
     "radians from straight overhead to the sun, pi/2 on the horizon", lighting, 0, 1, 0, 0, 3.15, -kInf, kInf, true},
    // Other units of quantities above, for feeds that name them in a header.
    {"vertical_speed_fps", "/velocities/vertical-speed-fps", "float", "%.2f", "feet per second, climb positive", token,
     TOKEN_VERTICAL_SPEED, kMetresPerFoot, 0, -1000, 1000, -kInf, kInf, false},
    {"oil_temperature_degc", "/engines/engine/oil-temperature-degc", "float", "%.1f", "degrees Celsius", token,
     TOKEN_OIL_TEMPERATURE, 1, 0, -100, 600, -kInf, kInf, false},
};

// Unlike the token parser's trim, this one also drops '\r', so lines with CRLF endings read.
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
    // "1, ,3" gives "1", "" and "3"; a trailing comma adds a trailing empty field, which then
    // counts toward the field count.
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
    // Tab and carriage return are let through because trim and split handle them; every other byte
    // below 0x20, and DEL, refuses the line.
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7f;
    });
}

std::string quoted(std::string_view text)
{
    // Long values are cut to 40 bytes with "..." so one bad line cannot make a huge message.
    constexpr std::size_t kShown = 40;
    return text.size() > kShown ? fmt::format("'{}...'", text.substr(0, kShown)) : fmt::format("'{}'", text);
}

// Reads "nan", "inf" and "infinity" too, so they can be refused by name.
bool parse_number(std::string_view text, double& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // A plus sign may lead, as printf's "%+f" writes it, but not a second sign.
    if (begin != end && *begin == '+' && ++begin != end && *begin == '-') return false;
    // std::from_chars reads "nan" and "inf" as values, so read can refuse them as not_finite and
    // name the field.
    const auto [stop, error] = std::from_chars(begin, end, value);
    return begin != end && error == std::errc() && stop == end;
}

// The protocol's columns; without `lighting`, as the protocol had them
// before it carried the panel's lighting (lines of that layout still read).
std::vector<std::size_t> protocol_columns(bool fixed_gear = false, bool lighting = true)
{
    // Rows whose in_protocol is false (the last two) never appear here and are read only when a
    // header names them.
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        if (kFields[i].in_protocol && !(fixed_gear && kFields[i].drives_gear()) &&
            (lighting || kFields[i].target != FeedTarget::lighting))
            columns.push_back(i);
    return columns;
}

}  // namespace

double FeedField::to_user(double feed_value) const
{
    // A switch is on or off, however the sender writes "on".
    if (target == flag) feed_value = feed_value != 0 ? 1 : 0;
    // Feed units to the token's user unit, then the instrument's end stop. slip_ball 3.0 × -40 =
    // -120 clamps to -100; alternator_on 1 × -1 + 1 = 0; 212 °F × 5/9 - 160/9 = 100; a tank at 1.2
    // × 100 = 120 clamps to 100.
    return std::clamp(feed_value * scale + offset, user_min, user_max);
}

bool FeedField::drives_gear() const
{
    // Only token and flag rows can drive a token, which keeps out the time and lighting rows that
    // carry token 0.
    return (target == FeedTarget::token || target == FeedTarget::flag) &&
           (token == TOKEN_GEAR_HANDLE || token == TOKEN_GEAR_LEFT || token == TOKEN_GEAR_NOSE ||
            token == TOKEN_GEAR_RIGHT);
}

std::span<const FeedField> feed_fields()
{
    return kFields;
}

const FeedField* find_feed_field(std::string_view name)
{
    // Exact, case-sensitive match on the field name.
    for (const FeedField& field : kFields)
        if (name == field.name) return &field;
    return nullptr;
}

std::string feed_header_line(bool fixed_gear)
{
    // Gives "# fields: a, b, c"; the line.back() test puts the first name straight after the space
    // and a comma before each later one.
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
    // The preamble is the header line, so a recorded file starts with its own field names and the
    // reader uses them instead of guessing a layout.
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
    // Returns true only for the first fault of a kind, whose detail is kept as that kind's
    // example.
    const bool first = counts_[index]++ == 0;
    if (first) first_[index] = fault.detail;
    return first;
}

void FeedFaults::count_more(FeedFaultKind kind, std::uint64_t n, const std::string& first_detail)
{
    const auto index = static_cast<std::size_t>(kind);
    // n of zero changes nothing, so a kind with no faults gets no detail.
    if (n == 0) return;
    // An earlier first detail is kept; this one is used only when the kind had none.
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
    // One "count name" entry per kind with any faults, joined by commas in kind order.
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
    // The index comes from the pointer's place in kFields; a sample whose values are shorter than
    // the table gives nothing for the missing rows.
    const auto index = static_cast<std::size_t>(found - kFields);
    return index < values.size() ? values[index] : std::nullopt;
}

FeedReader::FeedReader() {}

// A failed header leaves the previous columns in force.
FeedReader::Line FeedReader::header(std::string_view names)
{
    Line line;
    line.outcome = Outcome::fault;
    std::vector<std::size_t> columns;
    bool has_time = false;
    // An empty header such as "# fields:" splits into one empty name and is refused as an unknown
    // field.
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
    // A new header restarts the time order: the next sample is not compared to an earlier time,
    // and the jump check skips it.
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
    // The newline is dropped before the size test, so it does not count toward the limit.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() > kMaxFeedLineBytes)
        return refuse(FeedFaultKind::oversized, fmt::format("a line of {} bytes", text.size()));
    if (has_control_characters(text)) return refuse(FeedFaultKind::malformed, "control characters in the line");
    text = trim(text);
    // A blank line is neither sample nor fault, and FeedReplay passes over it without counting it.
    if (text.empty()) return line;
    // Comments are ignored; only a "# fields:" comment changes the layout.
    if (text.front() == '#') {
        constexpr std::string_view kHeader = "# fields:";
        if (text.substr(0, kHeader.size()) == kHeader) return header(text.substr(kHeader.size()));
        return line;
    }

    const std::vector<std::string_view> values = split(text);
    // Before any header: the layout of the protocol file with these many
    // values, with or without the gear, with or without the lighting (the
    // four have different counts).
    static const std::vector<std::size_t> kLayouts[] = {protocol_columns(false), protocol_columns(true),
                                                        protocol_columns(false, false), protocol_columns(true, false)};
    // With no header, the layout is picked by value count; when none matches, kLayouts[0] stands
    // for the error message.
    const std::vector<std::size_t>* columns_found = &kLayouts[0];
    for (const std::vector<std::size_t>& layout : kLayouts)
        if (layout.size() == values.size()) columns_found = &layout;
    // A header's columns, once read, override every guessed layout.
    const std::vector<std::size_t>& columns = !columns_.empty() ? columns_ : *columns_found;
    if (values.size() != columns.size())
        return refuse(FeedFaultKind::field_count,
                      !columns_.empty() ? fmt::format("{} values found, {} expected (the fields the header names)",
                                                      values.size(), columns.size())
                                        : fmt::format("{} values found, {} expected ({} without the gear fields)",
                                                      values.size(), kLayouts[0].size(), kLayouts[1].size()));
    FeedSample& sample = line.sample;
    // Every field starts empty, so a field the line does not carry reads as nothing, not zero.
    sample.values.assign(std::size(kFields), std::nullopt);
    std::optional<double> time;
    for (std::size_t column = 0; column < values.size(); ++column) {
        const FeedField& field = kFields[columns[column]];
        // An empty value leaves its field unset (a gauge the aircraft lacks), except the time,
        // which every sample needs.
        if (values[column].empty()) {
            if (field.target == sample_time) return refuse(FeedFaultKind::not_a_number, "no sample time");
            continue;
        }
        double value = 0;
        if (!parse_number(values[column], value))
            return refuse(FeedFaultKind::not_a_number, fmt::format("{} {}", field.name, quoted(values[column])));
        if (!std::isfinite(value))
            return refuse(FeedFaultKind::not_finite, fmt::format("{} {}", field.name, quoted(values[column])));
        // lowest and highest are in the feed's unit before scaling: baro_inhg 24 is refused, while
        // 32 is taken and later clamped to 31.50 by to_user.
        if (value < field.lowest || value > field.highest)
            return refuse(FeedFaultKind::out_of_range,
                          fmt::format("{} {} is outside {:g} to {:g} {}", field.name, values[column], field.lowest,
                                      field.highest, field.unit));
        sample.values[columns[column]] = value;
        if (field.target == sample_time) time = value;
    }
    // The time is always set here, since every layout holds sim_time_s and an empty time was
    // refused above.
    if (last_time_ && *time < *last_time_)
        return refuse(FeedFaultKind::time_backwards, fmt::format("sim_time_s {:g} after {:g}", *time, *last_time_));
    // Both references move before the jump check, so a refused jump becomes the next baseline:
    // after a run of zeros, only the first line of the real flight is refused.
    const std::vector<std::optional<double>> before = std::exchange(last_values_, sample.values);
    const std::optional<double> time_before = std::exchange(last_time_, time);
    if (time_before) {
        // Two samples 0.02 s apart are checked as 0.1 s apart, so airspeed may move 20 knots
        // between them.
        const double interval = std::max(*time - *time_before, kShortestInterval);
        for (std::size_t i = 0; i < before.size(); ++i) {
            const FeedField& field = kFields[i];
            // Fields with no limit, and fields missing from either sample, are not compared.
            if (field.max_change_per_second == 0 || !before[i] || !sample.values[i]) continue;
            // Altitude going from 1000 to 1500 ft in 0.2 s exceeds 2000 × 0.2 = 400 and is
            // refused.
            if (std::fabs(*sample.values[i] - *before[i]) > field.max_change_per_second * interval)
                return refuse(FeedFaultKind::jump, fmt::format("{} from {:g} to {:g} in {:.2f} s", field.name,
                                                               *before[i], *sample.values[i], *time - *time_before));
        }
    }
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
    // For values already in the token's raw unit; the user value is derived from it.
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
            // 45296.7 s gives hour 12.582, minute 2096.7 / 60 = 34.945 and second floor(56.7) =
            // 56.
            set_raw(TOKEN_CLOCK_HOUR, time / 3600);
            set_raw(TOKEN_CLOCK_MINUTE, std::fmod(time, 3600) / 60);
            set_raw(TOKEN_CLOCK_SECOND, std::floor(std::fmod(time, 60)));
            break;
        }
        case token:
        // Converted to the token's user unit and clamped by to_user before the token's own
        // conversion to raw.
        case flag: set_user(field.token, field.to_user(*sample.values[i])); break;
        // The lighting rows are left to NightRule::update.
        case lighting: break;
        }
    }
    return assignments;
}

std::optional<NightRule::Change> NightRule::update(const FeedSample& sample)
{
    const bool was = night_.value_or(false);
    bool night = was;
    std::string why;
    // The light dimmer, when the sample carries it, overrides the sun; a value between the on and
    // off thresholds keeps the previous state.
    if (const std::optional<double> lights = sample.value("panel_lights_norm")) {
        if (*lights > kPanelLightsOnAbove) night = true;
        if (*lights < kPanelLightsOffBelow) night = false;
        why = fmt::format("instrument lights at {:.2f}", *lights);
    } else if (const std::optional<double> sun = sample.value("sun_angle_rad")) {
        // The angle from overhead becomes elevation: 1.8 rad is 103.1 degrees from overhead, so 90
        // - 103.1 = -13.1, below the horizon.
        const double elevation = 90 - *sun * 180 / std::numbers::pi;
        if (elevation < kSunNightBelowDegrees) night = true;
        if (elevation > kSunDayAboveDegrees) night = false;
        why = elevation < 0 ? fmt::format("sun {:.1f} degrees below the horizon", -elevation)
                            : fmt::format("sun {:.1f} degrees above the horizon", elevation);
    } else {
        // A sample with neither field leaves the state untouched.
        return std::nullopt;
    }
    // The first decided state is always reported, since night_ is still empty; after that, only a
    // change is reported.
    if (night_ && night == was) return std::nullopt;
    night_ = night;
    return Change{night, std::move(why)};
}

}  // namespace qor::host
