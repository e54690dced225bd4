// Panel and scenario files: which gauges a panel shows and where, and the
// token values, failures and events a preview starts from or steps through.
//
// A panel file is INI text:
//
//     # comment
//     [panel]
//     size = 1400, 760             ; panel width and height in pixels
//     background = 34, 36, 38      ; optional panel colour
//
//     [gauges]
//     gauge00 = qorasp!QorAirspeed, 40, 40, 300    ; module!gauge, x, y, width
//
//     [tokens]                     ; optional starting values
//     61 = 120                     ; by number or by name
//
//     [failures]                   ; optional active failures, by key
//     fail00 = 1
//
// A scenario file holds [at <seconds>] sections, each with token
// assignments (`name = value`), `fail = <key>`, `repair = <key>`,
// `event = <key event>` and `click = <x>, <y>` lines, applied in time order.
// A click is a left click at panel pixel (x, y), as a pilot's mouse gives it:
// it reaches the topmost gauge there and whatever click area answers, and
// does nothing where there is none. Within one section the token
// assignments come first, then failures, repairs, key events and clicks.
//
// `[panel] window = panel.cfg[, <window>]` takes the panel from a window of
// the simulator's own panel file instead (below): its background bitmap
// gives the panel's picture and size, its gauge lines the gauges; [gauges]
// and `size` then stay out.
//
// The simulator's panel file, panel.cfg, as an aircraft's Panel folder
// holds it:
//
//     [Window Titles]
//     Window00=Main Panel
//
//     [Window00]
//     file=qor_panel.bmp       // the window's background bitmap, same folder
//     size_mm=1660             // the window's width in the panel's millimetres
//     position=7               // where the window stands on the screen, 0..8
//     visible=1
//     ident=MAIN_PANEL
//     gauge00=qorasp!QorAirspeed, 300, 190, 300   // module!gauge, x, y[, width[, height]]
//
// Positions and sizes are in the background bitmap's pixels. A gauge line
// without a width takes the gauge's own default width, its millimetres
// scaled by the bitmap's width over size_mm. Comments start with // or ;.
// Sections and keys the preview does not use are noted once each, not
// refused; a malformed line is refused with its file and line.
//
// Every error names the file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qor::host {

class PanelFileError : public std::runtime_error {
public:
    PanelFileError(const std::filesystem::path& file, int line, const std::string& what);
    const std::filesystem::path& file() const { return file_; }
    int line() const { return line_; }

private:
    std::filesystem::path file_;
    int line_;
};

struct SourceLine {
    std::filesystem::path file;
    int line = 0;
    std::string where() const;  // "panel.ini:12"
};

struct PanelGauge {
    std::string module;  // module file name, without directory or suffix
    std::string gauge;   // gauge name inside the module
    int x = 0;
    int y = 0;
    int width = 0;   // pixels; 0 (panel.cfg only): the gauge's default width
    int height = 0;  // pixels (panel.cfg only); 0: follows the background's aspect
    SourceLine source;
};

struct SettingLine {
    std::string token;  // token number or name, key event, ...: resolved by the engine
    std::string value;
    SourceLine source;
};

struct PanelColour {
    std::uint8_t r = 34, g = 36, b = 38;
};

// A panel window's background picture: rows top first, r, g, b, a a pixel;
// pure black is see-through (alpha 0), every other pixel opaque.
struct PanelPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// A BMP file as the simulator reads a panel background: the 40-byte (or
// longer) information header, 8 bits with a palette or 24 bits, uncompressed,
// bottom-up (top-down is taken too). Throws PanelFileError naming the
// bitmap, or `named_at` (the line naming it) in front when given.
PanelPicture decode_panel_bitmap(const std::string& bytes, const std::filesystem::path& bitmap);
PanelPicture load_panel_bitmap(const std::filesystem::path& bitmap, const SourceLine& named_at = {});

struct PanelWindow {
    int number = 0;     // NN of [WindowNN]
    std::string title;  // from [Window Titles], may be empty
    std::string ident;
    std::string bitmap_file;  // file=, relative to the panel.cfg's folder
    SourceLine bitmap_line;
    int size_mm = 0;  // 0 when not given
    int position = 0;
    bool visible = true;
    std::vector<PanelGauge> gauges;  // drawing order: the file's
    SourceLine source;               // the section header
};

struct PanelConfig {
    std::vector<PanelWindow> windows;  // by number
    // "panel.cfg:3: ..." once per unused key or section; a key that looks
    // like a misspelt one is a warning (below), once per line.
    std::vector<std::string> notes;
};

// A note that says something is probably wrong (a gauge left out by a
// misspelt key) begins with this mark and is shown as a warning.
inline constexpr std::string_view kWarningMark = "warning: ";
// The note as a line for standard error: "note: ..." or "warning: ...".
inline std::string shown_note(const std::string& note)
{
    return note.starts_with(kWarningMark) ? note : "note: " + note;
}

PanelConfig parse_panel_config(const std::string& text, const std::filesystem::path& file);
PanelConfig load_panel_config(const std::filesystem::path& file);

// The window `selector` names: its number ("1", "01", "Window01"), ident or
// title, case aside; the lowest-numbered window (the main panel) when empty.
// Throws PanelFileError naming the windows there are.
const PanelWindow& select_window(const PanelConfig& config, const std::string& selector,
                                 const std::filesystem::path& file);

struct PanelFile {
    int width = 0;
    int height = 0;
    PanelColour background;
    std::vector<PanelGauge> gauges;
    std::vector<SettingLine> tokens;
    std::vector<std::uint32_t> failures;
    // The window's background when the panel is a panel.cfg window.
    std::shared_ptr<const PanelPicture> picture;
    int window_size_mm = 0;          // size_mm of that window, 0 when not given
    std::vector<std::string> notes;  // what the reader passed over, once each
};

// A panel file (INI), or a panel.cfg (by its .cfg suffix) whose window
// `window` (see select_window) is the panel. A `window` given here overrides
// the one an INI file names. Reading an INI file that names a panel.cfg
// reads that file and its bitmap too, relative to `file`'s folder.
PanelFile parse_panel_file(const std::string& text, const std::filesystem::path& file, const std::string& window = {});
PanelFile load_panel_file(const std::filesystem::path& file, const std::string& window = {});

// "module!gauge" -> {module, gauge}; throws PanelFileError naming `source`.
PanelGauge parse_gauge_reference(const std::string& reference, const SourceLine& source);

// A left click at a panel pixel.
struct ScenarioClick {
    int x = 0;
    int y = 0;
    SourceLine source;
};

struct ScenarioStep {
    double at_seconds = 0;
    std::vector<SettingLine> tokens;
    std::vector<std::uint32_t> fail;
    std::vector<std::uint32_t> repair;
    std::vector<SettingLine> events;    // key events by number or name (value unused)
    std::vector<ScenarioClick> clicks;  // in file order, after the key events
    SourceLine source;
};

struct Scenario {
    std::vector<ScenarioStep> steps;  // sorted by time
};

Scenario parse_scenario(const std::string& text, const std::filesystem::path& file);
Scenario load_scenario(const std::filesystem::path& file);

// "1 electrical, 3 pitot-static, ...": every failure key, for messages.
// Panel and scenario files take only these keys.
std::string known_failure_keys();

// Parses an unsigned number in decimal or 0x hex, the whole text.
std::optional<std::uint32_t> parse_unsigned(const std::string& text);

}  // namespace qor::host
