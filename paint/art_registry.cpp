/*
 * Keeps a registry of paint functions filled by static ArtRegistrar objects, then paints, checks
 * and writes one module's bitmaps. write_module runs paint_module, which finds the single function
 * registered under the name, sorts its bitmaps by id and rejects bad or repeated ids. It then
 * encodes every bitmap before it writes the BMP files, a contact sheet and a bitmaps.rc that names
 * each file.
 */
#include "paint/art_registry.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "paint/bmp_writer.h"
#include "paint/contact_sheet.h"
#include "paint/paint_error.h"

namespace qor::paint {
namespace {

// Filled by static registrars before main; a function-local static so that
// the order in which art files are initialised does not matter.
std::multimap<std::string, PaintFunction>& registry()
{
    // A multimap rather than a map, so a name registered twice is kept and reported by
    // paint_module instead of one registration replacing the other.
    static std::multimap<std::string, PaintFunction> modules;
    return modules;
}

}  // namespace

ArtRegistrar::ArtRegistrar(std::string module, PaintFunction paint)
{
    registry().emplace(std::move(module), std::move(paint));
}

std::vector<std::string> registered_modules()
{
    std::vector<std::string> names;
    for (const auto& [name, paint] : registry()) {
        // The multimap keeps its keys sorted with equal keys adjacent, so comparing with the last
        // name pushed is enough to drop repeats.
        if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
}

std::vector<IndexedBitmap> paint_module(std::string_view module)
{
    const std::string name(module);
    const auto [first, last] = registry().equal_range(name);
    if (first == last) throw PaintError(ErrorCode::UnknownModule, "module \"" + name + "\"");
    if (std::next(first) != last) throw PaintError(ErrorCode::DuplicateModule, "module \"" + name + "\"");

    std::vector<IndexedBitmap> bitmaps = first->second();
    // Sorting puts repeated ids side by side, so the loop only compares neighbours: ids 0x4000,
    // 0x1000, 0x4000 become 0x1000, 0x4000, 0x4000 and fail at i = 2.
    std::stable_sort(bitmaps.begin(), bitmaps.end(),
                     [](const IndexedBitmap& a, const IndexedBitmap& b) { return a.id < b.id; });
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const std::uint32_t id = bitmaps[i].id;
        if (id == 0 || id > 0xffff) {
            throw PaintError(ErrorCode::BadBitmapId,
                             "module \"" + name + "\": bitmap " + bitmap_label(id) + ", ids run from 0x0001 to 0xffff");
        }
        if (i > 0 && bitmaps[i - 1].id == id) {
            throw PaintError(ErrorCode::DuplicateBitmapId, "module \"" + name + "\": bitmap " + bitmap_label(id));
        }
        check_writable(bitmaps[i]);
    }
    return bitmaps;
}

std::string bitmap_file_name(std::string_view module, std::uint32_t id)
{
    char suffix[16];
    // Pads to four hex digits, so id 0x1000 in module qorasp gives "qorasp_1000.bmp"; ids up to
    // 0xffff always give exactly four.
    std::snprintf(suffix, sizeof suffix, "_%04x.bmp", id);
    return std::string(module) + suffix;
}

std::string resource_script(std::string_view module, const std::vector<IndexedBitmap>& bitmaps)
{
    std::string script = "LANGUAGE 0x09, 0x01\n#include \"version.rc\"\n";
    for (const IndexedBitmap& bitmap : bitmaps) {
        char line[64];
        // The id is written without padding but the file name is padded, e.g. 0x1000 BITMAP
        // "qoroil_1000.bmp".
        std::snprintf(line, sizeof line, "0x%x BITMAP \"", bitmap.id);
        script += line + bitmap_file_name(module, bitmap.id) + "\"\n";
    }
    return script;
}

void write_module(std::string_view module, const std::filesystem::path& directory)
{
    const std::vector<IndexedBitmap> bitmaps = paint_module(module);
    std::vector<std::vector<std::uint8_t>> files;
    // Every bitmap is encoded before the directory is created, so one that fails encoding throws
    // before any file is written.
    for (const IndexedBitmap& bitmap : bitmaps) files.push_back(encode_bmp(bitmap));

    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw PaintError(ErrorCode::FileWrite, directory.string() + ": " + error.message());
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        write_file(directory / bitmap_file_name(module, bitmaps[i].id), files[i]);
    }
    write_file(directory / (std::string(module) + "_contact.png"), contact_sheet_png(module, bitmaps));
    const std::string script = resource_script(module, bitmaps);
    write_file(directory / "bitmaps.rc", {script.begin(), script.end()});
}

}  // namespace qor::paint
