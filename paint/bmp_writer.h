// Writes an IndexedBitmap as the Windows bitmap file a module resource is made
// from: 14-byte file header, 40-byte information header, 8 bits per pixel,
// uncompressed, a full 256-entry palette, rows bottom-up padded to 4 bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "paint/indexed_bitmap.h"

namespace qor::paint {

inline constexpr std::uint32_t kBmpFileHeaderSize = 14;
inline constexpr std::uint32_t kBmpInfoHeaderSize = 40;
inline constexpr std::uint32_t kBmpPaletteSize = 256 * 4;

// Throws PaintError unless the bitmap can be written as such a file: sizes in
// range, one index per pixel, entry 0 black, no visible pixel pure black, the
// window colour only in a sprite window.
void check_writable(const IndexedBitmap& bitmap);

// The file's bytes; the same bitmap always gives the same bytes.
std::vector<std::uint8_t> encode_bmp(const IndexedBitmap& bitmap);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace qor::paint
