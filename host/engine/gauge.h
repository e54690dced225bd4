// One gauge on the panel: a module bound to the host and its gauge started.
// GaugeInstance is the composition that owns the gauge's parts and runs its
// stages in order; each concept has its own room:
//   gauge_identity.h      which module and gauge, where its records lie, its errors
//   gauge_lifecycle.h     the GaugeState machine, what stopped it, the claim on its records
//   gauge_services.h      the services its module calls and their checks
//   module_code_runner.h  its module code, in this process or in the emulator
//   gauge_elements.h      the elements' values and drawing
//   gauge_mouse.h         the mouse areas and clicks
//
// Stages: the constructor claims the module's records, writes the service
// table into its ImportTable, calls module init, finds the gauge by name and
// calls query, install (with a resource handle that identifies this module)
// and initialize. Each panel cycle calls update, generate (phase 0) and draw;
// the draw builds the gauge's GaugeDrawList. The destructor calls kill and
// module deinit, then releases the module (library detach / unload). A gauge
// that fails (a service refuses it, it calls a slot the host does not offer,
// its own code faults) is stopped: its error names the module file, the gauge
// and what went wrong, its module code is never entered again, and it keeps
// its last picture. The rest of the panel is not affected.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/draw_list.h"
#include "host/engine/engine_error.h"
#include "host/engine/gauge_face.h"
#include "host/engine/gauge_elements.h"
#include "host/engine/gauge_identity.h"
#include "host/engine/gauge_lifecycle.h"
#include "host/engine/gauge_mouse.h"
#include "host/engine/gauge_services.h"
#include "host/engine/module_code_runner.h"
#include "host/engine/panel_view.h"
#include "host/loader/module_image.h"

namespace qor::host {

class GaugeInstance final : public Gauge {
public:
    // Throws EngineError; on failure nothing of the gauge remains bound.
    // When `service_log` is given, every service call the module makes is
    // appended to it as its slot number, from module init to unload.
    GaugeInstance(PanelView panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                  std::vector<unsigned>* service_log = nullptr);
    ~GaugeInstance() override;
    GaugeInstance(const GaugeInstance&) = delete;
    GaugeInstance& operator=(const GaugeInstance&) = delete;

    const std::string& name() const override { return gauge_.name; }
    const std::filesystem::path& module_path() const override { return module_->path(); }
    ModuleAddress header_address() const { return gauge_.header; }
    const ModuleImage& module() const { return *module_; }

    // One panel cycle: update, generate, draw. A failure stops the gauge.
    void run_cycle() override;

    GaugeState state() const override { return lifecycle_.state(); }
    const std::optional<EngineError>& error() const override { return lifecycle_.error(); }

    // The picture of the last draw (empty before the first).
    const GaugeDrawList& draw_list() const override { return elements_.picture(); }
    std::vector<ElementStatus> element_status() const override { return elements_.status(); }

    std::vector<MouseArea> mouse_areas() const override { return mouse_.areas(); }
    bool mouse_areas_live() const { return mouse_.live(); }
    MouseHit hit_test(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) const override;
    ClickResult click(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) override;
    std::uint32_t default_width_mm() const override;

private:
    // Stage by stage; each throws EngineError.
    void bind();
    void start();
    void finish();
    // The linkage's module init or deinit routine; 0 when there is none.
    ModuleAddress linkage_routine(std::size_t field) const;

    PanelView panel_;
    std::unique_ptr<ModuleImage> module_;
    GaugeIdentity gauge_;
    GaugeLifecycle lifecycle_;
    ModuleCodeRunner code_;
    GaugeElements elements_;
    GaugeMouseAreas mouse_;
    GaugeServices services_;
};

}  // namespace qor::host
