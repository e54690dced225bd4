// A gauge bound to the host: its lifecycle, the services its module calls
// and the module code it runs. The records are read and written through the
// module's memory at its pointer width, whichever executor runs its code.
#include "host/engine/gauge.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "host/engine/panel_view.h"
#include "host/engine/services.h"
#include "host/loader/byte_reader.h"
#include "host/loader/element_kinds.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/record_layout.h"
#include "host/loader/record_walker.h"

namespace qor::host {

// ---- the lifecycle's states -----------------------------------------------------

const char* gauge_state_name(GaugeState state)
{
    static constexpr const char* kNames[] = {"unclaimed", "claimed", "bound",   "installed", "initialized",
                                             "updating",  "killed",  "stopped", "released"};
    return kNames[static_cast<int>(state)];
}

bool gauge_transition_allowed(GaugeState from, GaugeState to)
{
    using enum GaugeState;
    switch (to) {
    case claimed: return from == unclaimed;
    case bound: return from == claimed;
    case installed: return from == bound;
    case initialized: return from == installed || from == updating;
    case updating: return from == initialized;
    case killed: return from == installed || from == initialized || from == updating;
    case stopped: return from != unclaimed && from != released;
    case released: return true;
    case unclaimed: return false;
    }
    return false;
}

void GaugeInstance::move_to(GaugeState next)
{
    if (!gauge_transition_allowed(state_, next))
        throw std::logic_error(std::string("gauge state ") + gauge_state_name(state_) + " cannot become " +
                               gauge_state_name(next));
    state_ = next;
}

namespace {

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

// A module's records can drive one gauge at a time in the whole process: a
// .so opened twice is the same library, and two gauges on one set of records
// would overwrite each other's host-written fields and tear each other down.
// An emulated module's records are its own emulator's.
class ModuleClaims {
public:
    // Nothing when the records are now `gauge`'s; else the gauge they drive.
    static std::optional<std::string> claim(const ModuleImage& module, const std::string& gauge)
    {
        const std::lock_guard lock(mutex_);
        const auto [holder, claimed] = claims_.emplace(key(module), gauge);
        if (claimed) return std::nullopt;
        return holder->second;
    }
    static void release(const ModuleImage& module)
    {
        const std::lock_guard lock(mutex_);
        claims_.erase(key(module));
    }

private:
    static std::pair<const void*, ModuleAddress> key(const ModuleImage& module)
    {
        return {module.emulator() ? static_cast<const void*>(&module) : nullptr, module.linkage_address()};
    }
    static inline std::mutex mutex_;
    static inline std::map<std::pair<const void*, ModuleAddress>, std::string> claims_;  // to the gauge they drive
};

}  // namespace

// ---- lifecycle ------------------------------------------------------------------

GaugeInstance::GaugeInstance(PanelView panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                             std::vector<unsigned>* service_log)
    : panel_(panel),
      module_(std::move(module)),
      memory_(module_->memory()),
      emulator_(module_->emulator()),
      p_(memory_.pointer_size()),
      name_(gauge_name),
      service_log_(service_log),
      elements_(panel_, *module_, memory_, *this),
      mouse_(panel_, *module_, memory_, *this)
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

// The records are checked before anything in them is followed or called.
void GaugeInstance::bind(std::string_view gauge_name)
{
    if (const auto holder = ModuleClaims::claim(*module_, name_))
        fail(EngineErrorCode::module_in_use, "its records already drive gauge '" + *holder + "'");
    move_to(GaugeState::claimed);
    try {
        header_ = find_gauge(*module_, gauge_name);
        validate_gauge(*module_, header_);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, name_);
    }
    root_ = memory_.pointer(memory_.pointer(header_ + gauge_header_layout(p_).element_list));
    image_record_ = emulator_ ? emulator_->host_record() : address_of(&background_);
    const ModuleAddress module_init = memory_.pointer(module_->linkage_address() + linkage_layout(p_).module_init);
    if (module_init && !memory_.contains(module_init, 1))
        fail(EngineErrorCode::records_malformed, "Linkage's module init routine lies outside the module");

    const ModuleAddress services = emulator_ ? emulator_->service_table() : address_of(panel_services());
    memory_.set_pointer(module_->import_table_address() + import_table_layout(p_).services, services);
    move_to(GaugeState::bound);
    if (module_init && !run_code(module_init, CodeKind::routine)) throw *error_;
}

void GaugeInstance::start()
{
    resource_handle_ = panel_.resource_handle;
    if (!run_routine(GaugeRoutine::query)) throw *error_;
    if (!run_routine(GaugeRoutine::install, resource_handle_)) throw *error_;
    if (state_ != GaugeState::installed)
        fail(EngineErrorCode::out_of_order, "the install routine did not install the element list");
    if (!run_routine(GaugeRoutine::initialize)) throw *error_;
    if (state_ != GaugeState::initialized)
        fail(EngineErrorCode::out_of_order, "the initialize routine did not initialize the element list");
}

