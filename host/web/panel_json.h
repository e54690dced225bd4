// The web view's answers as JSON: the panel's state, what a click did, what
// lies under the pointer, each from what the session reported. Written through json_text(): numbers
// round-trip, NaN and infinities are null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel/json_text.h"
#include "host/session/panel_session.h"

namespace qor::host::web {

// A failure key the host knows (host_failure_keys(), offered as switches).
bool is_host_failure_key(std::uint32_t key);

// What the server adds to the panel's own state.
struct ViewStatus {
    std::string title;             // the panel or module file shown
    bool running = true;           // the real-time clock moves the panel
    std::string clock_error;       // why the clock stopped, if it did
    std::uint64_t reloads = 0;     // modules reloaded after their file changed (serve --watch)
    std::string reload_error;      // why the last reload failed; the gauge runs on as it was
    Json sources = Json::array();  // each feed's or scenario's status
};

// tokens, failures, night, gauges (with element status), cycles.
Json state_json(const PanelStatus& panel, const ViewStatus& status);

// [{name, number, unit, before, after}], in user units.
Json token_changes_json(const std::vector<TokenChange>& changes);

Json click_json(int panel_x, int panel_y, const std::optional<PanelClick>& click);

// What the pointer is over at a panel pixel: the topmost gauge there, the
// help id and cursor of its areas, and the child that would take a click.
Json hover_json(int panel_x, int panel_y, const std::optional<PanelHover>& hover);

Json event_json(std::uint32_t event, const EventOutcome& outcome, const std::vector<TokenChange>& changes);

// A message of the page's stream (GET /stream): the lengths of its header
// and of its body, 4 bytes each, most significant first; the header, JSON;
// the body. The header of a picture is {"picture": n, "run": r, "from": m,
// "size": [width, height], "regions": "x,y,width,height,bytes,over;..."},
// its body the PNGs one after the other (m 0: the whole picture; r names the
// server's run, whose pictures n counts); of the state
// {"state": ETag}, its body the /state JSON; of a beat {}, no body.
std::string stream_message(const Json& header, std::string_view body);

}  // namespace qor::host::web
