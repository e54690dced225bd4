#include <pthread.h>
#include <signal.h>

#include <iostream>

#include "host/cli/commands.h"
#include "host/web/panel_server.h"

namespace qor::host::cli {

const CommandSpec& serve_spec()
{
    static const CommandSpec spec = [] {
        CommandSpec s{"serve",
                      "<panel.ini | module file>",
                      "Runs a panel (or one gauge module) in real time and shows it live in a web browser: click it, "
                      "see what the pointer is over, edit tokens, switch failures and night lighting, send key events.",
                      panel_options(),
                      1,
                      1};
        s.options.push_back({"--port", "N", "the port to listen on, 0 to 65535 (default 8098; 0 picks a free one)",
                             false, nullptr, Range{Range::Kind::whole, 0, 65535}});
        s.options.push_back({"--bind", "ADDRESS",
                             "the address to listen on (default 127.0.0.1: this machine only). Any other address "
                             "exposes the panel and its controls to the network, with no password"});
        s.options.push_back(
            {"--paused", nullptr, "start with the panel stopped; the page's Run and Step buttons move it"});
        s.options.push_back({"--watch", nullptr,
                             "reload a gauge when its module file changes (a rebuild), keeping tokens, failures and "
                             "clock; a module that fails to load keeps the last good one, and the page says why"});
        return s;
    }();
    return spec;
}

int run_serve(const Arguments& arguments)
{
    web::ServerOptions options;
    options.port = arguments.integer("--port", web::kDefaultPort);
    options.bind_address = arguments.value("--bind").value_or(options.bind_address);
    if (options.bind_address.empty()) throw UsageError("qorpanel serve: --bind: the address is empty");
    options.paused = arguments.flag("--paused");
    options.watch = arguments.flag("--watch");
    options.title = arguments.positional().at(0);

    std::unique_ptr<PanelSession> session = open_session(arguments);
    for (const PlacedGauge& gauge : session->gauges())
        if (gauge.instance->stopped())
            std::cerr << "warning: " << gauge.reference << " stopped: " << gauge.instance->error()->what() << "\n";

    // Blocked before the server's threads start, so that Ctrl-C and SIGTERM
    // reach only the sigwait below and the gauges are ended in order.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    web::PanelServer server(std::move(session), options);
    server.start();
    std::cout << "qorpanel serve: " << options.title << " at " << server.url() << (options.paused ? " (paused)" : "")
              << "; Ctrl-C stops" << std::endl;
    if (options.bind_address != "127.0.0.1" && options.bind_address != "localhost" && options.bind_address != "::1")
        std::cerr << "warning: listening on " << options.bind_address
                  << ": anyone who can reach this address can see and drive the panel\n";

    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    std::cout << "qorpanel serve: stopped" << std::endl;
    return 0;
}

}  // namespace qor::host::cli
