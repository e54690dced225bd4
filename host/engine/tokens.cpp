// The token table and the token store. Defaults describe the aircraft parked
// on a sea-level airfield with the engine idling: gear down and locked,
// standard pressure set, tanks at 80 %, oil warm and pressure up.
#include "host/engine/tokens.h"

#include "host/engine/nearest_name.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qor::host {
namespace {

using enum TokenType;

// 10 degrees of the attitude card's ladder are 17 card pixels; at texture
// scale 0.65 and Y scale 2.0 that is 17/13 raw units per degree.
constexpr double kPitchRawPerDegree = 17.0 / 13.0;

// Both slip balls share token 69 and their scales, but their tubes differ;
// full slip at raw 96 (56 gauge pixels of travel) brings each ball within a
// few pixels of both ends of its own tube.
constexpr double kSlipRawPerPercent = 0.96;

constexpr TokenInfo kTokens[] = {
    {TOKEN_CLOCK_HOUR, "clock_hour", "clock hour of the day, with the fraction of the hour", float64, "hours, 0 to 24",
     "hours", 1.0, 0.0, 10.0 + 8.0 / 60.0},
    {TOKEN_CLOCK_MINUTE, "clock_minute", "clock minute of the hour, with the fraction of the minute", float64,
     "minutes, 0 to 60", "minutes", 1.0, 0.0, 8.0},
    {TOKEN_CLOCK_SECOND, "clock_second", "clock second of the minute, whole seconds", float64, "seconds, 0 to 59",
     "seconds", 1.0, 0.0, 0.0},
    {TOKEN_PITOT_HEAT, "pitot_heat", "pitot-heat switch", float64, "1 on, 0 off", "1 on, 0 off", 1.0, 0.0, 0.0},
    {TOKEN_AIRSPEED, "airspeed", "indicated airspeed", float64, "knots", "knots", 1.0, 0.0, 0.0},
    {TOKEN_VERTICAL_SPEED, "vertical_speed", "vertical speed, climb positive", float64, "136.5 per m/s (4095 = 30 m/s)",
     "m/s", 136.5, 0.0, 0.0},
    {TOKEN_STALL_WARNING, "stall_warning", "stall-warning flag", float64, "1 on, 0 off", "1 on, 0 off", 1.0, 0.0, 0.0},
    {TOKEN_SLIP_BALL, "slip", "slip-ball position, ball to the right positive", float64,
     "ball travel units, -96 to 96 at full slip", "percent of full slip", kSlipRawPerPercent, 0.0, 0.0},
    {TOKEN_TURN_RATE, "turn_rate", "rate of turn, right positive", float64,
     "hundredths of a degree per second (300 = standard rate)", "degrees per second", 100.0, 0.0, 0.0},
    {TOKEN_ALTITUDE, "altitude", "altitude", float64, "feet", "feet", 1.0, 0.0, 0.0},
    {TOKEN_BARO_SETTING, "baro_setting", "barometric setting", float64,
     "degrees of pressure-card turn, clockwise: (28.10 - inHg) * 100", "inHg", -100.0, 2810.0, 29.92},
    {TOKEN_PITCH, "pitch", "pitch attitude", float64, "13/17 degree, nose down positive", "degrees, nose up positive",
     -kPitchRawPerDegree, 0.0, 0.0},
    {TOKEN_BANK, "bank", "bank attitude", float64, "degrees, right wing down positive",
     "degrees, right wing down positive", 1.0, 0.0, 0.0},
    {TOKEN_OIL_TEMPERATURE, "oil_temperature", "engine oil temperature", float64, "117.028 per degree Celsius",
     "degrees Celsius", 117.028, 0.0, 60.0},
    {TOKEN_OIL_PRESSURE, "oil_pressure", "engine oil pressure", float64, "2970.28 per kg/cm2 (297.028 per tenth)",
     "kg/cm2", 2970.28, 0.0, 4.0},
    {TOKEN_PRESSURE_KGCM2, "fuel_pressure", "fuel pressure", float64, "kg/cm2", "kg/cm2", 1.0, 0.0, 0.5},
    {TOKEN_GYROCOMPASS_UNCOUPLED, "gyrocompass_uncoupled", "gyro-compass uncoupled flag", int32,
     "1 on, 0 off (32-bit integer)", "1 on, 0 off", 1.0, 0.0, 0.0},
    {TOKEN_GENERATOR_FAILURE, "generator_failure", "generator failure flag", int32, "1 on, 0 off (32-bit integer)",
     "1 on, 0 off", 1.0, 0.0, 0.0},
    {TOKEN_ATTITUDE_GYRO, "attitude_gyro", "attitude gyro erected flag", float64, "1 erected, 0 not",
     "1 erected, 0 not", 1.0, 0.0, 1.0},
    {TOKEN_LEFT_TANK, "left_tank", "left tank contents", float64, "8388606 = full", "percent of full", 83886.06, 0.0,
     80.0},
    {TOKEN_RIGHT_TANK, "right_tank", "right tank contents", float64, "8388606 = full", "percent of full", 83886.06, 0.0,
     80.0},
    {TOKEN_GEAR_HANDLE, "gear_handle", "gear handle, positive = down", float64, "1 down, 0 up", "1 down, 0 up", 1.0,
     0.0, 1.0},
    {TOKEN_GEAR_LEFT, "gear_left", "left gear leg extension", float64, "0 up to 16383 fully down",
     "0 up to 16383 fully down", 1.0, 0.0, GEAR_LEG_EXTENDED},
    {TOKEN_GEAR_NOSE, "gear_nose", "nose gear leg extension", float64, "0 up to 16383 fully down",
     "0 up to 16383 fully down", 1.0, 0.0, GEAR_LEG_EXTENDED},
    {TOKEN_GEAR_RIGHT, "gear_right", "right gear leg extension", float64, "0 up to 16383 fully down",
     "0 up to 16383 fully down", 1.0, 0.0, GEAR_LEG_EXTENDED},
    {TOKEN_LOAD_FACTOR, "load_factor", "vertical load factor", float64, "624 per g", "g", LOAD_FACTOR_PER_G, 0.0, 1.0},
};

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_value(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b;
}

// An integer token holds a whole number in the 32-bit range, nothing else.
bool fits_int32(double raw)
{
    return std::isfinite(raw) && raw == std::trunc(raw) && raw >= std::numeric_limits<std::int32_t>::min() &&
           raw <= std::numeric_limits<std::int32_t>::max();
}

[[noreturn]] void bad_value(const TokenInfo& token, double raw)
{
    throw TokenError(TokenErrorCode::bad_value, "token " + std::to_string(token.number) + " (" + token.name + "): " +
                                                    std::to_string(raw) + " is not a whole number in the 32-bit range");
}

}  // namespace

