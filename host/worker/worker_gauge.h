// A gauge whose .gau code runs in a worker process of its own
// (qorpanel-worker): the host keeps this proxy, with the face the panel, the
// renderer and the session use, and the worker keeps the gauge itself —
// services, elements, records and module code — against a mirror of the
// panel's tokens and failures.
//
// A panel cycle is one round trip: begin_cycle sends the tokens and
// failures, run_cycle takes back the picture (bitmaps by resource id, found
// in the host's own reading of the module file), the elements' state and
// the mouse areas. A click is a round trip of its own; its key event goes to
// the host's systems. Whatever the gauge's code does to its worker ends at
// this gauge, stopped with a named fault, its last picture kept:
//   - the worker dies (a signal, an abort inside the emulator library);
//   - its resident memory passes the cap;
//   - a cycle's report does not come within the cycle deadline, or the
//     cycles take more than the gauge's share of the panel cycle (in CPU
//     time, so a busy machine does not stop a healthy gauge) several times
//     running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/gauge_face.h"
#include "host/engine/panel_view.h"
#include "host/loader/module_image.h"

namespace qor::host {

namespace worker {
struct WorkerReport;
}

struct WorkerOptions {
    // From the start to the gauge standing: load, DllMain, module init, the
    // install and initialize routines and the first cycle.
    std::chrono::milliseconds start_deadline{5000};
    // A cycle's report later than this ends the worker (wall clock).
    std::chrono::milliseconds cycle_deadline{500};
    // A click's mouse function (the emulator's own deadline is a second a call).
    std::chrono::milliseconds click_deadline{1500};
    // The gauge's share of a panel cycle, in the worker's CPU time; a gauge
    // over it in `strikes` cycles running is stopped, and one over a whole
    // panel cycle at once.
    std::chrono::microseconds cycle_share{20000};
    int strikes = 3;
    // Resident memory of the worker, checked at every report.
    std::uint64_t memory_cap_bytes = 256ull << 20;
};

// `choice` (worker::GaugeChoice): which gauge of the module, when the name
// may not be the one it has.

// The worker program: beside this program, in its parts folder once
// installed, or in the build tree. Empty when none is found.
std::filesystem::path worker_program();

class WorkerGauge final : public Gauge {
public:
    // Reads the module file's bitmaps (throws LoadError naming the file),
    // starts the worker and asks it to start the gauge; does not wait, so
    // the workers of a panel start side by side.
    WorkerGauge(PanelView panel, std::filesystem::path module_file, std::string gauge_name,
                const WorkerOptions& options = {}, std::uint8_t choice = 0);
    ~WorkerGauge() override;
    WorkerGauge(const WorkerGauge&) = delete;
    WorkerGauge& operator=(const WorkerGauge&) = delete;

    // Waits for the gauge to stand. False when it could not start: error()
    // says why (the module refused, the gauge not found, the worker dead).
    bool finish_start();

    const std::string& name() const override { return name_; }
    const std::filesystem::path& module_path() const override { return module_file_; }
    void begin_cycle() override;
    void run_cycle() override;
    GaugeState state() const override { return state_; }
    const std::optional<EngineError>& error() const override { return error_; }
    const GaugeDrawList& draw_list() const override { return picture_; }
    std::vector<ElementStatus> element_status() const override { return elements_; }
    std::vector<MouseArea> mouse_areas() const override { return areas_; }
    MouseHit hit_test(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) const override;
    ClickResult click(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) override;
    std::uint32_t default_width_mm() const override { return default_width_mm_; }

    pid_t worker_pid() const { return pid_; }
    // Cycles the worker has answered since it started, and its resident
    // memory at its last report.
    std::uint64_t cycles_answered() const { return cycles_answered_; }
    std::uint64_t resident_bytes() const { return resident_bytes_; }

private:
    bool send(const std::vector<std::uint8_t>& message);
    // The next report, or nothing after the gauge was stopped (it died, it
    // sent nonsense, it missed the deadline: `late` names the fault).
    std::optional<worker::WorkerReport> receive(std::chrono::milliseconds deadline, const std::string& late);
    void take(worker::WorkerReport& report);
    void stop(EngineErrorCode code, const std::string& detail);
    // Ends the worker (SIGKILL unless it has ended) and reaps it; its exit status.
    int end_worker(bool kill_it);
    std::string death_of(int status) const;
    std::vector<std::uint8_t> inputs_message(std::uint8_t request) const;

    PanelView panel_;
    std::filesystem::path module_file_;
    std::string name_;
    WorkerOptions options_;
    ModuleResources resources_;
    pid_t pid_ = -1;
    int channel_ = -1;
    bool cycle_sent_ = false;
    int strikes_ = 0;
    std::uint64_t cycles_answered_ = 0;
    std::uint64_t resident_bytes_ = 0;

    GaugeState state_ = GaugeState::unclaimed;
    std::optional<EngineError> error_;
    std::uint32_t default_width_mm_ = 0;
    GaugeDrawList picture_;
    std::vector<std::uint64_t> worker_versions_;   // per element, as the worker numbered them
    std::vector<std::uint64_t> picture_versions_;  // per element, as this process numbers them
    std::vector<ElementStatus> elements_;
    std::vector<MouseArea> areas_;
    bool areas_live_ = false;
    std::vector<std::uint8_t> report_buffer_;
};

}  // namespace qor::host
