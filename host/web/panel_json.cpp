#include "host/web/panel_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/loader/byte_reader.h"
#include "host/loader/gauge_binding.h"

namespace qor::host::web {
namespace {

void write_token(JsonWriter& json, const TokenInfo& token, double raw)
{
    json.begin_object()
        .field("name", token.name)
        .field("number", token.number)
        .field("quantity", token.quantity)
        .field("unit", token.user_unit)
        .field("integer", token.type == TokenType::int32)
        .field("value", token.to_user(raw))
        .field("raw", raw)
        .end_object();
}

void write_elements(JsonWriter& json, const GaugeInstance& gauge)
{
    json.key("elements").begin_array();
    for (const ElementStatus& element : gauge.element_status()) {
        json.begin_object()
            .field("label", element.label)
            .field("kind", element_kind_name(element.kind) ? element_kind_name(element.kind) : "unknown")
            .field("depth", element.depth)
            .field("visible", element.visible)
            .field("failure", failure_action_name(element.failure) ? failure_action_name(element.failure) : "none");
        json.key("values").begin_array();
        const ElementKindRow* row = element_kind(element.kind);
        const std::size_t count = row ? std::max<std::size_t>(row->axis_count, 1) : 1;
        for (std::size_t i = 0; i < count; ++i) json.value(element.values[i]);
        json.end_array();
        if (row && row->placement == ElementPlacement::turned_on_pivot) json.field("degrees", element.needle_degrees);
        json.end_object();
    }
    json.end_array();
}

void write_area(JsonWriter& json, const MouseArea& area)
{
    json.begin_object()
        .field("record", static_cast<std::uint64_t>(area.record_index))
        .key("box")
        .begin_object()
        .field("x", area.box.x)
        .field("y", area.box.y)
        .field("width", area.box.width)
        .field("height", area.box.height)
        .end_object()
        .field("mouse_flags", hex(area.mouse_flags))
        .field("cursor", cursor_label(area.cursor));
    if (area.key_event) json.field("key_event", hex(area.key_event));
    json.field("mouse_function", area.has_mouse_function).end_object();
}

void write_hit(JsonWriter& json, const MouseHit& hit)
{
    json.field("help_id", hit.help_id ? hex(hit.help_id) : std::string());
    json.field("cursor", cursor_label(hit.cursor));
    json.key("area");
    if (hit.child) write_area(json, *hit.child);
    else json.null();
}

}  // namespace

bool is_host_failure_key(std::uint32_t key) { return failure_key_name(key) != nullptr; }

const char* cursor_label(std::int32_t cursor) { return cursor_name(cursor) ? cursor_name(cursor) : "host cursor"; }

std::string state_json(PanelSession& session, const ViewStatus& status)
{
    Panel& panel = session.panel();
    JsonWriter json;
    json.begin_object()
        .field("title", status.title)
        .key("panel")
        .begin_object()
        .field("width", session.width())
        .field("height", session.height())
        .end_object()
        .field("running", status.running)
        .field("cycles", static_cast<std::uint64_t>(panel.cycles_run()))
        .field("cycle_rate", Panel::kCycleRate)
        .field("night", panel.night());
    if (!status.clock_error.empty()) json.field("clock_error", status.clock_error);

    json.key("tokens").begin_array();
    for (const TokenInfo& token : token_table()) write_token(json, token, panel.tokens().raw(token.number));
    json.end_array();

    json.key("failures").begin_array();
    for (const FailureKeyName& known : host_failure_keys())
        json.begin_object()
            .field("key", known.key)
            .field("name", known.name)
            .field("active", panel.failure_active(known.key))
            .end_object();
    // Keys a panel file made active that no instrument here declares.
    for (std::uint32_t key : panel.failures())
        if (!is_host_failure_key(key))
            json.begin_object().field("key", key).field("name", "").field("active", true).end_object();
    json.end_array();

    json.key("gauges").begin_array();
    for (const PlacedGauge& gauge : session.gauges()) {
        json.begin_object()
            .field("reference", gauge.reference)
            .field("x", gauge.x)
            .field("y", gauge.y)
            .field("width", gauge.width)
            .field("height", gauge.height)
            .field("stopped", gauge.instance->stopped());
        json.key("error");
        if (gauge.instance->error()) json.value(gauge.instance->error()->what());
        else json.null();
        write_elements(json, *gauge.instance);
        json.end_object();
    }
    json.end_array();
    json.end_object();
    return json.text();
}

void write_token_changes(JsonWriter& json, const std::vector<TokenChange>& changes)
{
    json.key("token_changes").begin_array();
    for (const TokenChange& change : changes)
        json.begin_object()
            .field("name", change.token->name)
            .field("number", change.token->number)
            .field("unit", change.token->user_unit)
            .field("before", change.token->to_user(change.raw_before))
            .field("after", change.token->to_user(change.raw_after))
            .end_object();
    json.end_array();
}

std::string click_json(int panel_x, int panel_y, const std::optional<PanelClick>& click)
{
    JsonWriter json;
    json.begin_object().field("x", panel_x).field("y", panel_y);
    if (!click) {
        json.key("gauge").null().key("area").null();
        write_token_changes(json, {});
        return json.end_object().text();
    }
    const ClickResult& result = click->result;
    json.field("gauge", click->gauge->reference)
        .key("background")
        .begin_object()
        .field("x", click->background_x)
        .field("y", click->background_y)
        .end_object();
    write_hit(json, result.hit);
    json.key("event");
    if (result.event)
        json.begin_object()
            .field("number", hex(result.hit.child->key_event))
            .field("known", result.event->known)
            .field("description", result.event->description)
            .end_object();
    else
        json.null();
    json.key("mouse_function");
    if (result.mouse_function_called) json.begin_object().field("result", result.mouse_function_result).end_object();
    else json.null();
    json.key("error");
    if (result.error) json.value(result.error->what());
    else json.null();
    write_token_changes(json, result.token_changes);
    return json.end_object().text();
}

std::string hover_json(PanelSession& session, int panel_x, int panel_y)
{
    JsonWriter json;
    json.begin_object().field("x", panel_x).field("y", panel_y);
    auto& gauges = session.gauges();
    const auto over = std::find_if(gauges.rbegin(), gauges.rend(),
                                   [&](const PlacedGauge& gauge) { return gauge.contains(panel_x, panel_y); });
    if (over == gauges.rend()) {
        json.key("gauge").null().field("help_id", "").field("cursor", cursor_label(CURSOR_NONE)).key("area").null();
        return json.end_object().text();
    }
    const int x = static_cast<int>(std::floor(over->to_background_x(panel_x) + 0.5));
    const int y = static_cast<int>(std::floor(over->to_background_y(panel_y) + 0.5));
    json.field("gauge", over->reference).key("background").begin_object().field("x", x).field("y", y).end_object();
    write_hit(json, over->instance->hit_test(x, y, 0));
    return json.end_object().text();
}

std::string event_json(std::uint32_t event, const EventOutcome& outcome, const std::vector<TokenChange>& changes)
{
    JsonWriter json;
    json.begin_object()
        .field("event", hex(event))
        .field("known", outcome.known)
        .field("description", outcome.description);
    write_token_changes(json, changes);
    return json.end_object().text();
}

}  // namespace qor::host::web
