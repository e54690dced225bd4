/*
 * Turns each CommandSpec into a CLI11 subcommand and reads the parsed result back as Arguments.
 * main calls add_command for every spec, then complete_bare_options on the words after the command
 * name, then CLI11's parse, then read_arguments. read_arguments refuses the unknown options and
 * the wrong positional counts that allow_extras let through. range_fault serves both the parser's
 * validators and positional_integer, so the two give the same wording.
 */
#include "host/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/panel/nearest_name.h"

namespace qor::host::cli {
namespace {

// "" when `text` is within the range, else what is wrong with it.
std::string range_fault(const std::string& text, const Range& range)
{
    // from_chars must consume the whole text, so '12x' and '1.5' are refused. A value beyond long
    // long makes from_chars report an error, and it is refused the same way.
    if (range.kind == Range::Kind::whole) {
        long long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size())
            return fmt::format("'{}' is not a whole number", text);
        if (number < range.low || number > range.high)
            return fmt::format("{} is outside {}..{}", text, range.low, range.high);
        return {};
    }
    // errno is cleared first because strtod sets it only on a range error. *end must be the
    // terminator, so '3s' is refused, and isfinite refuses 'inf' and 'nan', which strtod accepts.
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(number))
        return fmt::format("'{}' is not a number", text);
    // Both ends are inclusive: with 0..600, '600' passes and '600.5' does not.
    if (number < range.low || number > range.high)
        return fmt::format("{} is outside the range {} to {}", text, range.low, range.high);
    return {};
}

// "usage: qorpanel render <panel.ini | module file> [options]" for a
// command; CLI11's own for the program.
class CommandFormatter : public CLI::Formatter {
public:
    explicit CommandFormatter(const CommandSpec& spec) : spec_(spec) {}

    // CLI11's own usage text is ignored. When the spec's arguments string is empty, as for
    // feed-protocol, no extra space comes before '[options]'.
    std::string make_usage(const CLI::App*, std::string) const override
    {
        return fmt::format("\nusage: qorpanel {}{}{} [options]\n", spec_.name, *spec_.arguments ? " " : "",
                           spec_.arguments);
    }

private:
    // This is a reference, so the spec must outlive the formatter. The specs shown here are
    // function-local statics, which do.
    const CommandSpec& spec_;
};

}  // namespace

Arguments::Arguments(const CommandSpec& spec, std::map<std::string, std::vector<std::string>> values,
                     std::vector<std::string> positional)
    : spec_(spec), values_(std::move(values)), positional_(std::move(positional))
{
}

