// Element values and drawing: each element's axes read through its kind's
// row, failures applied, and the picture placed as the row says.
#include "host/engine/gauge_elements.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <stdexcept>

#include "host/engine/panel_view.h"
#include "host/loader/byte_reader.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/record_layout.h"
#include "host/loader/record_walker.h"

namespace qor::host {
namespace {

// A slider or sprite pushed further than this is off its gauge whatever the
// gauge's size; holding it there keeps a huge but finite value drawable.
constexpr double kFarOffGauge = 65536;

double off_gauge_limited(double shift)
{
    return std::clamp(shift, -kFarOffGauge, kFarOffGauge);
}

// What the host writes into a variable record's type field.
constexpr std::uint32_t kVarTypeFloat64 = 1;
constexpr std::uint32_t kVarTypeInt32 = 2;

PIXPOINT read_point(const ModuleMemory& memory, ModuleAddress a)
{
    return {memory.int32(a), memory.int32(a + 4)};
}

}  // namespace

GaugeElements::GaugeElements(const PanelView& panel, const ModuleImage& module, ModuleMemory& memory, GaugeCode& code)
    : panel_(panel), module_(module), memory_(memory), code_(code), p_(memory.pointer_size())
{
}

const Bitmap* GaugeElements::find_bitmap(std::uint32_t id) const
{
    const auto& bitmaps = module_.resources().bitmaps;
    const auto found = bitmaps.find(id);
    return found == bitmaps.end() ? nullptr : &found->second;
}

void GaugeElements::check_token(std::uint32_t token, const std::string& where) const
{
    if (token != 0 && !find_token(token))
        code_.fail(EngineErrorCode::unknown_token, where + ": token " + std::to_string(token));
}

// ---- install ----------------------------------------------------------------------

void GaugeElements::install(const GaugeEntry& tree, const std::string& gauge_name)
{
    elements_.clear();
    for (const ElementEntry& element : tree.elements) add(element);

    const ElementState& background = elements_.front();
    if (!background.row->image)
        code_.fail(EngineErrorCode::records_malformed, background.label + ": the root element must be a static image");

    // The gauge's extent: the background from (0, 0), grown to hold every
    // element that stands still outside it (the gear lever's pictures); a
    // turned element stays within its dial, a windowed one within its window.
    const unsigned position = element_header_layout(p_).position;
    int width = background.bitmap->width, height = background.bitmap->height;
    for (const ElementState& state : elements_) {
        if (state.row->shows_angle) continue;
        const Bitmap* extent = state.window ? state.window : state.bitmap;
        const PIXPOINT at = read_point(memory_, state.address + position);
        width = std::max(width, at.x + extent->width);
        height = std::max(height, at.y + extent->height);
    }
    picture_ = GaugeDrawList{};
    picture_.gauge_name = gauge_name;
    picture_.width = width;
    picture_.height = height;
}

void GaugeElements::add(const ElementEntry& element)
{
    ElementState state;
    state.address = element.address;
    state.row = element_kind(element.kind, p_);
    state.depth = static_cast<int>(element.depth);
    state.label = "element #" + std::to_string(element.index) + " (" + (state.row ? state.row->name : "element") + " " +
                  hex(element.bitmap) + ")";
    if (!state.row)
        code_.fail(EngineErrorCode::records_malformed, state.label + ": kind " + std::to_string(element.kind));
    // Kept by the host: callbacks run before each update's failure check.
    for (const FailureEntry& failure : element.failures) state.failures.push_back({failure.key, failure.action, 0});
    state.bitmap = find_bitmap(element.bitmap);
    if (!state.bitmap) code_.fail(EngineErrorCode::bitmap_missing, state.label + ": bitmap " + hex(element.bitmap));

    for (const VariableEntry& var : element.variables)
        check_token(var.token, element.variables.size() == 1 ? state.label : state.label + " " + var.axis + " axis");

    if (!element.calibration.empty()) {
        std::vector<NONLINEARITY> entries;
        for (const CalibrationEntry& entry : element.calibration)
            entries.push_back({entry.point, entry.value, entry.stored_angle});
        try {
            state.sweep.emplace(std::span<const NONLINEARITY>(entries), element.position);
        } catch (const std::invalid_argument& error) {
            code_.fail(EngineErrorCode::records_malformed, state.label + ": " + error.what());
        }
    }
    if (element.window_bitmap) {
        state.window = find_bitmap(*element.window_bitmap);
        if (!state.window)
            code_.fail(EngineErrorCode::bitmap_missing, state.label + ": window bitmap " + hex(*element.window_bitmap));
    }
    if (element.texture_scale) {
        const auto [scale_x, scale_y] = *element.texture_scale;
        if (!(scale_x > 0) || !(scale_y > 0) || !std::isfinite(scale_x) || !std::isfinite(scale_y))
            code_.fail(EngineErrorCode::records_malformed, state.label + ": texture scale must be a positive number");
    }
    elements_.push_back(std::move(state));
}

// ---- values -------------------------------------------------------------------------

void GaugeElements::store_variable(ModuleAddress var) const
{
    const VariableLayout v = variable_layout(p_);
    memory_.store(var + v.previous_value, memory_.load<VAR_VALUE>(var + v.value));
    const std::uint32_t token = memory_.word(var + v.token);
    if (token == 0) {
        memory_.store(var + v.value, VAR_VALUE{});
        memory_.set_word(var + v.type, kVarTypeFloat64);
        return;
    }
    memory_.store(var + v.value, panel_.tokens.record_value(token));
    memory_.set_word(var + v.type, find_token(token)->type == TokenType::int32 ? kVarTypeInt32 : kVarTypeFloat64);
}

// The token's value stored in the record, then the callback's answer; without
// a callback the value itself (an integer token as that integer), and 0 for
// token 0.
double GaugeElements::read_axis(ModuleAddress var, ModuleAddress callback)
{
    store_variable(var);
    if (callback) return code_.run_value_callback(callback, var);
    const VariableLayout v = variable_layout(p_);
    if (memory_.word(var + v.token) == 0) return 0;
    const VAR_VALUE value = memory_.load<VAR_VALUE>(var + v.value);
    return memory_.word(var + v.type) == kVarTypeInt32 ? double(value.d) : value.n;
}

// The first record in the list whose failure is active decides.
FailureAction GaugeElements::active_failure(const ElementState& state) const
{
    for (const FAILURE_RECORD& record : state.failures) {
        if (!panel_.failure_active(record.failure_key)) continue;
        if (const FailureActionRow* action = failure_action(record.action)) return action->action;
    }
    return FAIL_ACTION_NONE;
}

void GaugeElements::update()
{
    for (ElementState& state : elements_) update_element(state);
}

void GaugeElements::update_element(ElementState& state)
{
    const ElementKindRow& row = *state.row;
    double values[kMaxElementAxes] = {};
    double scales[kMaxElementAxes] = {1, 1, 1};
    for (std::size_t i = 0; i < row.axis_count; ++i) {
        const ElementAxis& axis = row.axes[i];
        values[i] = read_axis(state.address + axis.variable, memory_.pointer(state.address + axis.callback));
        if (axis.scale) scales[i] = memory_.float64(state.address + axis.scale);
    }

    state.failure = active_failure(state);
    if (state.failure == FAIL_ACTION_FREEZE && state.shown_once) return;
    if (state.failure == FAIL_ACTION_ZERO) std::fill(values, values + row.axis_count, 0.0);

    if (row.shows_angle) {
        turn(state, values[0]);
    } else {
        // A position that is not a number leaves the axis where it was.
        for (std::size_t i = 0; i < row.axis_count; ++i)
            if (std::isfinite(values[i] * scales[i]) || row.keeps_any_value) state.values[i] = values[i];
    }
    state.shown_once = true;
}

// Through the calibration table when there is one, else the value is the
// angle; no faster than the maximum rate once shown.
void GaugeElements::turn(ElementState& state, double value) const
{
    const std::int32_t max_rate = state.row->max_rate ? memory_.int32(state.address + state.row->max_rate) : 0;
    state.values[0] = value;
    double target = state.sweep ? state.sweep->angle_for(value) : value;
    // A reading that is no number leaves the needle where it was, or at
    // the mark of 0 before it has shown anything: never at a scale end a
    // pilot would take for a reading.
    if (!std::isfinite(target)) {
        const double rest = state.sweep ? state.sweep->angle_for(0.0) : 0.0;
        target = state.shown_once ? state.degrees : rest;
    }
    state.degrees = state.shown_once ? step_toward(state.degrees, target, max_rate) : target;
}

// ---- drawing --------------------------------------------------------------------------

void GaugeElements::plot()
{
    picture_.items.clear();
    const unsigned image_flags = element_header_layout(p_).image_flags;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        ElementState& state = elements_[i];
        const bool frozen = state.failure == FAIL_ACTION_FREEZE && state.drawn_once;
        if (!frozen) {
            std::optional<DrawItem> drawn;
            if (!(memory_.word(state.address + image_flags) & IMAGE_HIDDEN)) drawn = draw_item(state);
            const bool changed = !state.drawn_once || drawn.has_value() != state.picture.has_value() ||
                                 (drawn && !same_drawing(*drawn, *state.picture));
            if (changed) {
                state.picture = std::move(drawn);
                state.version = next_drawing_version();
                if (state.picture) {
                    state.picture->element = i;
                    state.picture->version = state.version;
                }
            }
            state.drawn_once = true;
        }
        if (state.picture) picture_.items.push_back(*state.picture);
    }
}

