// qorpanel: loads gauge modules the way the simulator's panel system does,
// drives them, renders them, clicks them and looks inside them.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/panel/nearest_name.h"
#include "host/panel/terminal_text.h"
#include "qor_version.h"

namespace qor::host::cli {
namespace {

struct Command {
    const CommandSpec* spec;
    std::function<int(const Arguments&)> run;
};

// The commands: each one's spec declares its options and help; its runner
// does the work.
std::vector<Command> commands()
{
    return {
        {&render_spec(), run_render}, {&click_spec(), run_click}, {&inspect_spec(), run_inspect},
        {&tokens_spec(), run_tokens}, {&serve_spec(), run_serve}, {&feed_protocol_spec(), run_feed_protocol},
    };
}

const char* const kOverview =
    "A stand-in for the simulator's panel system: loads gauge modules (the\n"
    "shipped .gau, its 32-bit code run in a sandboxed emulator, or a .so), runs\n"
    "their routines and callbacks, and shows what they draw.";

// A command that opens a panel and ends touches 60 to 100 MB of fresh
// memory (the panel's pictures, twelve emulators, the frame), and a first
// touch of each 4 KiB page costs a fault: on a virtual machine they were
// half of a still picture's CPU. So its heap is taken in one piece at the
// start, in 2 MiB pages where the kernel gives them (madvise; see
// transparent_hugepage), and kept rather than handed back and faulted in
// again. A long-running command (serve) keeps the library's defaults, which
// return freed memory to the system.
void take_the_heap_in_large_pages()
{
    constexpr std::size_t kHeap = 96u << 20;
    constexpr std::uintptr_t kLargePage = 2u << 20;
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the library takes
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_TOP_PAD, static_cast<int>(kHeap));
    const auto first = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* volatile grow = std::malloc(16u << 20);  // more than the heap holds: the break moves, by the pad too
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t from = (first + kLargePage - 1) & ~(kLargePage - 1), to = end & ~(kLargePage - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint: errors change nothing
    std::free(grow);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) != serve_spec().name) take_the_heap_in_large_pages();
    CLI::App app(kOverview, "qorpanel");
    app.set_help_flag("-h,--help", "this text");
    const std::string version = std::string("qorpanel ") + QOR_VERSION_TEXT;
    app.set_version_flag("--version", version, "the version");
    app.require_subcommand(1);
    app.footer("'qorpanel <command> --help' describes a command.");
    const std::vector<Command> known = commands();
    std::vector<CLI::App*> subcommands;
    for (const Command& command : known) subcommands.push_back(&add_command(app, *command.spec));

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << version << "\n";
        return 0;
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? std::cerr : std::cout) << app.help();
        return args.empty() ? kUsageFailure : 0;
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (args[0] != known[i].spec->name) continue;
        const CommandSpec& spec = *known[i].spec;
        try {
            try {
                // CLI11 takes the arguments last first.
                std::vector<std::string> given =
                    complete_bare_options(spec, std::vector<std::string>(args.begin() + 1, args.end()));
                given.insert(given.begin(), args[0]);
                std::reverse(given.begin(), given.end());
                app.parse(given);
            } catch (const CLI::CallForHelp&) {
                std::cout << subcommands[i]->help();
                return 0;
            } catch (const CLI::ParseError& error) {
                throw UsageError(fmt::format("qorpanel {}: {}", spec.name, error.what()));
            }
            return known[i].run(read_arguments(*subcommands[i], spec));
        } catch (const UsageError& error) {
            std::cerr << terminal_safe(error.what()) << "\n";
            return kUsageFailure;
        } catch (const std::filesystem::filesystem_error& error) {
            // One line naming the file, not the library's own wording.
            std::cerr << terminal_safe(
                fmt::format("qorpanel {}: {}: {}\n", spec.name, error.path1().string(), error.code().message()));
            return kRunFailure;
        } catch (const std::exception& error) {
            std::cerr << terminal_safe(fmt::format("qorpanel {}: {}\n", spec.name, error.what()));
            return kRunFailure;
        }
    }
    std::vector<std::string_view> names;
    for (const Command& command : known) names.push_back(command.spec->name);
    const std::string nearest = nearest_name(args[0], names);
    std::cerr << terminal_safe(fmt::format("qorpanel: unknown command '{}'{} (see qorpanel --help)\n", args[0],
                                           nearest.empty() ? "" : " (did you mean '" + nearest + "'?)"));
    return kUsageFailure;
}

}  // namespace qor::host::cli

int main(int argc, char** argv)
{
    return qor::host::cli::main(argc, argv);
}
