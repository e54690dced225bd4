/*
 * Turns request fields into checked values, and errors into an HTTP status and JSON. Each reader
 * takes the field's one value through single_field, then parses it, throwing a RequestError whose
 * code selects its status from the QOR_WEB_ERRORS table.
 */
#include "host/web/request_fields.h"

#include <charconv>

#include <fmt/format.h>

#include "host/panel/json_text.h"

namespace qor::host::web {

int http_status(WebErrorCode code)
{
#define QOR_X(code, text, status) status,
    // The table's status column in enum order, so a code's value indexes its status; a value
    // outside the table gives 500.
    constexpr int statuses[] = {QOR_WEB_ERRORS(QOR_X)};
#undef QOR_X
    const auto row = static_cast<std::size_t>(code);
    return row < std::size(statuses) ? statuses[row] : 500;
}

namespace {

// What a client sent, echoed in an error: the first few hundred bytes, cut
// at a character's start, and the length of the whole.
constexpr std::size_t kMaxEcho = 200;

std::string echo(const std::string& text)
{
    if (text.size() <= kMaxEcho) return text;
    std::size_t cut = kMaxEcho;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes in all)", text.substr(0, cut), text.size());
}

}  // namespace

// The field goes through echo both in the message and where it is stored, so a long name sent by a
// client stays bounded in both.
RequestError::RequestError(WebErrorCode code, std::string field, const std::string& detail)
    : std::runtime_error(detail.empty() ? fmt::format("{}: {}", echo(field), describe(code))
                                        : fmt::format("{}: {}: {}", echo(field), describe(code), echo(detail))),
      code_(code),
      field_(echo(field))
{
}

std::string error_json(const RequestError& error)
{
    return json_text({{"error", error.what()}, {"code", code_name(error.code())}, {"field", error.field()}});
}

const std::string& single_field(const RequestFields& fields, const std::string& name)
{
    const auto [first, last] = fields.equal_range(name);
    if (first == last) throw RequestError(WebErrorCode::missing_field, name);
    if (std::next(first) != last) throw RequestError(WebErrorCode::repeated_field, name);
    return first->second;
}

int integer_field(const RequestFields& fields, const std::string& name, int low, int high)
{
    const std::string& text = single_field(fields, name);
    int number = 0;
    // from_chars takes a leading '-' but no '+' or space, and stops at the first non-digit: "12a"
    // and " 5" are not numbers; "99999999999", or 5 for 0..3, is out of range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || end != text.data() + text.size() || error == std::errc::invalid_argument)
        throw RequestError(WebErrorCode::not_a_number, name, fmt::format("'{}'", text));
    if (error == std::errc::result_out_of_range || number < low || number > high)
        throw RequestError(WebErrorCode::out_of_range, name, fmt::format("{} is not within {}..{}", text, low, high));
    return number;
}

bool switch_field(const RequestFields& fields, const std::string& name)
{
    const std::string& text = single_field(fields, name);
    // Matched exactly and case-sensitively: "On" or "yes" is not_a_switch.
    if (text == "1" || text == "true" || text == "on") return true;
    if (text == "0" || text == "false" || text == "off") return false;
    throw RequestError(WebErrorCode::not_a_switch, name, fmt::format("'{}'", text));
}

}  // namespace qor::host::web
