// The one walk over a module's gauge records, for binding and inspection.
#include "host/loader/record_walker.h"

#include <cmath>
#include <numbers>

#include "host/loader/byte_reader.h"
#include "host/loader/element_kinds.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/record_layout.h"

namespace qor::host {

// Returns degrees in [0, 360), measured by atan2 on the pixel coordinates. From (0,0) to (0,10)
// gives 90. To (0,−10), atan2 gives −90, which becomes 270. Equal points give 0 without calling
// atan2.
double angle_towards(PIXPOINT from, PIXPOINT to)
{
    if (from.x == to.x && from.y == to.y) return 0.0;
    const double degrees = std::atan2(double(to.y) - from.y, double(to.x) - from.x) * 180.0 / std::numbers::pi;
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// Keeps references to memory, file and resources, so these must outlive the walker. The pointer
// width comes from the module, not from this process.
RecordWalker::RecordWalker(const ModuleMemory& memory, const std::filesystem::path& file,
                           const ModuleResources& resources, WalkPolicy policy)
    : memory_(memory), file_(file), resources_(resources), policy_(policy), p_(memory.pointer_size())
{
}

// ---- bounded reads ---------------------------------------------------------------------

void RecordWalker::refuse(LoadErrorCode code, const std::string& where, const std::string& what) const
{
    // Does not return: fail throws, with "where: what" as the message.
    fail(code, file_, where + ": " + what);
}

void RecordWalker::finding(std::vector<std::string>& notes, LoadErrorCode code, const std::string& where,
                           const std::string& what) const
{
    // Under bind, a finding is as fatal as a refusal. Under inspect it only becomes a note.
    if (policy_ == WalkPolicy::bind) refuse(code, where, what);
    notes.push_back(what);
}

// A record of `size` bytes at `address`: not 0, inside the module, and on a
// 4-byte boundary, since every record is packed to 4.
void RecordWalker::record(std::uint64_t address, std::uint64_t size, const std::string& where,
                          const std::string& field) const
{
    // A zero address is reported as malformed, before the range test, so that it gets its own
    // message.
    if (!address) refuse(LoadErrorCode::malformed_header, where, field + " is 0");
    // Every record is packed to 4, so a misaligned address cannot be a record.
    if (!memory_.contains(address, size) || address % 4 != 0)
        refuse(
            LoadErrorCode::record_out_of_range, where,
            field + " " + hex(address) + " does not hold a " + std::to_string(size) + "-byte record inside the module");
}

// A routine or callback: inside the module; 0 only where it is not required
// (or when inspecting, which shows what is there).
std::uint64_t RecordWalker::routine(std::uint64_t address, bool required, const std::string& where,
                                    const std::string& field) const
{
    // Optional routines may be 0. Under inspect even required ones may be, so the inspector can
    // show them.
    if (!address) {
        if (required && policy_ == WalkPolicy::bind) refuse(LoadErrorCode::malformed_header, where, field + " is 0");
        return 0;
    }
    // Only the routine's first byte is checked to lie in the module.
    if (!memory_.contains(address, 1))
        refuse(LoadErrorCode::record_out_of_range, where, field + " " + hex(address) + " lies outside the module");
    return address;
}

template <class T>
T RecordWalker::read(std::uint64_t address, const std::string& where, const std::string& field) const
{
    // Each read builds a ByteReader, so out-of-range reads fail as record_out_of_range with this
    // where and field.
    return ByteReader(memory_, file_, LoadErrorCode::record_out_of_range, where).read<T>(address, field.c_str());
}

std::uint64_t RecordWalker::pointer(std::uint64_t address, const std::string& where, const std::string& field) const
{
    return ByteReader(memory_, file_, LoadErrorCode::record_out_of_range, where).pointer(address, field.c_str());
}

PIXPOINT RecordWalker::point(std::uint64_t address, const std::string& where, const std::string& field) const
{
    // x then y, as two consecutive int32 words.
    return {read<std::int32_t>(address, where, field + ".x"), read<std::int32_t>(address + 4, where, field + ".y")};
}

// Returns false rather than failing when the range is outside the module, so inspect code can turn
// the result into a note.
bool RecordWalker::all_zero(std::uint64_t address, std::uint64_t size) const
{
    if (!memory_.contains(address, size)) return false;
    for (std::uint64_t i = 0; i < size; ++i)
        if (memory_.load<std::uint8_t>(address + i) != 0) return false;
    return true;
}

std::string RecordWalker::string(std::uint64_t address, const std::string& where, const std::string& field) const
{
    if (!address) refuse(LoadErrorCode::malformed_header, where, field + " is 0");
    std::string text;
    for (std::uint64_t i = 0;; ++i) {
        // i runs from 0 up to the limit inclusive, so at most kMaxGaugeNameLength characters are
        // accepted, with the terminating NUL no later than that index.
        if (i > kMaxGaugeNameLength)
            refuse(LoadErrorCode::list_too_long, where,
                   field + " has no end within " + std::to_string(kMaxGaugeNameLength) + " characters");
        if (!memory_.contains(address + i, 1))
            refuse(LoadErrorCode::record_out_of_range, where, field + " runs out of the module at " + hex(address + i));
        const char c = memory_.load<char>(address + i);
        if (c == 0) return text;
        text += c;
    }
}

// ---- Linkage and ImportTable -------------------------------------------------------------

ExportedTables RecordWalker::exported_tables(ModuleAddress linkage, ModuleAddress table) const
{
    // The linkage and import table are each range-checked and their identifiers verified before
    // any other field is trusted. The gauge list comes last.
    ExportedTables tables;
    const LinkageLayout link = linkage_layout(p_);
    record(linkage, link.size, "Linkage", "address");
    const auto u32 = [&](std::uint64_t a, const char* where, const std::string& field) {
        return read<std::uint32_t>(a, where, field);
    };
    const std::uint32_t module_id = u32(linkage + link.module_id, "Linkage", "module_id");
    if (module_id != kModuleId)
        refuse(LoadErrorCode::wrong_identifier, "Linkage",
               "module_id " + hex(module_id) + ", expected " + hex(kModuleId));
    tables.linkage = {
        {"module_id", module_id, true},
        {"module_init",
         routine(pointer(linkage + link.module_init, "Linkage", "module_init"), false, "Linkage", "module_init"), true},
        {"module_deinit",
         routine(pointer(linkage + link.module_deinit, "Linkage", "module_deinit"), false, "Linkage", "module_deinit"),
         true},
        {"flags", u32(linkage + link.flags, "Linkage", "flags")},
        {"priority", u32(linkage + link.priority, "Linkage", "priority")},
        {"version", u32(linkage + link.version, "Linkage", "version")},
    };

    const ImportTableLayout imports = import_table_layout(p_);
    record(table, imports.size, "ImportTable", "address");
    const std::uint32_t import_id = u32(table + imports.import_id, "ImportTable", "import_id");
    if (import_id != kImportTableId)
        refuse(LoadErrorCode::wrong_identifier, "ImportTable",
               "import_id " + hex(import_id) + ", expected " + hex(kImportTableId));
    tables.import_table = {
        {"import_id", import_id, true},
        {"services", pointer(table + imports.services, "ImportTable", "services"), true},
        {"reserved[0]", u32(table + imports.reserved, "ImportTable", "reserved[0]")},
        {"reserved[1]", u32(table + imports.reserved + 4, "ImportTable", "reserved[1]")},
    };

    const GaugeHeaderLayout g = gauge_header_layout(p_);
    // Slots are read until a zero one. Each slot gets its own range check because the list may run
    // past the layout's two inline slots. This allows up to kMaxGaugesPerModule gauges plus the
    // zero.
    for (std::size_t i = 0;; ++i) {
        if (i > kMaxGaugesPerModule)
            refuse(LoadErrorCode::list_too_long, "Linkage",
                   "gauge list has no zero entry within " + std::to_string(kMaxGaugesPerModule));
        const std::string field = "gauge_list[" + std::to_string(i) + "]";
        const std::uint64_t slot = linkage + link.gauge_list + i * p_;
        record(slot, p_, "Linkage", field + " slot");
        const std::uint64_t header = pointer(slot, "Linkage", field);
        // The zero terminator is recorded too, before the loop stops.
        tables.linkage.push_back({field, header, true});
        if (!header) break;
        const std::string where = "Linkage " + field;
        record(header, g.size, where, "gauge header");
        const std::uint32_t version = u32(header + g.version, where.c_str(), "gauge header version");
        if (version != kGaugeHeaderVersion)
            refuse(LoadErrorCode::malformed_header, where,
                   "gauge header version " + std::to_string(version) + ", expected 610");
        // Each gauge's header is checked and its name read here, so a bad gauge fails the whole
        // module up front.
        tables.gauges.push_back({header, string(pointer(header + g.name, where, "gauge_name"), where, "gauge_name")});
    }
    return tables;
}

// ---- a gauge and its element tree ----------------------------------------------------------

class RecordWalker::Tree {
public:
    // Holds references only, including to token_name, so the caller's function must outlive the
    // Tree.
    Tree(const RecordWalker& walker, const std::function<std::string(std::uint32_t)>& token_name, GaugeEntry& gauge)
        : w_(walker), token_name_(token_name), gauge_(gauge), p_(walker.p_)
    {
    }

    // The header is checked first. where_ is set from the name so that later messages carry it.
    // All routines are required under bind. Reserved words give notes only. elements_list points
    // at a cell that holds the root element pointer, and the cell must be in range and non-zero.
    void read()
    {
        const GaugeHeaderLayout g = gauge_header_layout(p_);
        const std::uint64_t header = gauge_.address;
        w_.record(header, g.size, "gauge header", "address");
        gauge_.name =
            w_.string(w_.pointer(header + g.name, "gauge header", "gauge_name"), "gauge header", "gauge_name");
        where_ = "gauge \"" + gauge_.name + "\"";
        gauge_.version = u32(header + g.version, where_, "version");
        for (std::size_t i = 0; i < kGaugeRoutineCount; ++i) {
            const std::string field = std::string(kGaugeRoutines[i].name) + "_routine";
            gauge_.routines[i] =
                w_.routine(w_.pointer(header + g.routines + i * p_, where_, field), true, where_, field);
        }
        if (u32(header + g.reserved, where_, "reserved") != 0) note(gauge_.notes, "the reserved word is not 0");
        gauge_.default_width_mm = u32(header + g.default_width, where_, "default_width");
        // The ten trailing words are 40 bytes, the reserved_tail of words(10).
        if (!w_.all_zero(header + g.reserved_tail, 10 * 4)) note(gauge_.notes, "the ten trailing words are not all 0");

        gauge_.element_list_cell = w_.pointer(header + g.element_list, where_, "elements_list");
        w_.record(gauge_.element_list_cell, p_, where_, "elements_list");
        const std::uint64_t root = w_.pointer(gauge_.element_list_cell, where_, "element list cell");
        if (!root) w_.refuse(LoadErrorCode::malformed_header, where_, "the element list cell holds no root element");
        element(root, 0, "the element list cell");
    }

private:
    std::uint32_t u32(std::uint64_t a, const std::string& where, const std::string& field) const
    {
        return w_.read<std::uint32_t>(a, where, field);
    }

    // What only the inspector reports.
    void note(std::vector<std::string>& notes, const std::string& what) const
    {
        // Under bind these observations are dropped.
        if (w_.policy_ == WalkPolicy::inspect) notes.push_back(what);
    }

    // Depth-first in drawing order: the element, then its next list.
    void element(std::uint64_t address, std::size_t depth, const std::string& named_by)
    {
        // The element's preorder index, which is the number of elements pushed before it.
        const std::size_t index = gauge_.elements.size();
        const std::string at = where_ + ": element #" + std::to_string(index) + " named by " + named_by;
        // Any address reached twice is refused, whether through a loop or a child shared by two
        // lists. This also bounds the recursion.
        if (!seen_.insert(address).second)
            w_.refuse(LoadErrorCode::list_too_long, at,
                      "element " + hex(address) + " is reached a second time (the next lists loop)");
        if (seen_.size() > kMaxElementsPerGauge)
            w_.refuse(LoadErrorCode::list_too_long, at,
                      "more than " + std::to_string(kMaxElementsPerGauge) + " elements");

        const ElementHeaderLayout h = element_header_layout(p_);
        // Only the common header is checked at first, since the kind, and so the full record size,
        // is not yet known.
        w_.record(address, h.size, at, "element header");
        const std::uint32_t kind = u32(address + h.kind, at, "kind");
        const ElementKindRow* row = element_kind(kind, p_);
        if (!row)
            w_.refuse(LoadErrorCode::malformed_header, at, "kind " + std::to_string(kind) + " is not an element kind");

        ElementEntry e;
        e.index = index;
        e.depth = depth;
        e.address = address;
        e.kind = kind;
        e.bitmap = u32(address + h.bitmap, at, "bitmap");
        const std::string where =
            where_ + ": element #" + std::to_string(index) + " (" + row->name + ", bitmap " + hex(e.bitmap) + ")";
        // The range is checked again with the kind's full record size, before any tail field is
        // read.
        w_.record(address, row->record_size, where, "element record");

        e.position = w_.point(address + h.position, where, "position");
        e.offset = w_.point(address + h.offset, where, "offset");
        e.image_flags = u32(address + h.image_flags, where, "image_flags");
        e.bitmap_size = bitmap_size(e.bitmap, e.notes, where, "bitmap");
        const std::uint64_t back = w_.pointer(address + h.gauge_header, where, "gauge_header");
        // Every element must point back to the header of the gauge being walked.
        if (back != gauge_.address)
            w_.finding(e.notes, LoadErrorCode::malformed_header, where,
                       "gauge_header " + hex(back) + " is not its gauge's header " + hex(gauge_.address));
        // previous_position is two words, 8 bytes.
        host_written(address + h.previous_position, 8, e, "previous position");
        host_written(address + h.previous_element, p_, e, "previous element");
        if (u32(address + h.element_flags, where, "element_flags") != 0) note(e.notes, "element_flags is not 0");

        e.failure_list = w_.pointer(address + h.failure_list, where, "failure_records");
        if (e.failure_list) read_failures(e, where);

        read_tail(*row, e, where);

        e.next_list = w_.pointer(address + h.next_list, where, "next_elements");
        const std::uint64_t next_list = e.next_list;
        // The element is pushed before its children, so elements stays in preorder. next_list was
        // copied first because e is moved here.
        gauge_.elements.push_back(std::move(e));
        if (!next_list) return;
        // Children get depth + 1. Since i must stay below the limit, at most kMaxNextListLength −
        // 1 children are accepted before the zero entry.
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxNextListLength)
                w_.refuse(LoadErrorCode::list_too_long, where,
                          "next list has no zero entry within " + std::to_string(kMaxNextListLength));
            const std::uint64_t slot = next_list + i * p_;
            w_.record(slot, p_, where, "next list entry " + std::to_string(i));
            const std::uint64_t child = w_.pointer(slot, where, "next list entry");
            if (!child) return;
            element(child, depth + 1, "element #" + std::to_string(index) + "'s next list entry " + std::to_string(i));
        }
    }

