// JSON as the host writes it, for the web view's answers and for
// `qorpanel inspect --json` alike:
//  - objects keep their keys in the order they were written;
//  - numbers read back as the same double (shortest round-trip text);
//  - NaN and the infinities, which JSON cannot hold, are written as null;
//  - bytes that are not UTF-8 become U+FFFD instead of failing the answer;
//  - '<' is written as \u003c, so a document can stand inside an HTML
//    script element as it is ('<' only ever occurs inside strings).
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace qor::host {

using Json = nlohmann::ordered_json;

// indent < 0: one line; otherwise that many spaces per level.
inline std::string json_text(const Json& value, int indent = -1)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch == '<')
            out += "\\u003c";
        else
            out += ch;
    }
    return out;
}

// A float as the shortest decimal that reads back as that float, then as a
// double: 1.1f is written 1.1, not 1.100000023841858.
inline double float_as_written(float value)
{
    if (!std::isfinite(value)) return value;
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double widened = value;
    std::from_chars(text, written.ptr, widened);
    return widened;
}

}  // namespace qor::host
