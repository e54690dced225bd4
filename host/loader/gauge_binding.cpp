// Walking a module's gauge records with every pointer checked first.
#include "host/loader/gauge_binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "host/loader/byte_reader.h"

namespace qor::host {
namespace {

std::string address(const void* p) { return hex(reinterpret_cast<std::uintptr_t>(p)); }

template <class T>
const T* offset_by(const T* base, std::size_t index)
{
    return reinterpret_cast<const T*>(reinterpret_cast<std::uintptr_t>(base) + index * sizeof(T));
}

class RecordReader {
public:
    explicit RecordReader(const ModuleImage& module) : module_(module) {}

    [[noreturn]] void refuse(LoadErrorCode code, const std::string& where, const std::string& what) const
    {
        fail(code, module_.path(), where + ": " + what);
    }

    // The record at `p`, once the whole of it is known to lie in the module.
    template <class T>
    const T& record(const T* p, std::size_t size, const std::string& where, const char* field) const
    {
        if (!p) refuse(LoadErrorCode::malformed_header, where, std::string(field) + " is 0");
        // Records are packed to 4 bytes, so no field, pointers included, needs more.
        if (!module_.contains(p, size) || reinterpret_cast<std::uintptr_t>(p) % std::min<std::size_t>(alignof(T), 4) != 0)
            refuse(LoadErrorCode::record_out_of_range, where,
                   std::string(field) + " " + address(p) + " does not hold a " + std::to_string(size) + "-byte record inside the module");
        return *p;
    }

    template <class T>
    const T& record(const T* p, const std::string& where, const char* field) const
    {
        return record(p, sizeof(T), where, field);
    }

    // A routine or callback: 0 where `optional`, else inside the module.
    template <class Fn>
    void routine(Fn fn, bool optional, const std::string& where, const char* field) const
    {
        const void* p = reinterpret_cast<const void*>(fn);
        if (!p && optional) return;
        if (!p) refuse(LoadErrorCode::malformed_header, where, std::string(field) + " is 0");
        if (!module_.contains(p, 1)) refuse(LoadErrorCode::record_out_of_range, where, std::string(field) + " " + address(p) + " lies outside the module");
    }

    std::string string(const char* p, const std::string& where, const char* field) const
    {
        if (!p) refuse(LoadErrorCode::malformed_header, where, std::string(field) + " is 0");
        std::string text;
        for (std::size_t i = 0;; ++i) {
            if (i > kMaxGaugeNameLength) refuse(LoadErrorCode::list_too_long, where, std::string(field) + " has no end within " + std::to_string(kMaxGaugeNameLength) + " characters");
            if (!module_.contains(p + i, 1)) refuse(LoadErrorCode::record_out_of_range, where, std::string(field) + " runs out of the module at " + address(p + i));
            if (p[i] == 0) return text;
            text += p[i];
        }
    }

    const ModuleImage& module() const { return module_; }

private:
    const ModuleImage& module_;
};

std::size_t element_size(std::uint32_t kind)
{
    switch (kind) {
    case ELEMENT_STATIC_IMAGE: return sizeof(STATIC_IMAGE_ELEMENT);
    case ELEMENT_NEEDLE: return sizeof(NEEDLE_ELEMENT);
    case ELEMENT_SLIDER: return sizeof(SLIDER_ELEMENT);
    case ELEMENT_ICON: return sizeof(ICON_ELEMENT);
    case ELEMENT_SPRITE: return sizeof(SPRITE_ELEMENT);
    default: return 0;
    }
}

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
// until it returns true, and returns that header (or null).
template <class Visit>
const GAUGEHDR* walk_gauge_list(const RecordReader& reader, Visit visit)
{
    const ModuleImage& module = reader.module();
    const LINKAGE& linkage = reader.record(module.linkage(), "Linkage", "address");
    if (linkage.module_id != kModuleId)
        reader.refuse(LoadErrorCode::wrong_identifier, "Linkage", "module_id " + hex(linkage.module_id) + ", expected " + hex(kModuleId));
    const IMPORT_TABLE& imports = reader.record(module.import_table(), "ImportTable", "address");
    if (imports.import_id != kImportTableId)
        reader.refuse(LoadErrorCode::wrong_identifier, "ImportTable", "first word " + hex(imports.import_id) + ", expected " + hex(kImportTableId));

    const auto* list = reinterpret_cast<GAUGEHDR* const*>(reinterpret_cast<std::uintptr_t>(&linkage) + offsetof(LINKAGE, gauge_list));
    for (std::size_t i = 0;; ++i) {
        if (i > kMaxGaugesPerModule)
            reader.refuse(LoadErrorCode::list_too_long, "Linkage", "gauge list has no zero entry within " + std::to_string(kMaxGaugesPerModule));
        const std::string where = "Linkage gauge list entry " + std::to_string(i);
        const GAUGEHDR* header = reader.record(offset_by(list, i), where, "slot");
        if (!header) return nullptr;
        const GAUGEHDR& gauge = reader.record(header, where, "gauge header");
        if (gauge.gauge_header_version != kGaugeHeaderVersion)
            reader.refuse(LoadErrorCode::malformed_header, where, "gauge header version " + std::to_string(gauge.gauge_header_version) + ", expected 610");
        if (visit(gauge, reader.string(gauge.gauge_name, where, "gauge_name"))) return &gauge;
    }
}

class TreeChecker {
public:
    TreeChecker(const RecordReader& reader, const GAUGEHDR& gauge, std::string gauge_where)
        : reader_(reader), gauge_(gauge), gauge_where_(std::move(gauge_where)) {}

