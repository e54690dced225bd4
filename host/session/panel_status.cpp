// What a session shows: the panel's state and each gauge's elements, mouse
// areas and element footprints, read once here for every front end.
#include <algorithm>
#include <cmath>

#include "host/loader/element_kinds.h"
#include "host/loader/gauge_binding.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

// Builds one element's report: its kind's name comes from the kind table, or "unknown" when the
// table has no row for it, and its values are one per axis of that kind. Needle degrees are filled
// in only for kinds whose row says they show an angle.
ElementReport element_report(const ElementStatus& element)
{
    ElementReport report{.label = element.label,
                         .depth = element.depth,
                         .visible = element.visible,
                         .failure = failure_action(element.failure)};
    const ElementKindRow* row = element_kind(element.kind);
    report.kind = row ? row->name : "unknown";
    // At least one value is always reported. A kind with no axes, or an unknown kind, still gives
    // its first value, so `element.values` must hold that many entries.
    std::size_t count = 1;
    if (row) {
        for (const auto& axis : row->axis_list()) report.axis_names.push_back(axis.name);
        count = std::max<std::size_t>(report.axis_names.size(), 1);
        if (row->shows_angle) report.degrees = element.needle_degrees;
    }
    report.values.assign(element.values, element.values + count);
    return report;
}

// The box each drawn bitmap covers, in the gauge's background pixels.
std::vector<Footprint> footprints(const GaugeDrawList& picture)
{
    std::vector<Footprint> boxes;
    for (const DrawItem& item : picture.items) {
        // A window item is measured by its window bitmap at its window offset, and its placement
        // is ignored. Items with neither bitmap give no box.
        const Bitmap* bitmap = item.window ? item.window : item.bitmap;
        if (!bitmap) continue;
        const Affine& a = item.window ? Affine::translation(item.window_x, item.window_y) : item.placement;
        // The extremes start past any real coordinate, so the first corner sets the box.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        // All four corners go through the affine, because a rotated or skewed bitmap's box is the
        // bounds of its moved corners. For example, a 10×20 bitmap under a plain translation by
        // (5, 3) gives x 5, y 3, width 10, height 20.
        const std::pair<int, int> corners[] = {
            {0, 0}, {bitmap->width, 0}, {0, bitmap->height}, {bitmap->width, bitmap->height}};
        for (const auto& [u, v] : corners) {
            const double x = a.xx * u + a.xy * v + a.x0, y = a.yx * u + a.yy * v + a.y0;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        boxes.push_back({x0, y0, x1 - x0, y1 - y0, item.label});
    }
    return boxes;
}

// Reads the gauge through `placed.instance`, which must not be null here.
GaugeReport gauge_report(const PlacedGauge& placed)
{
    const Gauge& gauge = *placed.instance;
    GaugeReport report{.reference = placed.reference,
                       .x = placed.x,
                       .y = placed.y,
                       .width = placed.width,
                       .height = placed.height,
                       .stopped = gauge.stopped(),
                       .error = gauge.error() ? gauge.error()->what() : "",
                       .background_width = gauge.draw_list().width};
    // The count is the deque's size as it stands now. For example, one entry gives "restarted 1
    // time in the last minute". A stopped gauge with three or more entries is told it gets no more
    // restarts this minute.
    report.restarts = static_cast<int>(placed.restarts.size());
    if (!placed.restarts.empty()) {
        report.restart_note = "restarted " + std::to_string(report.restarts) +
                              (report.restarts == 1 ? " time" : " times") + " in the last minute";
        if (gauge.stopped())
            report.restart_note += report.restarts >= 3 ? "; no more restarts this minute" : "; restarting it again";
    }
    for (const ElementStatus& element : gauge.element_status()) report.elements.push_back(element_report(element));
    report.areas = gauge.mouse_areas();
    report.footprints = footprints(gauge.draw_list());
    return report;
}

}  // namespace

// Tokens come in table order with their raw values. Declared failure keys come next, each with its
// state, and after them any active key that has no name, with an empty name. The gauge reports are
// built only when `with_gauges` is set.
PanelStatus PanelSession::status(bool with_gauges) const
{
    PanelStatus status{.width = width_, .height = height_, .cycles = panel_->cycles_run(), .night = panel_->night()};
    for (const TokenInfo& token : token_table()) status.tokens.push_back({&token, panel_->tokens().raw(token.number)});
    for (const FailureKeyName& known : host_failure_keys())
        status.failures.push_back({known.key, known.name, panel_->failure_active(known.key)});
    // Keys a panel file made active that no instrument here declares.
    for (std::uint32_t key : panel_->failures())
        if (!failure_key_name(key)) status.failures.push_back({key, "", true});
    if (with_gauges)
        for (const PlacedGauge& gauge : gauges_) status.gauges.push_back(gauge_report(gauge));
    return status;
}

std::optional<PanelHover> PanelSession::hover(int panel_x, int panel_y) const
{
    // The search runs from the back, so where gauges overlap, the one placed last (topmost)
    // answers.
    const auto over = std::find_if(gauges_.rbegin(), gauges_.rend(),
                                   [&](const PlacedGauge& gauge) { return gauge.contains(panel_x, panel_y); });
    if (over == gauges_.rend()) return std::nullopt;
    // Background coordinates round halves upward: 12.5 becomes 13 and -0.5 becomes 0.
    PanelHover hover{.reference = over->reference,
                     .background_x = static_cast<int>(std::floor(over->to_background_x(panel_x) + 0.5)),
                     .background_y = static_cast<int>(std::floor(over->to_background_y(panel_y) + 0.5))};
    hover.hit = over->instance->hit_test(hover.background_x, hover.background_y, 0);
    return hover;
}

}  // namespace qor::host
