// Static inspection of a gauge module file: what its records, bitmaps and
// version resource hold, read without running any of its code, for a .gau
// or a .so of either pointer width in any build of the host.
//
//   InspectReport report = inspect_module("qorasp.gau", {});
//   print_report(std::cout, report);     // for a panel author
//   print_json(std::cout, report);       // for tools
//   extract_bitmaps(report, "bitmaps");  // one PNG per bitmap
//
// Every pointer is checked against the module's image before it is followed;
// lists are capped and loops detected. A bad file throws LoadError naming the
// file and the field (tests compare LoadError::code()).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame/gauge_records.h"
#include "host/inspect/static_image.h"
#include "host/loader/record_walker.h"
#include "host/loader/module_image.h"

namespace qor::host {

struct InspectOptions {
    // Only the gauge of this name (gauge_not_found, listing the names the
    // module has, when there is none); every gauge of Linkage when empty.
    std::optional<std::string> gauge;
    // The host's short name of a token ("airspeed"), or "" when it has none.
    // The inspector has no token table of its own: the caller that links the
    // engine passes find_token's name; without it tokens print as numbers.
    std::function<std::string(std::uint32_t token)> token_name;
};

// "TRANSPARENCY|ERASE", "0" when no bit is set; unknown bits as hex.
std::string image_flag_names(std::uint32_t flags);

struct BitmapEntry {
    std::uint32_t id = 0;
    Size size;
    bool palette_entry_0_black = false;
    std::size_t colours_used = 0;      // distinct colours among the pixels
    bool window_colour_used = false;   // (1, 1, 1) occurs among the pixels
    std::vector<std::string> used_by;  // "QorAirspeed #1 needle", "qorAlti #4 sprite window"
};

struct InspectReport {
    std::filesystem::path file;
    ModuleFormat format = ModuleFormat::pe_dll;
    std::string format_name;  // "PE32 DLL", "ELF32 shared object", ...
    std::string machine;
    unsigned pointer_size = 4;
    std::uint64_t image_begin = 0;
    std::uint64_t image_end = 0;
    std::size_t relocations_applied = 0;
    std::vector<ModuleExport> exports;
    std::vector<std::string> imports;  // empty for every well-made gauge module

    std::uint64_t linkage_address = 0;
    std::vector<RecordField> linkage;
    std::uint64_t import_table_address = 0;
    std::vector<RecordField> import_table;

    std::vector<std::string> gauge_names;  // all of Linkage's list
    std::vector<GaugeEntry> gauges;        // those inspected
    std::vector<MouseListEntry> mouse_lists;
    std::vector<BitmapEntry> bitmaps;  // by id
    std::optional<VersionInfo> version;
    ModuleResources resources;  // for extract_bitmaps
};

// Throws LoadError naming the file and the field.
InspectReport inspect_module(const std::filesystem::path& file, const InspectOptions& options);
// The same for an image already laid out.
InspectReport inspect_image(const StaticImage& image, const InspectOptions& options);

// Aligned tables, hex ids and addresses.
void print_report(std::ostream& out, const InspectReport& report);
// One JSON object; numbers as numbers (ids and addresses too), doubles
// exactly (17 significant digits), NaN and infinities as null.
void print_json(std::ostream& out, const InspectReport& report);

// Writes every bitmap of the module as an 8-bit palettised PNG with the
// bitmap's own palette, "<module stem>_<id in hex>.png" in `directory`
// (created when missing); returns the files in id order. Throws
// OutputFileError naming the folder or file that cannot be made or written.
// Native build only (libspng).
std::vector<std::filesystem::path> extract_bitmaps(const InspectReport& report, const std::filesystem::path& directory);

}  // namespace qor::host
