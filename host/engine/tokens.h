// The simulator variables the host provides to gauges, by token number, and
// the store that holds their current values.
//
// Every token has a raw value, the number a gauge's variable record receives,
// and a user-facing value in the unit a person sets and reads it in (knots,
// inches of mercury, g). Where the two differ the table carries the linear
// conversion raw = user * user_scale + user_offset; docs/host-units.md gives
// the reasons for every unit. The rows are frame/token_table.h.
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gauge_records.h"
#include "host/panel/error_family.h"

namespace qor::host {

enum class TokenType {
    float64,  // a double in the value field
    int32,    // a signed 32-bit integer in the first four bytes, the rest zero
};

// One row of frame/token_table.h; the rows name these fields.
struct TokenInfo {
    std::uint32_t number = 0;
    const char* name = "";      // short name used in assignments, e.g. "airspeed"
    const char* quantity = "";  // what it is, for listings
    TokenType type = TokenType::float64;
    const char* raw_unit = "";   // what a gauge's record receives
    const char* user_unit = "";  // what a person sets and reads
    double user_scale = 1.0;     // raw = user * user_scale + user_offset
    double user_offset = 0.0;
    double default_user = 0.0;  // the parked aircraft, in the user unit

    double to_raw(double user) const { return user * user_scale + user_offset; }
    double to_user(double raw) const { return (raw - user_offset) / user_scale; }
    bool has_conversion() const { return user_scale != 1.0 || user_offset != 0.0; }
};

// In token number order.
std::span<const TokenInfo> token_table();

// The table as docs/host-units.md shows it (`qorpanel tokens --markdown`):
// a Markdown table, one line per token.
std::string token_table_markdown();

// nullptr when the host provides no such token.
const TokenInfo* find_token(std::uint32_t number);
// By short name or by decimal number ("airspeed" or "61").
const TokenInfo* find_token(std::string_view name_or_number);

#define QOR_TOKEN_ERRORS(X)                                \
    X(malformed_assignment, "not of the form token=value") \
    X(unknown_token, "no such token")                      \
    X(bad_value, "not a valid value for the token")

QOR_ERROR_FAMILY(TokenErrorCode, QOR_TOKEN_ERRORS)

// Names the field at fault: "assignment 'airspeed=fast': value 'fast': ...".
class TokenError : public std::runtime_error {
public:
    TokenError(TokenErrorCode code, const std::string& message);
    TokenErrorCode code() const { return code_; }

private:
    TokenErrorCode code_;
};

struct TokenAssignment {
    const TokenInfo* token = nullptr;
    double user_value = 0;
    double raw_value = 0;
};

// "name=value" or "number=value", the value in the token's user unit
// ("baro_setting=29.92", "61=120"). Spaces around either field are allowed.
// An integer token takes only a whole number in the 32-bit range.
TokenAssignment parse_assignment(std::string_view text);

// NaN and the infinities are taken (feeding a gauge one is a test worth
// running) but never silently: "airspeed = nan is not a finite number; the
// gauges get it as it is", for the caller to show with where it came from;
// nothing for a finite value.
std::optional<std::string> non_finite_note(const TokenAssignment& assignment);

struct TokenChange {
    const TokenInfo* token;
    double raw_before;
    double raw_after;
};

// Raw values of every token, in table order.
using TokenSnapshot = std::vector<double>;

class TokenStore {
public:
    TokenStore();  // every token at its default

    void reset_defaults();

    // The value field exactly as a variable record receives it.
    VAR_VALUE record_value(std::uint32_t number) const;

    double raw(std::uint32_t number) const;
    double user(std::uint32_t number) const;
    void set_raw(std::uint32_t number, double raw);
    void set_user(std::uint32_t number, double user);

    // Parses and applies one assignment; returns what was set.
    TokenAssignment assign(std::string_view text);

    TokenSnapshot snapshot() const;
    // Every token back to a snapshot's values (a mirror of another store);
    // false, and nothing changed, when the snapshot is of another table.
    bool restore(const TokenSnapshot& snapshot);
    // Tokens whose raw value differs from the snapshot, in table order.
    std::vector<TokenChange> changes_since(const TokenSnapshot& before) const;

private:
    std::size_t index_of(std::uint32_t number) const;  // throws unknown_token
    std::vector<double> raw_;                          // table order
};

}  // namespace qor::host
