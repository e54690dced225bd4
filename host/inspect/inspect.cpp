// Walking a module's records in its static image: Linkage and ImportTable,
// each gauge header and its element tree, the mouse rectangle lists found by
// scanning the data, and the bitmaps.
#include "host/inspect/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>

#include "host/loader/record_layout.h"
#include "host/loader/byte_reader.h"
#include "host/loader/gauge_binding.h"

namespace qor::host {

// ---- names -----------------------------------------------------------------------

std::string image_flag_names(std::uint32_t flags)
{
    static constexpr std::pair<std::uint32_t, const char*> kBits[] = {
        {IMAGE_USE_TRANSPARENCY, "TRANSPARENCY"}, {IMAGE_USE_ERASE, "ERASE"}, {IMAGE_USE_BRIGHT, "BRIGHT"}, {IMAGE_HIDDEN, "HIDDEN"}};
    std::string names;
    for (const auto& [bit, name] : kBits) {
        if (!(flags & bit)) continue;
        names += (names.empty() ? "" : "|") + std::string(name);
        flags &= ~bit;
    }
    if (flags) names += (names.empty() ? "" : "|") + hex(flags);
    return names.empty() ? "0" : names;
}

namespace {

// ---- bounded reads from the image ---------------------------------------------------

class ImageReader {
public:
    explicit ImageReader(const StaticImage& image) : image_(image) {}

    unsigned pointer_size() const { return image_.pointer_size; }
    const StaticImage& image() const { return image_; }

    [[noreturn]] void refuse(LoadErrorCode code, const std::string& where, const std::string& what) const
    {
        fail(code, image_.file, where + ": " + what);
    }

    // A record of `size` bytes at `address`: not 0, inside the image, and on
    // a 4-byte boundary, since every record is packed to 4.
    void record(std::uint64_t address, std::uint64_t size, const std::string& where, const std::string& field) const
    {
        if (!address) refuse(LoadErrorCode::malformed_header, where, field + " is 0");
        if (!image_.contains(address, size) || address % 4 != 0)
            refuse(LoadErrorCode::record_out_of_range, where,
                   field + " " + hex(address) + " does not hold a " + std::to_string(size) + "-byte record inside the module");
    }

    // A routine or callback: 0, or an address inside the image.
    std::uint64_t routine(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        if (address && !image_.contains(address, 1))
            refuse(LoadErrorCode::record_out_of_range, where, field + " " + hex(address) + " lies outside the module");
        return address;
    }

    std::uint32_t u32(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        return read<std::uint32_t>(address, where, field);
    }
    std::int32_t i32(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        return read<std::int32_t>(address, where, field);
    }
    double f64(std::uint64_t address, const std::string& where, const std::string& field) const { return read<double>(address, where, field); }
    float f32(std::uint64_t address, const std::string& where, const std::string& field) const { return read<float>(address, where, field); }
    PIXPOINT point(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        return {i32(address, where, field + ".x"), i32(address + 4, where, field + ".y")};
    }

    std::uint64_t pointer(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        if (image_.pointer_size == 4) return u32(address, where, field);
        return read<std::uint64_t>(address, where, field);
    }

    bool all_zero(std::uint64_t address, std::uint64_t size) const
    {
        if (!image_.contains(address, size)) return false;
        const auto* begin = image_.bytes.data() + (address - image_.base);
        return std::all_of(begin, begin + size, [](std::uint8_t b) { return b == 0; });
    }

    std::string string(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        if (!address) refuse(LoadErrorCode::malformed_header, where, field + " is 0");
        std::string text;
        for (std::uint64_t i = 0;; ++i) {
            if (i > kMaxGaugeNameLength)
                refuse(LoadErrorCode::list_too_long, where, field + " has no end within " + std::to_string(kMaxGaugeNameLength) + " characters");
            if (!image_.contains(address + i, 1)) refuse(LoadErrorCode::record_out_of_range, where, field + " runs out of the module at " + hex(address + i));
            const char c = static_cast<char>(image_.bytes[address + i - image_.base]);
            if (c == 0) return text;
            text += c;
        }
    }

private:
    template <class T>
    T read(std::uint64_t address, const std::string& where, const std::string& field) const
    {
        if (!image_.contains(address, sizeof(T)))
            refuse(LoadErrorCode::record_out_of_range, where, field + " at " + hex(address) + " lies outside the module");
        T value;
        std::memcpy(&value, image_.bytes.data() + (address - image_.base), sizeof(T));
        return value;
    }

