// An error family is one list of X(code, text) rows: the enum of its codes
// and the texts that describe them are made from the same rows, so a code
// cannot be added without its text, nor a text drift from its code.
#pragma once

#include <cstddef>
#include <iterator>

#define QOR_ERROR_FAMILY_CODE(code, ...) code,
#define QOR_ERROR_FAMILY_NAME(code, ...) #code,
#define QOR_ERROR_FAMILY_TEXT(code, text, ...) text,
#define QOR_ERROR_FAMILY_ONE(...) +1

// `enum class Enum`, `const char* describe(Enum)` (its text) and
// `const char* code_name(Enum)` (its code as written, "missing_field") from
// the rows of LIST: X(code, text) or X(code, text, more columns...).
#define QOR_ERROR_FAMILY(Enum, LIST)                                   \
    enum class Enum { LIST(QOR_ERROR_FAMILY_CODE) };                   \
    constexpr const char* describe(Enum code)                          \
    {                                                                  \
        constexpr const char* texts[] = {LIST(QOR_ERROR_FAMILY_TEXT)}; \
        const auto row = static_cast<std::size_t>(code);               \
        return row < std::size(texts) ? texts[row] : "unknown error";  \
    }                                                                  \
    constexpr const char* code_name(Enum code)                         \
    {                                                                  \
        constexpr const char* names[] = {LIST(QOR_ERROR_FAMILY_NAME)}; \
        const auto row = static_cast<std::size_t>(code);               \
        return row < std::size(names) ? names[row] : "unknown";        \
    }

// The number of rows in LIST.
#define QOR_ERROR_FAMILY_SIZE(LIST) (0 LIST(QOR_ERROR_FAMILY_ONE))
