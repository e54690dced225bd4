// The services a gauge's module calls, and their checks. The records are
// read and written through the module's memory at its pointer width,
// whichever executor runs its code.
#include "host/engine/gauge_services.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "host/loader/byte_reader.h"
#include "host/loader/element_kinds.h"
#include "host/loader/record_layout.h"
#include "host/loader/record_walker.h"

namespace qor::host {

GaugeServices::GaugeServices(const GaugeIdentity& gauge, GaugeLifecycle& lifecycle, GaugeElements& elements,
                             GaugeMouseAreas& mouse, std::vector<unsigned>* service_log)
    : gauge_(gauge), lifecycle_(lifecycle), elements_(elements), mouse_(mouse), service_log_(service_log)
{
    const ModuleEmulator* emulator = gauge_.module.emulator();
    // With an emulator the module sees the emulator's host record as its image record; otherwise
    // it is given the address of this object's own background_, which hand_over_image_record later
    // fills in.
    image_record_ = emulator ? emulator->host_record() : address_of(&background_);
}

void GaugeServices::attach()
{
    const ModuleEmulator* emulator = gauge_.module.emulator();
    // The table is the emulator's service table for emulated code, or the host's panel_services()
    // for in-process code.
    const ModuleAddress table = emulator ? emulator->service_table() : address_of(panel_services());
    // The pointer is written at the ImportTable's services offset for the gauge's pointer width,
    // so the module reaches the services through its own import table.
    gauge_.memory.set_pointer(gauge_.module.import_table_address() + import_table_layout(gauge_.p).services, table);
}

void GaugeServices::detach()
{
    // The root's image pointer is cleared only when a root exists and its element kind carries an
    // image.
    if (gauge_.root) {
        const ModuleAddress kind = gauge_.root + element_header_layout(gauge_.p).kind;
        const ElementKindRow* root = element_kind(gauge_.memory.word(kind), gauge_.p);
        if (root && root->image) set_root_image(0);
    }
    // The services pointer is taken out only if the gauge has a header, since the import table is
    // only reached through a bound module.
    if (gauge_.header)
        gauge_.memory.set_pointer(gauge_.module.import_table_address() + import_table_layout(gauge_.p).services, 0);
}

std::optional<unsigned> GaugeServices::service_arguments(unsigned slot) const
{
    const OfferedService* service = offered_service(slot);
    if (!service) return std::nullopt;
    return service->arguments;
}

bool GaugeServices::serve(unsigned slot, std::span<const std::uint32_t> arguments)
{
    ModuleAddress widened[4] = {};
    // Each 32-bit argument is widened to a ModuleAddress; slots not given stay 0.
    std::copy(arguments.begin(), arguments.end(), widened);
    return run_offered_service(*this, slot, widened);
}

void GaugeServices::log_service(unsigned slot)
{
    // Without a log, calls are served but not recorded.
    if (service_log_) service_log_->push_back(slot);
}

void GaugeServices::set_root_image(ModuleAddress image)
{
    // Writes the image pointer at the root element's image field, at the gauge's pointer width; 0
    // detaches the record.
    gauge_.memory.set_pointer(gauge_.root + static_image_layout(gauge_.p).image, image);
}

// ---- checks on what a service is given ------------------------------------------

void GaugeServices::check_root(ModuleAddress root, Service service) const
{
    // Any element other than the root bound to this gauge is a foreign_record, so a module cannot
    // drive another gauge's tree.
    if (root != gauge_.root)
        gauge_.fail(EngineErrorCode::foreign_record, service_label(service) + " was given element " + hex(root) +
                                                         ", but the gauge's root element is " + hex(gauge_.root));
}

void GaugeServices::check_gauge_header(ModuleAddress gauge, Service service) const
{
    if (gauge != gauge_.header)
        gauge_.fail(EngineErrorCode::foreign_record, service_label(service) + " was given gauge header " + hex(gauge) +
                                                         ", not the gauge's own " + hex(gauge_.header));
}

void GaugeServices::check_stage(GaugeState at_least, Service service) const
{
    using enum GaugeState;
    const GaugeState state = lifecycle_.state();
    if (state == killed)
        gauge_.fail(EngineErrorCode::out_of_order, service_label(service) + " called after element_list_kill");
    // Ranks the stages: installed is 1, initialized and updating are 2, and every other state is
    // 0. For example, check_stage(installed) passes while initialized (2 >= 1) but fails while
    // still bound (0 < 1). killed is refused before this.
    const auto rank = [](GaugeState state) {
        return state == installed ? 1 : state == initialized || state == updating ? 2 : 0;
    };
    if (rank(state) < rank(at_least))
        gauge_.fail(EngineErrorCode::out_of_order,
                    service_label(service) + " called before the element list was " + gauge_state_name(at_least));
}

void GaugeServices::check_variable(ModuleAddress var, Service service) const
{
    // The message uses the offered service's own name for the slot.
    const char* name = offered_service(static_cast<unsigned>(service))->name;
    // A null pointer, or one whose whole variable record does not fit inside the module's memory,
    // is refused before any field is read.
    if (!var || !gauge_.memory.contains(var, variable_layout(gauge_.p).size))
        gauge_.fail(EngineErrorCode::foreign_record,
                    std::string(name) + " was given " + hex(var) + ", not a record of the module");
    // Only after the record is known to lie in module memory is its token field read and checked.
    elements_.check_token(gauge_.memory.word(var + variable_layout(gauge_.p).token), name);
}

// ---- element services -------------------------------------------------------------

void GaugeServices::query_elements(ModuleAddress root)
{
    // Query only checks its root; it changes no state.
    check_root(root, Service::element_list_query);
}

// Loads each element's bitmaps, builds the host's state for it in drawing
// order and hands the module the background's image record.
void GaugeServices::install_elements(ModuleAddress root, std::uint32_t resource_handle)
{
    check_root(root, Service::element_list_install);
    // Only a bound gauge may install, so a second install, or one after kill, fails here.
    if (lifecycle_.state() != GaugeState::bound)
        gauge_.fail(EngineErrorCode::out_of_order, "element_list_install called a second time");
    if (resource_handle != gauge_.resource_handle)
        gauge_.fail(EngineErrorCode::foreign_record, "element_list_install was given resource handle " +
                                                         hex(resource_handle) + ", not the module's " +
                                                         hex(gauge_.resource_handle));
    // The elements are built from a fresh walk of the records, not from the walk made at bind.
    elements_.install(walk_records_again(), gauge_.name);
    hand_over_image_record();
    // The lifecycle moves only after the elements and image record are in place, so a throw above
    // leaves the gauge bound.
    lifecycle_.move_to(GaugeState::installed);
}

// The module's own code has run since bind checked the records (module init,
// query, the install routine itself): they are walked again, and the host's
// state is built from that walk.
GaugeEntry GaugeServices::walk_records_again() const
{
    GaugeEntry tree;
    try {
        // The walk uses the bind policy again, so records the module changed since bind must still
        // pass the same checks.
        tree = RecordWalker(gauge_.memory, gauge_.module.path(), gauge_.module.resources(), WalkPolicy::bind)
                   .gauge(gauge_.header);
    } catch (const LoadError& error) {
        // A loader error becomes an engine error carrying the gauge's name.
        throw EngineError::from_load_error(error, gauge_.name);
    }
    const ModuleAddress element_list = gauge_.header + gauge_header_layout(gauge_.p).element_list;
    // The element list cell is followed twice, to the list and then to its first entry, which must
    // still be the root found at bind.
    if (gauge_.memory.pointer(gauge_.memory.pointer(element_list)) != gauge_.root)
        gauge_.fail(EngineErrorCode::records_malformed,
                    "the element list cell no longer holds the root element it held at bind");
    return tree;
}

void GaugeServices::hand_over_image_record()
{
    const Bitmap& background = elements_.background();
    // The record's words are 0, then the background bitmap's width and height.
    const std::uint32_t image_record[3] = {0, static_cast<std::uint32_t>(background.width),
                                           static_cast<std::uint32_t>(background.height)};
    gauge_.memory.write(image_record_, image_record, sizeof image_record);
    // The root is pointed at the record only after it is written, so the module never sees a
    // half-filled one.
    set_root_image(image_record_);
}

void GaugeServices::initialize_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_initialize);
    check_stage(GaugeState::installed, Service::element_list_initialize);
    // Initializing again while initialized or updating is accepted and changes nothing.
    if (lifecycle_.state() == GaugeState::installed) lifecycle_.move_to(GaugeState::initialized);
}

