#include "host/cli/command_line.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace qor::host::cli {

Arguments::Arguments(const CommandSpec& spec, const std::vector<std::string>& args) : spec_(spec)
{
    const std::string command = std::string("qorpanel ") + spec.name;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            help_ = true;
            return;
        }
        if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
            std::string name = arg;
            std::optional<std::string> inline_value;
            if (const auto equals = arg.find('='); equals != std::string::npos && arg.rfind("--", 0) == 0) {
                name = arg.substr(0, equals);
                inline_value = arg.substr(equals + 1);
            }
            const OptionSpec* option = nullptr;
            for (const OptionSpec& candidate : spec.options) {
                if (candidate.short_name && name == candidate.short_name) name = candidate.name;
                if (name == candidate.name) option = &candidate;
            }
            if (!option) throw UsageError(command + ": unknown option '" + name + "' (see --help)");
            if (!option->repeatable && values_.count(name))
                throw UsageError(command + ": " + name + " given twice");
            if (!option->value) {
                if (inline_value) throw UsageError(command + ": " + name + " takes no value");
                values_[name].push_back({});
                continue;
            }
            if (!inline_value) {
                if (i + 1 == args.size()) throw UsageError(command + ": " + name + " needs " + option->value);
                inline_value = args[++i];
            }
            values_[name].push_back(*inline_value);
            continue;
        }
        positional_.push_back(arg);
    }
    if (static_cast<int>(positional_.size()) < spec.min_positional)
        throw UsageError(command + ": expected " + spec.arguments + " (see --help)");
    if (static_cast<int>(positional_.size()) > spec.max_positional)
        throw UsageError(command + ": unexpected argument '" + positional_[spec.max_positional] + "'");
}

std::optional<std::string> Arguments::value(const std::string& name) const
{
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second.back();
}

std::vector<std::string> Arguments::values(const std::string& name) const
{
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

static int to_integer(const std::string& text, const std::string& what, int low, int high)
{
    int result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        throw UsageError(what + ": '" + text + "' is not a whole number");
    if (result < low || result > high)
        throw UsageError(what + ": " + text + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return result;
}

int Arguments::integer(const std::string& name, int fallback, int low, int high) const
{
    const auto text = value(name);
    if (!text) return fallback;
    return to_integer(*text, std::string("qorpanel ") + spec_.name + ": " + name, low, high);
}

double Arguments::number(const std::string& name, double fallback, double low, double high) const
{
    const auto text = value(name);
    if (!text) return fallback;
    const std::string what = std::string("qorpanel ") + spec_.name + ": " + name;
    char* end = nullptr;
    errno = 0;
    const double result = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || errno != 0 || !std::isfinite(result))
        throw UsageError(what + ": '" + *text + "' is not a number");
    if (result < low || result > high)
        throw UsageError(what + ": " + *text + " is outside the range " + std::to_string(low) + " to " + std::to_string(high));
    return result;
}

int Arguments::positional_integer(std::size_t index, const char* what) const
{
    return to_integer(positional_.at(index), std::string("qorpanel ") + spec_.name + ": " + what, -100000, 100000);
}

std::string usage(const CommandSpec& spec)
{
    std::ostringstream text;
    text << "usage: qorpanel " << spec.name << " " << spec.arguments << " [options]\n\n" << spec.summary << "\n";
    if (!spec.options.empty()) text << "\noptions:\n";
    for (const OptionSpec& option : spec.options) {
        std::string left = std::string("  ") + (option.short_name ? std::string(option.short_name) + ", " : "") +
                           option.name + (option.value ? std::string(" ") + option.value : "");
        if (left.size() < 26) left.resize(26, ' ');
        else left += "\n" + std::string(26, ' ');
        text << left << option.help << (option.repeatable ? " (repeatable)" : "") << "\n";
    }
    text << "  --help                  this text\n";
    return text.str();
}

}  // namespace qor::host::cli
