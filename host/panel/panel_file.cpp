#include "host/panel/panel_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "frame/panel_ids.h"
#include "host/panel/file_kind.h"
#include "host/panel/limits.h"

namespace qor::host {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxGauges = 256;

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) parts.push_back(trim(part));
    if (!text.empty() && text.back() == ',') parts.push_back({});
    return parts;
}

[[noreturn]] void fail(const SourceLine& at, const std::string& what)
{
    throw PanelFileError(at.file, at.line, what);
}

int parse_int(const std::string& text, const SourceLine& at, const char* field, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        fail(at, std::string(field) + ": '" + text + "' is not a whole number");
    if (value < low || value > high)
        fail(at, std::string(field) + ": " + text + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

std::uint32_t parse_key(const std::string& text, const SourceLine& at, const char* field)
{
    const auto key = parse_unsigned(text);
    if (!key) fail(at, std::string(field) + ": '" + text + "' is not a number");
    if (!failure_key_name(*key))
        fail(at, std::string(field) + ": " + text + " is not a failure key (known: " + known_failure_keys() + ")");
    return *key;
}

// One "key = value" line or "[section]" header of an INI text, comments and
// blank lines dropped.
struct IniLine {
    SourceLine source;
    std::string section;  // set on a section header
    std::string key;
    std::string value;
};

std::vector<IniLine> read_ini(const std::string& text, const std::filesystem::path& file)
{
    std::vector<IniLine> lines;
    std::stringstream stream(text);
    std::string raw;
    int number = 0;
    while (std::getline(stream, raw)) {
        ++number;
        const SourceLine at{file, number};
        const auto comment = raw.find_first_of(";#");
        const std::string line = trim(comment == std::string::npos ? raw : raw.substr(0, comment));
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                fail(at, "section header '" + line + "' is not of the form [name]");
            lines.push_back({at, lower(trim(line.substr(1, line.size() - 2))), {}, {}});
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) fail(at, "expected 'name = value', found '" + line + "'");
        const std::string key = trim(line.substr(0, equals));
        if (key.empty()) fail(at, "a value without a name");
        lines.push_back({at, {}, lower(key), trim(line.substr(equals + 1))});
    }
    return lines;
}

std::string read_file(const std::filesystem::path& file)
{
    if (const auto why = not_a_readable_file(file)) throw PanelFileError(file, 0, *why);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PanelFileError(file, 0, "cannot open the file");
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileBytes) throw PanelFileError(file, 0, "the file is larger than 1 MiB");
    }
    return text;
}

}  // namespace

PanelFileError::PanelFileError(const std::filesystem::path& file, int line, const std::string& what)
    : std::runtime_error(file.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what),
      file_(file),
      line_(line)
{
}

std::string SourceLine::where() const
{
    return file.string() + ":" + std::to_string(line);
}