// A callback that calls back into the update would walk the tree without end.
void GaugeServices::update_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_update);
    check_stage(GaugeState::initialized, Service::element_list_update);
    // updating means an update is already under way; a value callback that asks for another update
    // would recurse through the tree.
    if (lifecycle_.state() == GaugeState::updating)
        gauge_.fail(EngineErrorCode::out_of_order, "element_list_update called from inside a value callback");
    lifecycle_.move_to(GaugeState::updating);
    try {
        elements_.update();
    } catch (...) {
        // On a throw, the gauge returns to initialized only if it is still updating; a state a
        // callback moved it to, such as killed by element_list_kill, is kept.
        if (lifecycle_.state() == GaugeState::updating) lifecycle_.move_to(GaugeState::initialized);
        throw;
    }
    if (lifecycle_.state() == GaugeState::updating) lifecycle_.move_to(GaugeState::initialized);
}

void GaugeServices::generate_elements(ModuleAddress root, std::uint32_t)
{
    // Generation only checks root and stage; its phase argument is not used.
    check_root(root, Service::element_list_generate);
    check_stage(GaugeState::initialized, Service::element_list_generate);
}

void GaugeServices::plot_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_plot);
    check_stage(GaugeState::initialized, Service::element_list_plot);
    elements_.plot();
}