const char* describe(TokenErrorCode code)
{
    switch (code) {
#define QOR_X(name, text) \
    case TokenErrorCode::name: return text;
        QOR_TOKEN_ERRORS(QOR_X)
#undef QOR_X
    }
    return "unknown token error";
}

TokenError::TokenError(TokenErrorCode code, const std::string& message)
    : std::runtime_error(message + ": " + describe(code)), code_(code)
{
}

std::span<const TokenInfo> token_table()
{
    return kTokens;
}

const TokenInfo* find_token(std::uint32_t number)
{
    for (const TokenInfo& token : kTokens)
        if (token.number == number) return &token;
    return nullptr;
}

const TokenInfo* find_token(std::string_view name_or_number)
{
    std::uint32_t number = 0;
    const char* end = name_or_number.data() + name_or_number.size();
    const auto [stop, error] = std::from_chars(name_or_number.data(), end, number);
    if (!name_or_number.empty() && error == std::errc() && stop == end) return find_token(number);
    for (const TokenInfo& token : kTokens)
        if (name_or_number == token.name) return &token;
    return nullptr;
}

TokenAssignment parse_assignment(std::string_view text)
{
    const std::string quoted = "assignment '" + std::string(text) + "'";
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        throw TokenError(TokenErrorCode::malformed_assignment, quoted + ": no '=' between token and value");
    const std::string_view name = trim(text.substr(0, equals));
    const std::string_view value_text = trim(text.substr(equals + 1));
    if (name.empty()) throw TokenError(TokenErrorCode::malformed_assignment, quoted + ": token field is empty");

    TokenAssignment assignment;
    assignment.token = find_token(name);
    if (assignment.token == nullptr) {
        std::vector<std::string_view> names;
        for (const TokenInfo& token : kTokens) names.push_back(token.name);
        const std::string nearest = nearest_name(name, names);
        throw TokenError(TokenErrorCode::unknown_token,
                         quoted + ": token '" + std::string(name) + "'" +
                             (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)") +
                             "; qorpanel tokens lists them");
    }

    const char* begin = value_text.data();
    const char* end = begin + value_text.size();
    if (!value_text.empty() && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, assignment.user_value);
    if (value_text.empty() || error != std::errc() || stop != end)
        throw TokenError(TokenErrorCode::bad_value,
                         quoted + ": value '" + std::string(value_text) + "' is not a number");

    assignment.raw_value = assignment.token->to_raw(assignment.user_value);
    if (assignment.token->type == TokenType::int32 && !fits_int32(assignment.raw_value))
        throw TokenError(TokenErrorCode::bad_value,
                         quoted + ": value '" + std::string(value_text) + "' is not a whole 32-bit number");
    return assignment;
}