// A stopped gauge's code is not entered again; its module is still released.
void GaugeInstance::finish()
{
    using enum GaugeState;
    if (state_ == installed || state_ == initialized) run_routine(GaugeRoutine::kill);
    if (state_ == bound || state_ == installed || state_ == initialized || state_ == killed) {
        const ModuleAddress module_deinit =
            memory_.pointer(module_->linkage_address() + linkage_layout(p_).module_deinit);
        if (module_deinit && memory_.contains(module_deinit, 1)) run_code(module_deinit, CodeKind::routine);
    }
    if (root_) {
        const ElementKindRow* root = element_kind(memory_.word(root_ + element_header_layout(p_).kind), p_);
        if (root && root->image) set_root_image(0);
    }
    if (header_) memory_.set_pointer(module_->import_table_address() + import_table_layout(p_).services, 0);
    if (state_ != unclaimed) ModuleClaims::release(*module_);
    move_to(released);
}

void GaugeInstance::run_cycle()
{
    if (state_ != GaugeState::initialized) return;
    if (!run_routine(GaugeRoutine::update)) return;
    if (!run_routine(GaugeRoutine::generate, 0)) return;
    run_routine(GaugeRoutine::draw);
}

void GaugeInstance::fail(EngineErrorCode code, const std::string& detail) const
{
    throw EngineError(code, module_->path().string(), name_, detail);
}

void GaugeInstance::stop(const EngineError& error)
{
    if (!error_) error_ = error;
    if (state_ != GaugeState::stopped) move_to(GaugeState::stopped);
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

static_assert(std::ranges::all_of(kGaugeRoutines, [](const GaugeRoutineRow& row) { return row.words <= 1; }),
              "a gauge routine takes no word or one");

bool GaugeInstance::run_routine(GaugeRoutine which, std::uint64_t argument)
{
    const unsigned index = static_cast<unsigned>(which);
    const ModuleAddress routine = memory_.pointer(header_ + gauge_header_layout(p_).routines + index * p_);
    const bool with_word = gauge_routine(which).words == 1;
    return run_code(routine, with_word ? CodeKind::routine_with_word : CodeKind::routine, argument);
}

bool GaugeInstance::run_code(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second,
                             CodeResult* result)
{
    if (emulator_) {
        std::uint32_t arguments[2] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)};
        const std::size_t count = kind == CodeKind::routine ? 0 : kind == CodeKind::mouse_function ? 2 : 1;
        const EmulatedCall call =
            emulator_->call(code, std::span(arguments, count), kind == CodeKind::value_callback, this);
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
        return call_module(*this, pointer_to<std::remove_pointer_t<InstallRoutine>>(code),
                           static_cast<std::uint32_t>(first));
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

double GaugeInstance::run_value_callback(ModuleAddress callback, ModuleAddress var)
{
    CodeResult result;
    if (!run_code(callback, CodeKind::value_callback, var, 0, &result))
        fail(EngineErrorCode::gauge_stopped, "in a value callback");
    return result.value;
}

std::optional<std::int32_t> GaugeInstance::run_mouse_function(ModuleAddress function, std::uint32_t position,
                                                              std::uint32_t flags)
{
    CodeResult result;
    if (!run_code(function, CodeKind::mouse_function, position, flags, &result)) return std::nullopt;
    return static_cast<std::int32_t>(result.word);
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

void GaugeInstance::check_root(ModuleAddress root, Service service) const
{
    if (root != root_)
        fail(EngineErrorCode::foreign_record, service_label(service) + " was given element " + hex(root) +
                                                  ", but the gauge's root element is " + hex(root_));
}

void GaugeInstance::check_gauge_header(ModuleAddress gauge, Service service) const
{
    if (gauge != header_)
        fail(EngineErrorCode::foreign_record, service_label(service) + " was given gauge header " + hex(gauge) +
                                                  ", not the gauge's own " + hex(header_));
}

void GaugeInstance::check_stage(GaugeState at_least, Service service) const
{
    using enum GaugeState;
    if (state_ == killed)
        fail(EngineErrorCode::out_of_order, service_label(service) + " called after element_list_kill");
    const auto rank = [](GaugeState state) {
        return state == installed ? 1 : state == initialized || state == updating ? 2 : 0;
    };
    if (rank(state_) < rank(at_least))
        fail(EngineErrorCode::out_of_order,
             service_label(service) + " called before the element list was " + gauge_state_name(at_least));
}

void GaugeInstance::check_variable(ModuleAddress var, Service service) const
{
    const char* name = offered_service(static_cast<unsigned>(service))->name;
    if (!var || !memory_.contains(var, variable_layout(p_).size))
        fail(EngineErrorCode::foreign_record,
             std::string(name) + " was given " + hex(var) + ", not a record of the module");
    elements_.check_token(memory_.word(var + variable_layout(p_).token), name);
}

// ---- element services -------------------------------------------------------------

void GaugeInstance::query_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_query);
}

