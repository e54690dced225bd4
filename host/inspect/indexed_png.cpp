// Every bitmap of an inspected module written as a palettised PNG.
#include "host/inspect/indexed_png.h"

#include <fmt/format.h>

#include <system_error>

#include "host/inspect/inspect.h"
#include "host/panel/output_file.h"
#include "host/png/still_png.h"

namespace qor::host {

// Hands the bitmap's width, height, palette and pixel indices to encode_palette_png as they are,
// with no colour conversion or reordering.
std::vector<std::uint8_t> encode_indexed_png(const Bitmap& bitmap)
{
    return encode_palette_png(bitmap.width, bitmap.height, bitmap.palette, bitmap.pixels);
}

std::vector<std::filesystem::path> extract_bitmaps(const InspectReport& report, const std::filesystem::path& directory)
{
    std::error_code ec;
    // The error_code overload turns a failure into an OutputFileError naming the folder; a folder
    // that already exists is not an error.
    std::filesystem::create_directories(directory, ec);
    if (ec) throw OutputFileError(directory, "cannot make the folder for the bitmaps: " + ec.message());
    std::vector<std::filesystem::path> written;
    for (const auto& [id, bitmap] : report.resources.bitmaps) {
        // The id is at least four lowercase hex digits, so module qorasp.gau with bitmap 0x12
        // gives "qorasp_0012.png"; larger ids simply take more digits.
        const std::filesystem::path file = directory / fmt::format("{}_{:04x}.png", report.file.stem().string(), id);
        write_whole_file(file, encode_indexed_png(bitmap));
        written.push_back(file);
    }
    return written;
}

}  // namespace qor::host
