// The token table and the token store. Defaults describe the aircraft parked
// on a sea-level airfield with the engine idling: gear down and locked,
// standard pressure set, tanks at 80 %, oil warm and pressure up.
#include "host/engine/tokens.h"

#include "host/panel/nearest_name.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qor::host {
namespace {

using enum TokenType;

// The rows of frame/token_table.h, each naming the fields it sets.
constexpr TokenInfo kTokens[] = {
#define QOR_X(identifier, token_number, ...) {.number = TOKEN_##identifier, __VA_ARGS__},
    QOR_TOKEN_TABLE(QOR_X)
#undef QOR_X
};

// token_table() promises number order, so a row placed out of order stops the build here rather
// than surfacing later as a wrong listing.
static_assert(std::ranges::is_sorted(kTokens, {}, &TokenInfo::number), "the token table is in token number order");

// Strips only spaces and tabs from both ends; inner spaces stay, so "air speed" remains one
// unknown name.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Bitwise equality catches a NaN that did not change, which == alone would report as a change on
// every call; == then makes 0.0 and -0.0 count as the same value.
bool same_value(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b;
}

// An integer token holds a whole number in the 32-bit range, nothing else.
bool fits_int32(double raw)
{
    // 3.0 passes; 3.5 fails the trunc test; 2147483648 fails the upper bound; NaN and the
    // infinities fail isfinite before the other tests run.
    return std::isfinite(raw) && raw == std::trunc(raw) && raw >= std::numeric_limits<std::int32_t>::min() &&
           raw <= std::numeric_limits<std::int32_t>::max();
}

// Used by set_raw for direct writes; parse_assignment words its own message with the text the
// person typed.
[[noreturn]] void bad_value(const TokenInfo& token, double raw)
{
    // The TokenError constructor appends ": " and the code's description to this text.
    throw TokenError(TokenErrorCode::bad_value, "token " + std::to_string(token.number) + " (" + token.name + "): " +
                                                    std::to_string(raw) + " is not a whole number in the 32-bit range");
}

}  // namespace

// The message is the caller's context followed by the description of the code, so each thrown text
// ends with what kind of fault it is.
TokenError::TokenError(TokenErrorCode code, const std::string& message)
    : std::runtime_error(message + ": " + describe(code)), code_(code)
{
}

std::span<const TokenInfo> token_table()
{
    return kTokens;
}

std::string token_table_markdown()
{
    // %.7g keeps seven significant digits and drops trailing zeros, so a scale of 1 prints as "1".
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.7g", value);
        return std::string(text);
    };
    std::string table =
        "| Token | Name | Quantity | Type | Raw unit (what the gauge reads) | User unit | raw = user × | + | Default "
        "(user) |\n"
        "|---|---|---|---|---|---|---|---|---|\n";
    for (const TokenInfo& token : kTokens) {
        // When the raw and user units are the same text, the user column says "same" instead of
        // repeating it.
        const bool same_unit = std::string_view(token.raw_unit) == token.user_unit;
        table += "| " + std::to_string(token.number) + " | " + token.name + " | " + token.quantity + " | " +
                 (token.type == int32 ? "int32" : "float64") + " | " + token.raw_unit + " | " +
                 (same_unit ? "same" : token.user_unit) + " | " + number(token.user_scale) + " | " +
                 number(token.user_offset) + " | " + number(token.default_user) + " |\n";
    }
    return table;
}

// Linear scan of the table; the table is small and this lookup does not rely on its order.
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
    // A text made only of digits is taken as a number, and a number with no row gives nullptr
    // without a name search; "61x" stops early, is not a whole match, and is tried as a name.
    const auto [stop, error] = std::from_chars(name_or_number.data(), end, number);
    if (!name_or_number.empty() && error == std::errc() && stop == end) return find_token(number);
    for (const TokenInfo& token : kTokens)
        if (name_or_number == token.name) return &token;
    return nullptr;
}