    const StaticImage& image_;
};

double angle_towards(PIXPOINT from, PIXPOINT to)
{
    if (from.x == to.x && from.y == to.y) return 0.0;
    const double degrees = std::atan2(double(to.y) - from.y, double(to.x) - from.x) * 180.0 / std::numbers::pi;
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// ---- Linkage and ImportTable -------------------------------------------------------------

struct GaugeListSlot {
    std::uint64_t header = 0;
    std::string name;
};

std::vector<GaugeListSlot> read_exported_tables(const ImageReader& reader, InspectReport& report)
{
    const StaticImage& image = reader.image();
    const unsigned p = reader.pointer_size();

    const LinkageLayout link = linkage_layout(p);
    const std::uint64_t linkage = image.linkage;
    reader.record(linkage, link.size, "Linkage", "address");
    report.linkage_address = linkage;
    const std::uint32_t module_id = reader.u32(linkage + link.module_id, "Linkage", "module_id");
    if (module_id != kModuleId) reader.refuse(LoadErrorCode::wrong_identifier, "Linkage", "module_id " + hex(module_id) + ", expected " + hex(kModuleId));
    report.linkage = {
        {"module_id", module_id, true},
        {"module_init", reader.routine(reader.pointer(linkage + link.module_init, "Linkage", "module_init"), "Linkage", "module_init"), true},
        {"module_deinit", reader.routine(reader.pointer(linkage + link.module_deinit, "Linkage", "module_deinit"), "Linkage", "module_deinit"), true},
        {"flags", reader.u32(linkage + link.flags, "Linkage", "flags")},
        {"priority", reader.u32(linkage + link.priority, "Linkage", "priority")},
        {"version", reader.u32(linkage + link.version, "Linkage", "version")},
    };

    std::vector<GaugeListSlot> gauges;
    for (std::size_t i = 0;; ++i) {
        if (i > kMaxGaugesPerModule)
            reader.refuse(LoadErrorCode::list_too_long, "Linkage", "gauge list has no zero entry within " + std::to_string(kMaxGaugesPerModule));
        const std::string field = "gauge_list[" + std::to_string(i) + "]";
        const std::uint64_t slot = linkage + link.gauge_list + i * p;
        reader.record(slot, p, "Linkage", field + " slot");
        const std::uint64_t header = reader.pointer(slot, "Linkage", field);
        report.linkage.push_back({field, header, true});
        if (!header) break;
        const GaugeHeaderLayout g = gauge_header_layout(p);
        reader.record(header, g.size, "Linkage " + field, "gauge header");
        const std::uint32_t version = reader.u32(header + g.version, "Linkage " + field, "gauge header version");
        if (version != kGaugeHeaderVersion)
            reader.refuse(LoadErrorCode::malformed_header, "Linkage " + field, "gauge header version " + std::to_string(version) + ", expected 610");
        gauges.push_back({header, reader.string(reader.pointer(header + g.name, "Linkage " + field, "gauge_name"), "Linkage " + field, "gauge_name")});
        report.gauge_names.push_back(gauges.back().name);
    }

    const ImportTableLayout imports = import_table_layout(p);
    const std::uint64_t table = image.import_table;
    reader.record(table, imports.size, "ImportTable", "address");
    report.import_table_address = table;
    const std::uint32_t import_id = reader.u32(table + imports.import_id, "ImportTable", "import_id");
    if (import_id != kImportTableId)
        reader.refuse(LoadErrorCode::wrong_identifier, "ImportTable", "import_id " + hex(import_id) + ", expected " + hex(kImportTableId));
    report.import_table = {
        {"import_id", import_id, true},
        {"services", reader.pointer(table + imports.services, "ImportTable", "services"), true},
        {"reserved[0]", reader.u32(table + imports.reserved, "ImportTable", "reserved[0]")},
        {"reserved[1]", reader.u32(table + imports.reserved + 4, "ImportTable", "reserved[1]")},
    };
    return gauges;
}

// ---- a gauge and its element tree ----------------------------------------------------------

class GaugeReader {
public:
    GaugeReader(const ImageReader& reader, const InspectOptions& options, GaugeEntry& gauge)
        : reader_(reader), options_(options), gauge_(gauge), p_(reader.pointer_size()) {}

    void read()
    {
        const GaugeHeaderLayout g = gauge_header_layout(p_);
        where_ = "gauge \"" + gauge_.name + "\"";
        const std::uint64_t header = gauge_.address;
        gauge_.version = reader_.u32(header + g.version, where_, "version");
        for (std::size_t i = 0; i < kRoutineNameCount; ++i) {
            const std::string field = std::string(kRoutineNames[i]) + "_routine";
            gauge_.routines[i] = reader_.routine(reader_.pointer(header + g.routines + i * p_, where_, field), where_, field);
        }
        if (reader_.u32(header + g.reserved, where_, "reserved") != 0) gauge_.notes.push_back("the reserved word is not 0");
        gauge_.default_width_mm = reader_.u32(header + g.default_width, where_, "default_width");
        if (!reader_.all_zero(header + g.reserved_tail, 10 * 4)) gauge_.notes.push_back("the ten trailing words are not all 0");

        gauge_.element_list_cell = reader_.pointer(header + g.element_list, where_, "elements_list");
        reader_.record(gauge_.element_list_cell, p_, where_, "elements_list");
        const std::uint64_t root = reader_.pointer(gauge_.element_list_cell, where_, "element list cell");
        if (!root) reader_.refuse(LoadErrorCode::malformed_header, where_, "the element list cell holds no root element");
        element(root, 0, "the element list cell");
    }

private:
    // Depth-first in drawing order: the element, then its next list.
    void element(std::uint64_t address, std::size_t depth, const std::string& named_by)
    {
        const std::size_t index = gauge_.elements.size();
        const std::string at = where_ + ": element #" + std::to_string(index) + " named by " + named_by;
        if (!seen_.insert(address).second)
            reader_.refuse(LoadErrorCode::list_too_long, at, "element " + hex(address) + " is reached a second time (the next lists loop)");
        if (seen_.size() > kMaxElementsPerGauge)
            reader_.refuse(LoadErrorCode::list_too_long, at, "more than " + std::to_string(kMaxElementsPerGauge) + " elements");

        const ElementHeaderLayout h = element_header_layout(p_);
        reader_.record(address, h.size, at, "element header");
        const std::uint32_t kind = reader_.u32(address + h.kind, at, "kind");
        const char* kind_name = element_kind_name(kind);
        if (!kind_name) reader_.refuse(LoadErrorCode::malformed_header, at, "kind " + std::to_string(kind) + " is not an element kind");

        ElementEntry e;
        e.index = index;
        e.depth = depth;
        e.address = address;
        e.kind = kind;
        e.bitmap = reader_.u32(address + h.bitmap, at, "bitmap");
        const std::string where = where_ + ": element #" + std::to_string(index) + " (" + kind_name + ", bitmap " + hex(e.bitmap) + ")";
        reader_.record(address, element_size(kind), where, "element record");

        e.position = reader_.point(address + h.position, where, "position");
        e.offset = reader_.point(address + h.offset, where, "offset");
        e.image_flags = reader_.u32(address + h.image_flags, where, "image_flags");
        e.bitmap_size = bitmap_size(e.bitmap, e.notes, "bitmap");
        const std::uint64_t back = reader_.pointer(address + h.gauge_header, where, "gauge_header");
        if (back != gauge_.address) e.notes.push_back("gauge_header " + hex(back) + " is not its gauge's header " + hex(gauge_.address));
        host_written(address + h.previous_position, 8, e, "previous position");
        host_written(address + h.previous_element, p_, e, "previous element");
        if (reader_.u32(address + h.element_flags, where, "element_flags") != 0) e.notes.push_back("element_flags is not 0");

        e.failure_list = reader_.pointer(address + h.failure_list, where, "failure_records");
        if (e.failure_list) read_failures(e, where);

        switch (kind) {
        case ELEMENT_STATIC_IMAGE: host_written(address + static_image_layout(p_).image, p_, e, "image"); break;
        case ELEMENT_NEEDLE: read_needle(e, where); break;
        case ELEMENT_SLIDER: read_slider(e, where); break;
        case ELEMENT_ICON: read_icon(e, where); break;
        case ELEMENT_SPRITE: read_sprite(e, where); break;
        default: break;
        }

        e.next_list = reader_.pointer(address + h.next_list, where, "next_elements");
        const std::uint64_t next_list = e.next_list;
        gauge_.elements.push_back(std::move(e));
        if (!next_list) return;
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxNextListLength)
                reader_.refuse(LoadErrorCode::list_too_long, where, "next list has no zero entry within " + std::to_string(kMaxNextListLength));
            const std::uint64_t slot = next_list + i * p_;
            reader_.record(slot, p_, where, "next list entry " + std::to_string(i));
            const std::uint64_t child = reader_.pointer(slot, where, "next list entry");
            if (!child) return;
            element(child, depth + 1, "element #" + std::to_string(index) + "'s next list entry " + std::to_string(i));
        }
    }

