/*
 * Builds JSON text piece by piece in one string. Every call that writes a value goes through
 * before_value, which writes a comma when the innermost open object or array already holds an
 * item. has_items_ is a stack with one flag per open container: begin_object and begin_array push
 * a flag, and end_object and end_array pop it. Callers must pair each begin with its end and write
 * key before each value inside an object; the writer itself checks neither.
 */
#include "host/web/json_writer.h"

#include <cmath>
#include <cstdio>

namespace qor::host::web {

void JsonWriter::before_value()
{
    // The key already counted as the item and wrote the colon, so the value after it takes no
    // comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // An empty stack means top level, where nothing is counted and no comma is written.
    if (!has_items_.empty()) {
        if (has_items_.back()) text_ += ',';
        has_items_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object()
{
    before_value();
    text_ += '{';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object()
{
    text_ += '}';
    has_items_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array()
{
    before_value();
    text_ += '[';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array()
{
    text_ += ']';
    has_items_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    // The name goes out as an escaped string value, so it picks up the comma and marks the
    // container as holding an item.
    value(name);
    text_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    before_value();
    text_ += '"';
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': text_ += "\\\""; break;
        case '\\': text_ += "\\\\"; break;
        case '\n': text_ += "\\n"; break;
        case '\r': text_ += "\\r"; break;
        case '\t': text_ += "\\t"; break;
        default:
            // Control characters, and '<' so that no answer can close a
            // script element if it is ever pasted into a page.
            if (byte < 0x20 || ch == '<' || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                text_ += escaped;
            } else {
                text_ += ch;
            }
        }
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::value(double number)
{
    // null() runs before_value itself, so the comma rule still holds for a NaN.
    if (!std::isfinite(number)) return null();
    before_value();
    char text[32];
    // %.12g keeps 12 significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20".
    std::snprintf(text, sizeof text, "%.12g", number);
    text_ += text;
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number)
{
    before_value();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number)
{
    before_value();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    before_value();
    text_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    before_value();
    text_ += "null";
    return *this;
}

}  // namespace qor::host::web