TokenAssignment parse_assignment(std::string_view text)
{
    const std::string quoted = "assignment '" + std::string(text) + "'";
    // Splits at the first '=', so in "a=b=c" the value is "b=c", which then fails as not a number.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        throw TokenError(TokenErrorCode::malformed_assignment, quoted + ": no '=' between token and value");
    const std::string_view name = trim(text.substr(0, equals));
    const std::string_view value_text = trim(text.substr(equals + 1));
    if (name.empty()) throw TokenError(TokenErrorCode::malformed_assignment, quoted + ": token field is empty");

    TokenAssignment assignment;
    assignment.token = find_token(name);
    // Suggests the closest known name when nearest_name finds one; an empty result leaves the hint
    // out.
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
    // A leading plus is taken ("+5"), a second sign after it is not ("+-5").
    const bool plus = !value_text.empty() && *begin == '+';
    if (plus) ++begin;
    // std::from_chars accepts no leading '+' but does accept "nan" and "inf", which is why the
    // plus is stripped first and non_finite_note exists.
    const auto [stop, error] = std::from_chars(begin, end, assignment.user_value);
    // Refuses an empty value, a lone "+" (from_chars fails on nothing), trailing characters such
    // as "5kt", and a sign after the plus.
    if (value_text.empty() || error != std::errc() || stop != end || (plus && begin != end && *begin == '-'))
        throw TokenError(TokenErrorCode::bad_value,
                         quoted + ": value '" + std::string(value_text) + "' is not a number");

    // The whole-number rule is checked on the raw value after conversion, because that is what an
    // int32 record carries.
    assignment.raw_value = assignment.token->to_raw(assignment.user_value);
    if (assignment.token->type == TokenType::int32 && !fits_int32(assignment.raw_value))
        throw TokenError(TokenErrorCode::bad_value,
                         quoted + ": value '" + std::string(value_text) + "' is not a whole 32-bit number");
    return assignment;
}

// A finite user value can still give an infinite raw value: 1e308 with a user_scale of 10
// overflows to inf, which the second message covers.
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
    // Fills raw_ so every index already matches a table row before any read or write.
    reset_defaults();
}

void TokenStore::reset_defaults()
{
    // Rebuilt in table order, so raw_[i] always belongs to kTokens[i]; index_of, snapshot and
    // changes_since all depend on this pairing.
    raw_.clear();
    for (const TokenInfo& token : kTokens) raw_.push_back(token.to_raw(token.default_user));
}

// Linear search by token number; an unknown number throws instead of returning an index.
std::size_t TokenStore::index_of(std::uint32_t number) const
{
    for (std::size_t i = 0; i < std::size(kTokens); ++i)
        if (kTokens[i].number == number) return i;
    throw TokenError(TokenErrorCode::unknown_token, "token " + std::to_string(number));
}

// An int32 token fills the integer member and every other token fills the double member of a
// value-initialised VAR_VALUE.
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

// Only int32 tokens are checked; a float64 token takes any double, NaN and the infinities
// included.
void TokenStore::set_raw(std::uint32_t number, double raw)
{
    const std::size_t index = index_of(number);
    if (kTokens[index].type == TokenType::int32 && !fits_int32(raw)) bad_value(kTokens[index], raw);
    raw_[index] = raw;
}

void TokenStore::set_user(std::uint32_t number, double user)
{
    // Converts with the token's own scale and offset, then applies the same int32 check as a raw
    // write.
    set_raw(number, kTokens[index_of(number)].to_raw(user));
}

TokenAssignment TokenStore::assign(std::string_view text)
{
    // Parsing throws before anything is stored, so a bad assignment leaves the store unchanged.
    const TokenAssignment assignment = parse_assignment(text);
    set_raw(assignment.token->number, assignment.raw_value);
    return assignment;
}

TokenSnapshot TokenStore::snapshot() const
{
    return raw_;
}

bool TokenStore::restore(const TokenSnapshot& snapshot)
{
    // Only the length is compared; equal length is taken as the same table.
    if (snapshot.size() != raw_.size()) return false;
    raw_ = snapshot;
    return true;
}

std::vector<TokenChange> TokenStore::changes_since(const TokenSnapshot& before) const
{
    std::vector<TokenChange> changes;
    // Compares up to the shorter of the two vectors and returns changes in table order.
    for (std::size_t i = 0; i < raw_.size() && i < before.size(); ++i)
        if (!same_value(before[i], raw_[i])) changes.push_back({&kTokens[i], before[i], raw_[i]});
    return changes;
}

}  // namespace qor::host