    // A bitmap id missing from the module's resources is a finding: fatal under bind, and a note
    // with no size under inspect.
    std::optional<Size> bitmap_size(std::uint32_t id, std::vector<std::string>& notes, const std::string& where,
                                    const char* what) const
    {
        const auto found = w_.resources_.bitmaps.find(id);
        if (found == w_.resources_.bitmaps.end()) {
            w_.finding(notes, LoadErrorCode::bitmap_missing, where,
                       std::string(what) + " " + hex(id) + " is not among the module's bitmaps");
            return std::nullopt;
        }
        return Size{found->second.width, found->second.height};
    }

    // Bind never looks at host-written areas. Inspect only notes ones that are not zero.
    void host_written(std::uint64_t address, std::uint64_t size, ElementEntry& e, const std::string& field) const
    {
        if (w_.policy_ == WalkPolicy::inspect && !w_.all_zero(address, size))
            e.notes.push_back("host-written " + field + " is not 0");
    }

    // The scale is read only when the axis has one. Everything from the variable's pointer field
    // to its end counts as host-written, which at p = 4 is bytes 4 to 28 of the record.
    VariableEntry variable(ElementEntry& e, const std::string& axis, std::uint64_t record, std::uint64_t callback_field,
                           std::optional<std::uint64_t> scale_field, const std::string& where) const
    {
        const VariableLayout v = variable_layout(p_);
        VariableEntry var;
        var.axis = axis;
        var.address = record;
        var.token = u32(record + v.token, where, axis + " token");
        if (var.token && token_name_) var.token_name = token_name_(var.token);
        var.callback =
            w_.routine(w_.pointer(callback_field, where, axis + " callback"), false, where, axis + " callback");
        if (scale_field) var.scale = w_.read<double>(*scale_field, where, axis + " scale");
        host_written(record + v.pointer, v.size - v.pointer, e, axis + " variable fields");
        return var;
    }

