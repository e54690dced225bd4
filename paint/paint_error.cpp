/*
 * Expands the QOR_PAINT_ERRORS list into switch cases that map each code to its text, and builds
 * PaintError's message from that text and the detail.
 */
#include "paint/paint_error.h"

namespace qor::paint {

const char* describe(ErrorCode code)
{
    switch (code) {
#define QOR_PAINT_ERROR_TEXT(name, text) \
    case ErrorCode::name: return text;
        QOR_PAINT_ERRORS(QOR_PAINT_ERROR_TEXT)
#undef QOR_PAINT_ERROR_TEXT
    }
    return "unknown painter error";
}

PaintError::PaintError(ErrorCode code, const std::string& detail)
    : std::runtime_error(std::string(describe(code)) + ": " + detail), code_(code)
{
}

}  // namespace qor::paint
