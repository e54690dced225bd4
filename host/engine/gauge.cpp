// A gauge bound to the host: start-up, the element services, drawing,
// failures and clicks.
#include "host/engine/gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <tuple>

#include "host/engine/panel.h"
#include "host/engine/services.h"
#include "host/loader/byte_reader.h"
#include "host/loader/gauge_binding.h"

namespace qor::host {
namespace {

// What the host writes into a variable record's type field.
constexpr std::uint32_t kVarTypeFloat64 = 1;
constexpr std::uint32_t kVarTypeInt32 = 2;

std::string address(const void* p)
{
    return hex(reinterpret_cast<std::uintptr_t>(p));
}

const Bitmap* find_bitmap(const ModuleImage& module, std::uint32_t id)
{
    const auto& bitmaps = module.resources().bitmaps;
    const auto found = bitmaps.find(id);
    return found == bitmaps.end() ? nullptr : &found->second;
}

// Module code behind the guard. The call objects hold only pointers and
// numbers, so nothing with a destructor stands between guard and module.
template <class Fn, class... Args>
bool call_module(GaugeInstance& gauge, Fn fn, Args... args)
{
    struct Call {
        Fn fn;
        std::tuple<Args...> args;
        void operator()() { std::apply(fn, args); }
    } call{fn, {args...}};
    return call_guarded(gauge, call);
}

bool inside(const PIXBOX& box, int x, int y)
{
    return x >= box.x && y >= box.y && std::int64_t(x) < std::int64_t(box.x) + box.width &&
           std::int64_t(y) < std::int64_t(box.y) + box.height;
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------------

GaugeInstance::GaugeInstance(Panel& panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                             std::vector<unsigned>* service_log)
    : panel_(panel), module_(std::move(module)), name_(gauge_name), service_log_(service_log)
{
    try {
        bind(gauge_name);
        start();
    } catch (...) {
        finish();
        throw;
    }
}

GaugeInstance::~GaugeInstance()
{
    finish();
}

namespace {

// A module's records can drive one gauge at a time in the whole process: a
// .so opened twice is the same library, and two gauges on one set of records
// would overwrite each other's host-written fields and tear each other down.
std::mutex modules_in_use_mutex;
std::map<const LINKAGE*, std::string> modules_in_use;   // to the gauge they drive

}  // namespace

// The records are checked before anything in them is followed or called.
void GaugeInstance::bind(std::string_view gauge_name)
{
    {
        const std::lock_guard lock(modules_in_use_mutex);
        const auto [holder, claimed] = modules_in_use.emplace(module_->linkage(), name_);
        if (!claimed) fail(EngineErrorCode::module_in_use, "its records already drive gauge '" + holder->second + "'");
        holds_module_ = true;
    }
    try {
        header_ = const_cast<GAUGEHDR*>(find_gauge(*module_, gauge_name));
        validate_gauge(*module_, *header_);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, name_);
    }
    root_ = *header_->elements_list;

    module_->import_table()->services = panel_services();
    if (LINKAGE* linkage = module_->linkage(); linkage->module_init) {
        if (!module_->contains(reinterpret_cast<const void*>(linkage->module_init), 1))
            fail(EngineErrorCode::records_malformed, "Linkage's module init routine lies outside the module");
        if (!call_module(*this, linkage->module_init)) throw *error_;
    }
    module_initialized_ = true;
}

void GaugeInstance::start()
{
    resource_handle_ = panel_.next_resource_handle();
    if (!call_module(*this, header_->query_routine)) throw *error_;
    if (!call_module(*this, header_->install_routine, resource_handle_)) throw *error_;
    if (stage_ != Stage::installed)
        fail(EngineErrorCode::out_of_order, "the install routine did not install the element list");
    if (!call_module(*this, header_->initialize_routine)) throw *error_;
    if (stage_ != Stage::initialized)
        fail(EngineErrorCode::out_of_order, "the initialize routine did not initialize the element list");
}

// A stopped gauge's code is not entered again; its module is still released.
void GaugeInstance::finish()
{
    if (!stopped() && (stage_ == Stage::installed || stage_ == Stage::initialized))
        call_module(*this, header_->kill_routine);
    if (!stopped() && module_initialized_) {
        if (LINKAGE* linkage = module_->linkage(); linkage->module_deinit &&
                                                   module_->contains(reinterpret_cast<const void*>(linkage->module_deinit), 1))
            call_module(*this, linkage->module_deinit);
    }
    if (root_ && root_->element_type == ELEMENT_STATIC_IMAGE)
        reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root_)->image = nullptr;
    if (header_) module_->import_table()->services = nullptr;
    module_initialized_ = false;
    if (holds_module_) {
        const std::lock_guard lock(modules_in_use_mutex);
        modules_in_use.erase(module_->linkage());
        holds_module_ = false;
    }
}

void GaugeInstance::run_cycle()
{
    if (stopped() || stage_ != Stage::initialized) return;
    if (!call_module(*this, header_->update_routine)) return;
    if (!call_module(*this, header_->generate_routine, std::uint32_t{0})) return;
    call_module(*this, header_->draw_routine);
}

void GaugeInstance::fail(EngineErrorCode code, const std::string& detail) const
{
    throw EngineError(code, module_->path().string(), name_, detail);
}

void GaugeInstance::stop(const EngineError& error)
{
    if (!error_) error_ = error;
}

void GaugeInstance::log_service(unsigned slot)
{
    if (service_log_) service_log_->push_back(slot);
}

// ---- checks on what a service is given ------------------------------------------

void GaugeInstance::check_root(const ELEMENT_HEADER* root, unsigned slot) const
{
    if (root != root_)
        fail(EngineErrorCode::foreign_record, "service slot " + std::to_string(slot) + " was given element " +
                                                  address(root) + ", but the gauge's root element is " + address(root_));
}

void GaugeInstance::check_gauge_header(const GAUGEHDR* gauge, unsigned slot) const
{
    if (gauge != header_)
        fail(EngineErrorCode::foreign_record, "service slot " + std::to_string(slot) + " was given gauge header " +
                                                  address(gauge) + ", not the gauge's own " + address(header_));
}

void GaugeInstance::check_stage(Stage at_least, unsigned slot) const
{
    static const char* const names[] = {"installed", "installed", "initialized", "killed"};
    if (stage_ == Stage::killed)
        fail(EngineErrorCode::out_of_order, "service slot " + std::to_string(slot) + " called after element_list_kill");
    if (stage_ < at_least)
        fail(EngineErrorCode::out_of_order, "service slot " + std::to_string(slot) + " called before the element list was " +
                                                names[static_cast<int>(at_least)]);
}

void GaugeInstance::check_token(std::uint32_t token, const std::string& where) const
{
    if (token != 0 && !find_token(token))
        fail(EngineErrorCode::unknown_token, where + ": token " + std::to_string(token));
}

// ---- element services -------------------------------------------------------------

void GaugeInstance::query_elements(ELEMENT_HEADER* root)
{
    check_root(root, 24);
}

// Loads each element's bitmaps, builds the host's state for it in drawing
// order and hands the module the background's image record.
void GaugeInstance::install_elements(ELEMENT_HEADER* root, std::uint32_t resource_handle)
{
    check_root(root, 25);
    if (stage_ != Stage::bound) fail(EngineErrorCode::out_of_order, "element_list_install called a second time");
    if (resource_handle != resource_handle_)
        fail(EngineErrorCode::foreign_record, "element_list_install was given resource handle " + hex(resource_handle) +
                                                  ", not the module's " + hex(resource_handle_));
    // The module's own code has run since bind checked the records (module
    // init, query, the install routine itself): check them again before the
    // tree is walked.
    try {
        validate_gauge(*module_, *header_);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, name_);
    }
    if (*header_->elements_list != root_)
        fail(EngineErrorCode::records_malformed, "the element list cell no longer holds the root element it held at bind");
    elements_.clear();
    add_element(root, 0);

