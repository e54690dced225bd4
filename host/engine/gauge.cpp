// A gauge's stages in order, from claiming its module's records to giving
// them back, and the host's questions to it between.
#include "host/engine/gauge.h"

#include "host/loader/gauge_binding.h"
#include "host/loader/record_layout.h"

namespace qor::host {

// The parts reach each other through references taken here; the runner's
// services are built last but only reached once module code runs.
GaugeInstance::GaugeInstance(PanelView panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                             std::vector<unsigned>* service_log)
    : panel_(panel),
      module_(std::move(module)),
      gauge_(*module_, gauge_name),
      code_(gauge_, lifecycle_, services_),
      elements_(panel_, *module_, gauge_.memory, code_),
      mouse_(panel_, *module_, gauge_.memory, code_),
      services_(gauge_, lifecycle_, elements_, mouse_, service_log)
{
    // A failure in bind or start is undone before the error is rethrown: finish runs kill and
    // module deinit only for the stages reached, then detaches the services and releases the
    // records.
    try {
        bind();
        start();
    } catch (...) {
        finish();
        throw;
    }
}

GaugeInstance::~GaugeInstance()
{
    // Runs the same teardown as a failed construction, so the destructor and the catch path
    // release the module in one way.
    finish();
}

ModuleAddress GaugeInstance::linkage_routine(std::size_t field) const
{
    // Reads the routine's address from the given linkage field; a zero pointer means the module
    // has no such routine.
    return gauge_.memory.pointer(module_->linkage_address() + field);
}

// The records are checked before anything in them is followed or called.
void GaugeInstance::bind()
{
    // The records are claimed before they are read, and any loader error from finding or checking
    // the gauge is rethrown as an EngineError that carries the gauge's name.
    lifecycle_.claim(gauge_);
    try {
        gauge_.header = find_gauge(*module_, gauge_.name);
        validate_gauge(*module_, gauge_.header);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, gauge_.name);
    }
    // The root element lies two pointer reads away: the header's element_list field holds an
    // address, and the pointer stored at that address is the root.
    gauge_.root =
        gauge_.memory.pointer(gauge_.memory.pointer(gauge_.header + gauge_header_layout(gauge_.p).element_list));
    const ModuleAddress module_init = linkage_routine(linkage_layout(gauge_.p).module_init);
    if (module_init && !gauge_.memory.contains(module_init, 1))
        gauge_.fail(EngineErrorCode::records_malformed, "Linkage's module init routine lies outside the module");

    // Services are attached and the state moves to bound before module init runs; a false return
    // means that call stopped the gauge, and its recorded error is thrown.
    services_.attach();
    lifecycle_.move_to(GaugeState::bound);
    if (module_init && !code_.run_module_routine(module_init)) throw *lifecycle_.error();
}

void GaugeInstance::start()
{
    // Install receives the panel's resource handle. After install and after initialize the state
    // must have moved on, otherwise the gauge fails as out_of_order.
    gauge_.resource_handle = panel_.resource_handle;
    if (!code_.run_routine(GaugeRoutine::query)) throw *lifecycle_.error();
    if (!code_.run_routine(GaugeRoutine::install, gauge_.resource_handle)) throw *lifecycle_.error();
    if (state() != GaugeState::installed)
        gauge_.fail(EngineErrorCode::out_of_order, "the install routine did not install the element list");
    if (!code_.run_routine(GaugeRoutine::initialize)) throw *lifecycle_.error();
    if (state() != GaugeState::initialized)
        gauge_.fail(EngineErrorCode::out_of_order, "the initialize routine did not initialize the element list");
}

// A stopped gauge's code is not entered again; its module is still released.
void GaugeInstance::finish()
{
    // Kill runs only while the element list is live, and module deinit only after module init ran
    // and only when its address lies inside the module. Detach and release run in every case.
    if (lifecycle_.element_list_live()) code_.run_routine(GaugeRoutine::kill);
    if (lifecycle_.module_initialized()) {
        const ModuleAddress module_deinit = linkage_routine(linkage_layout(gauge_.p).module_deinit);
        if (module_deinit && gauge_.memory.contains(module_deinit, 1)) code_.run_module_routine(module_deinit);
    }
    services_.detach();
    lifecycle_.release(gauge_);
}

void GaugeInstance::run_cycle()
{
    // Only an initialized gauge cycles, and each routine runs only if the one before returned
    // true, so a gauge stopped in update skips generate and draw.
    if (state() != GaugeState::initialized) return;
    if (!code_.run_routine(GaugeRoutine::update)) return;
    if (!code_.run_routine(GaugeRoutine::generate, 0)) return;
    code_.run_routine(GaugeRoutine::draw);
}

std::uint32_t GaugeInstance::default_width_mm() const
{
    const ModuleAddress field = gauge_.header + gauge_header_layout(gauge_.p).default_width;
    // Gives 0 when the header's four-byte width field lies outside the module's memory.
    return gauge_.memory.contains(field, 4) ? gauge_.memory.word(field) : 0;
}

MouseHit GaugeInstance::hit_test(int x, int y, FLAGS mouse_flags) const
{
    if (stopped()) return {};
    return mouse_.hit_test(x, y, mouse_flags);
}

ClickResult GaugeInstance::click(int x, int y, FLAGS mouse_flags)
{
    // A stopped gauge's click returns its error without entering the mouse code; a click whose
    // mouse function stops the gauge also reports that new error.
    if (stopped()) {
        ClickResult result;
        result.error = *error();
        return result;
    }
    ClickResult result = mouse_.click(x, y, mouse_flags);
    if (result.mouse_function_called && stopped()) result.error = *error();
    return result;
}

}  // namespace qor::host
