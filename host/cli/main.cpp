// qorpanel: loads gauge modules the way the simulator's panel system does,
// drives them, renders them, clicks them and looks inside them.
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"

namespace qor::host::cli {
namespace {

struct Command {
    const CommandSpec* spec;
    std::function<int(const Arguments&)> run;
};

std::vector<Command> commands()
{
    return {
        {&render_spec(), run_render},
        {&click_spec(), run_click},
        {&inspect_spec(), run_inspect},
        {&tokens_spec(), run_tokens},
        {&serve_spec(), run_serve},
    };
}

void print_overview(std::ostream& out)
{
    out << "usage: qorpanel <command> [arguments] [options]\n\n"
           "A stand-in for the simulator's panel system: loads gauge modules (the\n"
           "shipped .gau, its 32-bit code run in a sandboxed emulator, or a .so), runs\n"
           "their routines and callbacks, and shows what they draw.\n\ncommands:\n";
    for (const Command& command : commands()) {
        std::string name = std::string("  ") + command.spec->name;
        name.resize(12, ' ');
        out << name << command.spec->summary << "\n";
    }
    out << "\n'qorpanel <command> --help' describes a command.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_overview(args.empty() ? std::cerr : std::cout);
        return args.empty() ? kUsageFailure : 0;
    }
    for (const Command& command : commands()) {
        if (args[0] != command.spec->name) continue;
        try {
            const Arguments arguments(*command.spec, {args.begin() + 1, args.end()});
            if (arguments.help()) {
                std::cout << usage(*command.spec);
                return 0;
            }
            return command.run(arguments);
        } catch (const UsageError& error) {
            std::cerr << error.what() << "\n";
            return kUsageFailure;
        } catch (const std::exception& error) {
            std::cerr << "qorpanel " << command.spec->name << ": " << error.what() << "\n";
            return kRunFailure;
        }
    }
    std::cerr << "qorpanel: unknown command '" << args[0] << "' (see qorpanel --help)\n";
    return kUsageFailure;
}

}  // namespace qor::host::cli

int main(int argc, char** argv) { return qor::host::cli::main(argc, argv); }