    const ElementState& background = elements_.front();
    if (background.kind != ELEMENT_STATIC_IMAGE)
        fail(EngineErrorCode::records_malformed, background.label + ": the root element must be a static image");

    background_.flags = 0;
    background_.dim = {background.bitmap->width, background.bitmap->height};
    reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root)->image = &background_;

    // The gauge's extent: the background from (0, 0), grown to hold every
    // element that stands still outside it (the gear lever's pictures).
    int width = background.bitmap->width, height = background.bitmap->height;
    for (const ElementState& state : elements_) {
        if (state.kind == ELEMENT_NEEDLE) continue;
        const Bitmap* extent = state.kind == ELEMENT_SPRITE ? state.window : state.bitmap;
        width = std::max(width, state.header->position.x + extent->width);
        height = std::max(height, state.header->position.y + extent->height);
    }
    picture_ = GaugeDrawList{};
    picture_.gauge_name = name_;
    picture_.width = width;
    picture_.height = height;
    stage_ = Stage::installed;
}

void GaugeInstance::add_element(ELEMENT_HEADER* element, int depth)
{
    ElementState state;
    state.header = element;
    state.kind = element->element_type;
    state.depth = depth;
    state.label = "element #" + std::to_string(elements_.size()) + " (" + (element_kind_name(state.kind) ? element_kind_name(state.kind) : "element") + " " +
                  hex(element->resource_id) + ")";
    // Kept by the host: callbacks run before each update's failure check.
    if (element->failure_records)
        for (const FAILURE_RECORD* record = element->failure_records; record->failure_key != 0; ++record)
            state.failures.push_back(*record);
    state.bitmap = find_bitmap(*module_, element->resource_id);
    if (!state.bitmap) fail(EngineErrorCode::bitmap_missing, state.label + ": bitmap " + hex(element->resource_id));

    switch (state.kind) {
    case ELEMENT_NEEDLE: {
        auto& needle = *reinterpret_cast<NEEDLE_ELEMENT*>(element);
        check_token(needle.source_var.id, state.label);
        if (needle.nonlinearity_table) {
            try {
                state.sweep.emplace(std::span(needle.nonlinearity_table, needle.nonlinearity_count), element->position);
            } catch (const std::invalid_argument& error) {
                fail(EngineErrorCode::records_malformed, state.label + ": " + error.what());
            }
        }
        break;
    }
    case ELEMENT_SLIDER: {
        auto& slider = *reinterpret_cast<SLIDER_ELEMENT*>(element);
        check_token(slider.x_var.id, state.label + " x axis");
        check_token(slider.y_var.id, state.label + " y axis");
        break;
    }
    case ELEMENT_ICON:
        check_token(reinterpret_cast<ICON_ELEMENT*>(element)->source_var.id, state.label);
        break;
    case ELEMENT_SPRITE: {
        auto& sprite = *reinterpret_cast<SPRITE_ELEMENT*>(element);
        check_token(sprite.x_var.id, state.label + " x axis");
        check_token(sprite.y_var.id, state.label + " y axis");
        check_token(sprite.rotation_var.id, state.label + " rotation");
        const std::uint32_t window_id = element->resource_id + kSpriteWindowIdOffset;
        state.window = find_bitmap(*module_, window_id);
        if (!state.window) fail(EngineErrorCode::bitmap_missing, state.label + ": window bitmap " + hex(window_id));
        if (!(sprite.texture_scale_x > 0) || !(sprite.texture_scale_y > 0) || !std::isfinite(sprite.texture_scale_x) ||
            !std::isfinite(sprite.texture_scale_y))
            fail(EngineErrorCode::records_malformed, state.label + ": texture scale must be a positive number");
        break;
    }
    default: break;
    }

    elements_.push_back(std::move(state));
    if (!element->next_elements) return;
    for (ELEMENT_HEADER** child = element->next_elements; *child; ++child) add_element(*child, depth + 1);
}

