/*
 * Reads panel files, scenario files, the simulator's panel.cfg and its BMP backgrounds into the
 * structs of panel_file.h, refusing malformed input with a PanelFileError that carries file and
 * line. Each text format goes through read_file, which caps the size, and then read_ini, which
 * gives trimmed, lowercased sections and keys with their real line numbers. A per-format loop then
 * fills the result and, at the end, checks for anything that must be present. An INI panel that
 * names a panel.cfg window loads that config, selects the window and builds the panel from the
 * window's bitmap and gauges through panel_from_window. It keeps only its own tokens, failures and
 * background colour, and notes about passed-over content travel from the config into the
 * PanelFile.
 */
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
#include "host/panel/nearest_name.h"

namespace qor::host {
namespace {

// Cap for read_file: text files past this many bytes are refused while they are being read, at
// most one 4096-byte chunk past the limit.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Applies per INI panel and per panel.cfg window; the 256th gauge is accepted and the 257th is
// refused before it is stored.
constexpr std::size_t kMaxGauges = 256;

// Strips CR as well as spaces and tabs, so CRLF files read like LF files once getline has split on
// '\n'; all-blank text gives an empty string.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; non-ASCII letters
    // are left as they are.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Splits at every comma and trims each part, so "40, 40, 300" gives three parts and empty text
// gives none.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) parts.push_back(trim(part));
    // getline yields nothing after a final comma, so "1, 2," would otherwise count as two parts;
    // the added empty part makes it three, and arity checks then refuse it.
    if (!text.empty() && text.back() == ',') parts.push_back({});
    return parts;
}

// Marked noreturn so that callers can use it as the only statement of a branch and still return a
// value after it.
[[noreturn]] void fail(const SourceLine& at, const std::string& what)
{
    throw PanelFileError(at.file, at.line, what);
}

// Accepts only a whole decimal integer with an optional leading minus; "+5", " 5" and "5px" are
// refused. The range check then runs on the parsed value, so "300" as red (0..255) fails with the
// bounds in the message.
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

// Takes decimal or 0x hex through parse_unsigned, then requires a key for which failure_key_name
// gives a name, and lists every known key when it does not.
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
    // Counts every raw line, including comment and blank lines, so errors point at the line a
    // person sees in the file.
    SourceLine source;
    // Trimmed and lowercased; empty for key lines, which is how callers tell the two kinds apart.
    std::string section;  // set on a section header
    std::string key;
    std::string value;
};

// `slash_comments`: // starts a comment too (panel.cfg), and a UTF-8 byte
// order mark before the first line is dropped.
std::vector<IniLine> read_ini(const std::string& text, const std::filesystem::path& file, bool slash_comments = false)
{
    std::vector<IniLine> lines;
    // The mark is removed only in panel.cfg mode; since it sits on the first line, line numbering
    // is unchanged.
    std::stringstream stream(slash_comments && text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
    std::string raw;
    int number = 0;
    while (std::getline(stream, raw)) {
        ++number;
        const SourceLine at{file, number};
        // A ';' or '#' anywhere ends the line, including inside a value, so values cannot contain
        // them.
        auto comment = raw.find_first_of(";#");
        // npos is the largest size_t, so min picks whichever comment start comes first and leaves
        // npos when there is neither.
        if (slash_comments) comment = std::min(comment, raw.find("//"));
        const std::string line = trim(comment == std::string::npos ? raw : raw.substr(0, comment));
        if (line.empty()) continue;
        if (line.front() == '[') {
            // The size check refuses "[]"; a header with an empty name after trimming, such as "[
            // ]", still passes here.
            if (line.back() != ']' || line.size() < 3)
                fail(at, "section header '" + line + "' is not of the form [name]");
            lines.push_back({at, lower(trim(line.substr(1, line.size() - 2))), {}, {}});
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) fail(at, "expected 'name = value', found '" + line + "'");
        const std::string key = trim(line.substr(0, equals));
        if (key.empty()) fail(at, "a value without a name");
        // Keys are lowercased so lookups ignore case; values keep their case and are only trimmed.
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
    // The last partial chunk fails the read but still has a gcount, so it is appended; the next
    // read returns nothing and the loop ends.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileBytes) throw PanelFileError(file, 0, "the file is larger than 1 MiB");
    }
    return text;
}

}  // namespace

PanelFile panel_from_window(const PanelConfig& config, const std::string& selector, const std::filesystem::path& file);