// Loads each element's bitmaps, builds the host's state for it in drawing
// order and hands the module the background's image record.
void GaugeInstance::install_elements(ModuleAddress root, std::uint32_t resource_handle)
{
    check_root(root, Service::element_list_install);
    if (state_ != GaugeState::bound) fail(EngineErrorCode::out_of_order, "element_list_install called a second time");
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
        fail(EngineErrorCode::records_malformed,
             "the element list cell no longer holds the root element it held at bind");
    elements_.install(tree, name_);

    const Bitmap& background = elements_.background();
    const std::uint32_t image_record[3] = {0, static_cast<std::uint32_t>(background.width),
                                           static_cast<std::uint32_t>(background.height)};
    memory_.write(image_record_, image_record, sizeof image_record);
    set_root_image(image_record_);
    move_to(GaugeState::installed);
}

void GaugeInstance::initialize_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_initialize);
    check_stage(GaugeState::installed, Service::element_list_initialize);
    if (state_ == GaugeState::installed) move_to(GaugeState::initialized);
}

// A callback that calls back into the update would walk the tree without end.
void GaugeInstance::update_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_update);
    check_stage(GaugeState::initialized, Service::element_list_update);
    if (state_ == GaugeState::updating)
        fail(EngineErrorCode::out_of_order, "element_list_update called from inside a value callback");
    move_to(GaugeState::updating);
    try {
        elements_.update();
    } catch (...) {
        if (state_ == GaugeState::updating) move_to(GaugeState::initialized);
        throw;
    }
    if (state_ == GaugeState::updating) move_to(GaugeState::initialized);
}

void GaugeInstance::generate_elements(ModuleAddress root, std::uint32_t)
{
    check_root(root, Service::element_list_generate);
    check_stage(GaugeState::initialized, Service::element_list_generate);
}

void GaugeInstance::plot_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_plot);
    check_stage(GaugeState::initialized, Service::element_list_plot);
    elements_.plot();
}

void GaugeInstance::kill_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_kill);
    check_stage(GaugeState::installed, Service::element_list_kill);
    if (mouse_.live())
        fail(EngineErrorCode::out_of_order, "element_list_kill called while the mouse areas are registered");
    set_root_image(0);
    move_to(GaugeState::killed);
}

// ---- variables ------------------------------------------------------------------------

void GaugeInstance::initialize_variable(ModuleAddress var)
{
    check_variable(var, Service::initialize_var);
    elements_.store_variable(var);
}

void GaugeInstance::look_up_variable(ModuleAddress var)
{
    check_variable(var, Service::lookup_var);
    elements_.store_variable(var);
}

// ---- mouse services -------------------------------------------------------------------

void GaugeInstance::install_mouse_list(ModuleAddress list, ModuleAddress gauge, ModuleAddress background_size)
{
    check_gauge_header(gauge, Service::mouse_list_install);
    check_stage(GaugeState::installed, Service::mouse_list_install);
    const ModuleAddress host_size = image_record_ + offsetof(IMAGE, dim);
    if (!background_size || (background_size != host_size && !memory_.contains(background_size, sizeof(PIXPOINT))))
        fail(EngineErrorCode::foreign_record, "mouse_list_install was given background size " + hex(background_size) +
                                                  ", neither the host's image record nor a record of the module");
    mouse_.install(list, {memory_.int32(background_size), memory_.int32(background_size + 4)});
}

void GaugeInstance::register_mouse_list(ModuleAddress list, ModuleAddress gauge)
{
    check_gauge_header(gauge, Service::mouse_list_register);
    mouse_.register_list(list);
}

void GaugeInstance::unregister_mouse_list(ModuleAddress list, ModuleAddress gauge)
{
    check_gauge_header(gauge, Service::mouse_list_unregister);
    mouse_.unregister_list(list);
}

// ---- clicks from the host -------------------------------------------------------------

MouseHit GaugeInstance::hit_test(int x, int y, FLAGS mouse_flags) const
{
    if (stopped()) return {};
    return mouse_.hit_test(x, y, mouse_flags);
}

ClickResult GaugeInstance::click(int x, int y, FLAGS mouse_flags)
{
    if (stopped()) {
        ClickResult result;
        result.error = *error_;
        return result;
    }
    ClickResult result = mouse_.click(x, y, mouse_flags);
    if (result.mouse_function_called && stopped()) result.error = *error_;
    return result;
}

}  // namespace qor::host
