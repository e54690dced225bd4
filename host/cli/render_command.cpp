/*
 * Implements the render command: it declares its options, runs a panel for a set time, and writes
 * a still PNG, an animated PNG, a video, or only the element report. run_render first checks the
 * output name and the option combinations, then loads an optional scenario and recorded feed, and
 * opens the session through open_session. A ScenarioClock carries the remaining scenario steps,
 * and the feed, when there is one, advances that clock so its samples and the steps interleave.
 * After drawing, the command prints notes from the clock and the feed, the report, and warnings
 * for stopped gauges, and --strict turns a stopped gauge into exit code 1.
 */
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "host/cli/commands.h"
#include "host/feed/feed_replay.h"
#include "host/panel/limits.h"
#include "host/panel/output_file.h"
#include "host/render/panel_animation.h"
#include "host/render/png_writer.h"
#include "host/render/video_writer.h"
#include "host/session/scenario_clock.h"

namespace qor::host::cli {
namespace {

// Frames done and time left of a long render on stderr: a bar redrawn in
// place on a terminal, a plain line a second otherwise. Nothing for a render
// that ends within its first second.
class RenderProgress {
public:
    // Whether stderr is a terminal is decided once, here.
    explicit RenderProgress(int frames) : frames_(frames), terminal_(::isatty(STDERR_FILENO) == 1) {}

    void frames_done(int done)
    {
        const double elapsed = seconds_since(start_);
        // Nothing is shown in the first second or before the first frame is done, which also keeps
        // the division below from seeing zero.
        if (elapsed < 1 || done == 0) return;
        // Redraws are throttled to ten a second on a terminal and one a second otherwise. last_
        // starts at the clock's epoch, so the first call past one second always prints.
        if (seconds_since(last_) < (terminal_ ? 0.1 : 1.0)) return;
        last_ = Clock::now();
        // Time left is the average time per frame so far times the frames still to do. For
        // example, 3 s for 30 of 90 frames gives 3 / 30 × 60 = 6 s, shown as "0:06 left".
        const int left = static_cast<int>(std::lround(elapsed / done * (frames_ - done)));
        const std::string count = fmt::format("{}/{} frames, {}:{:02} left", done, frames_, left / 60, left % 60);
        if (terminal_) {
            constexpr int kBar = 30;
            // For example, 45 of 90 frames gives 30 × 45 / 90 = 15 '#' and 15 '.'; "\x1b[K" erases
            // whatever a longer earlier line left behind.
            const int filled = kBar * done / frames_;
            std::cerr << fmt::format("\r[{}{}] {}\x1b[K", std::string(filled, '#'), std::string(kBar - filled, '.'),
                                     count)
                      << std::flush;
            shown_ = true;
        } else {
            std::cerr << "rendering: " << count << "\n";
        }
    }

