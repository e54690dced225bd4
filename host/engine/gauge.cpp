// A gauge bound to the host: start-up, the element services, drawing,
// failures and clicks. The records are read and written through the module's
// memory at its pointer width, whichever executor runs its code.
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
#include "host/loader/record_layout.h"
#include "host/loader/record_walker.h"

namespace qor::host {
namespace {

// A slider or sprite pushed further than this is off its gauge whatever the
// gauge's size; holding it there keeps a huge but finite value drawable.
constexpr double kFarOffGauge = 65536;

double off_gauge_limited(double shift) { return std::clamp(shift, -kFarOffGauge, kFarOffGauge); }

// What the host writes into a variable record's type field.
constexpr std::uint32_t kVarTypeFloat64 = 1;
constexpr std::uint32_t kVarTypeInt32 = 2;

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

PIXPOINT read_point(const ModuleMemory& memory, ModuleAddress a)
{
    return {memory.int32(a), memory.int32(a + 4)};
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------------

GaugeInstance::GaugeInstance(Panel& panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                             std::vector<unsigned>* service_log)
    : panel_(panel),
      module_(std::move(module)),
      memory_(module_->memory()),
      emulator_(module_->emulator()),
      p_(memory_.pointer_size()),
      name_(gauge_name),
      service_log_(service_log)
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
// An emulated module's records are its own emulator's.
std::mutex modules_in_use_mutex;
std::map<std::pair<const void*, ModuleAddress>, std::string> modules_in_use;   // to the gauge they drive

std::pair<const void*, ModuleAddress> module_key(const ModuleImage& module)
{
    return {module.emulator() ? static_cast<const void*>(&module) : nullptr, module.linkage_address()};
}

}  // namespace

// The records are checked before anything in them is followed or called.
void GaugeInstance::bind(std::string_view gauge_name)
{
    {
        const std::lock_guard lock(modules_in_use_mutex);
        const auto [holder, claimed] = modules_in_use.emplace(module_key(*module_), name_);
        if (!claimed) fail(EngineErrorCode::module_in_use, "its records already drive gauge '" + holder->second + "'");
        holds_module_ = true;
    }
    try {
        header_ = find_gauge(*module_, gauge_name);
        validate_gauge(*module_, header_);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, name_);
    }
    root_ = memory_.pointer(memory_.pointer(header_ + gauge_header_layout(p_).element_list));
    image_record_ = emulator_ ? emulator_->host_record() : address_of(&background_);

