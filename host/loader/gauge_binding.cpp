// Walking a module's gauge records with every pointer checked first.
#include "host/loader/gauge_binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "host/loader/byte_reader.h"
#include "host/loader/record_layout.h"

namespace qor::host {
namespace {

class RecordReader {
public:
    explicit RecordReader(const ModuleImage& module) : module_(module), memory_(module.memory()), p_(memory_.pointer_size()) {}

    [[noreturn]] void refuse(LoadErrorCode code, const std::string& where, const std::string& what) const
    {
        fail(code, module_.path(), where + ": " + what);
    }

    // The record at `a`, once the whole of it is known to lie in the module.
    // Records are packed to 4 bytes, so no field, pointers included, needs more.
    ModuleAddress record(ModuleAddress a, std::uint64_t size, const std::string& where, const char* field) const
    {
        if (!a) refuse(LoadErrorCode::malformed_header, where, std::string(field) + " is 0");
        if (!memory_.contains(a, size) || a % 4 != 0)
            refuse(LoadErrorCode::record_out_of_range, where,
                   std::string(field) + " " + hex(a) + " does not hold a " + std::to_string(size) + "-byte record inside the module");
        return a;
    }

    // A routine or callback: 0 where `optional`, else inside the module.
    void routine(ModuleAddress a, bool optional, const std::string& where, const char* field) const
    {
        if (!a && optional) return;
        if (!a) refuse(LoadErrorCode::malformed_header, where, std::string(field) + " is 0");
        if (!memory_.contains(a, 1)) refuse(LoadErrorCode::record_out_of_range, where, std::string(field) + " " + hex(a) + " lies outside the module");
    }

    std::string string(ModuleAddress a, const std::string& where, const char* field) const
    {
        if (!a) refuse(LoadErrorCode::malformed_header, where, std::string(field) + " is 0");
        std::string text;
        for (std::size_t i = 0;; ++i) {
            if (i > kMaxGaugeNameLength) refuse(LoadErrorCode::list_too_long, where, std::string(field) + " has no end within " + std::to_string(kMaxGaugeNameLength) + " characters");
            if (!memory_.contains(a + i, 1)) refuse(LoadErrorCode::record_out_of_range, where, std::string(field) + " runs out of the module at " + hex(a + i));
            const char c = memory_.load<char>(a + i);
            if (c == 0) return text;
            text += c;
        }
    }

    const ModuleImage& module() const { return module_; }
    const ModuleMemory& memory() const { return memory_; }
    unsigned pointer_size() const { return p_; }

private:
    const ModuleImage& module_;
    const ModuleMemory& memory_;
    unsigned p_;
};

const char* rect_type_name(std::uint32_t type)
{
    switch (type) {
    case MOUSE_RECT_EOL: return "end of list";
    case MOUSE_RECT_PARENT: return "parent";
    case MOUSE_RECT_CHILD: return "child";
    case MOUSE_RECT_END_PARENT: return "end of parent";
    default: return "unknown";
    }
}

// Linkage and the import table checked; calls visit(header, name) for each gauge
// until it returns true, and returns that header (or 0).
template <class Visit>
ModuleAddress walk_gauge_list(const RecordReader& reader, Visit visit)
{
    const ModuleImage& module = reader.module();
    const ModuleMemory& memory = reader.memory();
    const unsigned p = reader.pointer_size();
    const LinkageLayout linkage_at = linkage_layout(p);
    const ModuleAddress linkage = reader.record(module.linkage_address(), linkage_at.size, "Linkage", "address");
    if (const std::uint32_t id = memory.word(linkage + linkage_at.module_id); id != kModuleId)
        reader.refuse(LoadErrorCode::wrong_identifier, "Linkage", "module_id " + hex(id) + ", expected " + hex(kModuleId));
    const ModuleAddress imports = reader.record(module.import_table_address(), import_table_layout(p).size, "ImportTable", "address");
    if (const std::uint32_t id = memory.word(imports); id != kImportTableId)
        reader.refuse(LoadErrorCode::wrong_identifier, "ImportTable", "first word " + hex(id) + ", expected " + hex(kImportTableId));

    const GaugeHeaderLayout gauge_at = gauge_header_layout(p);
    for (std::size_t i = 0;; ++i) {
        if (i > kMaxGaugesPerModule)
            reader.refuse(LoadErrorCode::list_too_long, "Linkage", "gauge list has no zero entry within " + std::to_string(kMaxGaugesPerModule));
        const std::string where = "Linkage gauge list entry " + std::to_string(i);
        const ModuleAddress slot = reader.record(linkage + linkage_at.gauge_list + i * p, p, where, "slot");
        const ModuleAddress header = memory.pointer(slot);
        if (!header) return 0;
        reader.record(header, gauge_at.size, where, "gauge header");
        if (const std::uint32_t version = memory.word(header + gauge_at.version); version != kGaugeHeaderVersion)
            reader.refuse(LoadErrorCode::malformed_header, where, "gauge header version " + std::to_string(version) + ", expected 610");
        if (visit(header, reader.string(memory.pointer(header + gauge_at.name), where, "gauge_name"))) return header;
    }
}

class TreeChecker {
public:
    TreeChecker(const RecordReader& reader, ModuleAddress gauge, std::string gauge_where)
        : reader_(reader), memory_(reader.memory()), p_(reader.pointer_size()), gauge_(gauge), gauge_where_(std::move(gauge_where)) {}

