// The inspection report as text for a panel author and as JSON for tools.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "host/inspect/inspect.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/byte_reader.h"

namespace qor::host {
namespace {

// Shortest text that reads back as the same double.
std::string number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string number(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string point(PIXPOINT p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }
std::string size(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string address_or_none(std::uint64_t address) { return address ? hex(address) : "-"; }

// "pitot-static (3)"
std::string named(std::uint32_t number, const char* name)
{
    return std::string(name ? name : "unknown") + " (" + std::to_string(number) + ")";
}

std::string token(const VariableEntry& var)
{
    if (!var.token) return "0 (none)";
    return std::to_string(var.token) + (var.token_name.empty() ? "" : " " + var.token_name);
}

std::string failures(const ElementEntry& e)
{
    if (!e.failure_list) return "none";
    if (e.failures.empty()) return "empty list";
    std::string text;
    for (const FailureEntry& f : e.failures)
        text += (text.empty() ? "" : "; ") + named(f.key, failure_key_name(f.key)) + ": " + named(f.action, failure_action_name(f.action));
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
    return cursor_name(cursor) ? cursor_name(cursor) : std::to_string(cursor);
}

// Columns padded to their widest cell, two spaces apart.
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

    void print(std::ostream& out, std::string_view indent) const
    {
        std::vector<std::size_t> widths;
        for (const auto& row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (widths.size() <= i) widths.push_back(0);
                widths[i] = std::max(widths[i], row[i].size());
            }
        for (const auto& row : rows_) {
            std::string line(indent);
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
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
    for (const RecordField& f : fields) table.row({f.name, f.shown_in_hex && f.value ? hex(f.value) : std::to_string(f.value)});
    table.print(out, "  ");
}

void print_element(std::ostream& out, const ElementEntry& e)
{
    out << "\n    #" << e.index << " " << element_kind_name(e.kind) << ", bitmap " << hex(e.bitmap) << ", record at " << hex(e.address) << '\n';
    out << "      failures: " << failures(e) << '\n';
    if (!e.variables.empty()) {
        Table vars({"variable", "token", "callback", "scale"});
        for (const VariableEntry& v : e.variables)
            vars.row({v.axis, token(v), v.callback ? "yes " + hex(v.callback) : "no", v.scale ? number(*v.scale) : "-"});
        vars.print(out, "      ");
    }
    if (e.texture_scale) out << "      texture scale: " << number((*e.texture_scale)[0]) << ", " << number((*e.texture_scale)[1]) << '\n';
    if (e.window_bitmap)
        out << "      window bitmap: " << hex(*e.window_bitmap) << " " << (e.window_bitmap_size ? size(*e.window_bitmap_size) : "missing") << '\n';
    if (e.second_point) out << "      second point: " << point(*e.second_point) << '\n';
    if (e.kind == ELEMENT_NEEDLE) {
        out << "      max rate: " << (e.max_rate ? std::to_string(e.max_rate) + " degrees per tick" : "0 (no limit)") << '\n';
        if (e.calibration.empty()) {
            out << "      calibration: none (the value is the angle)\n";
        } else {
            out << "      calibration: " << e.calibration.size() << " entries at " << hex(e.calibration_table) << '\n';
            Table table({"#", "point", "value", "angle"});
            for (std::size_t i = 0; i < e.calibration.size(); ++i) {
                const CalibrationEntry& c = e.calibration[i];
                char angle[16];
                std::snprintf(angle, sizeof angle, "%.2f", c.angle);
                table.row({std::to_string(i), point(c.point), number(c.value),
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
    for (std::size_t i = 0; i < kRoutineNameCount; ++i) (g.routines[i] ? present : absent) += std::string(" ") + kRoutineNames[i];
    out << "  routines present:" << (present.empty() ? " none" : present) << '\n';
    if (!absent.empty()) out << "  routines absent:" << absent << '\n';
    out << "  element list cell at " << hex(g.element_list_cell) << '\n';
    for (const std::string& note : g.notes) out << "  note: " << note << '\n';

    out << "\n  Elements in drawing order\n";
    Table table({"#", "kind", "bitmap", "size", "position", "offset", "image flags"});
    for (const ElementEntry& e : g.elements)
        table.row({std::to_string(e.index), std::string(2 * e.depth, ' ') + element_kind_name(e.kind), hex(e.bitmap),
                   e.bitmap_size ? size(*e.bitmap_size) : "missing", point(e.position), point(e.offset), image_flag_names(e.image_flags)});
    table.print(out, "    ");
    for (const ElementEntry& e : g.elements) print_element(out, e);
}

void print_mouse_lists(std::ostream& out, const InspectReport& r)
{
    out << "\nClick areas (mouse rectangle lists located by scanning the module's data; the gauge header does not name them)\n";
    if (r.mouse_lists.empty()) out << "  none found\n";
    for (const MouseListEntry& list : r.mouse_lists) {
        out << "  list at " << hex(list.address) << ", " << list.rects.size() << " records\n";
        Table table({"type", "box", "cursor", "help id", "mouse flags", "event", "function"});
        for (const MouseRectEntry& m : list.rects) {
            const std::string box = "(" + std::to_string(m.box.x) + ", " + std::to_string(m.box.y) + ", " + std::to_string(m.box.width) + ", " +
                                    std::to_string(m.box.height) + ")";
            table.row({std::string(2 * m.depth, ' ') + rect_type_name(m.type), box, cursor_text(m.cursor), m.help_id ? hex(m.help_id) : "0",
                       m.mouse_flags ? hex(m.mouse_flags) : "0", m.event ? hex(m.event) : "0", address_or_none(m.function)});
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
        table.row({hex(b.id), size(b.size), b.palette_entry_0_black ? "black" : "NOT black", std::to_string(b.colours_used),
                   b.window_colour_used ? "yes" : "no", users.empty() ? "-" : users});
    }
    table.print(out, "  ");

    out << "\nVersion resource\n";
    if (!r.version) {
        out << "  none\n";
        return;
    }
    const VersionInfo& v = *r.version;
    auto dotted = [](const std::array<std::uint16_t, 4>& n) {
        return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." + std::to_string(n[3]);
    };
    out << "  file version " << dotted(v.file_version) << ", product version " << dotted(v.product_version) << '\n';
    out << "  strings (" << (v.string_table.empty() ? "no table" : v.string_table) << ")\n";
    Table strings({"key", "value"});
    for (const auto& [key, value] : v.strings) strings.row({key, "\"" + value + "\""});
    strings.print(out, "    ");
    for (const auto& [language, code_page] : v.translations) {
        char text[40];
        std::snprintf(text, sizeof text, "0x%04X, 0x%04X", language, code_page);
        out << "  translation " << text << '\n';
    }
}

// ---- JSON -------------------------------------------------------------------------------

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& key(std::string_view name)
    {
        separate();
        string(name);
        out_ << ": ";
        after_key_ = true;
        return *this;
    }
    void open(char bracket)
    {
        separate();
        out_ << bracket;
        first_.push_back(true);
    }
    void close(char bracket)
    {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        out_ << bracket;
    }
    void value(std::string_view text)
    {
        separate();
        string(text);
    }
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(std::uint64_t n) { separate(), out_ << n; }
    void value(std::uint32_t n) { value(std::uint64_t(n)); }
    void value(std::int64_t n) { separate(), out_ << n; }
    void value(std::int32_t n) { value(std::int64_t(n)); }
    void value(bool b) { separate(), out_ << (b ? "true" : "false"); }
    void value(double d)
    {
        separate();
        out_ << (std::isfinite(d) ? number(d) : "null");
    }
    void value(float f)
    {
        separate();
        out_ << (std::isfinite(f) ? number(f) : "null");
    }
    void null() { separate(), out_ << "null"; }

    template <class T>
    void field(std::string_view name, const T& v)
    {
        key(name).value(v);
    }

private:
    void separate()
    {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ << ',';
        first_.back() = false;
        newline();
    }
    void newline() { out_ << '\n' << std::string(2 * first_.size(), ' '); }
    void string(std::string_view text)
    {
        out_ << '"';
        for (const char c : text) {
            switch (c) {
            case '"': out_ << "\\\""; break;
            case '\\': out_ << "\\\\"; break;
            case '\n': out_ << "\\n"; break;
            case '\t': out_ << "\\t"; break;
            case '\r': out_ << "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out_ << escaped;
                } else {
                    out_ << c;
                }
            }
        }
        out_ << '"';
    }

    std::ostream& out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

void json_point(JsonWriter& j, std::string_view name, PIXPOINT p)
{
    j.key(name).open('{');
    j.field("x", p.x);
    j.field("y", p.y);
    j.close('}');
}

void json_size(JsonWriter& j, std::string_view name, const std::optional<Size>& s)
{
    if (!s) {
        j.key(name).null();
        return;
    }
    j.key(name).open('{');
    j.field("width", s->width);
    j.field("height", s->height);
    j.close('}');
}

void json_strings(JsonWriter& j, std::string_view name, const std::vector<std::string>& items)
{
    j.key(name).open('[');
    for (const std::string& item : items) j.value(item);
    j.close(']');
}

void json_fields(JsonWriter& j, std::string_view name, std::uint64_t address, const std::vector<RecordField>& fields)
{
    j.key(name).open('{');
    j.field("address", address);
    for (const RecordField& f : fields) j.field(f.name, f.value);
    j.close('}');
}

void json_element(JsonWriter& j, const ElementEntry& e)
{
    j.open('{');
    j.field("index", std::uint64_t(e.index));
    j.field("depth", std::uint64_t(e.depth));
    j.field("address", e.address);
    j.field("kind", e.kind);
    j.field("kind_name", element_kind_name(e.kind));
    j.field("bitmap", e.bitmap);
    json_size(j, "bitmap_size", e.bitmap_size);
    if (e.window_bitmap) {
        j.field("window_bitmap", *e.window_bitmap);
        json_size(j, "window_bitmap_size", e.window_bitmap_size);
    }
    json_point(j, "position", e.position);
    json_point(j, "offset", e.offset);
    j.field("image_flags", e.image_flags);
    j.field("image_flag_names", image_flag_names(e.image_flags));
    j.field("failure_list", e.failure_list);
    j.key("failures").open('[');
    for (const FailureEntry& f : e.failures) {
        j.open('{');
        j.field("key", f.key);
        j.field("key_name", failure_key_name(f.key) ? failure_key_name(f.key) : "");
        j.field("action", f.action);
        j.field("action_name", failure_action_name(f.action) ? failure_action_name(f.action) : "");
        j.close('}');
    }
    j.close(']');
    j.field("next_list", e.next_list);
    j.key("variables").open('[');
    for (const VariableEntry& v : e.variables) {
        j.open('{');
        j.field("axis", v.axis);
        j.field("address", v.address);
        j.field("token", v.token);
        j.field("token_name", v.token_name);
        j.field("callback", v.callback);
        if (v.scale) j.field("scale", *v.scale);
        j.close('}');
    }
    j.close(']');
    if (e.second_point) json_point(j, "second_point", *e.second_point);
    if (e.kind == ELEMENT_NEEDLE) {
        j.field("max_rate", e.max_rate);
        j.field("calibration_table", e.calibration_table);
        j.key("calibration").open('[');
        for (const CalibrationEntry& c : e.calibration) {
            j.open('{');
            json_point(j, "point", c.point);
            j.field("value", c.value);
            j.field("stored_angle", c.stored_angle);
            j.field("angle", c.angle);
            j.close('}');
        }
        j.close(']');
    }
    if (e.texture_scale) {
        j.key("texture_scale").open('[');
        j.value((*e.texture_scale)[0]);
        j.value((*e.texture_scale)[1]);
        j.close(']');
    }
    if (e.picture_count) j.field("picture_count", *e.picture_count);
    json_strings(j, "notes", e.notes);
    j.close('}');
}

}  // namespace

void print_report(std::ostream& out, const InspectReport& r)
{
    out << r.file.string() << ": " << r.format_name << " for " << r.machine << ", pointers of " << r.pointer_size << " bytes\n";
    out << "  image " << hex(r.image_begin) << " to " << hex(r.image_end);
    if (r.format == ModuleFormat::pe_dll)
        out << ", records read at the preferred base\n";
    else
        out << ", load bias 0, " << r.relocations_applied << " dynamic relocations applied\n";

    out << "\nExports\n";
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
    for (std::size_t i = 0; i < r.imports.size(); ++i) out << (i ? ", " : "") << r.imports[i] << (i + 1 == r.imports.size() ? "\n" : "");

    out << '\n';
    print_fields(out, "Linkage", r.linkage_address, r.linkage);
    print_fields(out, "ImportTable", r.import_table_address, r.import_table);
    out << "Gauges in the module:";
    for (const std::string& name : r.gauge_names) out << " \"" << name << "\"";
    out << '\n';

    for (const GaugeEntry& g : r.gauges) print_gauge(out, g);
    print_mouse_lists(out, r);
    print_resources(out, r);
}

void print_json(std::ostream& out, const InspectReport& r)
{
    JsonWriter j(out);
    j.open('{');
    j.field("file", r.file.string());
    j.field("format", r.format_name);
    j.field("machine", r.machine);
    j.field("pointer_size", std::uint32_t(r.pointer_size));
    j.field("image_begin", r.image_begin);
    j.field("image_end", r.image_end);
    j.field("relocations_applied", std::uint64_t(r.relocations_applied));
    j.key("exports").open('[');
    for (const ModuleExport& e : r.exports) {
        j.open('{');
        j.field("name", e.name);
        if (r.format == ModuleFormat::pe_dll) j.field("ordinal", e.ordinal);
        j.field("address", e.address);
        if (r.format != ModuleFormat::pe_dll) j.field("size", e.size);
        j.close('}');
    }
    j.close(']');
    json_strings(j, "imports", r.imports);
    json_fields(j, "linkage", r.linkage_address, r.linkage);
    json_fields(j, "import_table", r.import_table_address, r.import_table);
    json_strings(j, "gauge_names", r.gauge_names);

    j.key("gauges").open('[');
    for (const GaugeEntry& g : r.gauges) {
        j.open('{');
        j.field("name", g.name);
        j.field("address", g.address);
        j.field("version", g.version);
        j.field("default_width_mm", g.default_width_mm);
        j.key("routines").open('{');
        for (std::size_t i = 0; i < kRoutineNameCount; ++i) j.field(kRoutineNames[i], g.routines[i]);
        j.close('}');
        j.field("element_list_cell", g.element_list_cell);
        j.key("elements").open('[');
        for (const ElementEntry& e : g.elements) json_element(j, e);
        j.close(']');
        json_strings(j, "notes", g.notes);
        j.close('}');
    }
    j.close(']');

    j.key("mouse_lists").open('[');
    for (const MouseListEntry& list : r.mouse_lists) {
        j.open('{');
        j.field("address", list.address);
        j.field("located_by", "scan");
        j.key("rects").open('[');
        for (const MouseRectEntry& m : list.rects) {
            j.open('{');
            j.field("depth", std::uint64_t(m.depth));
            j.field("type", m.type);
            j.field("type_name", rect_type_name(m.type));
            j.key("box").open('{');
            j.field("x", m.box.x);
            j.field("y", m.box.y);
            j.field("width", m.box.width);
            j.field("height", m.box.height);
            j.close('}');
            j.field("cursor", m.cursor);
            j.field("help_id", m.help_id);
            j.field("mouse_flags", m.mouse_flags);
            j.field("event", m.event);
            j.field("function", m.function);
            j.field("api_data", m.api_data);
            j.close('}');
        }
        j.close(']');
        j.close('}');
    }
    j.close(']');

    j.key("bitmaps").open('[');
    for (const BitmapEntry& b : r.bitmaps) {
        j.open('{');
        j.field("id", b.id);
        j.field("width", b.size.width);
        j.field("height", b.size.height);
        j.field("palette_entry_0_black", b.palette_entry_0_black);
        j.field("colours_used", std::uint64_t(b.colours_used));
        j.field("window_colour_used", b.window_colour_used);
        json_strings(j, "used_by", b.used_by);
        j.close('}');
    }
    j.close(']');

    if (!r.version) {
        j.key("version").null();
    } else {
        const VersionInfo& v = *r.version;
        j.key("version").open('{');
        j.key("file_version").open('[');
        for (std::uint16_t n : v.file_version) j.value(std::uint32_t(n));
        j.close(']');
        j.key("product_version").open('[');
        for (std::uint16_t n : v.product_version) j.value(std::uint32_t(n));
        j.close(']');
        j.field("string_table", v.string_table);
        j.key("strings").open('{');
        for (const auto& [key, value] : v.strings) j.field(key, value);
        j.close('}');
        j.key("translations").open('[');
        for (const auto& [language, code_page] : v.translations) {
            j.open('{');
            j.field("language", std::uint32_t(language));
            j.field("code_page", std::uint32_t(code_page));
            j.close('}');
        }
        j.close(']');
        j.close('}');
    }
    j.close('}');
    out << '\n';
}

}  // namespace qor::host