    const ModuleAddress services = emulator_ ? emulator_->service_table() : address_of(panel_services());
    memory_.set_pointer(module_->import_table_address() + import_table_layout(p_).services, services);
    const ModuleAddress module_init = memory_.pointer(module_->linkage_address() + linkage_layout(p_).module_init);
    if (module_init) {
        if (!memory_.contains(module_init, 1))
            fail(EngineErrorCode::records_malformed, "Linkage's module init routine lies outside the module");
        if (!run_code(module_init, CodeKind::routine)) throw *error_;
    }
    module_initialized_ = true;
}

void GaugeInstance::start()
{
    resource_handle_ = panel_.next_resource_handle();
    enum { query, install, initialize };
    if (!run_routine(query)) throw *error_;
    if (!run_routine(install, resource_handle_)) throw *error_;
    if (stage_ != Stage::installed)
        fail(EngineErrorCode::out_of_order, "the install routine did not install the element list");
    if (!run_routine(initialize)) throw *error_;
    if (stage_ != Stage::initialized)
        fail(EngineErrorCode::out_of_order, "the initialize routine did not initialize the element list");
}

// A stopped gauge's code is not entered again; its module is still released.
void GaugeInstance::finish()
{
    enum { kill = 6 };
    if (!stopped() && (stage_ == Stage::installed || stage_ == Stage::initialized)) run_routine(kill);
    if (!stopped() && module_initialized_) {
        const ModuleAddress module_deinit = memory_.pointer(module_->linkage_address() + linkage_layout(p_).module_deinit);
        if (module_deinit && memory_.contains(module_deinit, 1)) run_code(module_deinit, CodeKind::routine);
    }
    if (root_ && memory_.word(root_ + element_header_layout(p_).kind) == ELEMENT_STATIC_IMAGE) set_root_image(0);
    if (header_) memory_.set_pointer(module_->import_table_address() + import_table_layout(p_).services, 0);
    module_initialized_ = false;
    if (holds_module_) {
        const std::lock_guard lock(modules_in_use_mutex);
        modules_in_use.erase(module_key(*module_));
        holds_module_ = false;
    }
}

void GaugeInstance::run_cycle()
{
    enum { update = 3, generate, draw };
    if (stopped() || stage_ != Stage::initialized) return;
    if (!run_routine(update)) return;
    if (!run_routine(generate, 0)) return;
    run_routine(draw);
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

void GaugeInstance::set_root_image(ModuleAddress image)
{
    memory_.set_pointer(root_ + static_image_layout(p_).image, image);
}

// ---- running module code ---------------------------------------------------------

// Routines in the gauge header's order: query, install, initialize, update,
// generate, draw, kill; install and generate take one word.
bool GaugeInstance::run_routine(unsigned index, std::uint64_t argument)
{
    const ModuleAddress routine = memory_.pointer(header_ + gauge_header_layout(p_).routines + index * p_);
    const bool with_word = index == 1 || index == 4;
    return run_code(routine, with_word ? CodeKind::routine_with_word : CodeKind::routine, argument);
}

bool GaugeInstance::run_code(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second, CodeResult* result)
{
    if (emulator_) {
        std::uint32_t arguments[2] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)};
        const std::size_t count = kind == CodeKind::routine ? 0 : kind == CodeKind::mouse_function ? 2 : 1;
        const EmulatedCall call = emulator_->call(code, std::span(arguments, count), kind == CodeKind::value_callback, this);
        switch (call.outcome) {
        case EmulatedCall::Outcome::returned:
            if (result) *result = {call.eax, call.st0};
            return true;
        case EmulatedCall::Outcome::stopped_by_service: return false;
        case EmulatedCall::Outcome::fault:
            if (call.unoffered_slot)
                stop(EngineError::unoffered_slot(module_->path().string(), name_, *call.unoffered_slot, call.fault));
            else
                stop(EngineError(EngineErrorCode::gauge_crashed, module_->path().string(), name_, call.fault));
            return false;
        case EmulatedCall::Outcome::over_budget:
            stop(EngineError(EngineErrorCode::gauge_hung, module_->path().string(), name_, call.fault));
            return false;
        }
        return false;
    }
    switch (kind) {
    case CodeKind::routine: return call_module(*this, pointer_to<std::remove_pointer_t<PlainRoutine>>(code));
    case CodeKind::routine_with_word:
        return call_module(*this, pointer_to<std::remove_pointer_t<InstallRoutine>>(code), static_cast<std::uint32_t>(first));
    case CodeKind::value_callback: {
        struct Call {
            ValueCallback callback;
            MODULE_VAR* var;
            double result;
            void operator()() { result = callback(var); }
        } call{pointer_to<std::remove_pointer_t<ValueCallback>>(code), pointer_to<MODULE_VAR>(first), 0.0};
        if (!call_guarded(*this, call)) return false;
        if (result) result->value = call.result;
        return true;
    }
    case CodeKind::mouse_function: {
        struct Call {
            MouseFunction function;
            std::uint32_t position;
            std::uint32_t flags;
            std::int32_t result;
            void operator()() { result = function(position, flags); }
        } call{pointer_to<std::remove_pointer_t<MouseFunction>>(code), static_cast<std::uint32_t>(first),
               static_cast<std::uint32_t>(second), 0};
        if (!call_guarded(*this, call)) return false;
        if (result) result->word = static_cast<std::uint32_t>(call.result);
        return true;
    }
    }
    return false;
}

std::optional<unsigned> GaugeInstance::service_arguments(unsigned slot) const
{
    const OfferedService* service = offered_service(slot);
    if (!service) return std::nullopt;
    return service->arguments;
}

bool GaugeInstance::serve(unsigned slot, std::span<const std::uint32_t> arguments)
{
    ModuleAddress widened[4] = {};
    std::copy(arguments.begin(), arguments.end(), widened);
    return run_offered_service(*this, slot, widened);
}

// ---- checks on what a service is given ------------------------------------------