std::optional<std::uint32_t> parse_unsigned(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

PanelGauge parse_gauge_reference(const std::string& reference, const SourceLine& source)
{
    const auto bang = reference.find('!');
    if (bang == std::string::npos || bang == 0 || bang + 1 == reference.size())
        fail(source, "gauge '" + reference + "' is not of the form module!gauge");
    PanelGauge gauge;
    gauge.module = reference.substr(0, bang);
    gauge.gauge = reference.substr(bang + 1);
    gauge.source = source;
    if (gauge.module.find_first_of("/\\") != std::string::npos || gauge.module.find("..") != std::string::npos)
        fail(source, "module '" + gauge.module + "' must be a module file name, not a path");
    return gauge;
}

PanelFile parse_panel_file(const std::string& text, const std::filesystem::path& file)
{
    PanelFile panel;
    std::string section;
    SourceLine size_line{file, 0};
    for (const IniLine& line : read_ini(text, file)) {
        if (!line.section.empty()) {
            section = line.section;
            if (section != "panel" && section != "gauges" && section != "tokens" && section != "failures")
                fail(line.source, "unknown section [" + section + "] (known: panel, gauges, tokens, failures)");
            continue;
        }
        if (section.empty()) fail(line.source, "'" + line.key + "' stands before any [section]");
        const auto parts = split_commas(line.value);
        if (section == "panel") {
            if (line.key == "size") {
                if (parts.size() != 2) fail(line.source, "size: expected 'width, height'");
                panel.width = parse_int(parts[0], line.source, "panel width", 1, limits::kPanelSide);
                panel.height = parse_int(parts[1], line.source, "panel height", 1, limits::kPanelSide);
                if (!limits::panel_fits(panel.width, panel.height))
                    fail(line.source, "size: " + parts[0] + " x " + parts[1] + " is more than a panel may be (" +
                                          limits::panel_limit_text() + ")");
                size_line = line.source;
            } else if (line.key == "background") {
                if (parts.size() != 3) fail(line.source, "background: expected 'red, green, blue'");
                panel.background = {static_cast<std::uint8_t>(parse_int(parts[0], line.source, "red", 0, 255)),
                                    static_cast<std::uint8_t>(parse_int(parts[1], line.source, "green", 0, 255)),
                                    static_cast<std::uint8_t>(parse_int(parts[2], line.source, "blue", 0, 255))};
            } else {
                fail(line.source, "unknown panel setting '" + line.key + "' (known: size, background)");
            }
        } else if (section == "gauges") {
            if (parts.size() != 4) fail(line.source, line.key + ": expected 'module!gauge, x, y, width'");
            PanelGauge gauge = parse_gauge_reference(parts[0], line.source);
            gauge.x = parse_int(parts[1], line.source, "x", -limits::kPosition, limits::kPosition);
            gauge.y = parse_int(parts[2], line.source, "y", -limits::kPosition, limits::kPosition);
            gauge.width = parse_int(parts[3], line.source, "width", 1, limits::kGaugeSide);
            if (panel.gauges.size() == kMaxGauges) fail(line.source, "more than 256 gauges");
            panel.gauges.push_back(std::move(gauge));
        } else if (section == "tokens") {
            if (line.value.empty()) fail(line.source, "token " + line.key + " has no value");
            panel.tokens.push_back({line.key, line.value, line.source});
        } else {
            panel.failures.push_back(parse_key(line.value, line.source, "failure key"));
        }
    }
    if (panel.width == 0) fail({file, 0}, "[panel] has no 'size = width, height'");
    if (panel.gauges.empty()) fail({file, 0}, "[gauges] names no gauge");
    return panel;
}

std::string known_failure_keys()
{
    std::string text;
    for (const FailureKeyName& known : FAILURE_KEY_NAMES)
        text += (text.empty() ? "" : ", ") + std::to_string(known.key) + " " + known.name;
    return text;
}

PanelFile load_panel_file(const std::filesystem::path& file)
{
    return parse_panel_file(read_file(file), file);
}

Scenario parse_scenario(const std::string& text, const std::filesystem::path& file)
{
    Scenario scenario;
    ScenarioStep* step = nullptr;
    for (const IniLine& line : read_ini(text, file)) {
        if (!line.section.empty()) {
            if (line.section.rfind("at ", 0) != 0) fail(line.source, "expected a section [at <seconds>]");
            const std::string time = trim(line.section.substr(3));
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(time.c_str(), &end);
            if (time.empty() || *end != '\0' || errno != 0 || !(seconds >= 0) || seconds > limits::kScenarioSeconds)
                fail(line.source, "'" + time + "' is not a time in seconds from 0 to " +
                                      std::to_string(static_cast<long>(limits::kScenarioSeconds)));
            scenario.steps.push_back({seconds, {}, {}, {}, {}, {}, line.source});
            step = &scenario.steps.back();
            continue;
        }
        if (!step) fail(line.source, "'" + line.key + "' stands before any [at <seconds>] section");
        if (line.key == "fail")
            step->fail.push_back(parse_key(line.value, line.source, "fail"));
        else if (line.key == "repair")
            step->repair.push_back(parse_key(line.value, line.source, "repair"));
        else if (line.key == "event")
            step->events.push_back({line.value, {}, line.source});
        else if (line.key == "click") {
            const auto parts = split_commas(line.value);
            if (parts.size() != 2) fail(line.source, "click: expected 'x, y' in panel pixels");
            step->clicks.push_back({parse_int(parts[0], line.source, "click x", -limits::kPosition, limits::kPosition),
                                    parse_int(parts[1], line.source, "click y", -limits::kPosition, limits::kPosition),
                                    line.source});
        } else if (line.value.empty())
            fail(line.source, "token " + line.key + " has no value");
        else
            step->tokens.push_back({line.key, line.value, line.source});
    }
    std::stable_sort(scenario.steps.begin(), scenario.steps.end(),
                     [](const ScenarioStep& a, const ScenarioStep& b) { return a.at_seconds < b.at_seconds; });
    return scenario;
}

Scenario load_scenario(const std::filesystem::path& file)
{
    return parse_scenario(read_file(file), file);
}

}  // namespace qor::host