    std::uint64_t element_size(std::uint32_t kind) const
    {
        switch (kind) {
        case ELEMENT_STATIC_IMAGE: return static_image_layout(p_).size;
        case ELEMENT_NEEDLE: return needle_layout(p_).size;
        case ELEMENT_SLIDER: return slider_layout(p_).size;
        case ELEMENT_ICON: return icon_layout(p_).size;
        case ELEMENT_SPRITE: return sprite_layout(p_).size;
        default: return element_header_layout(p_).size;
        }
    }

    std::optional<Size> bitmap_size(std::uint32_t id, std::vector<std::string>& notes, const char* what) const
    {
        const auto& bitmaps = reader_.image().resources.bitmaps;
        const auto found = bitmaps.find(id);
        if (found == bitmaps.end()) {
            notes.push_back(std::string(what) + " " + hex(id) + " is not among the module's bitmaps");
            return std::nullopt;
        }
        return Size{found->second.width, found->second.height};
    }

    void host_written(std::uint64_t address, std::uint64_t size, ElementEntry& e, const std::string& field) const
    {
        if (!reader_.all_zero(address, size)) e.notes.push_back("host-written " + field + " is not 0");
    }

    VariableEntry variable(ElementEntry& e, const std::string& axis, std::uint64_t record, std::uint64_t callback_field,
                           std::optional<std::uint64_t> scale_field, const std::string& where) const
    {
        const VariableLayout v = variable_layout(p_);
        VariableEntry var;
        var.axis = axis;
        var.address = record;
        var.token = reader_.u32(record + v.token, where, axis + " token");
        if (var.token && options_.token_name) var.token_name = options_.token_name(var.token);
        var.callback = reader_.routine(reader_.pointer(callback_field, where, axis + " callback"), where, axis + " callback");
        if (scale_field) var.scale = reader_.f64(*scale_field, where, axis + " scale");
        host_written(record + v.pointer, v.size - v.pointer, e, axis + " variable fields");
        return var;
    }