    void run()
    {
        const ModuleAddress cell = reader_.record(memory_.pointer(gauge_ + gauge_header_layout(p_).element_list), p_, gauge_where_, "elements_list");
        const ModuleAddress root = memory_.pointer(cell);
        if (!root) reader_.refuse(LoadErrorCode::malformed_header, gauge_where_, "the element list cell holds no root element");
        check_element(root, "the element list cell");
    }

private:
    // Depth-first in drawing order: the element, then its next list.
    void check_element(ModuleAddress element, const std::string& named_by)
    {
        const ElementHeaderLayout h = element_header_layout(p_);
        const std::size_t index = seen_.size();
        const std::string at = gauge_where_ + ": element #" + std::to_string(index) + " named by " + named_by;
        if (!seen_.insert(element).second)
            reader_.refuse(LoadErrorCode::list_too_long, at, "element " + hex(element) + " is reached a second time (the next lists loop)");
        if (seen_.size() > kMaxElementsPerGauge)
            reader_.refuse(LoadErrorCode::list_too_long, at, "more than " + std::to_string(kMaxElementsPerGauge) + " elements");

        reader_.record(element, h.size, at, "element header");
        const std::uint32_t kind_number = memory_.word(element + h.kind);
        const char* kind = element_kind_name(kind_number);
        if (!kind) reader_.refuse(LoadErrorCode::malformed_header, at, "kind " + std::to_string(kind_number) + " is not an element kind");
        const std::uint32_t bitmap = memory_.word(element + h.bitmap);
        const std::string where = gauge_where_ + ": element #" + std::to_string(index) + " (" + kind + ", bitmap " + hex(bitmap) + ")";
        reader_.record(element, element_record_size(kind_number, p_), where, "element record");

        if (const ModuleAddress back = memory_.pointer(element + h.gauge_header); back != gauge_)
            reader_.refuse(LoadErrorCode::malformed_header, where, "gauge_header " + hex(back) + " is not its gauge's header");
        require_bitmap(bitmap, where, "bitmap");
        if (const ModuleAddress failures = memory_.pointer(element + h.failure_list)) check_failures(failures, where);

        const auto callback = [&](unsigned offset, const char* field) { reader_.routine(memory_.pointer(element + offset), true, where, field); };
        switch (kind_number) {
        case ELEMENT_NEEDLE: check_needle(element, where); break;
        case ELEMENT_SLIDER:
            callback(slider_layout(p_).x_callback, "x_callback");
            callback(slider_layout(p_).y_callback, "y_callback");
            break;
        case ELEMENT_ICON: callback(icon_layout(p_).callback, "source_callback"); break;
        case ELEMENT_SPRITE:
            callback(sprite_layout(p_).x_callback, "x_callback");
            callback(sprite_layout(p_).y_callback, "y_callback");
            callback(sprite_layout(p_).rotation_callback, "rotation_callback");
            require_bitmap(bitmap + kSpriteWindowIdOffset, where, "window bitmap (id + 3)");
            break;
        default: break;
        }

        const ModuleAddress next = memory_.pointer(element + h.next_list);
        if (!next) return;
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxNextListLength)
                reader_.refuse(LoadErrorCode::list_too_long, where, "next list has no zero entry within " + std::to_string(kMaxNextListLength));
            const ModuleAddress child = memory_.pointer(reader_.record(next + i * p_, p_, where, "next list entry"));
            if (!child) return;
            check_element(child, "element #" + std::to_string(index) + "'s next list entry " + std::to_string(i));
        }
    }

