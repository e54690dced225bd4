// The serve command's work: a panel session run live behind the web server.
// Built into qorpanel-web.so with the web layer, which qorpanel opens only
// when it serves, so that every other command starts without it.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "host/cli/commands.h"
#include "host/cli/serve_entry.h"
#include "host/feed/udp_feed.h"
#include "host/session/scenario_clock.h"
#include "host/web/panel_server.h"

namespace qor::host::cli {
namespace {

// How long a stop may wait for gauge calls still running.
constexpr std::chrono::seconds kStopGrace{5};

}  // namespace

int serve_live(const Arguments& arguments)
{
    web::ServerOptions options;
    options.port = arguments.integer("--port", web::kDefaultPort);
    options.bind_address = arguments.value("--bind").value_or(options.bind_address);
    if (options.bind_address.empty()) throw UsageError("qorpanel serve: --bind: the address is empty");
    options.paused = arguments.flag("--paused");
    options.watch = arguments.flag("--watch");
    options.title = arguments.positional().at(0);
    options.say = [](const std::string& line) { std::cout << "qorpanel serve: " << line << std::endl; };

    std::unique_ptr<UdpFeed> feed;
    if (const auto text = arguments.value("--feed")) {
        try {
            UdpFeedOptions feed_options = parse_udp_feed(*text);
            feed_options.drives_night = night_mode(arguments) == NightMode::automatic;
            feed = std::make_unique<UdpFeed>(std::move(feed_options));
        } catch (const FeedError& error) {
            throw UsageError(std::string("qorpanel serve: --feed: ") + error.what());
        }
    }
    // A scenario's steps at 0 s are on the first picture; the rest play live.
    std::unique_ptr<LiveScenario> scenario;
    std::vector<ScenarioStep> opening;
    if (const auto file = arguments.value("--scenario")) {
        Scenario steps = load_scenario(*file);
        opening = take_opening_steps(steps);
        scenario = std::make_unique<LiveScenario>(std::move(steps), *file);
    }

    std::unique_ptr<PanelSession> session = open_session(arguments, std::move(opening));
    // A gauge whose worker died or ran over is started again, a few times a minute.
    session->set_restart_stopped(true);
    for (const GaugeReport& gauge : session->status().gauges)
        if (gauge.stopped) std::cerr << "warning: " << gauge.reference << " stopped: " << gauge.error << "\n";

    // Blocked before the server's threads start, so that Ctrl-C and SIGTERM
    // reach only the sigwait below and the gauges are ended in order.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    web::PanelServer server(std::move(session), options);
    std::string feed_name;
    if (feed) {
        feed_name = feed->name();
        server.add_source(std::move(feed));
    }
    if (scenario) server.add_source(std::move(scenario));
    server.start();
    std::cout << "qorpanel serve: " << options.title << " at " << server.url() << (options.paused ? " (paused)" : "")
              << "; Ctrl-C stops" << std::endl;
    if (!feed_name.empty()) {
        std::cout << "qorpanel serve: feed on " << feed_name << std::endl;
        if (feed_name.rfind("udp:127.", 0) != 0 && feed_name.rfind("udp:localhost:", 0) != 0)
            std::cerr << "warning: the feed listens on " << feed_name
                      << ": anyone who can send to this address drives the panel's instruments\n";
    }
    if (options.bind_address != "127.0.0.1" && options.bind_address != "localhost" && options.bind_address != "::1")
        std::cerr << "warning: listening on " << options.bind_address
                  << ": anyone who can reach this address can see and drive the panel\n";

    int received = 0;
    sigwait(&stop_signals, &received);
    // The stop waits for the clock and the requests to finish their gauge
    // calls; one that does not return in time, or a second signal, ends the
    // process at once, without unloading the gauges.
    std::mutex stop_mutex;
    std::condition_variable stop_done;
    bool stopped = false;
    std::thread stopper([&] {
        server.stop();
        std::lock_guard lock(stop_mutex);
        stopped = true;
        stop_done.notify_all();
    });
    const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
    bool again = false;
    for (;;) {
        {
            std::unique_lock lock(stop_mutex);
            if (stop_done.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopped; })) break;
        }
        const timespec none{0, 0};
        again = sigtimedwait(&stop_signals, nullptr, &none) > 0;
        if (again || std::chrono::steady_clock::now() >= give_up) {
            std::cerr << "qorpanel serve: "
                      << (again ? "a second signal"
                                : "a gauge call still running " + std::to_string(kStopGrace.count()) +
                                      " s after the stop")
                      << "; ending without unloading the gauges" << std::endl;
            std::_Exit(1);
        }
    }
    stopper.join();
    std::cout << "qorpanel serve: stopped" << std::endl;
    return 0;
}

}  // namespace qor::host::cli

extern "C" int qorpanel_serve(const qor::host::cli::Arguments& arguments)
{
    return qor::host::cli::serve_live(arguments);
}
