// The worker messages' encoding: fixed-size fields as they lie in memory
// (both ends are this program, on this machine), strings and lists counted.
#include "host/worker/worker_protocol.h"

namespace qor::host::worker {
namespace {

// Error codes read from the wire above the value of bad_request are refused in get_error, so an
// unknown number never becomes an EngineErrorCode.
constexpr std::uint32_t kMaxEngineCode = static_cast<std::uint32_t>(EngineErrorCode::bad_request);

// One flag byte (1 or 0), then the value's own bytes only when present; get_optional reads it back
// the same way.
template <typename T>
void put_optional(WireWriter& out, const std::optional<T>& value)
{
    out.put<std::uint8_t>(value.has_value());
    if (value) out.put(*value);
}

// A flag of zero yields nullopt and reads nothing more; any nonzero flag counts as present and the
// value follows.
template <typename T>
std::optional<T> get_optional(WireReader& in)
{
    if (!in.get<std::uint8_t>()) return std::nullopt;
    return in.get<T>();
}

// The field order here must match get_area exactly; has_mouse_function goes as one byte and
// record_index is widened to 64 bits, so its width does not depend on the type in MouseArea.
void put_area(WireWriter& out, const MouseArea& area)
{
    out.put(area.type);
    out.put(area.depth);
    out.put(area.box);
    out.put(area.cursor);
    out.put(area.help_id);
    out.put(area.mouse_flags);
    out.put(area.key_event);
    out.put<std::uint8_t>(area.has_mouse_function);
    out.put<std::uint64_t>(area.record_index);
}

// Reads the fields in put_area's order. decode_report bounds an area list with get_count(40),
// taking 40 bytes as the least an area can occupy.
MouseArea get_area(WireReader& in)
{
    MouseArea area;
    area.type = in.get<std::uint32_t>();
    area.depth = in.get<int>();
    area.box = in.get<PIXBOX>();
    area.cursor = in.get<std::int32_t>();
    area.help_id = in.get<std::uint32_t>();
    area.mouse_flags = in.get<FLAGS>();
    area.key_event = in.get<std::uint32_t>();
    area.has_mouse_function = in.get<std::uint8_t>() != 0;
    area.record_index = in.get<std::uint64_t>();
    return area;
}

}  // namespace

// A 32-bit length, then the raw characters with no terminator: "abc" becomes 3 as four bytes and
// then the three characters, seven bytes in all.
void WireWriter::put_string(const std::string& text)
{
    put<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

// Compares against what is left (size_ - at_) instead of adding to at_, so a huge request cannot
// wrap the sum; at_ stays within size_ because every advance follows a need. With size 10, at 8
// and 4 wanted, the message reads "ends 2 bytes early, at byte 8".
void WireReader::need(std::size_t bytes) const
{
    if (bytes > size_ - at_)
        throw WireError("the message ends " + std::to_string(bytes - (size_ - at_)) + " bytes early, at byte " +
                        std::to_string(at_));
}

// need(size) runs before the string is built, so a length larger than the message throws instead
// of copying past its end.
std::string WireReader::get_string()
{
    const auto size = get<std::uint32_t>();
    need(size);
    std::string text(reinterpret_cast<const char*>(data_ + at_), size);
    at_ += size;
    return text;
}

// Bounds a count by the bytes left, so the resize that follows stays within what the message can
// hold. With 100 bytes left and 8-byte items, at most 12 pass and 13 throws; an item_bytes of 0
// skips the check.
std::uint32_t WireReader::get_count(std::size_t item_bytes)
{
    const auto count = get<std::uint32_t>();
    if (item_bytes > 0 && count > (size_ - at_) / item_bytes)
        throw WireError("a count of " + std::to_string(count) + " is more than the message holds");
    return count;
}

// Token doubles, then failure keys, each list preceded by its count; the set yields its keys in
// ascending order.
void put_inputs(WireWriter& out, const PanelInputs& inputs)
{
    out.put<std::uint32_t>(static_cast<std::uint32_t>(inputs.tokens.size()));
    for (double raw : inputs.tokens) out.put(raw);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(inputs.failures.size()));
    for (std::uint32_t key : inputs.failures) out.put(key);
}

// Each count is checked against its item size before the resize or loop; a failure key sent twice
// ends up once in the set.
PanelInputs get_inputs(WireReader& in)
{
    PanelInputs inputs;
    inputs.tokens.resize(in.get_count(sizeof(double)));
    for (double& raw : inputs.tokens) raw = in.get<double>();
    const std::uint32_t failures = in.get_count(sizeof(std::uint32_t));
    for (std::uint32_t i = 0; i < failures; ++i) inputs.failures.insert(in.get<std::uint32_t>());
    return inputs;
}

// Code, three strings, the optional slot and the optional load code as a 32-bit number, in the
// order get_error reads them.
void put_error(WireWriter& out, const EngineError& error)
{
    out.put<std::uint32_t>(static_cast<std::uint32_t>(error.code()));
    out.put_string(error.origin());
    out.put_string(error.gauge());
    out.put_string(error.what());
    put_optional(out, error.slot());
    std::optional<std::uint32_t> load;
    if (error.load_code()) load = static_cast<std::uint32_t>(*error.load_code());
    put_optional(out, load);
}

// The code is range-checked before the cast; the error is rebuilt through EngineError::carried
// with every field as sent.
EngineError get_error(WireReader& in)
{
    const auto code = in.get<std::uint32_t>();
    if (code > kMaxEngineCode) throw WireError("error code " + std::to_string(code) + " is unknown");
    std::string origin = in.get_string();
    std::string gauge = in.get_string();
    std::string message = in.get_string();
    const auto slot = get_optional<unsigned>(in);
    std::optional<LoadErrorCode> load;
    if (const auto value = get_optional<std::uint32_t>(in)) load = static_cast<LoadErrorCode>(*value);
    return EngineError::carried(static_cast<EngineErrorCode>(code), origin, gauge, message, slot, load);
}

// Field for field in decode_report's order. Draw items carry bitmap and window as resource ids;
// send_report in the worker has already cleared their pointers.
std::vector<std::uint8_t> encode(const WorkerReport& report)
{
    WireWriter out;
    out.put<std::uint8_t>(report.started);
    out.put<std::uint8_t>(static_cast<std::uint8_t>(report.state));
    out.put<std::uint8_t>(report.error.has_value());
    if (report.error) put_error(out, *report.error);
    out.put(report.default_width_mm);
    out.put_string(report.gauge_name);
    out.put(report.width);
    out.put(report.height);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(report.items.size()));
    for (const WireDrawItem& wire : report.items) {
        const DrawItem& item = wire.item;
        out.put(wire.bitmap_id);
        out.put(item.placement);
        out.put<std::uint8_t>(item.transparent);
        out.put<std::uint8_t>(item.bright);
        out.put(wire.window_id);
        out.put(item.window_x);
        out.put(item.window_y);
        out.put_string(item.label);
        out.put<std::uint64_t>(item.element);
        out.put(item.version);
    }
    out.put<std::uint32_t>(static_cast<std::uint32_t>(report.elements.size()));
    for (const ElementStatus& element : report.elements) {
        out.put(element.element);
        out.put_string(element.label);
        out.put(element.kind);
        out.put(element.depth);
        out.put(element.values);
        out.put(element.needle_degrees);
        out.put<std::uint8_t>(element.visible);
        out.put(element.failure);
    }
    out.put<std::uint32_t>(static_cast<std::uint32_t>(report.areas.size()));
    for (const MouseArea& area : report.areas) put_area(out, area);
    out.put<std::uint8_t>(report.areas_live);
    out.put<std::uint8_t>(report.hit.has_value());
    if (report.hit) {
        out.put<std::uint8_t>(report.hit->child.has_value());
        if (report.hit->child) put_area(out, *report.hit->child);
        out.put(report.hit->help_id);
        out.put(report.hit->cursor);
    }
    out.put<std::uint8_t>(report.mouse_function_called);
    out.put(report.mouse_function_result);
    out.put(report.cpu_ns);
    out.put(report.resident_bytes);
    return out.bytes();
}

