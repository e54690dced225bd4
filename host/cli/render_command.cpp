#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "host/cli/commands.h"
#include "host/loader/element_kinds.h"
#include "host/panel/limits.h"
#include "host/render/panel_animation.h"
#include "host/render/png_writer.h"

namespace qor::host::cli {
namespace {

// Time on the panel and the scenario steps still to come.
class ScenarioClock {
public:
    ScenarioClock(PanelSession& session, Scenario scenario) : session_(session), scenario_(std::move(scenario)) {}

    // Runs the panel up to `seconds`, applying each step when its time comes.
    void run_to(double seconds)
    {
        while (next_ < scenario_.steps.size() && scenario_.steps[next_].at_seconds <= seconds) {
            advance(scenario_.steps[next_].at_seconds);
            session_.apply(scenario_.steps[next_++]);
        }
        advance(seconds);
    }

    // The steps the run never reached, as a note naming the first of them.
    std::optional<std::string> unreached() const
    {
        if (next_ >= scenario_.steps.size()) return std::nullopt;
        const ScenarioStep& first = scenario_.steps[next_];
        return fmt::format("{}: this step and {} after it come after the end of the run ({} s) and were not applied",
                           first.source.where(), scenario_.steps.size() - next_ - 1, now_);
    }

private:
    void advance(double seconds)
    {
        if (seconds > now_) session_.panel().advance(seconds - now_);
        now_ = std::max(now_, seconds);
    }

    PanelSession& session_;
    Scenario scenario_;
    std::size_t next_ = 0;
    double now_ = 0;
};

// What each gauge shows, element by element, for checking a gauge by numbers.
void print_element_report(PanelSession& session)
{
    for (const PlacedGauge& gauge : session.gauges()) {
        std::cout << gauge.reference << (gauge.instance->stopped() ? "  (stopped)" : "") << "\n";
        for (const ElementStatus& element : gauge.instance->element_status()) {
            std::printf("  %*s%-*s %-7s", element.depth * 2, "", 40 - element.depth * 2, element.label.c_str(),
                        element.visible ? "shown" : "hidden");
            // Each axis the kind has, by its name; a needle's angle as drawn.
            if (const ElementKindRow* row = element_kind(element.kind)) {
                const auto axes = row->axis_list();
                for (std::size_t axis = 0; axis < axes.size(); ++axis)
                    std::printf(row->placement == ElementPlacement::turned_on_pivot ? "  %s %-12g" : "  %s %g",
                                axes[axis].name, element.values[axis]);
                if (row->placement == ElementPlacement::turned_on_pivot)
                    std::printf("angle %.2f deg", element.needle_degrees);
            }
            if (element.failure == FAIL_ACTION_FREEZE) std::printf("  [frozen by a failure]");
            if (element.failure == FAIL_ACTION_ZERO) std::printf("  [zeroed by a failure]");
            std::printf("\n");
        }
    }
}

void report_stopped_gauges(PanelSession& session)
{
    for (const PlacedGauge& gauge : session.gauges())
        if (gauge.instance->stopped())
            std::cerr << "warning: " << gauge.reference << " stopped: " << gauge.instance->error()->what() << "\n";
}

}  // namespace

const CommandSpec& render_spec()
{
    static const CommandSpec spec = [] {
        CommandSpec s{"render", "<panel.ini | module file>",
                      "Runs a panel (or one gauge module) and draws it to a PNG, or to an animated PNG with --animate.",
                      panel_options(), 1, 1};
        s.options.push_back({"--output", "FILE", "the PNG to write (default: panel.png)", false, "-o"});
        s.options.push_back({"--seconds", "S",
                             fmt::format("run the panel this long before drawing, 0 to {} (default 4; needles move at their rate)",
                                         limits::kRunSeconds),
                             false, nullptr, Range{Range::Kind::real, 0, limits::kRunSeconds}});
        s.options.push_back({"--scenario", "FILE", "token changes, failures, key events and clicks over time ([at <seconds>] sections)"});
        s.options.push_back({"--animate", "S",
                             fmt::format("write an animated PNG of this many seconds instead of one picture, up to {}",
                                         limits::kAnimationSeconds),
                             false, nullptr, Range{Range::Kind::real, 0, limits::kAnimationSeconds}});
        s.options.push_back({"--fps", "N",
                             fmt::format("frames per second of an animation, 1 to {} (default 18, one per panel cycle)",
                                         limits::kFramesPerSecond),
                             false, nullptr, Range{Range::Kind::whole, 1, limits::kFramesPerSecond}});
        s.options.push_back({"--report", nullptr, "also print every element's value, angle and visibility as drawn"});
        return s;
    }();
    return spec;
}

int run_render(const Arguments& arguments)
{
    const std::filesystem::path output = arguments.value("--output").value_or("panel.png");
    const double seconds = arguments.number("--seconds", 4.0);
    const double animate = arguments.number("--animate", 0.0);
    const int fps = arguments.integer("--fps", 18);
    Scenario scenario;
    if (const auto file = arguments.value("--scenario")) scenario = load_scenario(*file);

    std::unique_ptr<PanelSession> session = open_session(arguments);
    ScenarioClock clock(*session, std::move(scenario));
    PanelRenderer renderer(session->render_options());

    if (animate > 0) {
        PanelAnimation animation;
        animation.panel_width = session->width();
        animation.panel_height = session->height();
        animation.frame_count = std::max(1, static_cast<int>(std::lround(animate * fps)));
        animation.timing.frame_delay_ms = static_cast<int>(std::lround(1000.0 / fps));
        animation.options = session->render_options();
        write_panel_animation(output, animation, [&](int frame) {
            clock.run_to(static_cast<double>(frame) / fps);
            return session->placements();
        });
        std::cout << output.string() << ": " << animation.frame_count << " frames, " << session->width() << " x "
                  << session->height() << "\n";
    } else {
        clock.run_to(seconds);
        write_png(renderer.render(session->placements(), session->width(), session->height()), output);
        std::cout << output.string() << ": " << session->width() << " x " << session->height() << "\n";
    }
    if (const auto note = clock.unreached()) std::cerr << "note: " << *note << "\n";
    if (arguments.flag("--report")) print_element_report(*session);
    report_stopped_gauges(*session);
    renderer.forget_bitmaps();
    return 0;
}

}  // namespace qor::host::cli
