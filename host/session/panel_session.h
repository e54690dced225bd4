// A panel as the preview tools use it: the gauges of a panel file (or one
// module file on its own) started on an engine Panel, placed on the panel
// picture, with the file's token values and failures applied. Shared by the
// command line and the live web view.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "host/loader/gauge_binding.h"
#include "host/panel/panel_file.h"
#include "host/render/panel_renderer.h"
#include "host/worker/worker_gauge.h"

namespace qor::host {

struct PlacedGauge {
    Gauge* instance = nullptr;
    std::string reference;              // "module!gauge"
    std::filesystem::path module_file;  // the file it was loaded from
    int x = 0, y = 0, width = 0, height = 0;
    // Restarts of its worker after a fault, in the last minute (serve).
    std::deque<std::chrono::steady_clock::time_point> restarts;
    std::chrono::steady_clock::time_point next_restart{};

    bool contains(int panel_x, int panel_y) const;
    // Panel pixels to the gauge's background pixels.
    double to_background_x(int panel_x) const;
    double to_background_y(int panel_y) const;
};

struct PanelClick {
    PlacedGauge* gauge = nullptr;
    int background_x = 0, background_y = 0;
    ClickResult result;
};

// Which file a panel file's `module!gauge` names when the gauge directory
// holds both: the shipped .gau (its code run in the emulator on a 64-bit
// host) or the native .so. The other is taken when the preferred one is
// missing.
enum class ModulePreference { gau, so };

// The module's file in `gauge_dir`: <module>.gau or <module>.so, the
// preferred one first; nothing when neither exists.
std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& gauge_dir, const std::string& module,
                                                      ModulePreference preference);

// One change to a running panel, as the command line, scenario files, feeds
// and the live view make them; applied in the order of the fields.
struct FailureSwitch {
    std::uint32_t key = 0;
    bool active = false;
};

struct PanelChange {
    std::string source;  // names the change in notes: "--set", "POST /tokens", "climb.ini:12"
    std::vector<TokenAssignment> tokens;
    std::vector<std::string> token_sources;  // a file line for each of `tokens`, when they differ
    std::vector<FailureSwitch> failures;
    std::optional<bool> night;
    std::optional<bool> clock_running;  // the systems' clock (hour, minute, second tokens)
    std::vector<std::uint32_t> events;  // key events to the systems
    std::vector<ScenarioClick> clicks;  // panel pixels; each lands on the topmost gauge there
    double run_seconds = 0;             // then the panel runs this long
    int run_cycles = 0;                 // or this many cycles
};

struct ChangeOutcome {
    std::vector<TokenChange> token_changes;  // every token the change moved, the gauges' doing included
    std::vector<EventOutcome> events;        // what the systems made of each key event
    std::vector<PanelClick> clicks;          // the clicks that landed on a gauge, in order
    std::vector<std::string> notes;          // values taken that need saying ("airspeed = nan is not ...")
};

// What the panel shows and holds now, for the command line's report and the
// live view.
struct ElementReport {
    std::string label;  // "element #1 (needle 0x2000)"
    std::string kind;   // "needle", ...; "unknown" for a kind the host does not draw
    int depth = 0;      // 0 for the root
    bool visible = false;
    const FailureActionRow* failure = nullptr;  // acting now, if any
    std::vector<const char*> axis_names;        // the kind's axes
    std::vector<double> values;                 // one per axis, at least one
    std::optional<double> degrees;              // a needle's angle as drawn, clockwise from +x, unreduced
};

// An element's box in the gauge's background pixels, for the author's overlay.
struct Footprint {
    double x = 0, y = 0, width = 0, height = 0;
    std::string label;
};

struct GaugeReport {
    std::string reference;  // "module!gauge"
    int x = 0, y = 0, width = 0, height = 0;
    bool stopped = false;
    std::string error;         // why it stopped
    int restarts = 0;          // its worker restarted after a fault, in the last minute
    std::string restart_note;  // "restarted 2 times in the last minute; next in 4 s"
    int background_width = 0;
    std::vector<ElementReport> elements;
    std::vector<MouseArea> areas;
    std::vector<Footprint> footprints;
};

struct TokenReading {
    const TokenInfo* token = nullptr;
    double raw = 0;
};

struct FailureReading {
    std::uint32_t key = 0;
    const char* name = "";  // empty for a key no instrument here declares
    bool active = false;
};

struct PanelStatus {
    int width = 0, height = 0;
    std::uint64_t cycles = 0;  // run since the start, at Panel::kCycleRate
    bool night = false;
    std::vector<TokenReading> tokens;      // every token, in table order
    std::vector<FailureReading> failures;  // every key the instruments declare, then others made active
    std::vector<GaugeReport> gauges;       // with `gauges` asked for
};

// What lies under a panel pixel: the gauge, the pixel in its background and
// what its mouse areas answer there.
struct PanelHover {
    std::string reference;
    int background_x = 0, background_y = 0;
    MouseHit hit;
};

