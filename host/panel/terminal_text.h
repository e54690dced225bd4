// Text from a module or a file shown on a terminal: a gauge's name, an
// export, a version string, an error quoting them. Such text may hold
// control bytes that drive the terminal (colours, titles, cursor moves),
// so every one is shown as an escape instead: "\x1b", and "\u009b" for the
// C1 controls that UTF-8 terminals also obey. Newlines and tabs stay.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qor::host {

inline std::string terminal_safe(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7F && byte != 0xC2)) {
            shown += static_cast<char>(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            shown += escape;
            ++i;
        } else if (byte == 0xC2) {
            shown += static_cast<char>(byte);
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
    }
    return shown;
}

}  // namespace qor::host
