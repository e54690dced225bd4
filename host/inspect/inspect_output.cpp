// The inspection report as text for a panel author and as JSON for tools.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "host/inspect/inspect.h"
#include "host/panel/json_text.h"
#include "host/panel/terminal_text.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/byte_reader.h"
#include "host/loader/element_kinds.h"

namespace qor::host {
namespace {

// Needles, and any kind the table gives a calibration table.
bool carries_calibration(std::uint32_t kind)
{
    // A kind unknown to the table gives a null row and therefore no calibration.
    const ElementKindRow* row = element_kind(kind);
    return row && row->calibration_table != 0;
}

// Shortest text that reads back as the same double.
std::string number(double value)
{
    // std::to_chars without a precision gives the shortest text that reads back as the same
    // double; 32 characters is enough for that form. The text is built from the returned end
    // pointer because to_chars writes no terminator.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string number(float value)
{
    // The float overload keeps float's shortest form, so 0.1f prints as "0.1" instead of the
    // digits of its widened double value.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string point(PIXPOINT p)
{
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}
std::string size(Size s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}
std::string address_or_none(std::uint64_t address)
{
    // Address 0 is shown as "-" rather than as a hex zero.
    return address ? hex(address) : "-";
}

// "pitot-static (3)"
std::string named(std::uint32_t number, const char* name)
{
    // A null name becomes "unknown", so named(3, nullptr) gives "unknown (3)".
    return std::string(name ? name : "unknown") + " (" + std::to_string(number) + ")";
}

std::string token(const VariableEntry& var)
{
    // Token 0 means no token; otherwise the number is followed by the name when one is known, for
    // example "12 airspeed", and by nothing extra otherwise.
    if (!var.token) return "0 (none)";
    return std::to_string(var.token) + (var.token_name.empty() ? "" : " " + var.token_name);
}

std::string failures(const ElementEntry& e)
{
    // Tells apart a missing failure list pointer ("none") from a list that is present but holds no
    // entries ("empty list").
    if (!e.failure_list) return "none";
    if (e.failures.empty()) return "empty list";
    std::string text;
    for (const FailureEntry& f : e.failures)
        text += (text.empty() ? "" : "; ") + named(f.key, failure_key_name(f.key)) + ": " +
                named(f.action, failure_action_name(f.action));
    return text;
}

const char* rect_type_name(std::uint32_t type)
{
    switch (type) {
    case MOUSE_RECT_PARENT: return "parent";
    case MOUSE_RECT_CHILD: return "child";
    case MOUSE_RECT_END_PARENT: return "end of parent";
    case MOUSE_RECT_EOL: return "end of list";
    default: return "unknown";
    }
}

std::string cursor_text(std::int32_t cursor)
{
    // A cursor with no name prints as its number.
    return cursor_name(cursor) ? cursor_name(cursor) : std::to_string(cursor);
}

// Columns padded to their widest cell, two spaces apart.
class Table {
public:
    // The header is stored as the first row, so column widths also cover the header text.
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

    void print(std::ostream& out, std::string_view indent) const
    {
        std::vector<std::size_t> widths;
        // Rows may have different numbers of cells; widths grows to cover the longest row.
        for (const auto& row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (widths.size() <= i) widths.push_back(0);
                widths[i] = std::max(widths[i], row[i].size());
            }
        for (const auto& row : rows_) {
            std::string line(indent);
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                // Padding is the width minus the cell's length plus two, so "abc" in a 7-wide
                // column gets 6 spaces; the last cell gets no padding, leaving no trailing spaces.
                if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
            out << line << '\n';
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

void print_fields(std::ostream& out, const char* title, std::uint64_t address, const std::vector<RecordField>& fields)
{
    out << title << " at " << hex(address) << '\n';
    Table table({"field", "value"});
    for (const RecordField& f : fields)
        table.row({f.name, f.shown_in_hex && f.value ? hex(f.value) : std::to_string(f.value)});
    table.print(out, "  ");
}

void print_element(std::ostream& out, const ElementEntry& e)
{
    out << "\n    #" << e.index << " " << element_kind_name(e.kind) << ", bitmap " << hex(e.bitmap) << ", record at "
        << hex(e.address) << '\n';
    out << "      failures: " << failures(e) << '\n';
    if (!e.variables.empty()) {
        Table vars({"variable", "token", "callback", "scale"});
        for (const VariableEntry& v : e.variables)
            vars.row(
                {v.axis, token(v), v.callback ? "yes " + hex(v.callback) : "no", v.scale ? number(*v.scale) : "-"});
        vars.print(out, "      ");
    }
    if (e.texture_scale)
        out << "      texture scale: " << number((*e.texture_scale)[0]) << ", " << number((*e.texture_scale)[1])
            << '\n';
    if (e.window_bitmap)
        out << "      window bitmap: " << hex(*e.window_bitmap) << " "
            << (e.window_bitmap_size ? size(*e.window_bitmap_size) : "missing") << '\n';
    if (e.second_point) out << "      second point: " << point(*e.second_point) << '\n';
    // The rate and calibration lines appear only for kinds whose table row has a calibration
    // table.
    if (carries_calibration(e.kind)) {
        // A max rate of 0 means the needle's movement is not limited.
        out << "      max rate: " << (e.max_rate ? std::to_string(e.max_rate) + " degrees per tick" : "0 (no limit)")
            << '\n';
        if (e.calibration.empty()) {
            // With no calibration entries, the value is used directly as the angle.
            out << "      calibration: none (the value is the angle)\n";
        } else {
            out << "      calibration: " << e.calibration.size() << " entries at " << hex(e.calibration_table) << '\n';
            Table table({"#", "point", "value", "angle"});
            for (std::size_t i = 0; i < e.calibration.size(); ++i) {
                const CalibrationEntry& c = e.calibration[i];
                char angle[16];
                // The angle is shown to two decimals; the stored angle follows only when it is
                // non-zero.
                std::snprintf(angle, sizeof angle, "%.2f", c.angle);
                table.row(
                    {std::to_string(i), point(c.point), number(c.value),
                     std::string(angle) + (c.stored_angle != 0 ? " (stored " + number(c.stored_angle) + ")" : "")});
            }
            table.print(out, "        ");
        }
    }
    if (e.picture_count) out << "      pictures: " << *e.picture_count << '\n';
    for (const std::string& note : e.notes) out << "      note: " << note << '\n';
}

void print_gauge(std::ostream& out, const GaugeEntry& g)
{
    out << "\nGauge \"" << g.name << "\" (header at " << hex(g.address) << ")\n";
    out << "  version " << g.version << ", default width " << g.default_width_mm << " mm\n";
    std::string present, absent;
    for (std::size_t i = 0; i < kGaugeRoutineCount; ++i)
        (g.routines[i] ? present : absent) += std::string(" ") + kGaugeRoutines[i].name;
    out << "  routines present:" << (present.empty() ? " none" : present) << '\n';
    if (!absent.empty()) out << "  routines absent:" << absent << '\n';
    out << "  element list cell at " << hex(g.element_list_cell) << '\n';
    for (const std::string& note : g.notes) out << "  note: " << note << '\n';

    out << "\n  Elements in drawing order\n";
    Table table({"#", "kind", "bitmap", "size", "position", "offset", "image flags"});
    for (const ElementEntry& e : g.elements)
        table.row({std::to_string(e.index), std::string(2 * e.depth, ' ') + element_kind_name(e.kind), hex(e.bitmap),
                   e.bitmap_size ? size(*e.bitmap_size) : "missing", point(e.position), point(e.offset),
                   image_flag_names(e.image_flags)});
    table.print(out, "    ");
    // The detail blocks follow the table in the same drawing order.
    for (const ElementEntry& e : g.elements) print_element(out, e);
}

void print_mouse_lists(std::ostream& out, const InspectReport& r)
{
    out << "\nClick areas (mouse rectangle lists located by scanning the module's data; the gauge header does not name "
           "them)\n";
    if (r.mouse_lists.empty()) out << "  none found\n";
    for (const MouseListEntry& list : r.mouse_lists) {
        out << "  list at " << hex(list.address) << ", " << list.rects.size() << " records\n";
        Table table({"type", "box", "cursor", "help id", "mouse flags", "event", "function"});
        for (const MouseRectEntry& m : list.rects) {
            const std::string box = "(" + std::to_string(m.box.x) + ", " + std::to_string(m.box.y) + ", " +
                                    std::to_string(m.box.width) + ", " + std::to_string(m.box.height) + ")";
            // As for elements, nested records are indented by two spaces per depth.
            table.row({std::string(2 * m.depth, ' ') + rect_type_name(m.type), box, cursor_text(m.cursor),
                       m.help_id ? hex(m.help_id) : "0", m.mouse_flags ? hex(m.mouse_flags) : "0",
                       m.event ? hex(m.event) : "0", address_or_none(m.function)});
        }
        table.print(out, "    ");
    }
}

void print_resources(std::ostream& out, const InspectReport& r)
{
    out << "\nBitmaps\n";
    Table table({"id", "size", "palette[0]", "colours", "(1,1,1)", "used by"});
    for (const BitmapEntry& b : r.bitmaps) {
        std::string users;
        for (const std::string& u : b.used_by) users += (users.empty() ? "" : ", ") + u;
        // The palette column warns in capitals when entry 0 is not black; a bitmap no inspected
        // element uses shows "-".
        table.row({hex(b.id), size(b.size), b.palette_entry_0_black ? "black" : "NOT black",
                   std::to_string(b.colours_used), b.window_colour_used ? "yes" : "no", users.empty() ? "-" : users});
    }
    table.print(out, "  ");

    out << "\nVersion resource\n";
    if (!r.version) {
        out << "  none\n";
        return;
    }
    const VersionInfo& v = *r.version;
    auto dotted = [](const std::array<std::uint16_t, 4>& n) {
        return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
               std::to_string(n[3]);
    };
    out << "  file version " << dotted(v.file_version) << ", product version " << dotted(v.product_version) << '\n';
    out << "  strings (" << (v.string_table.empty() ? "no table" : v.string_table) << ")\n";
    Table strings({"key", "value"});
    for (const auto& [key, value] : v.strings) strings.row({key, "\"" + value + "\""});
    strings.print(out, "    ");
    for (const auto& [language, code_page] : v.translations) {
        char text[40];
        // Language and code page are printed as four uppercase hex digits each.
        std::snprintf(text, sizeof text, "0x%04X, 0x%04X", language, code_page);
        out << "  translation " << text << '\n';
    }
}

// ---- JSON -------------------------------------------------------------------------------

Json point_json(PIXPOINT p)
{
    return {{"x", p.x}, {"y", p.y}};
}

Json size_json(const std::optional<Size>& s)
{
    // A missing size becomes JSON null rather than an omitted key.
    if (!s) return nullptr;
    return {{"width", s->width}, {"height", s->height}};
}

Json fields_json(std::uint64_t address, const std::vector<RecordField>& fields)
{
    Json json = {{"address", address}};
    // Each field becomes a key named after it next to "address"; a later field with the same name
    // replaces an earlier one.
    for (const RecordField& f : fields) json[f.name] = f.value;
    return json;
}

Json element_json(const ElementEntry& e)
{
    Json j = {
        {"index", std::uint64_t(e.index)},
        {"depth", std::uint64_t(e.depth)},
        {"address", e.address},
        {"kind", e.kind},
        {"kind_name", element_kind_name(e.kind)},
        {"bitmap", e.bitmap},
        {"bitmap_size", size_json(e.bitmap_size)},
    };
    // The window keys are written only when the element has a window bitmap.
    if (e.window_bitmap) {
        j["window_bitmap"] = *e.window_bitmap;
        j["window_bitmap_size"] = size_json(e.window_bitmap_size);
    }
    j["position"] = point_json(e.position);
    j["offset"] = point_json(e.offset);
    j["image_flags"] = e.image_flags;
    j["image_flag_names"] = image_flag_names(e.image_flags);
    j["failure_list"] = e.failure_list;
    Json& failures = j["failures"] = Json::array();
    for (const FailureEntry& f : e.failures)
        failures.push_back({
            {"key", f.key},
            {"key_name", failure_key_name(f.key) ? failure_key_name(f.key) : ""},
            {"action", f.action},
            {"action_name", failure_action_name(f.action) ? failure_action_name(f.action) : ""},
        });
    j["next_list"] = e.next_list;
    Json& variables = j["variables"] = Json::array();
    for (const VariableEntry& v : e.variables) {
        Json var = {
            {"axis", v.axis},         {"address", v.address}, {"token", v.token}, {"token_name", v.token_name},
            {"callback", v.callback},
        };
        // The "scale" key is left out when the variable has no scale.
        if (v.scale) var["scale"] = *v.scale;
        variables.push_back(std::move(var));
    }
    if (e.second_point) j["second_point"] = point_json(*e.second_point);
    // Calibration keys appear only for kinds that carry a table, matching the text report.
    if (carries_calibration(e.kind)) {
        j["max_rate"] = e.max_rate;
        j["calibration_table"] = e.calibration_table;
        Json& calibration = j["calibration"] = Json::array();
        for (const CalibrationEntry& c : e.calibration)
            calibration.push_back({
                {"point", point_json(c.point)},
                {"value", c.value},
                {"stored_angle", c.stored_angle},
                {"angle", c.angle},
            });
    }
    if (e.texture_scale)
        j["texture_scale"] = {float_as_written((*e.texture_scale)[0]), float_as_written((*e.texture_scale)[1])};
    // The picture count key is written only when the element has one.
    if (e.picture_count) j["picture_count"] = *e.picture_count;
    j["notes"] = e.notes;
    return j;
}

}  // namespace

// Module strings (names, exports, version strings) may hold terminal
// control bytes: the report is written whole and shown escaped.
void print_report(std::ostream& shown, const InspectReport& r)
{
    // The whole report is collected first and passed once through terminal_safe, so no piece
    // reaches the stream without escaping.
    std::ostringstream out;
    out << r.file.string() << ": " << r.format_name << " for " << r.machine << ", pointers of " << r.pointer_size
        << " bytes\n";
    out << "  image " << hex(r.image_begin) << " to " << hex(r.image_end);
    // PE records are read at the preferred base; ELF images are read with a load bias of 0 and
    // their relocation count is shown.
    if (r.format == ModuleFormat::pe_dll)
        out << ", records read at the preferred base\n";
    else
        out << ", load bias 0, " << r.relocations_applied << " dynamic relocations applied\n";

    out << "\nExports\n";
    // The export columns depend on the format: PE exports have ordinals, ELF exports have sizes.
    Table exports(r.format == ModuleFormat::pe_dll ? std::vector<std::string>{"ordinal", "address", "name"}
                                                   : std::vector<std::string>{"address", "size", "name"});
    for (const ModuleExport& e : r.exports) {
        if (r.format == ModuleFormat::pe_dll)
            exports.row({std::to_string(e.ordinal), hex(e.address), e.name.empty() ? "(by ordinal only)" : e.name});
        else
            exports.row({hex(e.address), std::to_string(e.size), e.name});
    }
    exports.print(out, "  ");
    out << "Imports: ";
    if (r.imports.empty()) out << "none (a gauge module imports nothing)\n";
    // Imports are comma-separated on one line, ending with a newline after the last one.
    for (std::size_t i = 0; i < r.imports.size(); ++i)
        out << (i ? ", " : "") << r.imports[i] << (i + 1 == r.imports.size() ? "\n" : "");

    out << '\n';
    print_fields(out, "Linkage", r.linkage_address, r.linkage);
    print_fields(out, "ImportTable", r.import_table_address, r.import_table);
    out << "Gauges in the module:";
    for (const std::string& name : r.gauge_names) out << " \"" << name << "\"";
    out << '\n';

    for (const GaugeEntry& g : r.gauges) print_gauge(out, g);
    print_mouse_lists(out, r);
    print_resources(out, r);
    // Only the escaped text reaches the caller's stream.
    shown << terminal_safe(out.str());
}

void print_json(std::ostream& out, const InspectReport& r)
{
    Json j = {
        {"file", r.file.string()},
        {"format", r.format_name},
        {"machine", r.machine},
        {"pointer_size", std::uint32_t(r.pointer_size)},
        {"image_begin", r.image_begin},
        {"image_end", r.image_end},
        {"relocations_applied", std::uint64_t(r.relocations_applied)},
    };
    Json& exports = j["exports"] = Json::array();
    for (const ModuleExport& e : r.exports) {
        Json entry = {{"name", e.name}};
        // ordinal is written only for PE and size only for ELF, as in the text table.
        if (r.format == ModuleFormat::pe_dll) entry["ordinal"] = e.ordinal;
        entry["address"] = e.address;
        if (r.format != ModuleFormat::pe_dll) entry["size"] = e.size;
        exports.push_back(std::move(entry));
    }
    j["imports"] = r.imports;
    j["linkage"] = fields_json(r.linkage_address, r.linkage);
    j["import_table"] = fields_json(r.import_table_address, r.import_table);
    j["gauge_names"] = r.gauge_names;

    Json& gauges = j["gauges"] = Json::array();
    for (const GaugeEntry& g : r.gauges) {
        Json routines = Json::object();
        // Every routine slot becomes a key named after the routine, so absent routines are listed
        // too.
        for (std::size_t i = 0; i < kGaugeRoutineCount; ++i) routines[kGaugeRoutines[i].name] = g.routines[i];
        Json elements = Json::array();
        for (const ElementEntry& e : g.elements) elements.push_back(element_json(e));
        gauges.push_back({
            {"name", g.name},
            {"address", g.address},
            {"version", g.version},
            {"default_width_mm", g.default_width_mm},
            {"routines", std::move(routines)},
            {"element_list_cell", g.element_list_cell},
            {"elements", std::move(elements)},
            {"notes", g.notes},
        });
    }

    Json& mouse_lists = j["mouse_lists"] = Json::array();
    for (const MouseListEntry& list : r.mouse_lists) {
        Json rects = Json::array();
        for (const MouseRectEntry& m : list.rects)
            rects.push_back({
                {"depth", std::uint64_t(m.depth)},
                {"type", m.type},
                {"type_name", rect_type_name(m.type)},
                {"box", {{"x", m.box.x}, {"y", m.box.y}, {"width", m.box.width}, {"height", m.box.height}}},
                {"cursor", m.cursor},
                {"help_id", m.help_id},
                {"mouse_flags", m.mouse_flags},
                {"event", m.event},
                {"function", m.function},
                {"api_data", m.api_data},
            });
        // "located_by" marks that these lists were found by scanning, not read from a gauge
        // header.
        mouse_lists.push_back({{"address", list.address}, {"located_by", "scan"}, {"rects", std::move(rects)}});
    }

    Json& bitmaps = j["bitmaps"] = Json::array();
    for (const BitmapEntry& b : r.bitmaps)
        bitmaps.push_back({
            {"id", b.id},
            {"width", b.size.width},
            {"height", b.size.height},
            {"palette_entry_0_black", b.palette_entry_0_black},
            {"colours_used", std::uint64_t(b.colours_used)},
            {"window_colour_used", b.window_colour_used},
            {"used_by", b.used_by},
        });

    if (!r.version) {
        // A module with no version resource gets an explicit null, so the key is always present.
        j["version"] = nullptr;
    } else {
        const VersionInfo& v = *r.version;
        Json strings = Json::object();
        for (const auto& [key, value] : v.strings) strings[key] = value;
        Json translations = Json::array();
        for (const auto& [language, code_page] : v.translations)
            translations.push_back({{"language", std::uint32_t(language)}, {"code_page", std::uint32_t(code_page)}});
        j["version"] = {
            {"file_version", std::vector<std::uint32_t>(v.file_version.begin(), v.file_version.end())},
            {"product_version", std::vector<std::uint32_t>(v.product_version.begin(), v.product_version.end())},
            {"string_table", v.string_table},
            {"strings", std::move(strings)},
            {"translations", std::move(translations)},
        };
    }
    // The object is written with an indent of 2, followed by a newline.
    out << json_text(j, 2) << '\n';
}

}  // namespace qor::host