    void check_needle(ModuleAddress needle, const std::string& where)
    {
        const NeedleLayout n = needle_layout(p_);
        reader_.routine(memory_.pointer(needle + n.callback), true, where, "source_callback");
        const std::uint32_t count = memory_.word(needle + n.count);
        const ModuleAddress table = memory_.pointer(needle + n.table);
        if (!table) {
            if (count != 0) reader_.refuse(LoadErrorCode::malformed_header, where, "nonlinearity_count " + std::to_string(count) + " without a table");
            return;
        }
        if (count == 0) reader_.refuse(LoadErrorCode::malformed_header, where, "calibration table with nonlinearity_count 0");
        if (count > kMaxCalibrationEntries)
            reader_.refuse(LoadErrorCode::list_too_long, where, "nonlinearity_count " + std::to_string(count) + " is more than " + std::to_string(kMaxCalibrationEntries));
        reader_.record(table, std::uint64_t(count) * calibration_entry_layout().size, where, "calibration table");
    }

    void check_failures(ModuleAddress list, const std::string& where)
    {
        const unsigned size = failure_record_layout().size;
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxFailureRecords)
                reader_.refuse(LoadErrorCode::list_too_long, where, "failure list has no zero record within " + std::to_string(kMaxFailureRecords));
            if (memory_.word(reader_.record(list + i * size, size, where, "failure record")) == 0) return;
        }
    }

    void require_bitmap(std::uint32_t id, const std::string& where, const char* field)
    {
        if (!reader_.module().resources().bitmaps.count(id))
            reader_.refuse(LoadErrorCode::bitmap_missing, where, std::string(field) + " " + hex(id) + " is not among the module's bitmaps");
    }

    const RecordReader& reader_;
    const ModuleMemory& memory_;
    unsigned p_;
    ModuleAddress gauge_;
    std::string gauge_where_;
    std::set<ModuleAddress> seen_;
};

}  // namespace

const char* element_kind_name(std::uint32_t kind)
{
    switch (kind) {
    case ELEMENT_STATIC_IMAGE: return "static image";
    case ELEMENT_NEEDLE: return "needle";
    case ELEMENT_SLIDER: return "slider";
    case ELEMENT_ICON: return "icon";
    case ELEMENT_SPRITE: return "sprite";
    default: return nullptr;
    }
}

namespace {

constexpr FailureKeyName kHostFailureKeys[] = {
    {FAIL_KEY_ELECTRICAL, "electrical"},
    {FAIL_KEY_PITOT_STATIC, "pitot-static"},
    {FAIL_KEY_VACUUM, "vacuum"},
    {FAIL_KEY_AIRSPEED, "airspeed indicator"},
    {FAIL_KEY_ALTIMETER, "altimeter"},
    {FAIL_KEY_ATTITUDE, "attitude indicator"},
    {FAIL_KEY_VERTICAL_SPEED, "vertical speed indicator"},
    {FAIL_KEY_ELECTRICAL_PANELS, "electrical panels"},
};

}  // namespace

std::span<const FailureKeyName> host_failure_keys() { return kHostFailureKeys; }

const char* failure_key_name(std::uint32_t key)
{
    for (const FailureKeyName& known : kHostFailureKeys)
        if (known.key == key) return known.name;
    return nullptr;
}

const char* failure_action_name(std::uint32_t action)
{
    switch (action) {
    case FAIL_ACTION_FREEZE: return "freeze";
    case FAIL_ACTION_ZERO: return "zero";
    default: return nullptr;
    }
}

const char* cursor_name(std::int32_t cursor)
{
    switch (cursor) {
    case CURSOR_NONE: return "none";
    case CURSOR_UPARROW: return "up arrow";
    case CURSOR_DOWNARROW: return "down arrow";
    case CURSOR_HAND: return "hand";
    default: return nullptr;
    }
}

