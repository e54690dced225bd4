// qorpanel's command line, declared once and read by CLI11: each command is
// a CommandSpec (its arguments, its options with their value names, help
// texts, repetition and ranges), from which the parser, the checks and the
// help text all come. Every error names the command and the option at
// fault and ends the program with exit code 2.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qor::host::cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values an option accepts: whole numbers or any finite numbers within
// [low, high].
struct Range {
    enum class Kind { whole, real } kind;
    double low, high;
};

struct OptionSpec {
    const char* name;   // "--width"
    const char* value;  // "PIXELS", or nullptr for a flag
    std::string help;
    bool repeatable = false;
    const char* short_name = nullptr;  // "-o"
    std::optional<Range> range;
    std::vector<std::string> choices;  // the words it takes, when it takes one of a few
    // Given alone (not followed by one of its choices), it means this
    // choice: "--night" is "--night on".
    const char* bare = nullptr;
};

struct CommandSpec {
    const char* name;
    const char* arguments;  // "<panel.ini | module file>"
    const char* summary;
    std::vector<OptionSpec> options;
    int min_positional = 0;
    int max_positional = 0;
};

// What a command was given, read through its spec.
class Arguments {
public:
    Arguments(const CommandSpec& spec, std::map<std::string, std::vector<std::string>> values,
              std::vector<std::string> positional);

    bool flag(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

    // An option with a range in its spec, already checked by the parser.
    int integer(const std::string& name, int fallback) const;
    double number(const std::string& name, double fallback) const;
    int positional_integer(std::size_t index, const char* what) const;

private:
    const CommandSpec& spec_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

// The arguments after the command's name with each option that may be
// given bare completed: "--night panel.ini" becomes "--night=on panel.ini";
// "--night off" and "--night dusk" (refused as no choice) are left alone.
std::vector<std::string> complete_bare_options(const CommandSpec& spec, std::vector<std::string> arguments);

// Adds the command to `app` as a subcommand with every option of its spec.
CLI::App& add_command(CLI::App& app, const CommandSpec& spec);

// The arguments the parsed subcommand was given. Throws UsageError for an
// unknown option or a wrong number of arguments.
Arguments read_arguments(const CLI::App& command, const CommandSpec& spec);

}  // namespace qor::host::cli