// Checks the gauge state's range, bounds each list by a least item size (64 bytes per draw item,
// 32 per element, 40 per area) and throws WireError on any shortfall.
WorkerReport decode_report(const std::uint8_t* data, std::size_t size)
{
    WireReader in(data, size);
    WorkerReport report;
    report.started = in.get<std::uint8_t>() != 0;
    const auto state = in.get<std::uint8_t>();
    if (state > static_cast<std::uint8_t>(GaugeState::released))
        throw WireError("gauge state " + std::to_string(state) + " is unknown");
    report.state = static_cast<GaugeState>(state);
    if (in.get<std::uint8_t>()) report.error = get_error(in);
    report.default_width_mm = in.get<std::uint32_t>();
    report.gauge_name = in.get_string();
    report.width = in.get<int>();
    report.height = in.get<int>();
    report.items.resize(in.get_count(64));
    for (WireDrawItem& wire : report.items) {
        DrawItem& item = wire.item;
        wire.bitmap_id = in.get<std::uint32_t>();
        item.placement = in.get<Affine>();
        item.transparent = in.get<std::uint8_t>() != 0;
        item.bright = in.get<std::uint8_t>() != 0;
        wire.window_id = in.get<std::uint32_t>();
        item.window_x = in.get<double>();
        item.window_y = in.get<double>();
        item.label = in.get_string();
        item.element = in.get<std::uint64_t>();
        item.version = in.get<std::uint64_t>();
    }
    report.elements.resize(in.get_count(32));
    for (ElementStatus& element : report.elements) {
        element.element = in.get<ModuleAddress>();
        element.label = in.get_string();
        element.kind = in.get<std::uint32_t>();
        element.depth = in.get<int>();
        // values was written as one trivially copyable field, so reading it double by double gives
        // the same bytes in the same order.
        for (double& value : element.values) value = in.get<double>();
        element.needle_degrees = in.get<double>();
        element.visible = in.get<std::uint8_t>() != 0;
        element.failure = in.get<FailureAction>();
    }
    report.areas.resize(in.get_count(40));
    for (MouseArea& area : report.areas) area = get_area(in);
    report.areas_live = in.get<std::uint8_t>() != 0;
    if (in.get<std::uint8_t>()) {
        MouseHit hit;
        if (in.get<std::uint8_t>()) hit.child = get_area(in);
        hit.help_id = in.get<std::uint32_t>();
        hit.cursor = in.get<std::int32_t>();
        report.hit = hit;
    }
    report.mouse_function_called = in.get<std::uint8_t>() != 0;
    report.mouse_function_result = in.get<std::int32_t>();
    report.cpu_ns = in.get<std::uint64_t>();
    report.resident_bytes = in.get<std::uint64_t>();
    // A report longer than its fields is refused as well, so both ends must agree on every field's
    // size.
    if (!in.done()) throw WireError("the report has bytes after its end");
    return report;
}

}  // namespace qor::host::worker