unsigned element_record_size(std::uint32_t kind, unsigned pointer_size)
{
    switch (kind) {
    case ELEMENT_STATIC_IMAGE: return static_image_layout(pointer_size).size;
    case ELEMENT_NEEDLE: return needle_layout(pointer_size).size;
    case ELEMENT_SLIDER: return slider_layout(pointer_size).size;
    case ELEMENT_ICON: return icon_layout(pointer_size).size;
    case ELEMENT_SPRITE: return sprite_layout(pointer_size).size;
    default: return 0;
    }
}

std::vector<std::string> gauge_names(const ModuleImage& module)
{
    std::vector<std::string> names;
    walk_gauge_list(RecordReader(module), [&](ModuleAddress, std::string name) {
        names.push_back(std::move(name));
        return false;
    });
    return names;
}

ModuleAddress find_gauge(const ModuleImage& module, std::string_view name)
{
    std::string known;
    const ModuleAddress found = walk_gauge_list(RecordReader(module), [&](ModuleAddress, const std::string& gauge_name) {
        if (gauge_name == name) return true;
        known += (known.empty() ? "\"" : ", \"") + gauge_name + "\"";
        return false;
    });
    if (!found)
        fail(LoadErrorCode::gauge_not_found, module.path(),
             "no gauge \"" + std::string(name) + "\"; the module has " + (known.empty() ? std::string("none") : known));
    return found;
}

void validate_gauge(const ModuleImage& module, ModuleAddress gauge)
{
    const RecordReader reader(module);
    const ModuleMemory& memory = reader.memory();
    const GaugeHeaderLayout g = gauge_header_layout(reader.pointer_size());
    reader.record(gauge, g.size, "gauge header", "address");
    const std::string where = "gauge \"" + reader.string(memory.pointer(gauge + g.name), "gauge header", "gauge_name") + "\"";
    static const char* const routines[kGaugeRoutineCount] = {"query_routine", "install_routine", "initialize_routine", "update_routine",
                                                               "generate_routine", "draw_routine", "kill_routine"};
    for (unsigned i = 0; i < kGaugeRoutineCount; ++i)
        reader.routine(memory.pointer(gauge + g.routines + i * reader.pointer_size()), false, where, routines[i]);
    TreeChecker(reader, gauge, where).run();
}

void validate_mouse_list(const ModuleImage& module, ModuleAddress list)
{
    const RecordReader reader(module);
    const ModuleMemory& memory = reader.memory();
    const MouseRectLayout m = mouse_rect_layout(reader.pointer_size());
    std::size_t depth = 0;
    for (std::size_t i = 0;; ++i) {
        if (i >= kMaxMouseRects)
            reader.refuse(LoadErrorCode::list_too_long, "mouse rectangle list", "no end-of-list record within " + std::to_string(kMaxMouseRects));
        const ModuleAddress rect = reader.record(list + i * m.size, m.size, "mouse rectangle list", i == 0 ? "start" : "next record");
        const std::uint32_t type = memory.word(rect + m.type);
        const std::string where = "mouse rectangle #" + std::to_string(i) + " (" + rect_type_name(type) + ")";
        switch (type) {
        case MOUSE_RECT_PARENT:
            if (++depth > kMaxMouseNesting) reader.refuse(LoadErrorCode::list_too_long, where, "parents nested deeper than " + std::to_string(kMaxMouseNesting));
            break;
        case MOUSE_RECT_CHILD:
            if (depth == 0) reader.refuse(LoadErrorCode::malformed_header, where, "a child outside any parent");
            break;
        case MOUSE_RECT_END_PARENT:
            if (depth == 0) reader.refuse(LoadErrorCode::malformed_header, where, "an end of parent with no open parent");
            --depth;
            break;
        case MOUSE_RECT_EOL:
            if (depth != 0) reader.refuse(LoadErrorCode::malformed_header, where, std::to_string(depth) + " parent(s) still open at the end of the list");
            return;
        default:
            reader.refuse(LoadErrorCode::malformed_header, where, "rect_type " + std::to_string(type) + " is not a mouse rectangle type");
        }
        reader.routine(memory.pointer(rect + m.function), true, where, "mouse_function");
    }
}

}  // namespace qor::host
