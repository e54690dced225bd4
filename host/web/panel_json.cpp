#include "host/web/panel_json.h"

#include <algorithm>
#include <cmath>

#include "host/loader/byte_reader.h"
#include "host/loader/gauge_binding.h"

namespace qor::host::web {
namespace {

Json token_json(const TokenInfo& token, double raw)
{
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

Json elements_json(const GaugeInstance& gauge)
{
    Json elements = Json::array();
    for (const ElementStatus& element : gauge.element_status()) {
        const char* kind = element_kind_name(element.kind);
        const char* failure = failure_action_name(element.failure);
        const ElementKindRow* row = element_kind(element.kind);
        const std::size_t count = row ? std::max<std::size_t>(row->axis_count, 1) : 1;
        Json entry = {
            {"label", element.label},
            {"kind", kind ? kind : "unknown"},
            {"depth", element.depth},
            {"visible", element.visible},
            {"failure", failure ? failure : "none"},
            {"values", Json(std::vector<double>(element.values, element.values + count))},
        };
        if (row && row->shows_angle) entry["degrees"] = element.needle_degrees;
        elements.push_back(std::move(entry));
    }
    return elements;
}

Json area_json(const MouseArea& area)
{
    Json json = {
        {"record", static_cast<std::uint64_t>(area.record_index)},
        {"box", {{"x", area.box.x}, {"y", area.box.y}, {"width", area.box.width}, {"height", area.box.height}}},
        {"mouse_flags", hex(area.mouse_flags)},
        {"cursor", cursor_label(area.cursor)},
    };
    if (area.key_event) json["key_event"] = hex(area.key_event);
    json["mouse_function"] = area.has_mouse_function;
    return json;
}

void add_hit(Json& json, const MouseHit& hit)
{
    json["help_id"] = hit.help_id ? hex(hit.help_id) : std::string();
    json["cursor"] = cursor_label(hit.cursor);
    json["area"] = hit.child ? area_json(*hit.child) : Json(nullptr);
}

// What the author's overlay outlines, in the gauge's background pixels: every
// click area with its help id and cursor, and the box every drawn element
// covers, labelled with its kind and bitmap id.
Json overlay_json(const GaugeInstance& gauge)
{
    Json areas = Json::array();
    for (const MouseArea& area : gauge.mouse_areas())
        areas.push_back({{"x", area.box.x},
                         {"y", area.box.y},
                         {"width", area.box.width},
                         {"height", area.box.height},
                         {"child", area.type == MOUSE_RECT_CHILD},
                         {"help_id", area.help_id ? hex(area.help_id) : std::string()},
                         {"cursor", cursor_label(area.cursor)}});
    Json items = Json::array();
    for (const DrawItem& item : gauge.draw_list().items) {
        const Bitmap* bitmap = item.window ? item.window : item.bitmap;
        if (!bitmap) continue;
        const Affine& a = item.window ? Affine::translation(item.window_x, item.window_y) : item.placement;
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        const std::pair<int, int> corners[] = {
            {0, 0}, {bitmap->width, 0}, {0, bitmap->height}, {bitmap->width, bitmap->height}};
        for (const auto& [u, v] : corners) {
            const double x = a.xx * u + a.xy * v + a.x0, y = a.yx * u + a.yy * v + a.y0;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        items.push_back({{"x", x0}, {"y", y0}, {"width", x1 - x0}, {"height", y1 - y0}, {"label", item.label}});
    }
    return {{"background_width", gauge.draw_list().width}, {"areas", areas}, {"items", items}};
}

}  // namespace

bool is_host_failure_key(std::uint32_t key)
{
    return failure_key_name(key) != nullptr;
}

const char* cursor_label(std::int32_t cursor)
{
    return cursor_name(cursor) ? cursor_name(cursor) : "host cursor";
}

Json state_json(PanelSession& session, const ViewStatus& status)
{
    Panel& panel = session.panel();
    Json json = {
        {"title", status.title},           {"panel", {{"width", session.width()}, {"height", session.height()}}},
        {"running", status.running},       {"cycles", static_cast<std::uint64_t>(panel.cycles_run())},
        {"cycle_rate", Panel::kCycleRate}, {"night", panel.night()},
    };
    if (!status.clock_error.empty()) json["clock_error"] = status.clock_error;
    json["sources"] = status.sources;
    json["reloads"] = status.reloads;
    if (!status.reload_error.empty()) json["reload_error"] = status.reload_error;

    Json& tokens = json["tokens"] = Json::array();
    for (const TokenInfo& token : token_table()) tokens.push_back(token_json(token, panel.tokens().raw(token.number)));

    Json& failures = json["failures"] = Json::array();
    for (const FailureKeyName& known : host_failure_keys())
        failures.push_back({{"key", known.key}, {"name", known.name}, {"active", panel.failure_active(known.key)}});
    // Keys a panel file made active that no instrument here declares.
    for (std::uint32_t key : panel.failures())
        if (!is_host_failure_key(key)) failures.push_back({{"key", key}, {"name", ""}, {"active", true}});

    Json& gauges = json["gauges"] = Json::array();
    for (const PlacedGauge& gauge : session.gauges())
        gauges.push_back({
            {"reference", gauge.reference},
            {"x", gauge.x},
            {"y", gauge.y},
            {"width", gauge.width},
            {"height", gauge.height},
            {"stopped", gauge.instance->stopped()},
            {"error", gauge.instance->error() ? Json(gauge.instance->error()->what()) : Json(nullptr)},
            {"elements", elements_json(*gauge.instance)},
            {"overlay", overlay_json(*gauge.instance)},
        });
    return json;
}

Json token_changes_json(const std::vector<TokenChange>& changes)
{
    Json list = Json::array();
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
    Json json = {{"x", panel_x}, {"y", panel_y}};
    if (!click) {
        json["gauge"] = nullptr;
        json["area"] = nullptr;
        json["token_changes"] = Json::array();
        return json;
    }
    const ClickResult& result = click->result;
    json["gauge"] = click->gauge->reference;
    json["background"] = {{"x", click->background_x}, {"y", click->background_y}};
    add_hit(json, result.hit);
    json["event"] = result.event ? Json{{"number", hex(result.hit.child->key_event)},
                                        {"known", result.event->known},
                                        {"description", result.event->description}}
                                 : Json(nullptr);
    json["mouse_function"] =
        result.mouse_function_called ? Json{{"result", result.mouse_function_result}} : Json(nullptr);
    json["error"] = result.error ? Json(result.error->what()) : Json(nullptr);
    json["token_changes"] = token_changes_json(result.token_changes);
    return json;
}

Json hover_json(PanelSession& session, int panel_x, int panel_y)
{
    Json json = {{"x", panel_x}, {"y", panel_y}};
    auto& gauges = session.gauges();
    const auto over = std::find_if(gauges.rbegin(), gauges.rend(),
                                   [&](const PlacedGauge& gauge) { return gauge.contains(panel_x, panel_y); });
    if (over == gauges.rend()) {
        json["gauge"] = nullptr;
        json["help_id"] = "";
        json["cursor"] = cursor_label(CURSOR_NONE);
        json["area"] = nullptr;
        return json;
    }
    const int x = static_cast<int>(std::floor(over->to_background_x(panel_x) + 0.5));
    const int y = static_cast<int>(std::floor(over->to_background_y(panel_y) + 0.5));
    json["gauge"] = over->reference;
    json["background"] = {{"x", x}, {"y", y}};
    add_hit(json, over->instance->hit_test(x, y, 0));
    return json;
}

Json event_json(std::uint32_t event, const EventOutcome& outcome, const std::vector<TokenChange>& changes)
{
    return {
        {"event", hex(event)},
        {"known", outcome.known},
        {"description", outcome.description},
        {"token_changes", token_changes_json(changes)},
    };
}

}  // namespace qor::host::web