void GaugeInstance::check_root(ModuleAddress root, unsigned slot) const
{
    if (root != root_)
        fail(EngineErrorCode::foreign_record, "service slot " + std::to_string(slot) + " was given element " +
                                                  hex(root) + ", but the gauge's root element is " + hex(root_));
}

void GaugeInstance::check_gauge_header(ModuleAddress gauge, unsigned slot) const
{
    if (gauge != header_)
        fail(EngineErrorCode::foreign_record, "service slot " + std::to_string(slot) + " was given gauge header " +
                                                  hex(gauge) + ", not the gauge's own " + hex(header_));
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

void GaugeInstance::query_elements(ModuleAddress root)
{
    check_root(root, 24);
}

// Loads each element's bitmaps, builds the host's state for it in drawing
// order and hands the module the background's image record.
void GaugeInstance::install_elements(ModuleAddress root, std::uint32_t resource_handle)
{
    check_root(root, 25);
    if (stage_ != Stage::bound) fail(EngineErrorCode::out_of_order, "element_list_install called a second time");
    if (resource_handle != resource_handle_)
        fail(EngineErrorCode::foreign_record, "element_list_install was given resource handle " + hex(resource_handle) +
                                                  ", not the module's " + hex(resource_handle_));
    // The module's own code has run since bind checked the records (module
    // init, query, the install routine itself): walk them again, and build
    // the host's state from that walk.
    GaugeEntry tree;
    try {
        tree = RecordWalker(memory_, module_->path(), module_->resources(), WalkPolicy::bind).gauge(header_);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, name_);
    }
    if (memory_.pointer(memory_.pointer(header_ + gauge_header_layout(p_).element_list)) != root_)
        fail(EngineErrorCode::records_malformed, "the element list cell no longer holds the root element it held at bind");
    elements_.clear();
    for (const ElementEntry& element : tree.elements) add_element(element);

    const ElementState& background = elements_.front();
    if (background.kind != ELEMENT_STATIC_IMAGE)
        fail(EngineErrorCode::records_malformed, background.label + ": the root element must be a static image");

    const std::uint32_t image_record[3] = {0, static_cast<std::uint32_t>(background.bitmap->width),
                                           static_cast<std::uint32_t>(background.bitmap->height)};
    memory_.write(image_record_, image_record, sizeof image_record);
    set_root_image(image_record_);

    // The gauge's extent: the background from (0, 0), grown to hold every
    // element that stands still outside it (the gear lever's pictures).
    const unsigned position = element_header_layout(p_).position;
    int width = background.bitmap->width, height = background.bitmap->height;
    for (const ElementState& state : elements_) {
        if (state.kind == ELEMENT_NEEDLE) continue;
        const Bitmap* extent = state.kind == ELEMENT_SPRITE ? state.window : state.bitmap;
        const PIXPOINT at = read_point(memory_, state.address + position);
        width = std::max(width, at.x + extent->width);
        height = std::max(height, at.y + extent->height);
    }
    picture_ = GaugeDrawList{};
    picture_.gauge_name = name_;
    picture_.width = width;
    picture_.height = height;
    stage_ = Stage::installed;
}

// The axes of each kind: a needle and an icon have one, a slider two, a
// sprite three; a needle's and an icon's axis has no scale.
int GaugeInstance::element_axes(std::uint32_t kind, Axis (&axes)[3]) const
{
    switch (kind) {
    case ELEMENT_NEEDLE: axes[0] = {needle_layout(p_).variable, needle_layout(p_).callback, 0}; return 1;
    case ELEMENT_ICON: axes[0] = {icon_layout(p_).variable, icon_layout(p_).callback, 0}; return 1;
    case ELEMENT_SLIDER: {
        const SliderLayout s = slider_layout(p_);
        axes[0] = {s.x_variable, s.x_callback, s.x_scale};
        axes[1] = {s.y_variable, s.y_callback, s.y_scale};
        return 2;
    }
    case ELEMENT_SPRITE: {
        const SpriteLayout s = sprite_layout(p_);
        axes[0] = {s.x_variable, s.x_callback, s.x_scale};
        axes[1] = {s.y_variable, s.y_callback, s.y_scale};
        axes[2] = {s.rotation_variable, s.rotation_callback, s.rotation_scale};
        return 3;
    }
    default: return 0;
    }
}

