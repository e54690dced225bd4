/*
 * Turns what the session reports into the web view's JSON answers: the whole panel state, the
 * result of a click, what lies under the pointer, and the result of a key event. It also frames a
 * message for the page's stream. The helpers in the anonymous namespace build the pieces (tokens,
 * elements, mouse areas, overlays), and state_json puts them together. Click and hover answers
 * share add_hit, so a hit fills help_id, cursor and area the same way in both. A miss still sets
 * gauge and area, as null.
 */
#include "host/web/panel_json.h"

#include <algorithm>
#include <cmath>

#include "host/panel/hex_text.h"

namespace qor::host::web {
namespace {

Json token_json(const TokenInfo& token, double raw)
{
    // "value" is the raw reading passed through the token's to_user, and "raw" keeps the
    // unconverted number beside it; "integer" is true only for int32 tokens.
    return {
        {"name", token.name},
        {"number", token.number},
        {"quantity", token.quantity},
        {"unit", token.user_unit},
        {"integer", token.type == TokenType::int32},
        {"value", token.to_user(raw)},
        {"raw", raw},
    };
}

Json elements_json(const GaugeReport& gauge)
{
    // Starting from Json::array() means a gauge with no elements still gives [] rather than null.
    Json elements = Json::array();
    for (const ElementReport& element : gauge.elements) {
        Json entry = {
            {"label", element.label},
            {"kind", element.kind},
            {"depth", element.depth},
            {"visible", element.visible},
            {"failure", element.failure ? element.failure->name : "none"},
            {"values", Json(element.values)},
        };
        // Only elements that report a rotation get a "degrees" key; the others have none.
        if (element.degrees) entry["degrees"] = *element.degrees;
        elements.push_back(std::move(entry));
    }
    return elements;
}

Json area_json(const MouseArea& area)
{
    // The box is nested as its own object, and the flags are written as hex text through hex().
    Json json = {
        {"record", static_cast<std::uint64_t>(area.record_index)},
        {"box", {{"x", area.box.x}, {"y", area.box.y}, {"width", area.box.width}, {"height", area.box.height}}},
        {"mouse_flags", hex(area.mouse_flags)},
        {"cursor", cursor_label(area.cursor)},
    };
    // key_event is written only when it is nonzero, while mouse_function is always written.
    if (area.key_event) json["key_event"] = hex(area.key_event);
    json["mouse_function"] = area.has_mouse_function;
    return json;
}

void add_hit(Json& json, const MouseHit& hit)
{
    // A help id of 0 becomes the empty string rather than hex text, and area is null when no child
    // area was hit.
    json["help_id"] = hit.help_id ? hex(hit.help_id) : std::string();
    json["cursor"] = cursor_label(hit.cursor);
    json["area"] = hit.child ? area_json(*hit.child) : Json(nullptr);
}

// What the author's overlay outlines, in the gauge's background pixels: every
// click area with its help id and cursor, and the box every drawn element
// covers, labelled with its kind and bitmap id.
Json overlay_json(const GaugeReport& gauge)
{
    // Every area is listed, whatever its type; "child" marks only the MOUSE_RECT_CHILD ones.
    Json areas = Json::array();
    for (const MouseArea& area : gauge.areas)
        areas.push_back({{"x", area.box.x},
                         {"y", area.box.y},
                         {"width", area.box.width},
                         {"height", area.box.height},
                         {"child", area.type == MOUSE_RECT_CHILD},
                         {"help_id", area.help_id ? hex(area.help_id) : std::string()},
                         {"cursor", cursor_label(area.cursor)}});
    Json items = Json::array();
    for (const Footprint& box : gauge.footprints)
        items.push_back(
            {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}, {"label", box.label}});
    // background_width travels with the boxes, whose coordinates are in background pixels.
    return {{"background_width", gauge.background_width}, {"areas", areas}, {"items", items}};
}

}  // namespace

bool is_host_failure_key(std::uint32_t key)
{
    // A key is known exactly when failure_key_name returns a name for it.
    return failure_key_name(key) != nullptr;
}