void GaugeServices::kill_elements(ModuleAddress root)
{
    check_root(root, Service::element_list_kill);
    check_stage(GaugeState::installed, Service::element_list_kill);
    // Kill is refused while the mouse list is registered, so the list must be unregistered first.
    if (mouse_.live())
        gauge_.fail(EngineErrorCode::out_of_order, "element_list_kill called while the mouse areas are registered");
    // The root image is cleared before the gauge is killed, so the module holds no pointer to the
    // host's record afterwards.
    set_root_image(0);
    lifecycle_.move_to(GaugeState::killed);
}

// ---- variables ------------------------------------------------------------------------

void GaugeServices::initialize_variable(ModuleAddress var)
{
    check_variable(var, Service::initialize_var);
    // Initialize and look-up both store the variable through the elements after the same check.
    elements_.store_variable(var);
}

void GaugeServices::look_up_variable(ModuleAddress var)
{
    check_variable(var, Service::lookup_var);
    elements_.store_variable(var);
}

// ---- mouse services -------------------------------------------------------------------

void GaugeServices::install_mouse_list(ModuleAddress list, ModuleAddress gauge, ModuleAddress background_size)
{
    check_gauge_header(gauge, Service::mouse_list_install);
    check_stage(GaugeState::installed, Service::mouse_list_install);
    // The one address outside module memory that is accepted is the dim field of the host's image
    // record handed over at install.
    const ModuleAddress host_size = image_record_ + offsetof(IMAGE, dim);
    if (!background_size ||
        (background_size != host_size && !gauge_.memory.contains(background_size, sizeof(PIXPOINT))))
        gauge_.fail(EngineErrorCode::foreign_record,
                    "mouse_list_install was given background size " + hex(background_size) +
                        ", neither the host's image record nor a record of the module");
    // The size is read as two 32-bit integers, x at the given address and y four bytes after it.
    mouse_.install(list, {gauge_.memory.int32(background_size), gauge_.memory.int32(background_size + 4)});
}

void GaugeServices::register_mouse_list(ModuleAddress list, ModuleAddress gauge)
{
    check_gauge_header(gauge, Service::mouse_list_register);
    // Register and unregister check only the gauge header; whether the list matches the installed
    // one is left to GaugeMouseAreas.
    mouse_.register_list(list);
}

void GaugeServices::unregister_mouse_list(ModuleAddress list, ModuleAddress gauge)
{
    check_gauge_header(gauge, Service::mouse_list_unregister);
    mouse_.unregister_list(list);
}

}  // namespace qor::host