    // Records lie back to back, 12 bytes each, and end at a zero key. At most kMaxFailureRecords −
    // 1 records are accepted.
    void read_failures(ElementEntry& e, const std::string& where) const
    {
        const FailureRecordLayout f = failure_record_layout();
        for (std::size_t i = 0;; ++i) {
            if (i >= kMaxFailureRecords)
                w_.refuse(LoadErrorCode::list_too_long, where,
                          "failure list has no zero record within " + std::to_string(kMaxFailureRecords));
            const std::uint64_t record = e.failure_list + i * f.size;
            w_.record(record, f.size, where, "failure record " + std::to_string(i));
            const std::uint32_t key = u32(record + f.key, where, "failure_key");
            if (key == 0) return;
            e.failures.push_back({key, u32(record + f.action, where, "action")});
        }
    }

    // The tail as the kind's row lays it out.
    void read_tail(const ElementKindRow& row, ElementEntry& e, const std::string& where) const
    {
        const std::uint64_t a = e.address;
        if (row.image) host_written(a + row.image, p_, e, "image");
        for (const ElementAxis& axis : row.axis_list())
            e.variables.push_back(variable(e, axis.name, a + axis.variable, a + axis.callback,
                                           axis.scale ? std::optional<std::uint64_t>(a + axis.scale) : std::nullopt,
                                           where));
        if (row.texture_scale)
            e.texture_scale = {w_.read<float>(a + row.texture_scale, where, "texture_scale_x"),
                               w_.read<float>(a + row.texture_scale + 4, where, "texture_scale_y")};
        if (row.second_point) e.second_point = w_.point(a + row.second_point, where, "second_point");
        if (row.max_rate) e.max_rate = w_.read<std::int32_t>(a + row.max_rate, where, "max_degrees_per_tick");
        if (row.picture_count) e.picture_count = u32(a + row.picture_count, where, "picture_count");
        if (row.window_bitmap) {
            // The window bitmap's id is derived from the element's own bitmap id and must also be
            // among the module's bitmaps.
            e.window_bitmap = e.bitmap + kSpriteWindowIdOffset;
            e.window_bitmap_size = bitmap_size(*e.window_bitmap, e.notes, where, "window bitmap (id + 3)");
        }
        if (row.host_work) host_written(a + row.host_work, row.host_work_size, e, "work area");
        if (row.calibration_table) read_calibration(row, e, where);
    }

