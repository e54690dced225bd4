// The services a gauge's module calls (QOR_OFFERED_SERVICES in services.h),
// each checking what it is given against the gauge's own records and the
// lifecycle's order before it acts on the elements or the mouse areas.
// Both executors reach them: in-process module code through the service
// table and the call guard, emulated code through ServiceHandler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/gauge_elements.h"
#include "host/engine/gauge_identity.h"
#include "host/engine/gauge_lifecycle.h"
#include "host/engine/gauge_mouse.h"
#include "host/engine/services.h"
#include "host/loader/module_emulator.h"

namespace qor::host {

class GaugeServices final : public ServiceHandler {
public:
    // When `service_log` is given, every service call is appended to it as
    // its slot number.
    GaugeServices(const GaugeIdentity& gauge, GaugeLifecycle& lifecycle, GaugeElements& elements,
                  GaugeMouseAreas& mouse, std::vector<unsigned>* service_log);
    GaugeServices(const GaugeServices&) = delete;
    GaugeServices& operator=(const GaugeServices&) = delete;

    // The service table's address written into the module's ImportTable, or
    // taken out again with the root's image record, so that the module keeps
    // no pointer into the host.
    void attach();
    void detach();

    // ServiceHandler: the emulator's way in.
    std::optional<unsigned> service_arguments(unsigned slot) const override;
    bool serve(unsigned slot, std::span<const std::uint32_t> arguments) override;

private:
    friend struct ServiceDispatch;

    // Called with the gauge's module code on the stack; they throw EngineError.
    void query_elements(ModuleAddress root);
    void install_elements(ModuleAddress root, std::uint32_t resource_handle);
    void initialize_elements(ModuleAddress root);
    void update_elements(ModuleAddress root);
    void generate_elements(ModuleAddress root, std::uint32_t phase);
    void plot_elements(ModuleAddress root);
    void kill_elements(ModuleAddress root);
    void install_mouse_list(ModuleAddress list, ModuleAddress gauge, ModuleAddress background_size);
    void register_mouse_list(ModuleAddress list, ModuleAddress gauge);
    void unregister_mouse_list(ModuleAddress list, ModuleAddress gauge);
    void initialize_variable(ModuleAddress var);
    void look_up_variable(ModuleAddress var);

    // Checks on what a service is given.
    void check_root(ModuleAddress root, Service service) const;
    void check_gauge_header(ModuleAddress gauge, Service service) const;
    // Not killed, and at least installed (or initialized).
    void check_stage(GaugeState at_least, Service service) const;
    void check_variable(ModuleAddress var, Service service) const;

    GaugeEntry walk_records_again() const;
    void hand_over_image_record();
    void set_root_image(ModuleAddress image);
    void log_service(unsigned slot);

    const GaugeIdentity& gauge_;
    GaugeLifecycle& lifecycle_;
    GaugeElements& elements_;
    GaugeMouseAreas& mouse_;
    std::vector<unsigned>* service_log_;
    IMAGE background_{};              // the host's image record, in-process modules
    ModuleAddress image_record_ = 0;  // where the module sees it
};

}  // namespace qor::host