Json state_json(const PanelStatus& panel, const ViewStatus& status)
{
    // cycle_rate is the constant Panel::kCycleRate, sent with every state beside the running cycle
    // count.
    Json json = {
        {"title", status.title},           {"panel", {{"width", panel.width}, {"height", panel.height}}},
        {"running", status.running},       {"cycles", panel.cycles},
        {"cycle_rate", Panel::kCycleRate}, {"night", panel.night},
    };
    // clock_error and reload_error appear only when they are non-empty, while reloads and sources
    // are always present.
    if (!status.clock_error.empty()) json["clock_error"] = status.clock_error;
    json["sources"] = status.sources;
    json["reloads"] = status.reloads;
    if (!status.reload_error.empty()) json["reload_error"] = status.reload_error;

    // Assigning returns a reference to the stored array, so the loop below fills it in place
    // inside json.
    Json& tokens = json["tokens"] = Json::array();
    // Each reading must point at its token, which is dereferenced here.
    for (const TokenReading& reading : panel.tokens) tokens.push_back(token_json(*reading.token, reading.raw));

    Json& failures = json["failures"] = Json::array();
    for (const FailureReading& failure : panel.failures)
        failures.push_back({{"key", failure.key}, {"name", failure.name}, {"active", failure.active}});

    Json& gauges = json["gauges"] = Json::array();
    // An empty error or restart note becomes null, not "".
    for (const GaugeReport& gauge : panel.gauges)
        gauges.push_back({
            {"reference", gauge.reference},
            {"x", gauge.x},
            {"y", gauge.y},
            {"width", gauge.width},
            {"height", gauge.height},
            {"stopped", gauge.stopped},
            {"error", gauge.error.empty() ? Json(nullptr) : Json(gauge.error)},
            {"restarts", gauge.restarts},
            {"restart_note", gauge.restart_note.empty() ? Json(nullptr) : Json(gauge.restart_note)},
            {"elements", elements_json(gauge)},
            {"overlay", overlay_json(gauge)},
        });
    return json;
}

Json token_changes_json(const std::vector<TokenChange>& changes)
{
    Json list = Json::array();
    // before and after go through the same to_user, so both are in the token's user unit.
    for (const TokenChange& change : changes)
        list.push_back({
            {"name", change.token->name},
            {"number", change.token->number},
            {"unit", change.token->user_unit},
            {"before", change.token->to_user(change.raw_before)},
            {"after", change.token->to_user(change.raw_after)},
        });
    return list;
}

Json click_json(int panel_x, int panel_y, const std::optional<PanelClick>& click)
{
    // The requested point is echoed as given, in panel pixels, whether or not it hit anything.
    Json json = {{"x", panel_x}, {"y", panel_y}};
    // No gauge at the point: the answer keeps the keys the page reads, with null values and an
    // empty change list.
    if (!click) {
        json["gauge"] = nullptr;
        json["area"] = nullptr;
        json["token_changes"] = Json::array();
        return json;
    }
    const ClickResult& result = click->result;
    json["gauge"] = click->gauge->reference;
    // background holds the click's position within the gauge's background, as the session computed
    // it.
    json["background"] = {{"x", click->background_x}, {"y", click->background_y}};
    add_hit(json, result.hit);
    // The event's number is read from the hit child's key_event, so this branch expects a hit
    // child whenever an event is reported.
    json["event"] = result.event ? Json{{"number", hex(result.hit.child->key_event)},
                                        {"known", result.event->known},
                                        {"description", result.event->description}}
                                 : Json(nullptr);
    // mouse_function is null unless the function was called, and error is null unless one was
    // stored; otherwise error holds its what() text.
    json["mouse_function"] =
        result.mouse_function_called ? Json{{"result", result.mouse_function_result}} : Json(nullptr);
    json["error"] = result.error ? Json(result.error->what()) : Json(nullptr);
    json["token_changes"] = token_changes_json(result.token_changes);
    return json;
}

Json hover_json(int panel_x, int panel_y, const std::optional<PanelHover>& hover)
{
    Json json = {{"x", panel_x}, {"y", panel_y}};
    // Over no gauge, help_id is "" and cursor is the label of CURSOR_NONE, so the page always
    // receives a cursor name.
    if (!hover) {
        json["gauge"] = nullptr;
        json["help_id"] = "";
        json["cursor"] = cursor_label(CURSOR_NONE);
        json["area"] = nullptr;
        return json;
    }
    json["gauge"] = hover->reference;
    json["background"] = {{"x", hover->background_x}, {"y", hover->background_y}};
    add_hit(json, hover->hit);
    return json;
}

Json event_json(std::uint32_t event, const EventOutcome& outcome, const std::vector<TokenChange>& changes)
{
    // The event number is written as hex text, the same way click_json writes one.
    return {
        {"event", hex(event)},
        {"known", outcome.known},
        {"description", outcome.description},
        {"token_changes", token_changes_json(changes)},
    };
}

// Each length is written in four bytes, most significant first. For example, a 300-byte header
// gives 00 00 01 2C, and an empty body gives four zero bytes.
std::string stream_message(const Json& header, std::string_view body)
{
    const std::string head = json_text(header);
    std::string message;
    // The 8 reserved bytes are the two 4-byte lengths.
    message.reserve(8 + head.size() + body.size());
    for (const std::size_t length : {head.size(), body.size()})
        for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((length >> shift) & 0xff);
    message += head;
    message += body;
    return message;
}

}  // namespace qor::host::web