// Builds "file:line: what", or "file: what" when line is 0, the whole-file case used by read_file
// and the end-of-file checks.
PanelFileError::PanelFileError(const std::filesystem::path& file, int line, const std::string& what)
    : std::runtime_error(file.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what),
      file_(file),
      line_(line)
{
}

std::string SourceLine::where() const
{
    // Always includes the line, even 0; callers use it for notes, which come from real lines.
    return file.string() + ":" + std::to_string(line);
}

// Needs more than two characters for hex, so "0x" alone goes to the decimal parse and fails at the
// 'x'. from_chars refuses signs, spaces and values above 32 bits, and begin == end refuses empty
// text, giving nothing in each case; "0x1F" gives 31.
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
    // Splits at the first '!', so the gauge part may hold further '!'; both module and gauge must
    // be non-empty.
    const auto bang = reference.find('!');
    if (bang == std::string::npos || bang == 0 || bang + 1 == reference.size())
        fail(source, "gauge '" + reference + "' is not of the form module!gauge");
    PanelGauge gauge;
    gauge.module = reference.substr(0, bang);
    gauge.gauge = reference.substr(bang + 1);
    gauge.source = source;
    // Keeps a module to a bare name: any slash, backslash or ".." is refused before the name can
    // be joined to a folder.
    if (gauge.module.find_first_of("/\\") != std::string::npos || gauge.module.find("..") != std::string::npos)
        fail(source, "module '" + gauge.module + "' must be a module file name, not a path");
    return gauge;
}

