/*
 * Implements the click command. click_spec declares the three positional arguments (a panel or
 * module file, X and Y) and adds --follow and --seconds to the shared panel options. run_click
 * drives one session in a fixed order: it runs the panel for --seconds with the clock stopped,
 * clicks once, and prints the hit, its key event or mouse function, and the token changes that
 * follow at once. With --follow above 0 it then runs the panel longer and prints the later changes
 * through the same print_changes.
 */
#include <cstdio>
#include <iostream>

#include "host/cli/commands.h"
#include "host/panel/hex_text.h"

namespace qor::host::cli {
namespace {

// Prints one line per change, with both raw values converted through the token's to_user. The
// token pointer is dereferenced without a check, so each change must carry one. An empty list
// prints a single line instead.
void print_changes(const std::vector<TokenChange>& changes, const char* indent)
{
    if (changes.empty()) std::cout << indent << "no token changes\n";
    for (const TokenChange& change : changes) {
        const TokenInfo& token = *change.token;
        std::printf("%s%-20s (%3u)  %g -> %g %s\n", indent, token.name, token.number, token.to_user(change.raw_before),
                    token.to_user(change.raw_after), token.user_unit);
    }
}

}  // namespace

const CommandSpec& click_spec()
{
    // The lambda runs on the first call only, so every call returns the same spec with its own
    // options after panel_options().
    static const CommandSpec spec = [] {
        // min_positional and max_positional are both 3 (the file, X and Y), so any other count
        // makes read_arguments throw UsageError.
        CommandSpec s{"click",
                      "<panel.ini | panel.cfg | module file> X Y",
                      "Clicks at X, Y (panel pixels; a module file's own pixels) and tells which click area it hits, "
                      "the key event or mouse function it reaches, and the token changes that follow.",
                      panel_options(),
                      3,
                      3};
        s.options.push_back({"--follow", "S",
                             "after the click, run the panel this long and list what changed, 0 to 600 (default 6)",
                             false, nullptr, Range{Range::Kind::real, 0, 600}});
        s.options.push_back({"--seconds", "S", "run the panel this long before clicking, 0 to 600 (default 1)", false,
                             nullptr, Range{Range::Kind::real, 0, 600}});
        return s;
    }();
    return spec;
}

int run_click(const Arguments& arguments)
{
    // Index 0 is the file. positional_integer refuses anything that is not a whole number within
    // -100000..100000.
    const int x = arguments.positional_integer(1, "X");
    const int y = arguments.positional_integer(2, "Y");
    // The parser has already checked both values against 0..600, so the fallbacks 6 and 1 apply
    // only when the option is absent.
    const double follow = arguments.number("--follow", 6.0);
    const double before = arguments.number("--seconds", 1.0);
    std::unique_ptr<PanelSession> session = open_session(arguments);
    // The clock would show up in every list of changes; it has nothing to do with a click.
    session->apply(PanelChange{.clock_running = false, .run_seconds = before});

    // A click outside every gauge comes back with an empty clicks list. It is reported and ends
    // with exit code 0, as does a hit with no click area below.
    const ChangeOutcome clicked = session->apply(PanelChange{.source = "click", .clicks = {{x, y}}});
    const PanelClick* click = clicked.clicks.empty() ? nullptr : &clicked.clicks.front();
    if (!click) {
        std::cout << "(" << x << ", " << y << "): no gauge there\n";
        return 0;
    }
    const ClickResult& result = click->result;
    std::cout << "(" << x << ", " << y << "): " << click->gauge->reference << " at (" << click->background_x << ", "
              << click->background_y << ") in its background\n";
    if (result.hit.help_id) std::cout << "  tooltip:       help id " << hex(result.hit.help_id) << "\n";
    std::cout << "  cursor:        " << cursor_label(result.hit.cursor) << "\n";
    if (!result.hit.child) {
        std::cout << "  no click area answers there: nothing is sent\n";
        return 0;
    }
    const MouseArea& area = *result.hit.child;
    std::cout << "  click area:    record " << area.record_index << ", box (" << area.box.x << ", " << area.box.y
              << ", " << area.box.width << " x " << area.box.height << "), mouse flags " << hex(area.mouse_flags)
              << "\n";
    // The key event, the mouse-function call and an error are tested separately, so any mix of the
    // three can be printed for one click.
    if (result.event)
        std::cout << "  key event:     " << hex(area.key_event) << ": " << result.event->description
                  << (result.event->known ? "" : " (the systems do not answer it)") << "\n";
    if (result.mouse_function_called)
        std::cout << "  mouse function called, returned " << result.mouse_function_result << "\n";
    if (result.error) std::cout << "  the gauge stopped: " << result.error->what() << "\n";
    std::cout << "  at once:\n";
    print_changes(result.token_changes, "    ");

    // This second apply only runs time forward, so its list holds what changed after the click,
    // apart from the changes already printed above.
    if (follow > 0) {
        const ChangeOutcome followed = session->apply(PanelChange{.run_seconds = follow});
        std::cout << "  over the next " << follow << " s:\n";
        print_changes(followed.token_changes, "    ");
    }
    return 0;
}

}  // namespace qor::host::cli