// When an option was given more than once, the last value is the one returned. A flag is stored
// with an empty list, so it reads as absent here.
std::optional<std::string> Arguments::value(const std::string& name) const
{
    const auto found = values_.find(name);
    if (found == values_.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

std::vector<std::string> Arguments::values(const std::string& name) const
{
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

int Arguments::integer(const std::string& name, int fallback) const
{
    const auto text = value(name);
    // stoi throws on text that is not a number. An option with a range reaches here already
    // validated by the parser.
    return text ? std::stoi(*text) : fallback;
}

double Arguments::number(const std::string& name, double fallback) const
{
    const auto text = value(name);
    return text ? std::strtod(text->c_str(), nullptr) : fallback;
}

int Arguments::positional_integer(std::size_t index, const char* what) const
{
    // at throws std::out_of_range when the index is past the given positionals, and main reports
    // that as a run failure, not a usage error.
    const std::string& text = positional_.at(index);
    if (const std::string fault = range_fault(text, {Range::Kind::whole, -100000, 100000}); !fault.empty())
        throw UsageError(fmt::format("qorpanel {}: {}: {}", spec_.name, what, fault));
    // After range_fault the text is a whole number within ±100000, so stoi cannot fail here.
    return std::stoi(text);
}

std::vector<std::string> complete_bare_options(const CommandSpec& spec, std::vector<std::string> arguments)
{
    // Each bare option scans the whole list in turn and stops at '--', so the words after it are
    // never rewritten.
    for (const OptionSpec& option : spec.options) {
        if (!option.bare) continue;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "--") break;
            // The next argument is the option's word when it is one of its
            // choices, or a word meant as one ("--night dusk": refused by
            // name); a file (a '.' or '/' in it) or an option is not.
            const std::string next = i + 1 < arguments.size() ? arguments[i + 1] : "-";
            // With bare 'on', ['--night', 'panel.ini'] becomes '--night=on', because 'panel.ini'
            // holds a '.'. ['--night', 'off'] is a word and stays as it is. At the end of the
            // list, next is taken as '-', so a trailing '--night' is completed too. '--night=off'
            // never equals the option name and is left alone.
            const bool a_word = !next.empty() && next.find_first_of("./") == std::string::npos && next.front() != '-';
            if (arguments[i] == option.name && !a_word) arguments[i] = fmt::format("{}={}", option.name, option.bare);
        }
    }
    return arguments;
}

CLI::App& add_command(CLI::App& app, const CommandSpec& spec)
{
    CLI::App& command = *app.add_subcommand(spec.name, spec.summary);
    command.set_help_flag("-h,--help", "this text");
    command.formatter(std::make_shared<CommandFormatter>(spec));
    command.footer("");
    // Unknown options and surplus arguments are named by read_arguments.
    command.allow_extras();
    for (const OptionSpec& option : spec.options) {
        const std::string names =
            option.short_name ? fmt::format("{},{}", option.short_name, option.name) : option.name;
        const std::string help = option.repeatable ? option.help + " (repeatable)" : option.help;
        // An option without a value name becomes a flag, and read_arguments records a flag with an
        // empty value list.
        if (!option.value) {
            command.add_flag(names, help);
            continue;
        }
        // type_size(1) and expected(1) make each occurrence take exactly one word.
        CLI::Option* added = command.add_option(names, help)->type_name(option.value)->type_size(1)->expected(1);
        // Every value is kept; read_arguments refuses a second one where
        // the option is not repeatable.
        added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        if (option.range) {
            const Range range = *option.range;
            // The validator reuses range_fault. An empty string accepts the value, and any other
            // string becomes the message CLI11 reports.
            added->check(CLI::Validator([range](std::string& text) { return range_fault(text, range); }, "", "range"));
        }
        if (!option.choices.empty()) {
            const std::vector<std::string> choices = option.choices;
            added->check(CLI::Validator(
                [choices](std::string& text) {
                    return std::find(choices.begin(), choices.end(), text) != choices.end()
                               ? std::string()
                               : fmt::format("'{}' is not one of {}", text, fmt::join(choices, ", "));
                },
                "", "choices"));
        }
    }
    // Shown in the usage line, not as an option.
    if (spec.max_positional > 0)
        command.add_option("arguments", spec.arguments)->expected(0, spec.max_positional)->group("");
    return command;
}

Arguments read_arguments(const CLI::App& command, const CommandSpec& spec)
{
    const std::string prefix = fmt::format("qorpanel {}", spec.name);
    // Extras are the words CLI11 did not bind. One that starts with '-' and is not a negative
    // number is an unknown option, reported with the nearest known name.
    for (const std::string& extra : command.remaining()) {
        const bool negative_number =
            extra.size() > 1 && extra[0] == '-' && std::isdigit(static_cast<unsigned char>(extra[1]));
        // '-5' is kept as a positional, so a negative click coordinate still reaches
        // positional_integer.
        if (extra.size() > 1 && extra[0] == '-' && !negative_number) {
            // Only the part before '=' is named, so '--widht=3' is reported as '--widht'.
            const std::string name = extra.substr(0, extra.find('='));
            std::vector<std::string_view> known = {"--help"};
            for (const OptionSpec& option : spec.options) known.push_back(option.name);
            const std::string nearest = nearest_name(name, known);
            throw UsageError(fmt::format("{}: unknown option '{}'{} (see --help)", prefix, name,
                                         nearest.empty() ? "" : " (did you mean '" + nearest + "'?)"));
        }
    }
    std::vector<std::string> positional;
    // Words bound to the hidden 'arguments' option come first, then CLI11's leftover extras, and
    // both count against min_positional and max_positional.
    if (const CLI::Option* arguments = command.get_option_no_throw("arguments")) positional = arguments->results();
    for (const std::string& extra : command.remaining()) positional.push_back(extra);
    if (static_cast<int>(positional.size()) < spec.min_positional)
        throw UsageError(fmt::format("{}: expected {} (see --help)", prefix, spec.arguments));
    // positional[max_positional] is the first surplus word, such as the fourth word given to
    // click.
    if (static_cast<int>(positional.size()) > spec.max_positional)
        throw UsageError(fmt::format("{}: unexpected argument '{}'", prefix, positional[spec.max_positional]));

    std::map<std::string, std::vector<std::string>> values;
    for (const OptionSpec& option : spec.options) {
        // get_option finds every option here because add_command added each option of this same
        // spec.
        const CLI::Option* parsed = command.get_option(option.name);
        if (parsed->count() == 0) continue;
        // TakeAll made CLI11 keep every occurrence, so a second use of an option that is not
        // repeatable is refused here.
        if (!option.repeatable && parsed->count() > 1)
            throw UsageError(fmt::format("{}: {} given twice", prefix, option.name));
        values[option.name] = option.value ? parsed->results() : std::vector<std::string>{};
    }
    return Arguments(spec, std::move(values), std::move(positional));
}

}  // namespace qor::host::cli
