/*
 * Declares the options shared by the commands that open a panel, and turns parsed arguments into
 * an open PanelSession. panel_options supplies the option specs, with help text and ranges built
 * from the panel limits and the failure key table. open_session checks every --set and --fail
 * before any file is read and settles night lighting through night_mode. It then branches on the
 * source's extension: .ini and .cfg open a panel, and anything else opens one gauge module.
 * Options that belong to the other kind of source are refused with a UsageError, and notes from
 * opening go to stderr.
 */
#include <fmt/format.h>

#include <cctype>
#include <algorithm>
#include <iostream>

#include "host/cli/commands.h"
#include "host/engine/tokens.h"
#include "host/panel/nearest_name.h"
#include "host/panel/limits.h"

namespace qor::host::cli {

namespace {

// "airspeed indicator", "airspeed-indicator" and "airspeed_indicator" are one name.
std::string failure_spelling(std::string_view name)
{
    // Only spaces and underscores become hyphens, and case is kept, so "Pitot_Static" and
    // "pitot-static" still differ.
    std::string spelling(name);
    std::replace_if(
        spelling.begin(), spelling.end(), [](char c) { return c == ' ' || c == '_'; }, '-');
    return spelling;
}

// "1 electrical, 3 pitot-static, ...": the failure keys as --fail takes them.
std::string failure_keys_spelt()
{
    std::string text;
    // The separator goes only between entries, so a table of keys 1 and 3 gives "1 electrical, 3
    // pitot-static", and an empty table gives an empty string.
    for (const FailureKeyName& known : FAILURE_KEY_NAMES)
        text += (text.empty() ? "" : ", ") + std::to_string(known.key) + " " + failure_spelling(known.name);
    return text;
}

}  // namespace

std::vector<OptionSpec> panel_options()
{
    // The --width entry carries a whole-number Range of 1 to kGaugeSide. The --night entry lists
    // its three accepted words and gives "on" as the value of a bare --night.
    return {
        {"--gauge", "NAME", "with a module file: the gauge to show (default: the module's first)"},
        {"--width", "PIXELS",
         fmt::format("with a module file: draw the gauge this wide, 1 to {} (default: its background width); the "
                     "picture may be {}",
                     limits::kGaugeSide, limits::panel_limit_text()),
         false, nullptr, Range{Range::Kind::whole, 1, limits::kGaugeSide}},
        {"--gauge-dir", "DIR", "with a panel file: where its modules are (default: next to the panel file)"},
        {"--window", "WINDOW",
         "with a panel.cfg (or a panel file naming one): the window to show, by number (1, Window01), ident or "
         "title (default: the main panel, the lowest-numbered window)"},
        {"--prefer", "gau|so",
         "with a panel file: which of <module>.gau and <module>.so to run when the gauge directory has both "
         "(default: gau, the shipped file; the other when the preferred one is missing)"},
        {"--skip-missing", nullptr, "with a panel file: leave out gauges that have neither module file"},
        {"--set", "TOKEN=VALUE", "set a token in its user unit, e.g. airspeed=120 or 76=29.92", true},
        {"--fail", "KEY", "make a failure active, by number or name (" + failure_keys_spelt() + ")", true},
        {"--night",
         "auto|on|off",
         "night lighting, where only lamps drawn bright stay at full brightness: on (also --night alone), off, or "
         "auto, the flight feed's own lighting (the default with --feed)",
         false,
         nullptr,
         std::nullopt,
         {"auto", "on", "off"},
         "on"},
    };
}

namespace {

// A failure key by number or by the name `qorpanel --help` lists it by.
std::uint32_t parse_failure_key(const std::string& text)
{
    // A number counts only when failure_key_name knows it. A number outside the table, say 99,
    // falls through to the name match below and then to the error.
    if (const auto number = parse_unsigned(text); number && failure_key_name(*number)) return *number;
    std::vector<std::string> spellings;
    for (const FailureKeyName& known : FAILURE_KEY_NAMES) {
        spellings.push_back(failure_spelling(known.name));
        // Both sides go through failure_spelling, so "pitot static" finds "pitot-static". When
        // nothing matches, spellings ends up holding every known name for the suggestion.
        if (spellings.back() == failure_spelling(text)) return known.key;
    }
    // nearest_name may find nothing; an empty result leaves the "did you mean" part out of the
    // message.
    const std::string nearest = nearest_name(failure_spelling(text), {spellings.begin(), spellings.end()});
    throw UsageError(fmt::format("qorpanel: --fail: '{}' is not a failure key{} (known: {})", text,
                                 nearest.empty() ? "" : " (did you mean '" + nearest + "'?)", known_failure_keys()));
}

}  // namespace

NightMode night_mode(const Arguments& arguments)
{
    const bool with_feed = arguments.value("--feed").has_value();
    // With no --night, the default is auto when --feed is given and off otherwise.
    const std::string night = arguments.value("--night").value_or(with_feed ? "auto" : "off");
    if (night == "auto" && !with_feed)
        throw UsageError("qorpanel: --night auto follows a flight feed's lighting: give --feed, or --night on|off");
    // Any value other than "auto" or "on" maps to off.
    return night == "auto" ? NightMode::automatic : night == "on" ? NightMode::on : NightMode::off;
}

std::unique_ptr<PanelSession> open_session(const Arguments& arguments, std::vector<ScenarioStep> opening,
                                           const std::vector<std::string>& start_assignments,
                                           std::optional<bool> feed_night)
{
    SessionOptions options;
    // The feed's start assignments come first, and each --set is appended after them, so a --set
    // stands later in the list than the feed's value for the same token.
    options.opening = std::move(opening);
    options.assignments = start_assignments;
    for (const std::string& assignment : arguments.values("--set")) {
        // A wrong --set is a wrong command line, like a wrong --fail: it is
        // refused here, before any file is read.
        try {
            // The parsed result is discarded; the call only checks the text, and the raw string is
            // what the session receives.
            parse_assignment(assignment);
        } catch (const TokenError& error) {
            throw UsageError(fmt::format("qorpanel: --set: {}", error.what()));
        }
        options.assignments.push_back(assignment);
    }
    for (const std::string& key : arguments.values("--fail")) options.failures.push_back(parse_failure_key(key));
    const NightMode night = night_mode(arguments);
    // Under auto, the feed's starting night state decides; with no such state, the panel starts in
    // day lighting.
    options.night = night == NightMode::on || (night == NightMode::automatic && feed_night.value_or(false));

    // at(0) throws when no positional argument was given.
    const std::filesystem::path source = arguments.positional().at(0);
    std::string suffix = source.extension().string();
    // Lowercased so that "PANEL.CFG" counts as a panel file.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix != ".ini" && suffix != ".cfg") {
        if (arguments.value("--window"))
            throw UsageError("qorpanel: --window applies to a panel.cfg or a panel file, not to a module file");
        if (arguments.value("--prefer"))
            throw UsageError("qorpanel: --prefer applies to a panel file, not to a module file");
        if (arguments.value("--gauge-dir"))
            throw UsageError("qorpanel: --gauge-dir applies to a panel file; a module file is run from where it is");
        // A width of 0 leaves the module's background width in place.
        const int width = arguments.integer("--width", 0);
        std::vector<std::string> notes;
        auto session =
            PanelSession::open_module(source, arguments.value("--gauge").value_or(""), width, options, &notes);
        for (const std::string& note : notes) std::cerr << shown_note(note) << "\n";
        // The size is checked only after opening, because the height follows from the width the
        // gauge is drawn at.
        if (!limits::panel_fits(session->width(), session->height()))
            throw UsageError(fmt::format("qorpanel: --width {}: the gauge would be {} x {} pixels; a picture may be {}",
                                         width, session->width(), session->height(), limits::panel_limit_text()));
        return session;
    }
    // Checked only on the panel branch; the module branch above has already returned.
    if (arguments.value("--gauge") || arguments.value("--width"))
        throw UsageError("qorpanel: --gauge and --width apply to a module file, not to a panel file");
    if (const auto dir = arguments.value("--gauge-dir")) options.gauge_dir = *dir;
    options.window = arguments.value("--window").value_or("");
    options.skip_missing = arguments.flag("--skip-missing");
    if (const auto prefer = arguments.value("--prefer")) {
        if (*prefer != "gau" && *prefer != "so")
            throw UsageError(fmt::format("qorpanel: --prefer: expected 'gau' or 'so', not '{}'", *prefer));
        // Only "gau" or "so" reaches this line, so anything that is not "so" is gau.
        options.prefer = *prefer == "so" ? ModulePreference::so : ModulePreference::gau;
    }
    std::vector<std::string> notes;
    auto session = PanelSession::open_panel(source, options, &notes);
    for (const std::string& note : notes) std::cerr << shown_note(note) << "\n";
    return session;
}

}  // namespace qor::host::cli
