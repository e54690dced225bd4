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
// Every error names the file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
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
    int width = 0;  // pixels; the height follows the background's aspect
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

struct PanelFile {
    int width = 0;
    int height = 0;
    PanelColour background;
    std::vector<PanelGauge> gauges;
    std::vector<SettingLine> tokens;
    std::vector<std::uint32_t> failures;
};

PanelFile parse_panel_file(const std::string& text, const std::filesystem::path& file);
PanelFile load_panel_file(const std::filesystem::path& file);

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