PanelFile parse_panel_file(const std::string& text, const std::filesystem::path& file, const std::string& window)
{
    PanelFile panel;
    std::string section;
    SourceLine size_line{file, 0};
    std::optional<IniLine> window_line;
    std::optional<SourceLine> background_line;
    SourceLine gauges_line{file, 0};
    // The current section carries from its header to the next one; a section may appear more than
    // once, and its lines simply continue.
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
            // A later size line replaces an earlier one. width is 0 only while no size has been
            // read, since parse_int's low bound is 1, and the checks below rely on that.
            if (line.key == "size") {
                if (parts.size() != 2) fail(line.source, "size: expected 'width, height'");
                panel.width = parse_int(parts[0], line.source, "panel width", 1, limits::kPanelSide);
                panel.height = parse_int(parts[1], line.source, "panel height", 1, limits::kPanelSide);
                if (!limits::panel_fits(panel.width, panel.height))
                    fail(line.source, "size: " + parts[0] + " x " + parts[1] + " is more than a panel may be (" +
                                          limits::panel_limit_text() + ")");
                size_line = line.source;
            } else if (line.key == "window") {
                if (parts.empty() || parts[0].empty() || parts.size() > 2)
                    fail(line.source, "window: expected 'panel.cfg[, window]'");
                // Only the syntax is checked here; the panel.cfg itself is read after the loop,
                // once it is known that size and [gauges] are absent.
                window_line = line;
            } else if (line.key == "background") {
                if (parts.size() != 3) fail(line.source, "background: expected 'red, green, blue'");
                background_line = line.source;
                panel.background = {static_cast<std::uint8_t>(parse_int(parts[0], line.source, "red", 0, 255)),
                                    static_cast<std::uint8_t>(parse_int(parts[1], line.source, "green", 0, 255)),
                                    static_cast<std::uint8_t>(parse_int(parts[2], line.source, "blue", 0, 255))};
            } else {
                fail(line.source, "unknown panel setting '" + line.key + "' (known: size, background, window)");
            }
        } else if (section == "gauges") {
            // Gauge key names are not checked; gauges keep file order, which is their drawing
            // order.
            if (parts.size() != 4) fail(line.source, line.key + ": expected 'module!gauge, x, y, width'");
            PanelGauge gauge = parse_gauge_reference(parts[0], line.source);
            gauge.x = parse_int(parts[1], line.source, "x", -limits::kPosition, limits::kPosition);
            gauge.y = parse_int(parts[2], line.source, "y", -limits::kPosition, limits::kPosition);
            gauge.width = parse_int(parts[3], line.source, "width", 1, limits::kGaugeSide);
            if (panel.gauges.size() == kMaxGauges) fail(line.source, "more than 256 gauges");
            // Remembers the first gauge line so that a conflict with window= can be reported
            // there.
            if (panel.gauges.empty()) gauges_line = line.source;
            panel.gauges.push_back(std::move(gauge));
        } else if (section == "tokens") {
            if (line.value.empty()) fail(line.source, "token " + line.key + " has no value");
            panel.tokens.push_back({line.key, line.value, line.source});
        } else {
            // The key name in [failures] is ignored; only the value, a failure key, is kept.
            panel.failures.push_back(parse_key(line.value, line.source, "failure key"));
        }
    }
    if (window_line) {
        if (panel.width != 0)
            fail(size_line, "size: the window of " + window_line->value + " gives the panel's size; leave size out");
        if (!panel.gauges.empty())
            fail(gauges_line,
                 "[gauges]: the window of " + window_line->value + " gives the gauges; leave [gauges] out");
        const auto parts = split_commas(window_line->value);
        // The panel.cfg name is taken relative to the INI file's folder.
        const std::filesystem::path config_file = file.parent_path() / parts[0];
        PanelConfig config;
        try {
            config = load_panel_config(config_file);
        } catch (const PanelFileError& error) {
            // Rethrows the config's error with the window= line in front, so the message shows
            // both where the config was named and what failed inside it.
            fail(window_line->source, error.what());
        }
        // A window given by the caller overrides the one named after the comma; with neither, the
        // empty selector picks the lowest-numbered window.
        const std::string chosen = window.empty() && parts.size() == 2 ? parts[1] : window;
        try {
            // Validates the selector here so that a bad name is reported against the window= line,
            // before panel_from_window repeats the selection.
            select_window(config, chosen, config_file);
        } catch (const PanelFileError& error) {
            fail(window_line->source, error.what());
        }
        PanelFile from_window = panel_from_window(config, chosen, config_file);
        // Copied even when the file gave no background, so the PanelColour default applies.
        from_window.background = panel.background;
        // The colour shows only where the window's bitmap is see-through.
        const std::vector<std::uint8_t>& rgba = from_window.picture->rgba;
        bool see_through = false;
        // Scans only alpha bytes (every fourth, from index 3) and only when background was given,
        // stopping at the first see-through pixel.
        for (std::size_t i = 3; background_line && i < rgba.size() && !see_through; i += 4) see_through = rgba[i] == 0;
        if (background_line && !see_through)
            from_window.notes.push_back(background_line->where() + ": background: the window's bitmap " +
                                        select_window(config, chosen, config_file).bitmap_file +
                                        " has no see-through (pure black) pixel, so the colour shows nowhere; "
                                        "leave background out");
        // The window supplies size, picture and gauges; tokens and failures always come from the
        // INI file.
        from_window.tokens = std::move(panel.tokens);
        from_window.failures = std::move(panel.failures);
        return from_window;
    }
    // Without window=, a caller's window selector has nothing to choose from, so it is refused
    // rather than ignored.
    if (!window.empty()) fail({file, 0}, "names no panel.cfg window to choose '" + window + "' from");
    if (panel.width == 0) fail({file, 0}, "[panel] has no 'size = width, height'");
    if (panel.gauges.empty()) fail({file, 0}, "[gauges] names no gauge");
    return panel;
}

std::string known_failure_keys()
{
    std::string text;
    // Joins "key name" pairs with ", " in the order of FAILURE_KEY_NAMES.
    for (const FailureKeyName& known : FAILURE_KEY_NAMES)
        text += (text.empty() ? "" : ", ") + std::to_string(known.key) + " " + known.name;
    return text;
}

PanelFile load_panel_file(const std::filesystem::path& file, const std::string& window)
{
    // The suffix is compared after lowercasing, so ".CFG" also takes the panel.cfg route, with the
    // window selector applied directly.
    if (lower(file.extension().string()) == ".cfg") return panel_from_window(load_panel_config(file), window, file);
    return parse_panel_file(read_file(file), file, window);
}

