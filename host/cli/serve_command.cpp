/*
 * Declares the serve command's options and runs the command through a separately built library, so
 * the web server's code is loaded only when a panel is served. The spec starts from the shared
 * panel options and adds the server's own. run_serve looks up the library's entry on first use and
 * passes the parsed arguments straight to it.
 */
#include "host/cli/commands.h"
#include "host/cli/program_part.h"
#include "host/cli/serve_entry.h"

namespace qor::host::cli {

const CommandSpec& serve_spec()
{
    static const CommandSpec spec = [] {
        CommandSpec s{"serve",
                      "<panel.ini | panel.cfg | module file>",
                      "Runs a panel (or one gauge module) in real time and shows it live in a web browser: click it, "
                      "see what the pointer is over, edit tokens, switch failures and night lighting, send key events.",
                      panel_options(),
                      1,
                      1};
        // Port 0 lets the system choose a free port.
        s.options.push_back({"--port", "N", "the port to listen on, 0 to 65535 (default 8098; 0 picks a free one)",
                             false, nullptr, Range{Range::Kind::whole, 0, 65535}});
        // The warning about exposing the panel lives in the help text; no password is checked for
        // any address.
        s.options.push_back({"--bind", "ADDRESS",
                             "the address to listen on (default 127.0.0.1: this machine only). Any other address "
                             "exposes the panel and its controls to the network, with no password"});
        s.options.push_back(
            {"--paused", nullptr, "start with the panel stopped; the page's Run and Step buttons move it"});
        s.options.push_back({"--feed", "udp:PORT",
                             "drive the panel from a flight simulator's feed: one sample a datagram on this UDP port "
                             "of 127.0.0.1 (udp:ADDRESS:PORT listens on another address); see `qorpanel "
                             "feed-protocol` for FlightGear"});
        s.options.push_back({"--scenario", "FILE",
                             "play a scenario live: token changes, failures, key events and clicks as the panel's "
                             "time reaches each [at <seconds>] section"});
        s.options.push_back({"--watch", nullptr,
                             "reload a gauge when its module file changes (a rebuild), keeping tokens, failures and "
                             "clock; a module that fails to load keeps the last good one, and the page says why"});
        return s;
    }();
    return spec;
}

int run_serve(const Arguments& arguments)
{
    // The library is opened and the entry looked up only once, on the first call, because of the
    // static; open_program_part throws if either is missing. The cast gives the address the type
    // of the declared qorpanel_serve.
    static const auto serve = reinterpret_cast<decltype(&qorpanel_serve)>(
        open_program_part(kServePart, kServeEntry, "the live view's web server"));
    return serve(arguments);
}

}  // namespace qor::host::cli