// Everything is set before the gauges start, so their first update sees it.
struct SessionOptions {
    std::filesystem::path gauge_dir;  // where panel files' modules are; empty: next to the panel file
    std::string window;               // which window of a panel.cfg; empty: the main (lowest-numbered) one
    ModulePreference prefer = ModulePreference::gau;
    bool skip_missing = false;             // leave out gauges that have neither module file
    std::vector<std::string> assignments;  // "token=value", after the panel file's own
    std::vector<std::uint32_t> failures;   // active failure keys, with the panel file's
    bool night = false;
    // A scenario's steps at 0 s: their settings are made with the ones above,
    // so the gauges' first picture already shows them; their clicks land as
    // soon as the gauges stand.
    std::vector<ScenarioStep> opening;
    // The limits of the worker processes that run .gau gauges.
    WorkerOptions worker;
};

class PanelSession {
public:
    // A panel file (INI) or a panel.cfg window. Throws PanelFileError for the
    // file. A gauge whose module is missing, cannot load or cannot start
    // takes its place stopped, its error naming the panel file and line, and
    // the rest of the panel runs.
    static std::unique_ptr<PanelSession> open_panel(const std::filesystem::path& panel_file,
                                                    const SessionOptions& options,
                                                    std::vector<std::string>* notes = nullptr);
    // One module on its own, drawn `width` pixels wide (0: its background
    // width). An empty gauge name takes the module's first gauge.
    static std::unique_ptr<PanelSession> open_module(const std::filesystem::path& module_file,
                                                     const std::string& gauge_name, int width,
                                                     const SessionOptions& options = {},
                                                     std::vector<std::string>* notes = nullptr);

    // The one way in for the command line and the live view: what the panel
    // shows now, and a change to it.
    PanelStatus status(bool with_gauges = true) const;
    // Throws nothing for a well-formed change; a gauge that fails in it stops
    // (its report says why).
    ChangeOutcome apply(const PanelChange& change);
    // A scenario step; throws PanelFileError naming its file and line for a
    // bad token value or event.
    ChangeOutcome apply(const ScenarioStep& step);
    std::optional<PanelHover> hover(int panel_x, int panel_y) const;

    // The engine itself, for tests and benchmarks that drive it by hand.
    Panel& panel() { return *panel_; }
    std::vector<PlacedGauge>& gauges() { return gauges_; }
    const std::vector<PlacedGauge>& gauges() const { return gauges_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The panel's colour and picture, and its lighting now.
    RenderOptions render_options() const;

    std::vector<PanelPlacement> placements() const;

    // Starts the gauge again from the module in `load_from` (a copy of its
    // module file after a rebuild): the panel's tokens, failures and clock
    // carry on. Throws EngineError and keeps the running gauge when the new
    // module does not load or start.
    void reload(PlacedGauge& gauge, const std::filesystem::path& load_from);

    // A gauge whose worker stopped it (it died, ran over its memory or its
    // time) is started again from its module file when the panel runs on:
    // after 1, 2 and 4 s, at most three times a minute. Load failures are
    // not retried. Off by default; the live view turns it on.
    void set_restart_stopped(bool on) { restart_stopped_ = on; }

    // A key event by the name the systems give it (find_key_event) or by number (0x10022).
    static std::optional<std::uint32_t> parse_key_event(const std::string& text);
    // A scenario step as a change, without its clicks; throws PanelFileError
    // naming the line of a bad token value or event.
    static PanelChange change_of(const ScenarioStep& step);
    // The error for a text that parse_key_event refused, naming the names.
    static std::string unknown_key_event(const std::string& text);

private:
    PanelSession() = default;
    // Throws TokenError for a bad assignment, PanelFileError for a bad
    // opening step.
    void prepare(const SessionOptions& options, std::vector<std::string>* notes);
    void click_opening(const SessionOptions& options);
    // The topmost gauge under a panel pixel, clicked; nothing when no gauge
    // is there.
    std::optional<PanelClick> click(int panel_x, int panel_y);
    void place(Gauge& gauge, const std::string& reference, const std::filesystem::path& module_file, int x, int y,
               int width);
    // The gauge of a module file, not yet standing: a .gau in a worker process
    // of its own where this build runs .gau code in the emulator, anything
    // else in this process. Throws EngineError.
    // `choice`: worker::GaugeChoice, for a name that may not be the gauge's.
    std::unique_ptr<Gauge> begin_gauge(const std::filesystem::path& module_file, const std::string& gauge_name,
                                       std::uint8_t choice = 0);
    // Waits for it to stand; throws EngineError when it could not start.
    Gauge& finish_gauge(std::unique_ptr<Gauge> gauge);

    std::unique_ptr<Panel> panel_ = std::make_unique<Panel>();
    std::vector<PlacedGauge> gauges_;
    int width_ = 0, height_ = 0;
    void restart_stopped_gauges();

    RenderOptions render_options_;
    WorkerOptions worker_options_;
    bool restart_stopped_ = false;
};

}  // namespace qor::host