    void read_failures(ElementEntry& e, const std::string& where) const
    {
        const FailureRecordLayout f = failure_record_layout();
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxFailureRecords)
                reader_.refuse(LoadErrorCode::list_too_long, where, "failure list has no zero record within " + std::to_string(kMaxFailureRecords));
            const std::uint64_t record = e.failure_list + i * f.size;
            reader_.record(record, f.size, where, "failure record " + std::to_string(i));
            const std::uint32_t key = reader_.u32(record + f.key, where, "failure_key");
            if (key == 0) return;
            e.failures.push_back({key, reader_.u32(record + f.action, where, "action")});
        }
    }

    void read_needle(ElementEntry& e, const std::string& where) const
    {
        const NeedleLayout n = needle_layout(p_);
        const std::uint64_t a = e.address;
        e.variables.push_back(variable(e, "value", a + n.variable, a + n.callback, std::nullopt, where));
        e.second_point = reader_.point(a + n.second_point, where, "second_point");
        e.max_rate = reader_.i32(a + n.max_rate, where, "max_degrees_per_tick");
        host_written(a + n.host_work, 25 * 4, e, "work area");

        e.calibration_table = reader_.pointer(a + n.table, where, "nonlinearity_table");
        const std::uint32_t count = reader_.u32(a + n.count, where, "nonlinearity_count");
        if (!e.calibration_table) {
            if (count) e.notes.push_back("nonlinearity_count " + std::to_string(count) + " without a table");
            return;
        }
        if (count == 0) {
            e.notes.push_back("a calibration table with nonlinearity_count 0");
            return;
        }
        if (count > kMaxCalibrationEntries)
            reader_.refuse(LoadErrorCode::list_too_long, where, "nonlinearity_count " + std::to_string(count) + " is more than " + std::to_string(kMaxCalibrationEntries));
        const CalibrationEntryLayout c = calibration_entry_layout();
        reader_.record(e.calibration_table, std::uint64_t(count) * c.size, where, "calibration table");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = e.calibration_table + std::uint64_t(i) * c.size;
            CalibrationEntry point;
            point.point = reader_.point(entry + c.point, where, "calibration point");
            point.value = reader_.f64(entry + c.value, where, "calibration value");
            point.stored_angle = reader_.f64(entry + c.angle, where, "calibration angle");
            point.angle = angle_towards(e.position, point.point);
            e.calibration.push_back(point);
        }
    }

    void read_slider(ElementEntry& e, const std::string& where) const
    {
        const SliderLayout s = slider_layout(p_);
        const std::uint64_t a = e.address;
        e.variables.push_back(variable(e, "x", a + s.x_variable, a + s.x_callback, a + s.x_scale, where));
        e.variables.push_back(variable(e, "y", a + s.y_variable, a + s.y_callback, a + s.y_scale, where));
        host_written(a + s.host_work, 6 * 4, e, "work area");
    }

    void read_icon(ElementEntry& e, const std::string& where) const
    {
        const IconLayout i = icon_layout(p_);
        const std::uint64_t a = e.address;
        e.variables.push_back(variable(e, "value", a + i.variable, a + i.callback, std::nullopt, where));
        e.picture_count = reader_.u32(a + i.picture_count, where, "picture_count");
        host_written(a + i.host_work, 5 * 4, e, "work area");
    }

    void read_sprite(ElementEntry& e, const std::string& where) const
    {
        const SpriteLayout s = sprite_layout(p_);
        const std::uint64_t a = e.address;
        e.variables.push_back(variable(e, "x", a + s.x_variable, a + s.x_callback, a + s.x_scale, where));
        e.variables.push_back(variable(e, "y", a + s.y_variable, a + s.y_callback, a + s.y_scale, where));
        e.variables.push_back(variable(e, "rotation", a + s.rotation_variable, a + s.rotation_callback, a + s.rotation_scale, where));
        e.texture_scale = {reader_.f32(a + s.texture_scale_x, where, "texture_scale_x"), reader_.f32(a + s.texture_scale_y, where, "texture_scale_y")};
        e.second_point = reader_.point(a + s.second_point, where, "second_point");
        e.window_bitmap = e.bitmap + kSpriteWindowIdOffset;
        e.window_bitmap_size = bitmap_size(*e.window_bitmap, e.notes, "window bitmap (id + 3)");
        host_written(a + s.host_work, 31 * 4, e, "work area");
    }

    const ImageReader& reader_;
    const InspectOptions& options_;
    GaugeEntry& gauge_;
    const unsigned p_;
    std::string where_;
    std::set<std::uint64_t> seen_;
};

