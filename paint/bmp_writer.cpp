/*
 * Checks indexed bitmaps and turns them into uncompressed 8-bit BMP files. check_writable enforces
 * the size limits, a pixel count equal to width times height, a black palette entry 0, no visible
 * pixel in that same black, and the window colour only in sprite windows. encode_bmp runs those
 * checks first. It then writes the file header, the info header, the palette and the pixel rows,
 * bottom row first and each padded to four bytes. write_file stores the bytes and reports any
 * stream failure.
 */
#include "paint/bmp_writer.h"

#include <fstream>
#include <string>

#include "paint/paint_error.h"

namespace qor::paint {
namespace {

std::string pixel_text(const IndexedBitmap& bitmap, int x, int y, int entry)
{
    return "bitmap " + bitmap_label(bitmap.id) + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
           ") uses palette entry " + std::to_string(entry);
}

// Little-endian, low byte first: 0x1234 becomes 0x34, 0x12.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

}  // namespace

void check_writable(const IndexedBitmap& bitmap)
{
    const std::string name = "bitmap " + bitmap_label(bitmap.id);
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > kMaxBitmapSide || bitmap.height > kMaxBitmapSide) {
        throw PaintError(ErrorCode::BadSize, name + ": " + std::to_string(bitmap.width) + " x " +
                                                 std::to_string(bitmap.height) + ", each side must be 1 to " +
                                                 std::to_string(kMaxBitmapSide));
    }
    const std::size_t expected = static_cast<std::size_t>(bitmap.width) * bitmap.height;
    if (bitmap.pixels.size() != expected) {
        throw PaintError(ErrorCode::PixelCountMismatch, name + ": " + std::to_string(bitmap.pixels.size()) +
                                                            " pixels for " + std::to_string(expected));
    }
    // Entry 0 is the transparent colour, so it must be exactly kTransparent.
    if (bitmap.palette[0] != kTransparent) {
        throw PaintError(ErrorCode::PaletteEntryZeroNotBlack, name + ": entry 0 is not (0, 0, 0)");
    }
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t entry = bitmap.at(x, y);
            // Pixels on entry 0 are skipped; any other entry that resolves to the same colour as
            // entry 0 is rejected as a visible pure-black pixel.
            if (entry == 0) continue;
            const Rgb colour = bitmap.palette[entry];
            if (colour == kTransparent) {
                throw PaintError(ErrorCode::BlackVisiblePixel, pixel_text(bitmap, x, y, entry) + ", pure black");
            }
            if (colour == kWindowColour && !bitmap.sprite_window) {
                throw PaintError(ErrorCode::WindowColourOutsideWindow,
                                 pixel_text(bitmap, x, y, entry) +
                                     ", the window colour (1, 1, 1), in a bitmap that is no sprite window");
            }
        }
    }
}

std::vector<std::uint8_t> encode_bmp(const IndexedBitmap& bitmap)
{
    check_writable(bitmap);
    // Rows are rounded up to a multiple of four bytes: width 302 gives stride 304 (two padding
    // bytes), width 7 gives 8.
    const std::uint32_t stride = (static_cast<std::uint32_t>(bitmap.width) + 3) & ~3u;
    const std::uint32_t image_size = stride * static_cast<std::uint32_t>(bitmap.height);
    const std::uint32_t pixel_offset = kBmpFileHeaderSize + kBmpInfoHeaderSize + kBmpPaletteSize;

    std::vector<std::uint8_t> out;
    out.reserve(pixel_offset + image_size);
    out.push_back('B');
    out.push_back('M');
    put32(out, pixel_offset + image_size);
    put32(out, 0);  // two reserved words
    put32(out, pixel_offset);

    put32(out, kBmpInfoHeaderSize);
    put32(out, static_cast<std::uint32_t>(bitmap.width));
    put32(out, static_cast<std::uint32_t>(bitmap.height));  // positive: bottom-up
    put16(out, 1);                                          // planes
    put16(out, 8);                                          // bits per pixel
    put32(out, 0);                                          // BI_RGB
    put32(out, image_size);
    put32(out, 2835);  // 72 dots per inch, both ways
    put32(out, 2835);
    put32(out, 256);  // colours used
    put32(out, 0);    // all of them important

    // Each palette entry becomes four bytes in the order blue, green, red, zero.
    for (const Rgb& colour : bitmap.palette) {
        out.push_back(colour.b);
        out.push_back(colour.g);
        out.push_back(colour.r);
        out.push_back(0);
    }
    // The positive height in the header means the file stores rows bottom-up, so the last row of
    // pixels is written first, followed by its zero padding.
    for (int y = bitmap.height - 1; y >= 0; --y) {
        const auto row = bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(y) * bitmap.width;
        out.insert(out.end(), row, row + bitmap.width);
        out.insert(out.end(), stride - static_cast<std::uint32_t>(bitmap.width), 0);
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // The stream's error state stays set once any step fails, so checking after close catches a
    // failed open, write or flush.
    if (!file) throw PaintError(ErrorCode::FileWrite, path.string());
}

}  // namespace qor::paint
