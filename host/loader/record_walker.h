// The one walk over a module's gauge records: the exported tables, a gauge
// header with its element tree, and a mouse rectangle list, read through a
// module memory (this process's, a file image's or the emulator's) at the
// module's pointer width, every pointer checked before it is followed, every
// list capped and loops detected.
//
// The binding, the engine and the inspector all walk with it; the policy says
// what a finding means. Both policies refuse what cannot be followed at all
// (LoadError naming the file and the field). The bind policy refuses, as well,
// what the host cannot draw or run: a missing routine or bitmap, an element
// whose gauge back-pointer is not its gauge, a calibration count without its
// table. The inspect policy notes those instead, and notes host-written
// fields and reserved words that are not 0.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/gauge_records.h"
#include "host/loader/module_image.h"
#include "host/loader/record_layout.h"
#include "host/loader/module_memory.h"

namespace qor::host {

enum class WalkPolicy { bind, inspect };

// One field of an exported table: its name and the word (or pointer) it holds.
struct RecordField {
    std::string name;
    std::uint64_t value = 0;
    bool shown_in_hex = false;  // addresses and identifiers
};

struct FailureEntry {
    std::uint32_t key = 0;
    std::uint32_t action = 0;
};

// A variable record embedded in an element, with the callback and scale of
// its element or axis.
struct VariableEntry {
    std::string axis;  // "value" (needle, icon); "x", "y", "rotation" (slider, sprite)
    std::uint64_t address = 0;
    std::uint32_t token = 0;      // 0 binds no variable
    std::string token_name;       // from InspectOptions::token_name, "" when unknown
    std::uint64_t callback = 0;   // 0: none
    std::optional<double> scale;  // sliders and sprites
};

struct CalibrationEntry {
    PIXPOINT point{};
    double value = 0;
    double stored_angle = 0;  // the record's own angle field, 0 in a definition
    double angle = 0;         // from the needle's position towards the point, degrees clockwise from +x, 0..360
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct ElementEntry {
    std::size_t index = 0;  // in drawing order
    std::size_t depth = 0;  // 0 for the root
    std::uint64_t address = 0;
    std::uint32_t kind = 0;
    std::uint32_t bitmap = 0;
    std::optional<Size> bitmap_size;             // empty when the module lacks the bitmap
    std::optional<std::uint32_t> window_bitmap;  // sprites: bitmap + 3
    std::optional<Size> window_bitmap_size;
    PIXPOINT position{};
    PIXPOINT offset{};
    std::uint32_t image_flags = 0;
    std::uint64_t failure_list = 0;
    std::vector<FailureEntry> failures;
    std::uint64_t next_list = 0;
    std::vector<VariableEntry> variables;
    std::optional<PIXPOINT> second_point;  // needles and sprites
    std::uint64_t calibration_table = 0;   // needles
    std::vector<CalibrationEntry> calibration;
    std::int32_t max_rate = 0;                          // needles; 0 sets no limit
    std::optional<std::array<float, 2>> texture_scale;  // sprites
    std::optional<std::uint32_t> picture_count;         // icons
    // What the host would not expect: a host-written field that is not 0, a
    // gauge back-pointer that is not its gauge's, a bitmap the module lacks.
    std::vector<std::string> notes;
};

struct GaugeEntry {
    std::string name;
    std::uint64_t address = 0;
    std::uint32_t version = 0;
    std::uint32_t default_width_mm = 0;
    std::array<std::uint64_t, kGaugeRoutineCount> routines{};  // in kGaugeRoutines order, 0 when absent
    std::uint64_t element_list_cell = 0;
    std::vector<ElementEntry> elements;  // drawing order
    std::vector<std::string> notes;
};

struct MouseRectEntry {
    std::size_t depth = 0;  // 0 for the outermost parent and the end of list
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

struct GaugeListSlot {
    std::uint64_t header = 0;
    std::string name;
};

struct ExportedTables {
    std::vector<RecordField> linkage;  // with the gauge list entries
    std::vector<RecordField> import_table;
    std::vector<GaugeListSlot> gauges;  // Linkage's gauge list, in order
};

class RecordWalker {
public:
    // `resources` answers which bitmaps the module has; the walker keeps
    // references to all three.
    RecordWalker(const ModuleMemory& memory, const std::filesystem::path& file, const ModuleResources& resources,
                 WalkPolicy policy);

    // Linkage (module id 0x13), ImportTable (0x0F), then each gauge header
    // of the gauge list (version 610, name).
    ExportedTables exported_tables(ModuleAddress linkage, ModuleAddress import_table) const;

    // The gauge header at `address` and its element tree in drawing order.
    // `token_name` names tokens for the inspector (may be empty).
    GaugeEntry gauge(ModuleAddress address, const std::function<std::string(std::uint32_t)>& token_name = {}) const;

    // The list from `address` to its end-of-list record.
    MouseListEntry mouse_list(ModuleAddress address) const;
    // A parent with box (0, 0, 0, 0) and no cursor: how every list begins.
    bool starts_mouse_list(ModuleAddress address) const;

    unsigned pointer_size() const { return p_; }
    [[noreturn]] void refuse(LoadErrorCode code, const std::string& where, const std::string& what) const;

private:
    class Tree;
    void record(std::uint64_t address, std::uint64_t size, const std::string& where, const std::string& field) const;
    std::uint64_t routine(std::uint64_t address, bool required, const std::string& where,
                          const std::string& field) const;
    template <class T>
    T read(std::uint64_t address, const std::string& where, const std::string& field) const;
    std::uint64_t pointer(std::uint64_t address, const std::string& where, const std::string& field) const;
    PIXPOINT point(std::uint64_t address, const std::string& where, const std::string& field) const;
    bool all_zero(std::uint64_t address, std::uint64_t size) const;
    std::string string(std::uint64_t address, const std::string& where, const std::string& field) const;
    // A finding: noted under inspect, refused with `code` under bind.
    void finding(std::vector<std::string>& notes, LoadErrorCode code, const std::string& where,
                 const std::string& what) const;

    const ModuleMemory& memory_;
    const std::filesystem::path& file_;
    const ModuleResources& resources_;
    WalkPolicy policy_;
    unsigned p_;
};

// A needle's direction from its position towards a point, in degrees
// clockwise from +x, 0 to 360.
double angle_towards(PIXPOINT from, PIXPOINT to);

}  // namespace qor::host