    void run()
    {
        ELEMENT_HEADER* const& root = reader_.record(gauge_.elements_list, gauge_where_, "elements_list");
        if (!root) reader_.refuse(LoadErrorCode::malformed_header, gauge_where_, "the element list cell holds no root element");
        check_element(root, "the element list cell");
    }

private:
    // Depth-first in drawing order: the element, then its next list.
    void check_element(const ELEMENT_HEADER* element, const std::string& named_by)
    {
        const std::size_t index = seen_.size();
        const std::string at = gauge_where_ + ": element #" + std::to_string(index) + " named by " + named_by;
        if (!seen_.insert(element).second)
            reader_.refuse(LoadErrorCode::list_too_long, at, "element " + address(element) + " is reached a second time (the next lists loop)");
        if (seen_.size() > kMaxElementsPerGauge)
            reader_.refuse(LoadErrorCode::list_too_long, at, "more than " + std::to_string(kMaxElementsPerGauge) + " elements");

        const ELEMENT_HEADER& header = reader_.record(element, at, "element header");
        const char* kind = element_kind_name(header.element_type);
        if (!kind) reader_.refuse(LoadErrorCode::malformed_header, at, "kind " + std::to_string(header.element_type) + " is not an element kind");
        const std::string where = gauge_where_ + ": element #" + std::to_string(index) + " (" + kind + ", bitmap " + hex(header.resource_id) + ")";
        reader_.record(element, element_size(header.element_type), where, "element record");

        if (header.gauge_header != &gauge_)
            reader_.refuse(LoadErrorCode::malformed_header, where, "gauge_header " + address(header.gauge_header) + " is not its gauge's header");
        require_bitmap(header.resource_id, where, "bitmap");
        if (header.failure_records) check_failures(header.failure_records, where);

        switch (header.element_type) {
        case ELEMENT_NEEDLE: check_needle(*reinterpret_cast<const NEEDLE_ELEMENT*>(element), where); break;
        case ELEMENT_SLIDER: {
            const auto& slider = *reinterpret_cast<const SLIDER_ELEMENT*>(element);
            reader_.routine(slider.x_callback, true, where, "x_callback");
            reader_.routine(slider.y_callback, true, where, "y_callback");
            break;
        }
        case ELEMENT_ICON: reader_.routine(reinterpret_cast<const ICON_ELEMENT*>(element)->source_callback, true, where, "source_callback"); break;
        case ELEMENT_SPRITE: {
            const auto& sprite = *reinterpret_cast<const SPRITE_ELEMENT*>(element);
            reader_.routine(sprite.x_callback, true, where, "x_callback");
            reader_.routine(sprite.y_callback, true, where, "y_callback");
            reader_.routine(sprite.rotation_callback, true, where, "rotation_callback");
            require_bitmap(header.resource_id + kSpriteWindowIdOffset, where, "window bitmap (id + 3)");
            break;
        }
        default: break;
        }

        if (!header.next_elements) return;
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxNextListLength)
                reader_.refuse(LoadErrorCode::list_too_long, where, "next list has no zero entry within " + std::to_string(kMaxNextListLength));
            const ELEMENT_HEADER* child = reader_.record(offset_by<ELEMENT_HEADER*>(header.next_elements, i), where, "next list entry");
            if (!child) return;
            check_element(child, "element #" + std::to_string(index) + "'s next list entry " + std::to_string(i));
        }
    }