std::optional<std::string> non_finite_note(const TokenAssignment& assignment)
{
    const double value = assignment.user_value;
    if (std::isfinite(value) && std::isfinite(assignment.raw_value)) return std::nullopt;
    const std::string name = assignment.token->name;
    const auto shown = [](double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; };
    if (!std::isfinite(value))
        return name + " = " + shown(value) + " is not a finite number; the gauges get it as it is";
    return name + ": the value is " + shown(assignment.raw_value) +
           " in the token's raw unit, not a finite number; the gauges get it as it is";
}

TokenStore::TokenStore()
{
    reset_defaults();
}

void TokenStore::reset_defaults()
{
    raw_.clear();
    for (const TokenInfo& token : kTokens) raw_.push_back(token.to_raw(token.default_user));
}

std::size_t TokenStore::index_of(std::uint32_t number) const
{
    for (std::size_t i = 0; i < std::size(kTokens); ++i)
        if (kTokens[i].number == number) return i;
    throw TokenError(TokenErrorCode::unknown_token, "token " + std::to_string(number));
}

VAR_VALUE TokenStore::record_value(std::uint32_t number) const
{
    const std::size_t index = index_of(number);
    VAR_VALUE value{};
    if (kTokens[index].type == TokenType::int32)
        value.d = static_cast<std::int32_t>(raw_[index]);
    else
        value.n = raw_[index];
    return value;
}

double TokenStore::raw(std::uint32_t number) const
{
    return raw_[index_of(number)];
}

double TokenStore::user(std::uint32_t number) const
{
    const std::size_t index = index_of(number);
    return kTokens[index].to_user(raw_[index]);
}

void TokenStore::set_raw(std::uint32_t number, double raw)
{
    const std::size_t index = index_of(number);
    if (kTokens[index].type == TokenType::int32 && !fits_int32(raw)) bad_value(kTokens[index], raw);
    raw_[index] = raw;
}

void TokenStore::set_user(std::uint32_t number, double user)
{
    set_raw(number, kTokens[index_of(number)].to_raw(user));
}

TokenAssignment TokenStore::assign(std::string_view text)
{
    const TokenAssignment assignment = parse_assignment(text);
    set_raw(assignment.token->number, assignment.raw_value);
    return assignment;
}

TokenSnapshot TokenStore::snapshot() const
{
    return raw_;
}

std::vector<TokenChange> TokenStore::changes_since(const TokenSnapshot& before) const
{
    std::vector<TokenChange> changes;
    for (std::size_t i = 0; i < raw_.size() && i < before.size(); ++i)
        if (!same_value(before[i], raw_[i])) changes.push_back({&kTokens[i], before[i], raw_[i]});
    return changes;
}

}  // namespace qor::host
