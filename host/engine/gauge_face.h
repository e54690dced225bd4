// What the panel, the renderer and the session ask of a gauge, wherever its
// code runs: in this process (GaugeInstance) or in a worker process of its
// own (WorkerGauge), or nowhere, for a module that could not load
// (UnloadedGauge). A panel cycle is begun for every gauge before any is
// finished, so gauges that run elsewhere run their cycles side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/draw_list.h"
#include "host/engine/engine_error.h"
#include "host/engine/gauge_elements.h"
#include "host/engine/gauge_lifecycle.h"
#include "host/engine/gauge_mouse.h"

namespace qor::host {

class Gauge {
public:
    virtual ~Gauge() = default;

    virtual const std::string& name() const = 0;
    virtual const std::filesystem::path& module_path() const = 0;

    // One panel cycle: update, generate, draw. begin_cycle hands the cycle
    // to a gauge that runs elsewhere; run_cycle ends it (running it here
    // when it runs here). A failure stops the gauge.
    virtual void begin_cycle() {}
    virtual void run_cycle() = 0;

    virtual GaugeState state() const = 0;
    bool stopped() const { return state() == GaugeState::stopped; }
    virtual const std::optional<EngineError>& error() const = 0;

    // The picture of the last draw (empty before the first).
    virtual const GaugeDrawList& draw_list() const = 0;
    virtual std::vector<ElementStatus> element_status() const = 0;

    virtual std::vector<MouseArea> mouse_areas() const = 0;
    // mouse_flags 0 lets any child answer (what the pointer hovers over).
    virtual MouseHit hit_test(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) const = 0;
    // Sends the answering child's key event to the systems and calls its
    // mouse function (guarded; arguments pack_click_position(x, y) and
    // `mouse_flags`).
    virtual ClickResult click(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) = 0;

    // The gauge header's default width in millimetres (0 when unreadable).
    virtual std::uint32_t default_width_mm() const = 0;
};

// A gauge whose module could not be loaded or started: it holds its place
// on the panel, draws nothing and answers no click, and names its error.
class UnloadedGauge final : public Gauge {
public:
    UnloadedGauge(std::filesystem::path module_file, std::string name, EngineError error)
        : module_file_(std::move(module_file)), name_(std::move(name)), error_(std::move(error))
    {
        picture_.gauge_name = name_;
    }

    const std::string& name() const override { return name_; }
    const std::filesystem::path& module_path() const override { return module_file_; }
    void run_cycle() override {}
    GaugeState state() const override { return GaugeState::stopped; }
    const std::optional<EngineError>& error() const override { return error_; }
    const GaugeDrawList& draw_list() const override { return picture_; }
    std::vector<ElementStatus> element_status() const override { return {}; }
    std::vector<MouseArea> mouse_areas() const override { return {}; }
    MouseHit hit_test(int, int, FLAGS) const override { return {}; }
    ClickResult click(int, int, FLAGS) override
    {
        ClickResult result;
        result.error = error_;
        return result;
    }
    std::uint32_t default_width_mm() const override { return 0; }

private:
    std::filesystem::path module_file_;
    std::string name_;
    std::optional<EngineError> error_;
    GaugeDrawList picture_;
};

}  // namespace qor::host