    // The table pointer and the count must agree. A count with no table, or a table with count 0,
    // is a finding. A count over the limit is refused even under inspect, before the whole table
    // is range-checked in one step.
    void read_calibration(const ElementKindRow& row, ElementEntry& e, const std::string& where) const
    {
        const std::uint64_t a = e.address;
        e.calibration_table = w_.pointer(a + row.calibration_table, where, "nonlinearity_table");
        const std::uint32_t count = u32(a + row.calibration_count, where, "nonlinearity_count");
        if (!e.calibration_table) {
            if (count)
                w_.finding(e.notes, LoadErrorCode::malformed_header, where,
                           "nonlinearity_count " + std::to_string(count) + " without a table");
            return;
        }
        if (count == 0) {
            w_.finding(e.notes, LoadErrorCode::malformed_header, where,
                       "a calibration table with nonlinearity_count 0");
            return;
        }
        if (count > kMaxCalibrationEntries)
            w_.refuse(LoadErrorCode::list_too_long, where,
                      "nonlinearity_count " + std::to_string(count) + " is more than " +
                          std::to_string(kMaxCalibrationEntries));
        const CalibrationEntryLayout c = calibration_entry_layout();
        // Computed in 64 bits, so 10 entries of 24 bytes is a 240-byte range.
        w_.record(e.calibration_table, std::uint64_t(count) * c.size, where, "calibration table");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = e.calibration_table + std::uint64_t(i) * c.size;
            CalibrationEntry point;
            point.point = w_.point(entry + c.point, where, "calibration point");
            point.value = w_.read<double>(entry + c.value, where, "calibration value");
            point.stored_angle = w_.read<double>(entry + c.angle, where, "calibration angle");
            // The angle is recomputed from the element's position toward the entry's point. The
            // stored angle is kept alongside it.
            point.angle = angle_towards(e.position, point.point);
            e.calibration.push_back(point);
        }
    }

    const RecordWalker& w_;
    const std::function<std::string(std::uint32_t)>& token_name_;
    GaugeEntry& gauge_;
    const unsigned p_;
    std::string where_;
    // Spans the whole gauge, not a single next list.
    std::set<std::uint64_t> seen_;
};

