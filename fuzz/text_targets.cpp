// The readers of panel and scenario files.
#include "fuzz/fuzz_input.h"
#include "host/engine/tokens.h"
#include "host/panel/panel_file.h"
#include "host/session/panel_session.h"

namespace qor::fuzz {
namespace {

// Rejoins token and value with '=' so the assignment parser sees a whole setting. A TokenError is
// caught per setting, so one bad setting does not stop the rest.
void parse_setting(const host::SettingLine& setting)
{
    try {
        host::parse_assignment(setting.token + "=" + setting.value);
    } catch (const host::TokenError&) {
    }
}

}  // namespace

void panel_file(Input input)
{
    try {
        // A PanelFileError from parsing abandons the whole input. Settings are then re-parsed one
        // by one.
        const host::PanelFile panel = host::parse_panel_file(as_text(input), "fuzz.ini");
        for (const host::SettingLine& setting : panel.tokens) parse_setting(setting);
    } catch (const host::PanelFileError&) {
    }
}

void scenario_file(Input input)
{
    try {
        const host::Scenario scenario = host::parse_scenario(as_text(input), "fuzz.scenario");
        // For each step, its settings are checked first and then each event token as a key event.
        for (const host::ScenarioStep& step : scenario.steps) {
            for (const host::SettingLine& setting : step.tokens) parse_setting(setting);
            for (const host::SettingLine& event : step.events) host::PanelSession::parse_key_event(event.token);
        }
    } catch (const host::PanelFileError&) {
    }
}

void panel_config(Input input)
{
    try {
        const host::PanelConfig config = host::parse_panel_config(as_text(input), "fuzz.cfg");
        // Each window is looked up by its number as a string and, when it has one, by its ident.
        // The first PanelFileError ends the loop.
        for (const host::PanelWindow& window : config.windows) {
            host::select_window(config, std::to_string(window.number), "fuzz.cfg");
            if (!window.ident.empty()) host::select_window(config, window.ident, "fuzz.cfg");
        }
    } catch (const host::PanelFileError&) {
    }
}

void panel_background(Input input)
{
    try {
        // Decoded only to exercise the decoder; the result is dropped.
        host::decode_panel_bitmap(as_text(input), "fuzz.bmp");
    } catch (const host::PanelFileError&) {
    }
}

}  // namespace qor::fuzz