void GaugeInstance::add_element(const ElementEntry& element)
{
    ElementState state;
    state.address = element.address;
    state.kind = element.kind;
    state.depth = static_cast<int>(element.depth);
    state.label = "element #" + std::to_string(element.index) + " (" +
                  (element_kind_name(state.kind) ? element_kind_name(state.kind) : "element") + " " + hex(element.bitmap) + ")";
    // Kept by the host: callbacks run before each update's failure check.
    for (const FailureEntry& failure : element.failures) state.failures.push_back({failure.key, failure.action, 0});
    state.bitmap = find_bitmap(*module_, element.bitmap);
    if (!state.bitmap) fail(EngineErrorCode::bitmap_missing, state.label + ": bitmap " + hex(element.bitmap));

    static const char* const axis_names[3][3] = {{"", "", ""}, {" x axis", " y axis", ""}, {" x axis", " y axis", " rotation"}};
    const std::size_t axes = element.variables.size();
    for (std::size_t axis = 0; axis < axes && axis < 3; ++axis)
        check_token(element.variables[axis].token, state.label + axis_names[axes == 1 ? 0 : axes - 1][axis]);

    if (!element.calibration.empty()) {
        std::vector<NONLINEARITY> entries;
        for (const CalibrationEntry& entry : element.calibration) entries.push_back({entry.point, entry.value, entry.stored_angle});
        try {
            state.sweep.emplace(std::span<const NONLINEARITY>(entries), element.position);
        } catch (const std::invalid_argument& error) {
            fail(EngineErrorCode::records_malformed, state.label + ": " + error.what());
        }
    }
    if (element.window_bitmap) {
        state.window = find_bitmap(*module_, *element.window_bitmap);
        if (!state.window) fail(EngineErrorCode::bitmap_missing, state.label + ": window bitmap " + hex(*element.window_bitmap));
    }
    if (element.texture_scale) {
        const auto [scale_x, scale_y] = *element.texture_scale;
        if (!(scale_x > 0) || !(scale_y > 0) || !std::isfinite(scale_x) || !std::isfinite(scale_y))
            fail(EngineErrorCode::records_malformed, state.label + ": texture scale must be a positive number");
    }
    elements_.push_back(std::move(state));
}

void GaugeInstance::initialize_elements(ModuleAddress root)
{
    check_root(root, 26);
    check_stage(Stage::installed, 26);
    stage_ = Stage::initialized;
}

// A callback that calls back into the update would walk the tree without end.
void GaugeInstance::update_elements(ModuleAddress root)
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

void GaugeInstance::generate_elements(ModuleAddress root, std::uint32_t)
{
    check_root(root, 28);
    check_stage(Stage::initialized, 28);
}

// Builds the picture: each element drawn unless hidden, a frozen element as
// it was last drawn.
void GaugeInstance::plot_elements(ModuleAddress root)
{
    check_root(root, 29);
    check_stage(Stage::initialized, 29);
    picture_.night = panel_.night();
    picture_.items.clear();
    const unsigned image_flags = element_header_layout(p_).image_flags;
    for (ElementState& state : elements_) {
        const bool frozen = state.failure == FAIL_ACTION_FREEZE && state.drawn_once;
        if (!frozen) {
            if (memory_.word(state.address + image_flags) & IMAGE_HIDDEN)
                state.picture.reset();
            else
                state.picture = draw_item(state);
            state.drawn_once = true;
        }
        if (state.picture) picture_.items.push_back(*state.picture);
    }
}

void GaugeInstance::kill_elements(ModuleAddress root)
{
    check_root(root, 31);
    check_stage(Stage::installed, 31);
    if (mouse_live_) fail(EngineErrorCode::out_of_order, "element_list_kill called while the mouse areas are registered");
    set_root_image(0);
    stage_ = Stage::killed;
}

// ---- values -------------------------------------------------------------------------

void GaugeInstance::store_token(ModuleAddress var) const
{
    const VariableLayout v = variable_layout(p_);
    memory_.store(var + v.previous_value, memory_.load<VAR_VALUE>(var + v.value));
    const std::uint32_t token = memory_.word(var + v.token);
    if (token == 0) {
        memory_.store(var + v.value, VAR_VALUE{});
        memory_.set_word(var + v.type, kVarTypeFloat64);
        return;
    }
    memory_.store(var + v.value, panel_.tokens().record_value(token));
    memory_.set_word(var + v.type, find_token(token)->type == TokenType::int32 ? kVarTypeInt32 : kVarTypeFloat64);
}

