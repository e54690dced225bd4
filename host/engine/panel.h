// The panel: gauges, the tokens they read, the systems that move those
// tokens, active failures and the lighting mode, run in panel cycles.
//
// The panel runs at kCycleRate cycles per second of simulated time. A cycle
// steps the systems by one cycle's time, then runs update, generate and draw
// of every gauge that is not stopped: every gauge's cycle is begun, in the
// order they were added, before any is finished, so gauges in worker
// processes run side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "host/engine/gauge.h"
#include "host/engine/systems.h"
#include "host/engine/tokens.h"

namespace qor::host {

class Panel {
public:
    static constexpr double kCycleRate = 18.0;  // panel cycles per second

    Panel();
    ~Panel();  // removes the gauges, last added first
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    TokenStore& tokens() { return tokens_; }
    const TokenStore& tokens() const { return tokens_; }
    SystemsModel& systems() { return systems_; }

    // Loads the module file and starts the gauge, then draws it once so its
    // picture is ready. Throws EngineError (module_unloadable with the
    // loader's code, gauge_not_found, ...); the panel is unchanged then.
    GaugeInstance& add_gauge(const std::filesystem::path& module_file, std::string_view gauge_name,
                             std::vector<unsigned>* service_log = nullptr);
    // The same for a module already in memory (in_process_module()).
    GaugeInstance& add_gauge(std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                             std::vector<unsigned>* service_log = nullptr);
    // A gauge started elsewhere (a worker process's, or one that could not
    // load), taken as it stands.
    Gauge& add_gauge(std::unique_ptr<Gauge> gauge);
    // What the next gauge added sees of the panel (its own resource handle).
    PanelView next_view();
    void remove_gauge(Gauge& gauge);  // kill, deinit, unload

    std::vector<Gauge*> gauges() const;
    Gauge* find_gauge(std::string_view gauge_name) const;

    void run_cycle();
    // Runs as many whole cycles as fit in `seconds` plus what earlier calls
    // left over; returns how many ran.
    int advance(double seconds);
    std::uint64_t cycles_run() const { return cycles_; }

    void set_failure(std::uint32_t key, bool active);
    bool failure_active(std::uint32_t key) const { return failures_.count(key) != 0; }
    const std::set<std::uint32_t>& failures() const { return failures_; }

    void set_night(bool night) { night_ = night; }
    bool night() const { return night_; }

private:
    TokenStore tokens_;
    SystemsModel systems_{tokens_};
    std::vector<std::unique_ptr<Gauge>> gauges_;
    std::set<std::uint32_t> failures_;
    bool night_ = false;
    double unrun_seconds_ = 0;
    std::uint64_t cycles_ = 0;
    std::uint32_t next_resource_handle_ = 0x51000;  // for the next module's install routine
};

}  // namespace qor::host