DrawItem GaugeElements::draw_item(const ElementState& state) const
{
    const ElementHeaderLayout h = element_header_layout(p_);
    const ElementKindRow& row = *state.row;
    const ModuleAddress element = state.address;
    const FLAGS flags = memory_.word(element + h.image_flags);
    const PIXPOINT position = read_point(memory_, element + h.position);
    const PIXPOINT offset = read_point(memory_, element + h.offset);
    // An axis's value times its scale, held on the panel.
    const auto shift = [&](std::size_t axis) {
        return off_gauge_limited(state.values[axis] * memory_.float64(element + row.axes[axis].scale));
    };
    DrawItem item;
    item.bitmap = state.bitmap;
    item.transparent = (flags & IMAGE_USE_TRANSPARENCY) != 0;
    item.bright = (flags & IMAGE_USE_BRIGHT) != 0;
    item.label = state.label;
    switch (row.placement) {
    case ElementPlacement::at_position: item.placement = Affine::translation(position.x, position.y); break;
    case ElementPlacement::turned_on_pivot: item.placement = needle_placement(position, offset, state.degrees); break;
    case ElementPlacement::shifted_by_axes:
        item.placement = Affine::translation(position.x + shift(0), position.y + shift(1));
        break;
    case ElementPlacement::texture_in_window:
        item.placement = sprite_placement(state.bitmap->width, state.bitmap->height, offset,
                                          memory_.float32(element + row.texture_scale),
                                          memory_.float32(element + row.texture_scale + 4), shift(0), shift(1),
                                          state.values[2] * memory_.float64(element + row.axes[2].scale));
        item.window = state.window;
        item.window_x = position.x;
        item.window_y = position.y;
        break;
    }
    return item;
}

std::vector<ElementStatus> GaugeElements::status() const
{
    std::vector<ElementStatus> status;
    for (const ElementState& state : elements_) {
        ElementStatus entry;
        entry.element = state.address;
        entry.label = state.label;
        entry.kind = state.row->kind;
        entry.depth = state.depth;
        std::copy(std::begin(state.values), std::end(state.values), entry.values);
        entry.needle_degrees = state.degrees;
        entry.visible = state.picture.has_value();
        entry.failure = state.failure;
        status.push_back(std::move(entry));
    }
    return status;
}

// Versions of what elements draw, unique across every gauge of the process,
// so a renderer never takes a new gauge's element for one it has drawn.
std::uint64_t next_drawing_version()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace qor::host
