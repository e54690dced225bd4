// A panel as the preview tools use it: the gauges of a panel file (or one
// module file on its own) started on an engine Panel, placed on the panel
// picture, with the file's token values and failures applied. Shared by the
// command line and the live web view.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "host/panel/panel_file.h"
#include "host/render/panel_renderer.h"

namespace qor::host {

struct PlacedGauge {
    GaugeInstance* instance = nullptr;
    std::string reference;              // "module!gauge"
    std::filesystem::path module_file;  // the file it was loaded from
    int x = 0, y = 0, width = 0, height = 0;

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

// Writes "note: <where>: airspeed = nan is not a finite number; ..." to
// standard error when the assignment took a value that is not finite.
void note_non_finite(const TokenAssignment& assignment, const std::string& where);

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
};

class PanelSession {
public:
    // A panel file (INI) or a panel.cfg window. Throws PanelFileError for the
    // file, EngineError for a gauge (naming the panel file and line in front
    // of the engine's message).
    static std::unique_ptr<PanelSession> open_panel(const std::filesystem::path& panel_file,
                                                    const SessionOptions& options,
                                                    std::vector<std::string>* notes = nullptr);
    // One module on its own, drawn `width` pixels wide (0: its background
    // width). An empty gauge name takes the module's first gauge.
    static std::unique_ptr<PanelSession> open_module(const std::filesystem::path& module_file,
                                                     const std::string& gauge_name, int width,
                                                     const SessionOptions& options = {});

    Panel& panel() { return *panel_; }
    std::vector<PlacedGauge>& gauges() { return gauges_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The panel colour, dimmed like everything else under night lighting.
    RenderOptions render_options() const;

    std::vector<PanelPlacement> placements() const;

    // The topmost gauge under a panel pixel, clicked; nothing when no gauge
    // is there.
    std::optional<PanelClick> click(int panel_x, int panel_y);

    // Starts the gauge again from the module in `load_from` (a copy of its
    // module file after a rebuild): the panel's tokens, failures and clock
    // carry on. Throws EngineError and keeps the running gauge when the new
    // module does not load or start.
    void reload(PlacedGauge& gauge, const std::filesystem::path& load_from);

    // A key event by the name the systems give it (find_key_event) or by number (0x10022).
    static std::optional<std::uint32_t> parse_key_event(const std::string& text);
    // The error for a text that parse_key_event refused, naming the names.
    static std::string unknown_key_event(const std::string& text);
    // Token assignments, failures, repairs, key events, then clicks; returns
    // the clicks that landed on a gauge, in order.
    std::vector<PanelClick> apply(const ScenarioStep& step);

private:
    PanelSession() = default;
    // Throws TokenError for a bad assignment, PanelFileError for a bad
    // opening step.
    void prepare(const SessionOptions& options);
    void apply_settings(const ScenarioStep& step);
    std::vector<PanelClick> apply_clicks(const ScenarioStep& step);
    void click_opening(const SessionOptions& options);
    void place(GaugeInstance& gauge, const std::string& reference, const std::filesystem::path& module_file, int x,
               int y, int width);

    std::unique_ptr<Panel> panel_ = std::make_unique<Panel>();
    std::vector<PlacedGauge> gauges_;
    int width_ = 0, height_ = 0;
    RenderOptions render_options_;
    mutable std::shared_ptr<const PanelPicture> night_picture_;  // the panel picture dimmed, made when first asked
};

}  // namespace qor::host
