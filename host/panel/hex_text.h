// Numbers as messages and answers show addresses, flags and key events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qor::host {

// "0x1a2b"
inline std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace qor::host