    // Clears the bar.
    ~RenderProgress()
    {
        // Only a terminal bar is erased; the plain lines written when stderr is not a terminal are
        // left as they are.
        if (shown_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    using Clock = std::chrono::steady_clock;
    static double seconds_since(Clock::time_point then)
    {
        return std::chrono::duration<double>(Clock::now() - then).count();
    }

    int frames_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
};

// What each gauge shows, element by element, for checking a gauge by numbers.
void print_element_report(const PanelStatus& status)
{
    for (const GaugeReport& gauge : status.gauges) {
        std::cout << gauge.reference << (gauge.stopped ? "  (stopped)" : "") << "\n";
        for (const ElementReport& element : gauge.elements) {
            // Each level of depth indents by two spaces, and the label's width shrinks by the same
            // amount, so indent plus label always fill 40 columns before the visibility word.
            std::printf("  %*s%-*s %-7s", element.depth * 2, "", 40 - element.depth * 2, element.label.c_str(),
                        element.visible ? "shown" : "hidden");
            // Each axis the kind has, by its name; a needle's angle as drawn.
            for (std::size_t axis = 0; axis < element.axis_names.size(); ++axis)
                std::printf(element.degrees ? "  %s %-12g" : "  %s %g", element.axis_names[axis], element.values[axis]);
            if (element.degrees) std::printf("angle %.2f deg", *element.degrees);
            // The failure's done text is printed as given, inside "[... by a failure]".
            if (element.failure) std::printf("  [%s by a failure]", element.failure->done);
            std::printf("\n");
        }
    }
}

void report_stopped_gauges(const PanelStatus& status)
{
    for (const GaugeReport& gauge : status.gauges)
        if (gauge.stopped) std::cerr << "warning: " << gauge.reference << " stopped: " << gauge.error << "\n";
}

}  // namespace

const CommandSpec& render_spec()
{
    // Built once, on the first call, by a lambda. The render-only options are appended after the
    // shared panel options.
    static const CommandSpec spec = [] {
        CommandSpec s{"render",
                      "<panel.ini | panel.cfg | module file>",
                      "Runs a panel (or one gauge module) and draws it to a PNG, or with --animate to an animated PNG, "
                      "or to a video when the output ends in .mp4 (H.264) or .webm (VP9).",
                      panel_options(),
                      1,
                      1};
        s.options.push_back({"--output", "FILE",
                             "the PNG, or with --animate the .mp4 or .webm video, to write (default: panel.png; with "
                             "--report and no -o, no picture is written)",
                             false, "-o"});
        s.options.push_back(
            {"--seconds", "S",
             fmt::format("run the panel this long before drawing, 0 to {} (default 4; needles move at their rate)",
                         limits::kRunSeconds),
             false, nullptr, Range{Range::Kind::real, 0, limits::kRunSeconds}});
        s.options.push_back({"--scenario", "FILE",
                             "token changes, failures, key events and clicks over time ([at <seconds>] sections)"});
        s.options.push_back({"--feed", "FILE",
                             "replay a recorded flight (a flight feed's lines, as FlightGear writes them with the "
                             "protocol of `qorpanel feed-protocol`): each sample drives the tokens at its moment"});
        s.options.push_back({"--feed-start", "S", "with --feed: start this many seconds into the flight (default 0)",
                             false, nullptr, Range{Range::Kind::real, 0, limits::kScenarioSeconds}});
        s.options.push_back({"--animate", "S",
                             fmt::format("write an animation of this many seconds instead of one picture, up to {}",
                                         limits::kAnimationSeconds),
                             false, nullptr, Range{Range::Kind::real, 0, limits::kAnimationSeconds}});
        s.options.push_back({"--fps", "N",
                             fmt::format("frames per second of an animation, 1 to {} (default 18, one per panel cycle)",
                                         limits::kFramesPerSecond),
                             false, nullptr, Range{Range::Kind::whole, 1, limits::kFramesPerSecond}});
        s.options.push_back({"--report", nullptr, "also print every element's value, angle and visibility as drawn"});
        s.options.push_back(
            {"--strict", nullptr, "exit 1 when a gauge could not load or was stopped (the picture is still written)"});
        return s;
    }();
    return spec;
}

int run_render(const Arguments& arguments)
{
    const std::filesystem::path output = arguments.value("--output").value_or("panel.png");
    // --report alone prints numbers; a picture is written only when asked for.
    const bool write_picture = arguments.value("--output") || !arguments.flag("--report");
    // "-o -": the picture is standard output, so what is said goes to stderr.
    const bool to_standard_output = output == OutputFile::kStandardOutput;
    // With "-o -", standard output carries the picture bytes, so the report cannot use it, and the
    // summary lines below go to stderr instead.
    if (to_standard_output && arguments.flag("--report"))
        throw UsageError("qorpanel render: --report prints to standard output, which -o - holds for the picture");
    std::ostream& said = to_standard_output ? std::cerr : std::cout;
    const double seconds = arguments.number("--seconds", 4.0);
    const double animate = arguments.number("--animate", 0.0);
    const int fps = arguments.integer("--fps", 18);
    // The picture's format follows the file name; a name that says another
    // format would hide PNG bytes under it. (.mp4 and .webm are the video
    // writer's; a name with no extension, a device's included, takes PNG.)
    std::string extension = output.extension().string();
    // The extension is lowercased, so ".PNG" passes. An empty extension is accepted and takes PNG.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (!extension.empty() && extension != ".png" && extension != ".mp4" && extension != ".webm")
        throw UsageError(fmt::format(
            "qorpanel render: --output '{}': write a .png, or with --animate a .png, .mp4 or .webm", output.string()));
    if (arguments.value("--animate") && animate == 0)
        std::cerr << "note: --animate 0 draws one still picture, as without --animate\n";
    // This catches a .mp4 or .webm output asked for without a positive --animate.
    if (animate <= 0 && video_format_for(output))
        throw UsageError(
            fmt::format("qorpanel render: --output {}: a video needs --animate <seconds>", output.string()));
    Scenario scenario;
    if (const auto file = arguments.value("--scenario")) scenario = load_scenario(*file);

    const NightMode night = night_mode(arguments);
    std::optional<FeedReplay> feed;
    if (const auto file = arguments.value("--feed"))
        feed.emplace(*file, arguments.number("--feed-start", 0.0), night == NightMode::automatic);
    else if (arguments.value("--feed-start"))
        throw UsageError("qorpanel render: --feed-start applies to a recorded flight: give --feed FILE");

    // Steps at 0 s are removed from the scenario and applied as the session opens, so they are on
    // the first picture; the feed's starting tokens and lighting are applied the same way.
    std::unique_ptr<PanelSession> session = open_session(arguments, take_opening_steps(scenario),
                                                         feed ? feed->start_assignments() : std::vector<std::string>{},
                                                         feed ? feed->start_night() : std::nullopt);
    ScenarioClock clock(*session, std::move(scenario));
    PanelRenderer renderer(session->render_options());
    // With a feed, the feed advances the clock, so its samples and the scenario's steps take
    // effect in time order.
    auto run_to = [&](double at) {
        if (feed)
            feed->run_to(clock, at);
        else
            clock.run_to(at);
    };

    if (!write_picture) {
        // Where the picture would stand: after the animation's last frame.
        const int frames = std::max(1, static_cast<int>(std::lround(animate * fps)));
        run_to(animate > 0 ? static_cast<double>(frames - 1) / fps : seconds);
    } else if (animate > 0) {
        PanelAnimation animation;
        animation.panel_width = session->width();
        animation.panel_height = session->height();
        animation.frame_count = std::max(1, static_cast<int>(std::lround(animate * fps)));
        // For example, 18 fps gives 1000 / 18 ≈ 55.6, rounded to 56 ms.
        animation.timing.frame_delay_ms = static_cast<int>(std::lround(1000.0 / fps));
        animation.timing.frames_per_second = fps;
        animation.options = session->render_options();
        // The animation asks for the options again as it runs, so a change of lighting during the
        // run reaches later frames.
        animation.options_now = [&] { return session->render_options(); };
        // Ctrl-C leaves no half-written file.
        remove_unfinished_files_on_interrupt();
        {
            // The progress bar lives in its own scope, so its destructor erases the bar before the
            // summary line below is printed.
            RenderProgress progress(animation.frame_count);
            // Frame n is drawn at n / fps seconds from the start, with frame 0 at 0 s; --seconds
            // plays no part in an animation.
            write_panel_animation(output, animation, [&](int frame) {
                progress.frames_done(frame);
                run_to(static_cast<double>(frame) / fps);
                return session->placements();
            });
        }
        said << output.string() << ": " << animation.frame_count << " frames, " << fps << " a second, "
             << session->width() << " x " << session->height() << "\n";
    } else {
        // A still picture is drawn after --seconds of running, 4 by default.
        run_to(seconds);
        // The lighting as the run left it (a flight's dusk may have changed it).
        renderer.set_options(session->render_options());
        write_png(renderer.render(session->placements(), session->width(), session->height()), output);
        said << output.string() << ": " << session->width() << " x " << session->height() << "\n";
    }
    for (const std::string& note : clock.take_notes()) std::cerr << "note: " << note << "\n";
    if (const auto note = clock.unreached()) std::cerr << "note: " << *note << "\n";
    if (feed)
        for (const std::string& note : feed->notes(animate > 0 ? animate : seconds))
            std::cerr << "note: " << note << "\n";
    const PanelStatus status = session->status();
    if (arguments.flag("--report")) print_element_report(status);
    report_stopped_gauges(status);
    renderer.forget_bitmaps();
    // A stopped gauge is named above; the picture of the rest stands.
    const bool any_stopped =
        std::any_of(status.gauges.begin(), status.gauges.end(), [](const GaugeReport& gauge) { return gauge.stopped; });
    // A stopped gauge makes the exit code 1 only with --strict.
    return arguments.flag("--strict") && any_stopped ? 1 : 0;
}

}  // namespace qor::host::cli
