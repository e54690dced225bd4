// The commands of qorpanel, each a spec (its options and help) and a runner.
#pragma once

#include <memory>
#include <optional>

#include "host/cli/command_line.h"
#include "host/session/panel_session.h"

namespace qor::host::cli {

inline constexpr int kRunFailure = 1;
inline constexpr int kUsageFailure = 2;

const CommandSpec& render_spec();
const CommandSpec& click_spec();
const CommandSpec& inspect_spec();
const CommandSpec& tokens_spec();
const CommandSpec& serve_spec();
const CommandSpec& feed_protocol_spec();

int run_render(const Arguments& arguments);
int run_click(const Arguments& arguments);
int run_inspect(const Arguments& arguments);
int run_tokens(const Arguments& arguments);
int run_serve(const Arguments& arguments);
int run_feed_protocol(const Arguments& arguments);

// The options every command that runs a panel shares.
std::vector<OptionSpec> panel_options();

// --night: on, off, or auto (the default with --feed): the flight feed's
// lighting decides. Throws UsageError for auto without a feed.
enum class NightMode { automatic, on, off };
NightMode night_mode(const Arguments& arguments);

// Opens the panel file or module named by the first positional argument,
// applies `start_assignments` (a recorded flight's first sample), then
// --set, --fail and --night (with auto, `feed_night`, the flight's lighting
// at its start), then a scenario's opening steps (all before the gauges
// start), and prints notes to stderr.
std::unique_ptr<PanelSession> open_session(const Arguments& arguments, std::vector<ScenarioStep> opening = {},
                                           const std::vector<std::string>& start_assignments = {},
                                           std::optional<bool> feed_night = std::nullopt);

}  // namespace qor::host::cli
