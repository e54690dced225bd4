// Errors of the bitmap painter: one code per kind of fault, and a message that
// names the bitmap, module, pixel, palette entry or file concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace qor::paint {

#define QOR_PAINT_ERRORS(X)                                                              \
    X(BadSize, "bitmap size is zero, negative or too large")                             \
    X(PixelCountMismatch, "pixel count does not match width x height")                   \
    X(PaletteEntryZeroNotBlack, "palette entry 0 must be black, the transparent colour") \
    X(BlackVisiblePixel, "pure black used for a visible pixel")                          \
    X(WindowColourOutsideWindow, "window colour (1, 1, 1) used outside a sprite window") \
    X(TooManyColours, "more than 256 colours in an exactly indexed image")               \
    X(NoFreePaletteEntry, "no free palette entry left")                                  \
    X(BadRegion, "region lies outside the bitmap")                                       \
    X(BadBitmapId, "bitmap id out of range")                                             \
    X(DuplicateBitmapId, "two bitmaps of one module share an id")                        \
    X(UnknownModule, "no art is registered for this module")                             \
    X(DuplicateModule, "art registered twice for one module")                            \
    X(FontMissing, "font file cannot be loaded")                                         \
    X(FileWrite, "file cannot be written")

enum class ErrorCode {
#define QOR_PAINT_ERROR_ENUM(name, text) name,
    QOR_PAINT_ERRORS(QOR_PAINT_ERROR_ENUM)
#undef QOR_PAINT_ERROR_ENUM
};

// The short description of a code, for messages.
const char* describe(ErrorCode code);

class PaintError : public std::runtime_error {
public:
    // The message is "<description>: <detail>"; the detail names what failed.
    PaintError(ErrorCode code, const std::string& detail);
    ErrorCode code() const { return code_; }

private:
    ErrorCode code_;
};

}  // namespace qor::paint
