/*
 * Builds and edits palettised bitmaps. blank makes a size-checked bitmap with every pixel
 * transparent, which crop then fills with a rectangle copied from another bitmap. open_window
 * repaints a region with the window colour and first moves any other pixels off the window's
 * palette entry. to_rgba expands indices back to RGBA, with index 0 transparent. Each check raises
 * PaintError, and its message names the bitmap through bitmap_label.
 */
#include "paint/indexed_bitmap.h"

#include <cstdio>

#include "paint/paint_error.h"

namespace qor::paint {

std::string bitmap_label(std::uint32_t id)
{
    char text[16];
    // %04x pads to at least four hex digits, so 0x20 prints as "0x0020"; a full 32-bit id needs 10
    // characters plus the terminator, which fits the 16-byte buffer.
    std::snprintf(text, sizeof text, "0x%04x", id);
    return text;
}

IndexedBitmap IndexedBitmap::blank(std::uint32_t id, int width, int height)
{
    // The bound holds for each side, so the pixel count is at most 4096 x 4096 and the size_t
    // product below cannot overflow.
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
        throw PaintError(ErrorCode::BadSize,
                         "bitmap " + bitmap_label(id) + ": " + std::to_string(width) + " x " + std::to_string(height));
    }
    IndexedBitmap bitmap;
    bitmap.id = id;
    bitmap.width = width;
    bitmap.height = height;
    // Index 0 is the transparent entry, so every pixel starts invisible; the palette keeps its
    // default all-black entries.
    bitmap.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    return bitmap;
}

IndexedBitmap crop(const IndexedBitmap& source, std::uint32_t id, int x, int y, int width, int height)
{
    // Comparing x with source.width - width rather than x + width keeps the sum from overflowing
    // int; a 10-wide source admits x = 6 with width 4, but not x = 7.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x > source.width - width || y > source.height - height) {
        throw PaintError(ErrorCode::BadRegion,
                         "bitmap " + bitmap_label(id) + " copied from " + bitmap_label(source.id) + ": rectangle (" +
                             std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(width) + " x " +
                             std::to_string(height) + " leaves the " + std::to_string(source.width) + " x " +
                             std::to_string(source.height) + " source");
    }
    IndexedBitmap copy = IndexedBitmap::blank(id, width, height);
    // Indices are copied unchanged, so the palette and the window flag must come along for the
    // pixels to keep their colours.
    copy.palette = source.palette;
    copy.sprite_window = source.sprite_window;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) copy.at(col, row) = source.at(x + col, y + row);
    }
    return copy;
}

void open_window(IndexedBitmap& bitmap, const std::function<bool(int x, int y)>& in_window, std::uint8_t window_index)
{
    // Entry 0 would make the window pixels transparent, so it is refused before anything changes.
    if (window_index == 0) {
        throw PaintError(ErrorCode::NoFreePaletteEntry,
                         "bitmap " + bitmap_label(bitmap.id) + ": entry 0 is the transparent colour, not a window");
    }
    // Records the entries that pixels outside the window use; window pixels are about to be
    // overwritten, so their entries do not count as used.
    std::array<bool, 256> used{};
    bool displaced = false;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            if (in_window(x, y)) continue;
            used[bitmap.at(x, y)] = true;
            // Set when some pixel outside the window already uses window_index and would otherwise
            // turn into the window colour.
            displaced = displaced || bitmap.at(x, y) == window_index;
        }
    }
    if (displaced) {
        int free_entry = -1;
        // Takes the lowest entry from 1 upward that no outside pixel uses; entry 0 is never chosen
        // because it is transparent.
        for (int entry = 1; entry < 256 && free_entry < 0; ++entry) {
            if (!used[entry] && entry != window_index) free_entry = entry;
        }
        if (free_entry < 0) {
            throw PaintError(ErrorCode::NoFreePaletteEntry, "bitmap " + bitmap_label(bitmap.id) +
                                                                ": every entry is in use, none left for entry " +
                                                                std::to_string(window_index) + "'s colour");
        }
        // The free entry gets window_index's old colour before that entry is overwritten below, so
        // the moved pixels keep their look; in the other order they would copy kWindowColour.
        bitmap.palette[free_entry] = bitmap.palette[window_index];
        for (int y = 0; y < bitmap.height; ++y) {
            for (int x = 0; x < bitmap.width; ++x) {
                if (!in_window(x, y) && bitmap.at(x, y) == window_index) bitmap.at(x, y) = free_entry;
            }
        }
    }
    bitmap.palette[window_index] = kWindowColour;
    bitmap.sprite_window = true;
    // in_window is called for every pixel in up to three passes and must give the same answer each
    // time for the passes to agree.
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            if (in_window(x, y)) bitmap.at(x, y) = window_index;
        }
    }
}

// pixels(n) value-initialises each Rgba, so a new image is all transparent black.
RgbaImage::RgbaImage(int width, int height)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height)
{
}

RgbaImage to_rgba(const IndexedBitmap& bitmap)
{
    RgbaImage image(bitmap.width, bitmap.height);
    // Both images are row-major with the same size and top row first, so one flat index i
    // addresses the same pixel in each.
    for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
        const std::uint8_t index = bitmap.pixels[i];
        const Rgb colour = bitmap.palette[index];
        // Only index 0 is transparent; an index whose palette colour is black still comes out
        // opaque black.
        image.pixels[i] = {colour.r, colour.g, colour.b, static_cast<std::uint8_t>(index == 0 ? 0 : 255)};
    }
    return image;
}

}  // namespace qor::paint