// The token's value stored in the record, then the callback's answer; without
// a callback the value itself (an integer token as that integer), and 0 for
// token 0.
double GaugeInstance::read_axis(ModuleAddress var, ModuleAddress callback)
{
    store_token(var);
    if (callback) {
        CodeResult result;
        if (!run_code(callback, CodeKind::value_callback, var, 0, &result)) fail(EngineErrorCode::gauge_stopped, "in a value callback");
        return result.value;
    }
    const VariableLayout v = variable_layout(p_);
    if (memory_.word(var + v.token) == 0) return 0;
    const VAR_VALUE value = memory_.load<VAR_VALUE>(var + v.value);
    return memory_.word(var + v.type) == kVarTypeInt32 ? double(value.d) : value.n;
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
    const ModuleAddress element = state.address;
    double values[3] = {};
    double scales[3] = {1, 1, 1};
    Axis axes_at[3];
    const int axes = element_axes(state.kind, axes_at);
    for (int axis = 0; axis < axes; ++axis) {
        values[axis] = read_axis(element + axes_at[axis].variable, memory_.pointer(element + axes_at[axis].callback));
        if (axes_at[axis].scale) scales[axis] = memory_.float64(element + axes_at[axis].scale);
    }

    state.failure = active_failure(state);
    if (state.failure == FAIL_ACTION_FREEZE && state.shown_once) return;
    if (state.failure == FAIL_ACTION_ZERO) std::fill(values, values + axes, 0.0);

    if (state.kind == ELEMENT_NEEDLE) {
        const std::int32_t max_rate = memory_.int32(element + needle_layout(p_).max_rate);
        state.values[0] = values[0];
        double target = state.sweep ? state.sweep->angle_for(values[0]) : values[0];
        // A reading that is no number leaves the needle where it was, or at
        // the mark of 0 before it has shown anything: never at a scale end a
        // pilot would take for a reading.
        if (!std::isfinite(target)) {
            const double rest = state.sweep ? state.sweep->angle_for(0.0) : 0.0;
            target = state.shown_once ? state.degrees : rest;
        }
        state.degrees = state.shown_once ? step_toward(state.degrees, target, max_rate) : target;
    } else {
        // A position that is not a number leaves the axis where it was.
        for (int axis = 0; axis < axes; ++axis)
            if (std::isfinite(values[axis] * scales[axis]) || state.kind == ELEMENT_ICON) state.values[axis] = values[axis];
    }
    state.shown_once = true;
}

