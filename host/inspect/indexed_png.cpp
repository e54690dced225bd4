// PNG chunks, CRC-32 and a zlib stream of stored blocks; and writing every
// bitmap of an inspected module.
#include "host/inspect/indexed_png.h"

#include "host/panel/output_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "host/inspect/inspect.h"

namespace qor::host {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kMaxStoredBlock = 65535;

constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(const std::vector<std::uint8_t>& data)
{
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, crc32(out.data() + type_at, 4 + data.size()));
}

// A zlib stream (deflate, 32 KiB window, no dictionary) of stored blocks.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint8_t> out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(kMaxStoredBlock, raw.size() - at);
        const bool final = at + length == raw.size();
        out.push_back(final ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    put_u32(out, adler32(raw));
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_indexed_png(const Bitmap& bitmap)
{
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(bitmap.width));
    put_u32(header, static_cast<std::uint32_t>(bitmap.height));
    header.insert(header.end(), {8, 3, 0, 0, 0});   // 8 bits, palette, deflate, no filtering, no interlace

    std::vector<std::uint8_t> palette;
    for (const Rgb& c : bitmap.palette) palette.insert(palette.end(), {c.r, c.g, c.b});

    std::vector<std::uint8_t> rows;
    rows.reserve((static_cast<std::size_t>(bitmap.width) + 1) * bitmap.height);
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        rows.push_back(0);   // filter type None
        const auto row = bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(y) * bitmap.width;
        rows.insert(rows.end(), row, row + bitmap.width);
    }

    std::vector<std::uint8_t> png(std::begin(kSignature), std::end(kSignature));
    append_chunk(png, "IHDR", header);
    append_chunk(png, "PLTE", palette);
    append_chunk(png, "IDAT", zlib_stored(rows));
    append_chunk(png, "IEND", {});
    return png;
}

std::vector<std::filesystem::path> extract_bitmaps(const InspectReport& report, const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    std::vector<std::filesystem::path> written;
    for (const auto& [id, bitmap] : report.resources.bitmaps) {
        char name[16];
        std::snprintf(name, sizeof name, "_%04x.png", id);
        const std::filesystem::path file = directory / (report.file.stem().string() + name);
        const std::vector<std::uint8_t> png = encode_indexed_png(bitmap);
        try {
            write_whole_file(file, png);
        } catch (const OutputFileError& error) {
            throw std::filesystem::filesystem_error("cannot write the bitmap " + std::to_string(id) + ": " + error.what(), file,
                                                    std::make_error_code(std::errc::io_error));
        }
        written.push_back(file);
    }
    return written;
}

}  // namespace qor::host