GaugeEntry RecordWalker::gauge(ModuleAddress address, const std::function<std::string(std::uint32_t)>& token_name) const
{
    GaugeEntry gauge;
    gauge.address = address;
    // The Tree fills gauge in place and holds references into it, so it does not outlive this
    // call.
    Tree(*this, token_name, gauge).read();
    return gauge;
}

// ---- mouse rectangle lists ------------------------------------------------------------

bool RecordWalker::starts_mouse_list(ModuleAddress address) const
{
    // Never fails: it only reports whether address looks like the start of a list. That is an
    // in-range parent record with an all-zero box and CURSOR_NONE.
    const MouseRectLayout m = mouse_rect_layout(p_);
    if (!memory_.contains(address, m.size)) return false;
    return memory_.word(address + m.type) == MOUSE_RECT_PARENT && all_zero(address + m.box, 16) &&
           memory_.int32(address + m.cursor) == CURSOR_NONE;
}

MouseListEntry RecordWalker::mouse_list(ModuleAddress address) const
{
    const MouseRectLayout m = mouse_rect_layout(p_);
    MouseListEntry list;
    list.address = address;
    const std::string list_where = "mouse rectangle list at " + hex(address);
    std::size_t depth = 0;
    // Parents take the depth before it increases, children the current depth, and end-of-parent
    // records the depth after it decreases, so each pair matches. The list P, C, E, EOL gets
    // depths 0, 1, 0, 0.
    for (std::size_t i = 0;; ++i) {
        if (i >= kMaxMouseRects)
            refuse(LoadErrorCode::list_too_long, list_where,
                   "no end-of-list record within " + std::to_string(kMaxMouseRects) + " records");
        const std::uint64_t at = address + i * m.size;
        const std::string where = list_where + ": record #" + std::to_string(i);
        record(at, m.size, where, i == 0 ? "start" : "next record");
        MouseRectEntry rect;
        rect.type = read<std::uint32_t>(at + m.type, where, "rect_type");
        rect.box = {read<std::int32_t>(at + m.box, where, "box.x"), read<std::int32_t>(at + m.box + 4, where, "box.y"),
                    read<std::int32_t>(at + m.box + 8, where, "box.width"),
                    read<std::int32_t>(at + m.box + 12, where, "box.height")};
        rect.cursor = read<std::int32_t>(at + m.cursor, where, "cursor");
        rect.help_id = read<std::uint32_t>(at + m.help_id, where, "help_id");
        rect.mouse_flags = read<std::uint32_t>(at + m.flags, where, "mouse_flags");
        rect.event = read<std::uint32_t>(at + m.event, where, "event_id");
        rect.function = routine(pointer(at + m.function, where, "mouse_function"), false, where, "mouse_function");
        rect.api_data = read<std::uint32_t>(at + m.api_data, where, "api_data");
        switch (rect.type) {
        case MOUSE_RECT_PARENT:
            rect.depth = depth;
            // The nesting depth is capped as soon as a parent opens.
            if (++depth > kMaxMouseNesting)
                refuse(LoadErrorCode::list_too_long, where,
                       "parents nested deeper than " + std::to_string(kMaxMouseNesting));
            break;
        case MOUSE_RECT_CHILD:
            if (depth == 0) refuse(LoadErrorCode::malformed_header, where, "a child outside any parent");
            rect.depth = depth;
            break;
        case MOUSE_RECT_END_PARENT:
            if (depth == 0) refuse(LoadErrorCode::malformed_header, where, "an end of parent with no open parent");
            rect.depth = --depth;
            break;
        // The end-of-list record is kept in the list and is valid only when every parent has been
        // closed.
        case MOUSE_RECT_EOL:
            if (depth != 0)
                refuse(LoadErrorCode::malformed_header, where,
                       std::to_string(depth) + " parent(s) still open at the end of the list");
            list.rects.push_back(rect);
            return list;
        default:
            refuse(LoadErrorCode::malformed_header, where,
                   "rect_type " + std::to_string(rect.type) + " is not a mouse rectangle type");
        }
        list.rects.push_back(rect);
    }
}

}  // namespace qor::host