// ---- mouse rectangle lists ------------------------------------------------------------

bool starts_mouse_list(const ImageReader& reader, std::uint64_t address)
{
    const MouseRectLayout m = mouse_rect_layout(reader.pointer_size());
    if (!reader.image().contains(address, m.size)) return false;
    const std::string where = "mouse list scan";
    return reader.u32(address + m.type, where, "type") == MOUSE_RECT_PARENT && reader.all_zero(address + m.box, 16) &&
           reader.i32(address + m.cursor, where, "cursor") == CURSOR_NONE;
}

// The list from `address` to its end-of-list record, checked like the host checks it.
MouseListEntry read_mouse_list(const ImageReader& reader, std::uint64_t address)
{
    const MouseRectLayout m = mouse_rect_layout(reader.pointer_size());
    MouseListEntry list;
    list.address = address;
    const std::string list_where = "mouse rectangle list at " + hex(address);
    std::size_t depth = 0;
    for (std::size_t i = 0;; ++i) {
        if (i >= kMaxMouseRects)
            reader.refuse(LoadErrorCode::list_too_long, list_where, "no end-of-list record within " + std::to_string(kMaxMouseRects) + " records");
        const std::uint64_t at = address + i * m.size;
        const std::string where = list_where + ": record #" + std::to_string(i);
        reader.record(at, m.size, where, "record");
        MouseRectEntry rect;
        rect.type = reader.u32(at + m.type, where, "rect_type");
        rect.box = {reader.i32(at + m.box, where, "box.x"), reader.i32(at + m.box + 4, where, "box.y"),
                    reader.i32(at + m.box + 8, where, "box.width"), reader.i32(at + m.box + 12, where, "box.height")};
        rect.cursor = reader.i32(at + m.cursor, where, "cursor");
        rect.help_id = reader.u32(at + m.help_id, where, "help_id");
        rect.mouse_flags = reader.u32(at + m.flags, where, "mouse_flags");
        rect.event = reader.u32(at + m.event, where, "event_id");
        rect.function = reader.routine(reader.pointer(at + m.function, where, "mouse_function"), where, "mouse_function");
        rect.api_data = reader.u32(at + m.api_data, where, "api_data");
        switch (rect.type) {
        case MOUSE_RECT_PARENT:
            rect.depth = depth;
            if (++depth > kMaxMouseNesting) reader.refuse(LoadErrorCode::list_too_long, where, "parents nested deeper than " + std::to_string(kMaxMouseNesting));
            break;
        case MOUSE_RECT_CHILD:
            if (depth == 0) reader.refuse(LoadErrorCode::malformed_header, where, "a child outside any parent");
            rect.depth = depth;
            break;
        case MOUSE_RECT_END_PARENT:
            if (depth == 0) reader.refuse(LoadErrorCode::malformed_header, where, "an end of parent with no open parent");
            rect.depth = --depth;
            break;
        case MOUSE_RECT_EOL:
            if (depth != 0) reader.refuse(LoadErrorCode::malformed_header, where, std::to_string(depth) + " parent(s) still open at the end of the list");
            list.rects.push_back(rect);
            return list;
        default:
            reader.refuse(LoadErrorCode::malformed_header, where, "rect_type " + std::to_string(rect.type) + " is not a mouse rectangle type");
        }
        list.rects.push_back(rect);
    }
}

