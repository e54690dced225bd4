// A small argument reader for qorpanel's commands: options with values,
// repeated options, flags and positional arguments, each error naming the
// command and the option at fault.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::host::cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    const char* name;        // "--width"
    const char* value;       // "PIXELS", or nullptr for a flag
    const char* help;
    bool repeatable = false;
    const char* short_name = nullptr;   // "-o"
};

struct CommandSpec {
    const char* name;
    const char* arguments;   // "<panel.ini | module file>"
    const char* summary;
    std::vector<OptionSpec> options;
    int min_positional = 0;
    int max_positional = 0;
};

class Arguments {
public:
    // Throws UsageError; `--help` is left to the caller through help().
    Arguments(const CommandSpec& spec, const std::vector<std::string>& args);

    bool help() const { return help_; }
    bool flag(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

    int integer(const std::string& name, int fallback, int low, int high) const;
    double number(const std::string& name, double fallback, double low, double high) const;
    int positional_integer(std::size_t index, const char* what) const;

private:
    const CommandSpec& spec_;
    bool help_ = false;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

std::string usage(const CommandSpec& spec);

}  // namespace qor::host::cli