    void check_needle(const NEEDLE_ELEMENT& needle, const std::string& where)
    {
        reader_.routine(needle.source_callback, true, where, "source_callback");
        const std::uint32_t count = needle.nonlinearity_count;
        if (!needle.nonlinearity_table) {
            if (count != 0) reader_.refuse(LoadErrorCode::malformed_header, where, "nonlinearity_count " + std::to_string(count) + " without a table");
            return;
        }
        if (count == 0) reader_.refuse(LoadErrorCode::malformed_header, where, "calibration table with nonlinearity_count 0");
        if (count > kMaxCalibrationEntries)
            reader_.refuse(LoadErrorCode::list_too_long, where, "nonlinearity_count " + std::to_string(count) + " is more than " + std::to_string(kMaxCalibrationEntries));
        reader_.record(needle.nonlinearity_table, std::size_t(count) * sizeof(NONLINEARITY), where, "calibration table");
    }

    void check_failures(const FAILURE_RECORD* list, const std::string& where)
    {
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxFailureRecords)
                reader_.refuse(LoadErrorCode::list_too_long, where, "failure list has no zero record within " + std::to_string(kMaxFailureRecords));
            if (reader_.record(offset_by(list, i), where, "failure record").failure_key == 0) return;
        }
    }

    void require_bitmap(std::uint32_t id, const std::string& where, const char* field)
    {
        if (!reader_.module().resources().bitmaps.count(id))
            reader_.refuse(LoadErrorCode::bitmap_missing, where, std::string(field) + " " + hex(id) + " is not among the module's bitmaps");
    }

    const RecordReader& reader_;
    const GAUGEHDR& gauge_;
    std::string gauge_where_;
    std::set<const void*> seen_;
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

std::span<const FailureKeyName> host_failure_keys() { return FAILURE_KEY_NAMES; }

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

std::vector<std::string> gauge_names(const ModuleImage& module)
{
    std::vector<std::string> names;
    walk_gauge_list(RecordReader(module), [&](const GAUGEHDR&, std::string name) {
        names.push_back(std::move(name));
        return false;
    });
    return names;
}

const GAUGEHDR* find_gauge(const ModuleImage& module, std::string_view name)
{
    std::string known;
    const GAUGEHDR* found = walk_gauge_list(RecordReader(module), [&](const GAUGEHDR&, const std::string& gauge_name) {
        if (gauge_name == name) return true;
        known += (known.empty() ? "\"" : ", \"") + gauge_name + "\"";
        return false;
    });
    if (!found)
        fail(LoadErrorCode::gauge_not_found, module.path(),
             "no gauge \"" + std::string(name) + "\"; the module has " + (known.empty() ? std::string("none") : known));
    return found;
}

void validate_gauge(const ModuleImage& module, const GAUGEHDR& gauge)
{
    const RecordReader reader(module);
    reader.record(&gauge, "gauge header", "address");
    const std::string where = "gauge \"" + reader.string(gauge.gauge_name, "gauge header", "gauge_name") + "\"";
    reader.routine(gauge.query_routine, false, where, "query_routine");
    reader.routine(gauge.install_routine, false, where, "install_routine");
    reader.routine(gauge.initialize_routine, false, where, "initialize_routine");
    reader.routine(gauge.update_routine, false, where, "update_routine");
    reader.routine(gauge.generate_routine, false, where, "generate_routine");
    reader.routine(gauge.draw_routine, false, where, "draw_routine");
    reader.routine(gauge.kill_routine, false, where, "kill_routine");
    TreeChecker(reader, gauge, where).run();
}

void validate_mouse_list(const ModuleImage& module, const MOUSERECT* list)
{
    const RecordReader reader(module);
    std::size_t depth = 0;
    for (std::size_t i = 0;; ++i) {
        if (i >= kMaxMouseRects)
            reader.refuse(LoadErrorCode::list_too_long, "mouse rectangle list", "no end-of-list record within " + std::to_string(kMaxMouseRects));
        const MOUSERECT& rect = reader.record(offset_by(list, i), "mouse rectangle list", i == 0 ? "start" : "next record");
        const std::string where = "mouse rectangle #" + std::to_string(i) + " (" + rect_type_name(rect.rect_type) + ")";
        switch (rect.rect_type) {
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
            reader.refuse(LoadErrorCode::malformed_header, where, "rect_type " + std::to_string(rect.rect_type) + " is not a mouse rectangle type");
        }
        reader.routine(rect.mouse_function, true, where, "mouse_function");
    }
}

}  // namespace qor::host
