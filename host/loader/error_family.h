// An error family is one list of X(code, text) rows: the enum of its codes
// and the texts that describe them are made from the same rows, so a code
// cannot be added without its text, nor a text drift from its code.
#pragma once

#include <cstddef>
#include <iterator>

#define QOR_ERROR_FAMILY_CODE(code, text) code,
#define QOR_ERROR_FAMILY_TEXT(code, text) text,

// `enum class Enum` and `const char* describe(Enum)` from the rows of LIST.
#define QOR_ERROR_FAMILY(Enum, LIST)                                   \
    enum class Enum { LIST(QOR_ERROR_FAMILY_CODE) };                   \
    constexpr const char* describe(Enum code)                          \
    {                                                                  \
        constexpr const char* texts[] = {LIST(QOR_ERROR_FAMILY_TEXT)}; \
        const auto row = static_cast<std::size_t>(code);               \
        return row < std::size(texts) ? texts[row] : "unknown error";  \
    }