// Every well-formed list whose first record is a parent with box (0, 0, 0, 0)
// and no cursor, in address order. A start that leads to no well-formed list
// is the error when no list is found at all; a nested parent inside a list
// already found is not a start.
std::vector<MouseListEntry> scan_mouse_lists(const ImageReader& reader)
{
    std::vector<AddressRange> ranges = reader.image().data;
    std::sort(ranges.begin(), ranges.end(), [](const AddressRange& a, const AddressRange& b) { return a.begin < b.begin; });
    const std::uint64_t rect_size = mouse_rect_layout(reader.pointer_size()).size;
    std::vector<MouseListEntry> lists;
    std::optional<LoadError> first_rejection;
    std::uint64_t covered_until = 0;
    for (const AddressRange& range : ranges) {
        for (std::uint64_t a = (range.begin + 3) & ~std::uint64_t{3}; a < range.end; a += 4) {
            if (a < covered_until || !starts_mouse_list(reader, a)) continue;
            try {
                lists.push_back(read_mouse_list(reader, a));
                covered_until = a + lists.back().rects.size() * rect_size;
            } catch (const LoadError& rejected) {
                if (!first_rejection) first_rejection = rejected;
            }
        }
    }
    if (lists.empty() && first_rejection) throw *first_rejection;
    return lists;
}