void GaugeInstance::initialize_elements(ELEMENT_HEADER* root)
{
    check_root(root, 26);
    check_stage(Stage::installed, 26);
    stage_ = Stage::initialized;
}

// A callback that calls back into the update would walk the tree without end.
void GaugeInstance::update_elements(ELEMENT_HEADER* root)
{
    check_root(root, 27);
    check_stage(Stage::initialized, 27);
    if (updating_) fail(EngineErrorCode::out_of_order, "element_list_update called from inside a value callback");
    updating_ = true;
    try {
        for (ElementState& state : elements_) update_element(state);
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void GaugeInstance::generate_elements(ELEMENT_HEADER* root, std::uint32_t)
{
    check_root(root, 28);
    check_stage(Stage::initialized, 28);
}

// Builds the picture: each element drawn unless hidden, a frozen element as
// it was last drawn.
void GaugeInstance::plot_elements(ELEMENT_HEADER* root)
{
    check_root(root, 29);
    check_stage(Stage::initialized, 29);
    picture_.night = panel_.night();
    picture_.items.clear();
    for (ElementState& state : elements_) {
        const bool frozen = state.failure == FAIL_ACTION_FREEZE && state.drawn_once;
        if (!frozen) {
            if (state.header->image_flags & IMAGE_HIDDEN)
                state.picture.reset();
            else
                state.picture = draw_item(state);
            state.drawn_once = true;
        }
        if (state.picture) picture_.items.push_back(*state.picture);
    }
}

void GaugeInstance::kill_elements(ELEMENT_HEADER* root)
{
    check_root(root, 31);
    check_stage(Stage::installed, 31);
    if (mouse_live_) fail(EngineErrorCode::out_of_order, "element_list_kill called while the mouse areas are registered");
    reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root)->image = nullptr;
    stage_ = Stage::killed;
}

// ---- values -------------------------------------------------------------------------

void GaugeInstance::store_token(MODULE_VAR& var) const
{
    var.var_old = var.var_value;
    if (var.id == 0) {
        var.var_value = VAR_VALUE{};
        var.var_type = kVarTypeFloat64;
        return;
    }
    var.var_value = panel_.tokens().record_value(var.id);
    var.var_type = find_token(var.id)->type == TokenType::int32 ? kVarTypeInt32 : kVarTypeFloat64;
}

// The token's value stored in the record, then the callback's answer; without
// a callback the value itself (an integer token as that integer), and 0 for
// token 0.
double GaugeInstance::read_axis(MODULE_VAR& var, ValueCallback callback)
{
    store_token(var);
    if (callback) {
        struct Call {
            ValueCallback callback;
            MODULE_VAR* var;
            double result;
            void operator()() { result = callback(var); }
        } call{callback, &var, 0.0};
        if (!call_guarded(*this, call)) fail(EngineErrorCode::gauge_stopped, "in a value callback");
        return call.result;
    }
    if (var.id == 0) return 0;
    return var.var_type == kVarTypeInt32 ? double(var.var_value.d) : var.var_value.n;
}

// The first record in the list whose failure is active decides.
FailureAction GaugeInstance::active_failure(const ElementState& state) const
{
    for (const FAILURE_RECORD& record : state.failures) {
        if (!panel_.failure_active(record.failure_key)) continue;
        if (record.action == FAIL_ACTION_FREEZE || record.action == FAIL_ACTION_ZERO)
            return static_cast<FailureAction>(record.action);
    }
    return FAIL_ACTION_NONE;
}

// Callbacks run whatever the failures: a frozen element keeps what it shows,
// a zeroed one shows 0.
void GaugeInstance::update_element(ElementState& state)
{
    ELEMENT_HEADER* element = state.header;
    double values[3] = {};
    double scales[3] = {1, 1, 1};
    int axes = 0;
    switch (state.kind) {
    case ELEMENT_NEEDLE: {
        auto& needle = *reinterpret_cast<NEEDLE_ELEMENT*>(element);
        values[axes++] = read_axis(needle.source_var, needle.source_callback);
        break;
    }
    case ELEMENT_SLIDER: {
        auto& slider = *reinterpret_cast<SLIDER_ELEMENT*>(element);
        values[axes] = read_axis(slider.x_var, slider.x_callback);
        scales[axes++] = slider.x_scale;
        values[axes] = read_axis(slider.y_var, slider.y_callback);
        scales[axes++] = slider.y_scale;
        break;
    }
    case ELEMENT_ICON: {
        auto& icon = *reinterpret_cast<ICON_ELEMENT*>(element);
        values[axes++] = read_axis(icon.source_var, icon.source_callback);
        break;
    }
    case ELEMENT_SPRITE: {
        auto& sprite = *reinterpret_cast<SPRITE_ELEMENT*>(element);
        values[axes] = read_axis(sprite.x_var, sprite.x_callback);
        scales[axes++] = sprite.x_scale;
        values[axes] = read_axis(sprite.y_var, sprite.y_callback);
        scales[axes++] = sprite.y_scale;
        values[axes] = read_axis(sprite.rotation_var, sprite.rotation_callback);
        scales[axes++] = sprite.rotation_scale;
        break;
    }
    default: break;
    }

    state.failure = active_failure(state);
    if (state.failure == FAIL_ACTION_FREEZE && state.shown_once) return;
    if (state.failure == FAIL_ACTION_ZERO) std::fill(values, values + axes, 0.0);

    if (state.kind == ELEMENT_NEEDLE) {
        const auto& needle = *reinterpret_cast<NEEDLE_ELEMENT*>(element);
        state.values[0] = values[0];
        double target = state.sweep ? state.sweep->angle_for(values[0]) : values[0];
        if (!std::isfinite(target)) target = state.shown_once ? state.degrees : 0.0;
        state.degrees = state.shown_once ? step_toward(state.degrees, target, needle.max_degrees_per_tick) : target;
    } else {
        // A position that is not a number leaves the axis where it was.
        for (int axis = 0; axis < axes; ++axis)
            if (std::isfinite(values[axis] * scales[axis]) || state.kind == ELEMENT_ICON) state.values[axis] = values[axis];
    }
    state.shown_once = true;
}

DrawItem GaugeInstance::draw_item(const ElementState& state) const
{
    const ELEMENT_HEADER& element = *state.header;
    DrawItem item;
    item.bitmap = state.bitmap;
    item.transparent = (element.image_flags & IMAGE_USE_TRANSPARENCY) != 0;
    item.bright = (element.image_flags & IMAGE_USE_BRIGHT) != 0;
    item.label = state.label;
    item.placement = Affine::translation(element.position.x, element.position.y);
    switch (state.kind) {
    case ELEMENT_NEEDLE:
        item.placement = needle_placement(element.position, element.offset, state.degrees);
        break;
    case ELEMENT_SLIDER: {
        const auto& slider = reinterpret_cast<const SLIDER_ELEMENT&>(element);
        item.placement = Affine::translation(element.position.x + state.values[0] * slider.x_scale,
                                             element.position.y + state.values[1] * slider.y_scale);
        break;
    }
    case ELEMENT_SPRITE: {
        const auto& sprite = reinterpret_cast<const SPRITE_ELEMENT&>(element);
        item.placement = sprite_placement(state.bitmap->width, state.bitmap->height, element.offset,
                                          sprite.texture_scale_x, sprite.texture_scale_y,
                                          state.values[0] * sprite.x_scale, state.values[1] * sprite.y_scale,
                                          state.values[2] * sprite.rotation_scale);
        item.window = state.window;
        item.window_x = element.position.x;
        item.window_y = element.position.y;
        break;
    }
    default: break;
    }
    return item;
}

std::vector<ElementStatus> GaugeInstance::element_status() const
{
    std::vector<ElementStatus> status;
    for (const ElementState& state : elements_) {
        ElementStatus entry;
        entry.element = state.header;
        entry.label = state.label;
        entry.kind = state.kind;
        entry.depth = state.depth;
        std::copy(std::begin(state.values), std::end(state.values), entry.values);
        entry.needle_degrees = state.degrees;
        entry.visible = state.picture.has_value();
        entry.failure = state.failure;
        status.push_back(std::move(entry));
    }
    return status;
}

// ---- variables ------------------------------------------------------------------------

void GaugeInstance::initialize_variable(MODULE_VAR* var)
{
    if (!var || !module_->contains(var, sizeof *var))
        fail(EngineErrorCode::foreign_record, "initialize_var was given " + address(var) + ", not a record of the module");
    check_token(var->id, "initialize_var");
    store_token(*var);
}

void GaugeInstance::look_up_variable(MODULE_VAR* var)
{
    if (!var || !module_->contains(var, sizeof *var))
        fail(EngineErrorCode::foreign_record, "lookup_var was given " + address(var) + ", not a record of the module");
    check_token(var->id, "lookup_var");
    store_token(*var);
}

// ---- mouse areas ----------------------------------------------------------------------

// The outermost parent takes the background size; every other box is
// relative to the top-left corner of the parent it stands in.
void GaugeInstance::install_mouse_list(MOUSERECT* list, GAUGEHDR* gauge, PIXPOINT* background_size)
{
    check_gauge_header(gauge, 32);
    check_stage(Stage::installed, 32);
    if (!background_size || (background_size != &background_.dim && !module_->contains(background_size, sizeof(PIXPOINT))))
        fail(EngineErrorCode::foreign_record, "mouse_list_install was given background size " + address(background_size) +
                                                  ", neither the host's image record nor a record of the module");
    try {
        validate_mouse_list(*module_, list);
    } catch (const LoadError& error) {
        fail(EngineErrorCode::records_malformed, error.what());
    }

    areas_.clear();
    std::vector<PIXBOX> parents;
    for (std::size_t i = 0; list[i].rect_type != MOUSE_RECT_EOL; ++i) {
        const MOUSERECT& rect = list[i];
        if (rect.rect_type == MOUSE_RECT_END_PARENT) {
            parents.pop_back();
            continue;
        }
        MouseArea area;
        area.type = rect.rect_type;
        area.depth = static_cast<int>(parents.size());
        if (parents.empty())
            area.box = {rect.box.x, rect.box.y, background_size->x, background_size->y};
        else
            area.box = {parents.back().x + rect.box.x, parents.back().y + rect.box.y, rect.box.width, rect.box.height};
        area.cursor = rect.cursor;
        area.help_id = rect.help_id;
        area.mouse_flags = rect.mouse_flags;
        area.key_event = rect.event_id;
        area.has_mouse_function = rect.mouse_function != nullptr;
        area.record_index = i;
        areas_.push_back(area);
        if (rect.rect_type == MOUSE_RECT_PARENT) parents.push_back(area.box);
    }
    mouse_list_ = list;
}

void GaugeInstance::register_mouse_list(MOUSERECT* list, GAUGEHDR* gauge)
{
    check_gauge_header(gauge, 33);
    if (!mouse_list_ || list != mouse_list_)
        fail(EngineErrorCode::foreign_record, "mouse_list_register was given a list that mouse_list_install did not install");
    mouse_live_ = true;
}

void GaugeInstance::unregister_mouse_list(MOUSERECT* list, GAUGEHDR* gauge)
{
    check_gauge_header(gauge, 34);
    if (!mouse_list_ || list != mouse_list_)
        fail(EngineErrorCode::foreign_record, "mouse_list_unregister was given a list that is not registered");
    mouse_live_ = false;
}

// Areas are not clipped by the parents they stand in: the gear lever's
// handle reaches below its background.
MouseHit GaugeInstance::hit_test(int x, int y, FLAGS mouse_flags) const
{
    MouseHit hit;
    if (!mouse_live_ || stopped()) return hit;
    int parent_depth = -1, child_depth = -1;
    for (const MouseArea& area : areas_) {
        if (!inside(area.box, x, y)) continue;
        if (area.type == MOUSE_RECT_PARENT && area.help_id != 0 && area.depth > parent_depth) {
            hit.help_id = area.help_id;
            parent_depth = area.depth;
        }
        if (area.type == MOUSE_RECT_CHILD && area.depth > child_depth &&
            (mouse_flags == 0 || (area.mouse_flags & mouse_flags) != 0)) {
            hit.child = area;
            child_depth = area.depth;
        }
    }
    if (hit.child) hit.cursor = hit.child->cursor;
    return hit;
}

ClickResult GaugeInstance::click(int x, int y, FLAGS mouse_flags)
{
    ClickResult result;
    if (stopped()) {
        result.error = *error_;
        return result;
    }
    result.hit = hit_test(x, y, mouse_flags);
    if (!result.hit.child) return result;

    const TokenSnapshot before = panel_.tokens().snapshot();
    const MouseArea& area = *result.hit.child;
    if (area.key_event != 0) result.event = panel_.systems().handle_event(area.key_event);
    if (area.has_mouse_function) {
        struct Call {
            MouseFunction function;
            std::uint32_t position;
            std::uint32_t flags;
            std::int32_t result;
            void operator()() { result = function(position, flags); }
        } call{mouse_list_[area.record_index].mouse_function, pack_click_position(x, y), mouse_flags, 0};
        result.mouse_function_called = true;
        if (call_guarded(*this, call))
            result.mouse_function_result = call.result;
        else
            result.error = *error_;
    }
    result.token_changes = panel_.tokens().changes_since(before);
    return result;
}

}  // namespace qor::host