DrawItem GaugeInstance::draw_item(const ElementState& state) const
{
    const ElementHeaderLayout h = element_header_layout(p_);
    const ModuleAddress element = state.address;
    const FLAGS flags = memory_.word(element + h.image_flags);
    const PIXPOINT position = read_point(memory_, element + h.position);
    const PIXPOINT offset = read_point(memory_, element + h.offset);
    DrawItem item;
    item.bitmap = state.bitmap;
    item.transparent = (flags & IMAGE_USE_TRANSPARENCY) != 0;
    item.bright = (flags & IMAGE_USE_BRIGHT) != 0;
    item.label = state.label;
    item.placement = Affine::translation(position.x, position.y);
    switch (state.kind) {
    case ELEMENT_NEEDLE:
        item.placement = needle_placement(position, offset, state.degrees);
        break;
    case ELEMENT_SLIDER: {
        const SliderLayout s = slider_layout(p_);
        item.placement = Affine::translation(position.x + off_gauge_limited(state.values[0] * memory_.float64(element + s.x_scale)),
                                             position.y + off_gauge_limited(state.values[1] * memory_.float64(element + s.y_scale)));
        break;
    }
    case ELEMENT_SPRITE: {
        const SpriteLayout s = sprite_layout(p_);
        item.placement = sprite_placement(state.bitmap->width, state.bitmap->height, offset,
                                          memory_.float32(element + s.texture_scale_x), memory_.float32(element + s.texture_scale_y),
                                          off_gauge_limited(state.values[0] * memory_.float64(element + s.x_scale)),
                                          off_gauge_limited(state.values[1] * memory_.float64(element + s.y_scale)),
                                          state.values[2] * memory_.float64(element + s.rotation_scale));
        item.window = state.window;
        item.window_x = position.x;
        item.window_y = position.y;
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
        entry.element = state.address;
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

void GaugeInstance::initialize_variable(ModuleAddress var)
{
    if (!var || !memory_.contains(var, variable_layout(p_).size))
        fail(EngineErrorCode::foreign_record, "initialize_var was given " + hex(var) + ", not a record of the module");
    check_token(memory_.word(var + variable_layout(p_).token), "initialize_var");
    store_token(var);
}

void GaugeInstance::look_up_variable(ModuleAddress var)
{
    if (!var || !memory_.contains(var, variable_layout(p_).size))
        fail(EngineErrorCode::foreign_record, "lookup_var was given " + hex(var) + ", not a record of the module");
    check_token(memory_.word(var + variable_layout(p_).token), "lookup_var");
    store_token(var);
}

// ---- mouse areas ----------------------------------------------------------------------

// The outermost parent takes the background size; every other box is
// relative to the top-left corner of the parent it stands in.
void GaugeInstance::install_mouse_list(ModuleAddress list, ModuleAddress gauge, ModuleAddress background_size)
{
    check_gauge_header(gauge, 32);
    check_stage(Stage::installed, 32);
    const ModuleAddress host_size = image_record_ + offsetof(IMAGE, dim);
    if (!background_size || (background_size != host_size && !memory_.contains(background_size, sizeof(PIXPOINT))))
        fail(EngineErrorCode::foreign_record, "mouse_list_install was given background size " + hex(background_size) +
                                                  ", neither the host's image record nor a record of the module");
    try {
        validate_mouse_list(*module_, list);
    } catch (const LoadError& error) {
        fail(EngineErrorCode::records_malformed, error.what());
    }
    const PIXPOINT size = read_point(memory_, background_size);

    const MouseRectLayout m = mouse_rect_layout(p_);
    areas_.clear();
    std::vector<PIXBOX> parents;
    for (std::size_t i = 0;; ++i) {
        const ModuleAddress rect = list + i * m.size;
        const std::uint32_t type = memory_.word(rect + m.type);
        if (type == MOUSE_RECT_EOL) break;
        if (type == MOUSE_RECT_END_PARENT) {
            parents.pop_back();
            continue;
        }
        const auto box = memory_.load<PIXBOX>(rect + m.box);
        MouseArea area;
        area.type = type;
        area.depth = static_cast<int>(parents.size());
        if (parents.empty())
            area.box = {box.x, box.y, size.x, size.y};
        else
            area.box = {parents.back().x + box.x, parents.back().y + box.y, box.width, box.height};
        area.cursor = memory_.int32(rect + m.cursor);
        area.help_id = memory_.word(rect + m.help_id);
        area.mouse_flags = memory_.word(rect + m.flags);
        area.key_event = memory_.word(rect + m.event);
        area.has_mouse_function = memory_.pointer(rect + m.function) != 0;
        area.record_index = i;
        areas_.push_back(area);
        if (type == MOUSE_RECT_PARENT) parents.push_back(area.box);
    }
    mouse_list_ = list;
}

void GaugeInstance::register_mouse_list(ModuleAddress list, ModuleAddress gauge)
{
    check_gauge_header(gauge, 33);
    if (!mouse_list_ || list != mouse_list_)
        fail(EngineErrorCode::foreign_record, "mouse_list_register was given a list that mouse_list_install did not install");
    mouse_live_ = true;
}

void GaugeInstance::unregister_mouse_list(ModuleAddress list, ModuleAddress gauge)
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
        const MouseRectLayout m = mouse_rect_layout(p_);
        const ModuleAddress function = memory_.pointer(mouse_list_ + area.record_index * m.size + m.function);
        CodeResult code_result;
        result.mouse_function_called = true;
        if (run_code(function, CodeKind::mouse_function, pack_click_position(x, y), mouse_flags, &code_result))
            result.mouse_function_result = static_cast<std::int32_t>(code_result.word);
        else
            result.error = *error_;
    }
    result.token_changes = panel_.tokens().changes_since(before);
    return result;
}

}  // namespace qor::host
