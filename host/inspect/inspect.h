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

// One field of an exported table: its name and the word (or pointer) it holds.
struct RecordField {
    std::string name;
    std::uint64_t value = 0;
    bool shown_in_hex = false;   // addresses and identifiers
};

struct FailureEntry {
    std::uint32_t key = 0;
    std::uint32_t action = 0;
};

// A variable record embedded in an element, with the callback and scale of
// its element or axis.
struct VariableEntry {
    std::string axis;                  // "value" (needle, icon); "x", "y", "rotation" (slider, sprite)
    std::uint64_t address = 0;
    std::uint32_t token = 0;           // 0 binds no variable
    std::string token_name;            // from InspectOptions::token_name, "" when unknown
    std::uint64_t callback = 0;        // 0: none
    std::optional<double> scale;       // sliders and sprites
};

struct CalibrationEntry {
    PIXPOINT point{};
    double value = 0;
    double stored_angle = 0;           // the record's own angle field, 0 in a definition
    double angle = 0;                  // from the needle's position towards the point, degrees clockwise from +x, 0..360
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct ElementEntry {
    std::size_t index = 0;             // in drawing order
    std::size_t depth = 0;             // 0 for the root
    std::uint64_t address = 0;
    std::uint32_t kind = 0;
    std::uint32_t bitmap = 0;
    std::optional<Size> bitmap_size;   // empty when the module lacks the bitmap
    std::optional<std::uint32_t> window_bitmap;   // sprites: bitmap + 3
    std::optional<Size> window_bitmap_size;
    PIXPOINT position{};
    PIXPOINT offset{};
    std::uint32_t image_flags = 0;
    std::uint64_t failure_list = 0;
    std::vector<FailureEntry> failures;
    std::uint64_t next_list = 0;
    std::vector<VariableEntry> variables;
    std::optional<PIXPOINT> second_point;            // needles and sprites
    std::uint64_t calibration_table = 0;             // needles
    std::vector<CalibrationEntry> calibration;
    std::int32_t max_rate = 0;                       // needles; 0 sets no limit
    std::optional<std::array<float, 2>> texture_scale;   // sprites
    std::optional<std::uint32_t> picture_count;      // icons
    // What the host would not expect: a host-written field that is not 0, a
    // gauge back-pointer that is not its gauge's, a bitmap the module lacks.
    std::vector<std::string> notes;
};

inline constexpr std::size_t kRoutineNameCount = 7;
inline constexpr std::array<const char*, kRoutineNameCount> kRoutineNames = {
    "query", "install", "initialize", "update", "generate", "draw", "kill"};

struct GaugeEntry {
    std::string name;
    std::uint64_t address = 0;
    std::uint32_t version = 0;
    std::uint32_t default_width_mm = 0;
    std::array<std::uint64_t, kRoutineNameCount> routines{};   // in kRoutineNames order, 0 when absent
    std::uint64_t element_list_cell = 0;
    std::vector<ElementEntry> elements;                        // drawing order
    std::vector<std::string> notes;
};

struct MouseRectEntry {
    std::size_t depth = 0;             // 0 for the outermost parent and the end of list
    std::uint32_t type = 0;
    PIXBOX box{};
    std::int32_t cursor = 0;
    std::uint32_t help_id = 0;
    std::uint32_t mouse_flags = 0;
    std::uint32_t event = 0;
    std::uint64_t function = 0;
    std::uint32_t api_data = 0;
};

// A mouse rectangle list found by scanning the module's data: the gauge
// header does not name it (the install routine hands it to the host).
struct MouseListEntry {
    std::uint64_t address = 0;
    std::vector<MouseRectEntry> rects;
};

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
    std::string format_name;           // "PE32 DLL", "ELF32 shared object", ...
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

    std::vector<std::string> gauge_names;    // all of Linkage's list
    std::vector<GaugeEntry> gauges;          // those inspected
    std::vector<MouseListEntry> mouse_lists;
    std::vector<BitmapEntry> bitmaps;        // by id
    std::optional<VersionInfo> version;
    ModuleResources resources;               // for extract_bitmaps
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
// std::filesystem::filesystem_error naming the file that cannot be written.
std::vector<std::filesystem::path> extract_bitmaps(const InspectReport& report, const std::filesystem::path& directory);

}  // namespace qor::host