// ---- bitmaps ------------------------------------------------------------------------------

std::vector<BitmapEntry> summarise_bitmaps(const InspectReport& report)
{
    std::vector<BitmapEntry> entries;
    for (const auto& [id, bitmap] : report.resources.bitmaps) {
        BitmapEntry entry;
        entry.id = id;
        entry.size = {bitmap.width, bitmap.height};
        entry.palette_entry_0_black = bitmap.palette[0] == kTransparentBlack;
        std::array<bool, 256> index_used{};
        for (std::uint8_t index : bitmap.pixels) index_used[index] = true;
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < index_used.size(); ++i) {
            if (!index_used[i]) continue;
            const Rgb c = bitmap.palette[i];
            colours.insert(std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
            if (c == kWindowColour) entry.window_colour_used = true;
        }
        entry.colours_used = colours.size();
        for (const GaugeEntry& gauge : report.gauges)
            for (const ElementEntry& e : gauge.elements) {
                const std::string element = gauge.name + " #" + std::to_string(e.index) + " " + element_kind_name(e.kind);
                if (e.bitmap == id) entry.used_by.push_back(element);
                if (e.window_bitmap == id) entry.used_by.push_back(element + " window");
            }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string describe_format(const StaticImage& image)
{
    if (image.format == ModuleFormat::pe_dll) return "PE32 DLL";
    return "ELF" + std::to_string(image.file_class) + " shared object";
}

}  // namespace

InspectReport inspect_image(const StaticImage& image, const InspectOptions& options)
{
    const ImageReader reader(image);
    InspectReport report;
    report.file = image.file;
    report.format = image.format;
    report.format_name = describe_format(image);
    report.machine = image.machine;
    report.pointer_size = image.pointer_size;
    report.image_begin = image.base;
    report.image_end = image.base + image.bytes.size();
    report.relocations_applied = image.relocations_applied;
    report.exports = image.exports;
    report.imports = image.imports;
    report.resources = image.resources;
    report.version = image.resources.version;

    const std::vector<GaugeListSlot> gauges = read_exported_tables(reader, report);
    bool found = !options.gauge;
    for (const GaugeListSlot& slot : gauges) {
        if (options.gauge && slot.name != *options.gauge) continue;
        found = true;
        GaugeEntry gauge;
        gauge.name = slot.name;
        gauge.address = slot.header;
        GaugeReader(reader, options, gauge).read();
        report.gauges.push_back(std::move(gauge));
    }
    if (!found) {
        std::string known;
        for (const std::string& name : report.gauge_names) known += (known.empty() ? "\"" : ", \"") + name + "\"";
        fail(LoadErrorCode::gauge_not_found, image.file,
             "no gauge \"" + *options.gauge + "\"; the module has " + (known.empty() ? std::string("none") : known));
    }

    report.mouse_lists = scan_mouse_lists(reader);
    report.bitmaps = summarise_bitmaps(report);
    return report;
}

InspectReport inspect_module(const std::filesystem::path& file, const InspectOptions& options)
{
    return inspect_image(read_static_image(file), options);
}

}  // namespace qor::host
