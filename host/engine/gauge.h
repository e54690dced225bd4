// One gauge on the panel: a module bound to the host and its gauge started.
// This room holds the gauge's lifecycle and the services its module calls;
// the elements' values and drawing live in gauge_elements.h, the mouse areas
// and clicks in gauge_mouse.h.
//
// Lifecycle: the constructor writes the service table into the module's
// ImportTable, calls module init, finds the gauge by name and calls query,
// install (with a resource handle that identifies this module) and
// initialize. Each panel cycle calls update, generate (phase 0) and draw; the
// draw builds the gauge's GaugeDrawList. The destructor calls kill and module
// deinit, then releases the module (library detach / unload). A gauge that
// fails (a service refuses it, it calls a slot the host does not offer, its
// own code faults) is stopped: its error names the module file, the gauge
// and what went wrong, its module code is never entered again, and it keeps
// its last picture. The rest of the panel is not affected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/draw_list.h"
#include "host/engine/engine_error.h"
#include "host/engine/gauge_code.h"
#include "host/engine/gauge_elements.h"
#include "host/engine/gauge_mouse.h"
#include "host/engine/services.h"
#include "host/loader/module_emulator.h"
#include "host/loader/module_image.h"

namespace qor::host {

enum class GaugeRoutine : unsigned;  // host/loader/record_layout.h

// Where a gauge stands in its lifecycle. The transitions allowed:
//   unclaimed -> claimed        its module's records are taken for this gauge
//   claimed   -> bound          the service table written, module init about to run
//   bound     -> installed      element_list_install
//   installed -> initialized    element_list_initialize
//   initialized <-> updating    element_list_update, and back when it ends
//   installed, initialized, updating -> killed      element_list_kill
//   any but released -> stopped                     an error; its code is never entered again
//   any -> released             the claim given back; nothing runs after
enum class GaugeState { unclaimed, claimed, bound, installed, initialized, updating, killed, stopped, released };

const char* gauge_state_name(GaugeState state);
bool gauge_transition_allowed(GaugeState from, GaugeState to);

class GaugeInstance : private ServiceHandler, private GaugeCode {
public:
    // Throws EngineError; on failure nothing of the gauge remains bound.
    // When `service_log` is given, every service call the module makes is
    // appended to it as its slot number, from module init to unload.
    GaugeInstance(PanelView panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                  std::vector<unsigned>* service_log = nullptr);
    ~GaugeInstance();
    GaugeInstance(const GaugeInstance&) = delete;
    GaugeInstance& operator=(const GaugeInstance&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& module_path() const { return module_->path(); }
    ModuleAddress header_address() const { return header_; }
    const ModuleImage& module() const { return *module_; }

    // One panel cycle: update, generate, draw. A failure stops the gauge.
    void run_cycle();

    GaugeState state() const { return state_; }
    bool stopped() const { return state_ == GaugeState::stopped; }
    const std::optional<EngineError>& error() const { return error_; }

    // The picture of the last draw (empty before the first).
    const GaugeDrawList& draw_list() const { return elements_.picture(); }
    std::vector<ElementStatus> element_status() const { return elements_.status(); }

    std::vector<MouseArea> mouse_areas() const { return mouse_.areas(); }
    // mouse_flags 0 lets any child answer (what the pointer hovers over).
    MouseHit hit_test(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) const;
    // Sends the answering child's key event to the systems and calls its
    // mouse function (guarded; arguments pack_click_position(x, y) and
    // `mouse_flags`).
    ClickResult click(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE);

private:
    friend struct ServiceDispatch;

    void move_to(GaugeState next);
    // Stage by stage; each throws EngineError.
    void bind(std::string_view gauge_name);
    void start();
    void finish();

    // Module code, in this process or in the emulator. False when the gauge
    // stopped inside (the error is then the gauge's).
    enum class CodeKind { routine, routine_with_word, value_callback, mouse_function };
    struct CodeResult {
        std::uint32_t word = 0;  // a mouse function's result
        double value = 0;        // a value callback's result
    };
    bool run_code(ModuleAddress code, CodeKind kind, std::uint64_t first = 0, std::uint64_t second = 0,
                  CodeResult* result = nullptr);
    bool run_routine(GaugeRoutine which, std::uint64_t argument = 0);

    // GaugeCode: what the rooms call.
    double run_value_callback(ModuleAddress callback, ModuleAddress var) override;
    std::optional<std::int32_t> run_mouse_function(ModuleAddress function, std::uint32_t position,
                                                   std::uint32_t flags) override;
    [[noreturn]] void fail(EngineErrorCode code, const std::string& detail) const override;

    // ServiceHandler: the emulator's way into the services.
    std::optional<unsigned> service_arguments(unsigned slot) const override;
    bool serve(unsigned slot, std::span<const std::uint32_t> arguments) override;

    // The services (QOR_OFFERED_SERVICES in services.h), called with the
    // gauge's module code on the stack; they throw EngineError.
    void check_root(ModuleAddress root, Service service) const;
    void check_gauge_header(ModuleAddress gauge, Service service) const;
    // Not killed, and at least installed (or initialized).
    void check_stage(GaugeState at_least, Service service) const;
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
    void check_variable(ModuleAddress var, Service service) const;

    void set_root_image(ModuleAddress image);
    void stop(const EngineError& error);
    void log_service(unsigned slot);

    PanelView panel_;
    std::unique_ptr<ModuleImage> module_;
    ModuleMemory& memory_;
    ModuleEmulator* emulator_;
    unsigned p_;  // the module's pointer size
    std::string name_;
    GaugeState state_ = GaugeState::unclaimed;
    std::optional<EngineError> error_;  // what stopped it
    ModuleAddress header_ = 0;
    ModuleAddress root_ = 0;
    std::uint32_t resource_handle_ = 0;
    std::vector<unsigned>* service_log_ = nullptr;

    IMAGE background_{};              // the host's image record, in-process modules
    ModuleAddress image_record_ = 0;  // where the module sees it
    GaugeElements elements_;
    GaugeMouseAreas mouse_;
};

}  // namespace qor::host