Scenario parse_scenario(const std::string& text, const std::filesystem::path& file)
{
    Scenario scenario;
    ScenarioStep* step = nullptr;
    for (const IniLine& line : read_ini(text, file)) {
        if (!line.section.empty()) {
            // Section names arrive lowercased, so "[At 5]" matches as well.
            if (line.section.rfind("at ", 0) != 0) fail(line.source, "expected a section [at <seconds>]");
            const std::string time = trim(line.section.substr(3));
            char* end = nullptr;
            errno = 0;
            // errno is cleared first so that an overflow from strtod can be told apart from an
            // earlier error.
            const double seconds = std::strtod(time.c_str(), &end);
            // The end-pointer test requires the whole text to be a number. !(seconds >= 0) refuses
            // negatives and NaN, and the upper bound also refuses infinity.
            if (time.empty() || *end != '\0' || errno != 0 || !(seconds >= 0) || seconds > limits::kScenarioSeconds)
                fail(line.source, "'" + time + "' is not a time in seconds from 0 to " +
                                      std::to_string(static_cast<long>(limits::kScenarioSeconds)));
            scenario.steps.push_back({seconds, {}, {}, {}, {}, {}, line.source});
            // The pointer is taken again after each push_back, since a push can reallocate; it is
            // used only until the next section header.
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
    // stable_sort keeps sections with equal times in file order, and each step's lines keep the
    // order in which they were read.
    std::stable_sort(scenario.steps.begin(), scenario.steps.end(),
                     [](const ScenarioStep& a, const ScenarioStep& b) { return a.at_seconds < b.at_seconds; });
    return scenario;
}

Scenario load_scenario(const std::filesystem::path& file)
{
    return parse_scenario(read_file(file), file);
}

// ---------------------------------------------------------------------------
// The simulator's panel.cfg

namespace {

// Window numbers run from 0 to 99, two digits at most.
constexpr int kMaxWindows = 100;

// "window07" -> 7; nothing for any other name.
std::optional<int> window_number(const std::string& name)
{
    // Section and key names are lowercased by read_ini, hence "window". One or two digits follow:
    // "window7" and "window07" both give 7, while "window007" gives nothing.
    if (name.size() < 7 || name.rfind("window", 0) != 0) return std::nullopt;
    const auto number = parse_unsigned(name.substr(6));
    if (!number || name.size() - 6 > 2 || *number >= kMaxWindows) return std::nullopt;
    return static_cast<int>(*number);
}

std::string window_name(int number)
{
    // Pads to two digits: 7 gives "Window07", 12 gives "Window12".
    return std::string(number < 10 ? "Window0" : "Window") + std::to_string(number);
}

// A gauge line: module!gauge, x, y[, width[, height]].
PanelGauge parse_config_gauge(const IniLine& line)
{
    const auto parts = split_commas(line.value);
    if (parts.size() < 3 || parts.size() > 5)
        fail(line.source, line.key + ": expected 'module!gauge, x, y[, width[, height]]'");
    PanelGauge gauge = parse_gauge_reference(parts[0], line.source);
    gauge.x = parse_int(parts[1], line.source, "x", -limits::kPosition, limits::kPosition);
    gauge.y = parse_int(parts[2], line.source, "y", -limits::kPosition, limits::kPosition);
    // Omitted width and height stay 0, which the PanelGauge fields take as the gauge's default
    // width and the background's aspect.
    if (parts.size() > 3) gauge.width = parse_int(parts[3], line.source, "width", 1, limits::kGaugeSide);
    if (parts.size() > 4) gauge.height = parse_int(parts[4], line.source, "height", 1, limits::kGaugeSide);
    return gauge;
}

// Reads size bytes from at, lowest byte first: bytes 1, 2 give 1 + 2 * 256 = 513. The caller must
// make sure the bytes are there.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// The window key a misspelt one was meant to be ("gaueg01" -> "gauge01"),
// empty when it is near none.
std::string nearest_window_key(const std::string& key)
{
    // Counts trailing digits: "gaueg01" has 2, so the candidate is "gauge01", and a misspelt gauge
    // key is compared with a gauge key of the same number. An all-digit key counts every
    // character, because npos + 1 wraps to 0.
    const std::size_t digits = key.size() - (key.find_last_not_of("0123456789") + 1);
    const std::string gauge_key = "gauge" + key.substr(key.size() - digits);
    return nearest_name(key, {"file", "size_mm", "position", "visible", "ident", gauge_key});
}

}  // namespace

PanelConfig parse_panel_config(const std::string& text, const std::filesystem::path& file)
{
    PanelConfig config;
    // Titles are kept and applied after the loop, since [Window Titles] may come before the
    // sections it names.
    std::vector<std::pair<int, IniLine>> titles;
    PanelWindow* window = nullptr;
    bool in_titles = false;
    bool in_other = false;                                 // a section the preview passes over
    std::vector<std::string> noted;                        // sections and keys already noted
    std::vector<std::pair<std::string, SourceLine>> seen;  // keys given in the current window
    // The set of things already noted is keyed by what, and sections are wrapped in brackets, so a
    // section and a key with the same name are noted separately.
    const auto note_once = [&](const std::string& what, const SourceLine& at, const std::string& text) {
        if (std::find(noted.begin(), noted.end(), what) != noted.end()) return;
        noted.push_back(what);
        config.notes.push_back(at.where() + ": " + text);
    };
    // panel.cfg mode: // also starts a comment and a leading byte order mark is dropped.
    for (const IniLine& line : read_ini(text, file, true)) {
        if (!line.section.empty()) {
            // Each header resets the window, the other-section flag and the duplicate-key list, so
            // keys never carry from one section to the next.
            in_titles = line.section == "window titles";
            in_other = false;
            window = nullptr;
            seen.clear();
            if (const auto number = window_number(line.section)) {
                for (const PanelWindow& other : config.windows)
                    if (other.number == *number)
                        fail(line.source, "[" + window_name(*number) + "] is given twice (first at line " +
                                              std::to_string(other.source.line) + ")");
                config.windows.push_back({});
                window = &config.windows.back();
                window->number = *number;
                window->source = line.source;
            } else if (line.section.rfind("window", 0) == 0 && !in_titles) {
                fail(line.source, "[" + line.section + "] is not a window section [Window00] .. [Window99]");
            } else if (!in_titles) {
                in_other = true;
                note_once("[" + line.section + "]", line.source,
                          "section [" + line.section + "] is not used by the preview");
            }
            continue;
        }
        if (in_titles) {
            const auto number = window_number(line.key);
            if (!number) fail(line.source, "'" + line.key + "' is not a window name Window00 .. Window99");
            titles.push_back({*number, line});
            continue;
        }
        // Reached for keys under an unused section, which are skipped silently since their section
        // was already noted, and for keys before any header, which are refused.
        if (!window) {
            // The keys of a section the preview passes over go with it.
            if (!in_other) fail(line.source, "'" + line.key + "' stands before any [section]");
            continue;
        }
        // Linear search over this window's keys; a repeat is refused with the line of its first
        // use.
        for (const auto& [key, at] : seen)
            if (key == line.key)
                fail(line.source, line.key + " is given twice in [" + window_name(window->number) +
                                      "] (first at line " + std::to_string(at.line) + ")");
        seen.push_back({line.key, line.source});
        if (line.key.rfind("gauge", 0) == 0) {
            // "gauge" must be followed by a number in decimal or 0x hex, so a bare "gauge" is
            // refused; gauges keep file order, not number order.
            if (!parse_unsigned(line.key.substr(5)))
                fail(line.source, "'" + line.key + "' is not a gauge line gauge00, gauge01, ...");
            if (window->gauges.size() == kMaxGauges) fail(line.source, "more than 256 gauges in one window");
            window->gauges.push_back(parse_config_gauge(line));
        } else if (line.key == "file") {
            if (line.value.empty()) fail(line.source, "file: names no background bitmap");
            const std::filesystem::path bitmap(line.value);
            // has_parent_path catches separators the platform knows; the explicit backslash test
            // also refuses Windows paths where '\' is not a separator.
            if (bitmap.has_parent_path() || line.value.find('\\') != std::string::npos)
                fail(line.source, "file: '" + line.value + "' must be a file in the panel.cfg's folder, not a path");
            window->bitmap_file = line.value;
            window->bitmap_line = line.source;
        } else if (line.key == "size_mm") {
            window->size_mm = parse_int(line.value, line.source, "size_mm", 1, 100000);
        } else if (line.key == "position") {
            window->position = parse_int(line.value, line.source, "position", 0, 8);
        } else if (line.key == "visible") {
            window->visible = parse_int(line.value, line.source, "visible", 0, 1) == 1;
        } else if (line.key == "ident") {
            window->ident = line.value;
        } else if (const std::string meant = nearest_window_key(line.key); !meant.empty()) {
            config.notes.push_back(std::string(kWarningMark) + line.source.where() + ": key '" + line.key +
                                   "' is not one the preview knows (did you mean '" + meant + "'?)" +
                                   (meant.starts_with("gauge") ? "; its gauge is left out" : "; it is passed over"));
        } else {
            note_once(line.key, line.source, "key '" + line.key + "' is not used by the preview");
        }
    }
    // Checked after the loop because file= may come anywhere within a window's section.
    for (PanelWindow& each : config.windows)
        if (each.bitmap_file.empty())
            fail(each.source, "[" + window_name(each.number) + "] names no background bitmap (file=)");
    for (const auto& [number, line] : titles) {
        const auto named = std::find_if(config.windows.begin(), config.windows.end(),
                                        [number = number](const PanelWindow& w) { return w.number == number; });
        if (named == config.windows.end())
            fail(line.source, "'" + line.value + "' is the title of " + window_name(number) + ", which has no [" +
                                  window_name(number) + "] section");
        // Each title is applied in file order, so a later title for the same window replaces an
        // earlier one.
        named->title = line.value;
    }
    if (config.windows.empty()) fail({file, 0}, "has no window section [Window00]");
    // Sorting by number makes windows.front() the lowest-numbered window, which select_window
    // returns for an empty selector.
    std::sort(config.windows.begin(), config.windows.end(),
              [](const PanelWindow& a, const PanelWindow& b) { return a.number < b.number; });
    return config;
}

PanelConfig load_panel_config(const std::filesystem::path& file)
{
    return parse_panel_config(read_file(file), file);
}

const PanelWindow& select_window(const PanelConfig& config, const std::string& selector,
                                 const std::filesystem::path& file)
{
    // Relies on parse_panel_config having refused an empty window list and sorted the windows.
    if (selector.empty()) return config.windows.front();
    const std::string wanted = lower(selector);
    // A numeric selector such as "1", "01" or "0x1" matches by number; otherwise the lowercased
    // text must equal "windowNN", the ident or the title.
    const auto number = parse_unsigned(wanted);
    for (const PanelWindow& window : config.windows) {
        // Windows are searched in number order, so when a number, ident or title could match
        // several windows, the lowest-numbered one wins.
        if ((number && *number == static_cast<std::uint32_t>(window.number)) ||
            wanted == lower(window_name(window.number)) || (!window.ident.empty() && wanted == lower(window.ident)) ||
            (!window.title.empty() && wanted == lower(window.title)))
            return window;
    }
    std::string known;
    for (const PanelWindow& window : config.windows)
        known += (known.empty() ? "" : ", ") + window_name(window.number) +
                 (window.title.empty() ? "" : " '" + window.title + "'");
    throw PanelFileError(file, 0, "has no window '" + selector + "' (windows: " + known + ")");
}

PanelFile panel_from_window(const PanelConfig& config, const std::string& selector, const std::filesystem::path& file)
{
    const PanelWindow& window = select_window(config, selector, file);
    PanelFile panel;
    auto picture =
        std::make_shared<PanelPicture>(load_panel_bitmap(file.parent_path() / window.bitmap_file, window.bitmap_line));
    // The panel's size is the bitmap's pixel size, since gauge positions and sizes are given in
    // those pixels.
    panel.width = picture->width;
    panel.height = picture->height;
    panel.picture = std::move(picture);
    panel.window_size_mm = window.size_mm;
    panel.gauges = window.gauges;
    // Notes are copied from the config, so each load of a window repeats them.
    panel.notes = config.notes;
    return panel;
}

PanelPicture decode_panel_bitmap(const std::string& bytes, const std::filesystem::path& bitmap)
{
    // Declared to return PanelPicture so that it fits in return statements, but it always throws.
    const auto refuse = [&](const std::string& what) -> PanelPicture { throw PanelFileError(bitmap, 0, what); };
    // 54 bytes cover the file header and the 40-byte information header, so every fixed-offset
    // read below stays in bounds.
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return refuse("is not a BMP file");
    const std::uint32_t pixel_offset = little_endian(bytes, 10, 4);
    const std::uint32_t header_size = little_endian(bytes, 14, 4);
    const auto width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
    const auto signed_height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
    const std::uint32_t planes = little_endian(bytes, 26, 2);
    const std::uint32_t bits = little_endian(bytes, 28, 2);
    const std::uint32_t compression = little_endian(bytes, 30, 4);
    // The palette count from the information header; 0 means a full palette for 8-bit images, as
    // set below.
    std::uint32_t colours = little_endian(bytes, 46, 4);
    // The header must fit in the file, and it decides where the palette starts.
    if (header_size < 40 || header_size > 124 || 14 + header_size > bytes.size())
        return refuse("information header of " + std::to_string(header_size) + " bytes; expected 40 to 124");
    if (planes != 1 || (bits != 8 && bits != 24) || compression != 0)
        return refuse(std::to_string(bits) + " bits a pixel, compression " + std::to_string(compression) +
                      "; a panel background is 8 bits with a palette or 24 bits, uncompressed");
    const bool top_down = signed_height < 0;
    // A negative height marks top-down rows. Widening to long before negating handles the lowest
    // int32 value.
    const long height = top_down ? -static_cast<long>(signed_height) : signed_height;
    if (!limits::panel_fits(width, height))
        return refuse(std::to_string(width) + " x " + std::to_string(height) + " pixels; a panel may be " +
                      limits::panel_limit_text());
    if (bits == 8 && colours == 0) colours = 256;
    if (bits == 8 && colours > 256) return refuse(std::to_string(colours) + " palette entries; at most 256");
    const std::uint64_t palette_at = 14 + header_size;
    // Rows are padded to whole 4-byte words: a width of 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
    // bytes.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    // Palette entries take 4 bytes each and must end at or before the pixel data.
    if (bits == 8 && (palette_at + 4ull * colours > pixel_offset)) return refuse("the palette runs into the pixels");
    // Once this passes, every pixel byte read below lies inside the file: 24-bit reads stop before
    // the stride, and palette reads stay below pixel_offset.
    if (static_cast<std::uint64_t>(pixel_offset) + stride * height > bytes.size())
        return refuse("the pixels run past the end of the file (" + std::to_string(bytes.size()) + " bytes)");

    PanelPicture picture{width, static_cast<int>(height), {}};
    picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (long row = 0; row < height; ++row) {
        // Bottom-up files store the top row last, so output row 0 reads stored row height - 1.
        const std::size_t in_row = pixel_offset + stride * (top_down ? row : height - 1 - row);
        std::uint8_t* out = &picture.rgba[static_cast<std::size_t>(row) * width * 4];
        for (std::int32_t x = 0; x < width; ++x, out += 4) {
            std::size_t at = in_row + (bits == 24 ? 3u * x : 0);
            if (bits == 8) {
                const unsigned index = static_cast<unsigned char>(bytes[in_row + x]);
                // An index beyond the stated palette is refused rather than read from outside the
                // palette.
                if (index >= colours)
                    return refuse("pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") uses palette entry " +
                                  std::to_string(index) + " of " + std::to_string(colours));
                at = palette_at + 4ull * index;
            }
            // BMP stores blue, green, red; the three writes reorder the bytes to r, g, b.
            out[0] = static_cast<std::uint8_t>(bytes[at + 2]);
            out[1] = static_cast<std::uint8_t>(bytes[at + 1]);
            out[2] = static_cast<std::uint8_t>(bytes[at]);
            // Only pure black (0, 0, 0) becomes see-through; any other colour is fully opaque.
            out[3] = (out[0] | out[1] | out[2]) == 0 ? 0 : 255;
        }
    }
    return picture;
}

PanelPicture load_panel_bitmap(const std::filesystem::path& bitmap, const SourceLine& named_at)
{
    try {
        std::error_code ec;
        // The error_code overloads keep filesystem failures from throwing std::filesystem_error,
        // so every failure becomes a PanelFileError.
        if (!std::filesystem::exists(bitmap, ec)) throw PanelFileError(bitmap, 0, "is not there");
        std::ifstream in(bitmap, std::ios::binary);
        if (!in || std::filesystem::is_directory(bitmap, ec)) throw PanelFileError(bitmap, 0, "cannot open the file");
        const auto size = std::filesystem::file_size(bitmap, ec);
        // Allows 4 bytes per pixel of the largest panel plus 4096 for headers and palette. A
        // failed size query is refused with the same message.
        if (ec || size > 4 * static_cast<std::uintmax_t>(limits::kPanelPixels) + 4096)
            throw PanelFileError(bitmap, 0, "is larger than any panel background may be");
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!in) throw PanelFileError(bitmap, 0, "cannot read the file");
        return decode_panel_bitmap(bytes, bitmap);
    } catch (const PanelFileError& error) {
        // Without a naming line the error is rethrown unchanged; otherwise the naming file and
        // line are put in front and the original message, bitmap path included, follows.
        if (named_at.line == 0) throw;
        throw PanelFileError(named_at.file, named_at.line, "background bitmap " + std::string(error.what()));
    }
}

}  // namespace qor::host
