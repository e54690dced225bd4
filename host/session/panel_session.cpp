/*
 * Builds a panel session from a panel file or from one module file, starting each gauge either in
 * a worker (for a regular file beginning with the bytes MZ, when this build can emulate it) or
 * in-process, and placing it at panel pixels. open_panel applies the file's tokens and failures
 * and the options before any gauge starts, begins every gauge before finishing any, checks sizes
 * as each is placed, and plays the opening clicks last. apply() is the one path for changes:
 * tokens, failure switches, night, clock, key events, clicks and run time, in that order. Stopped
 * worker gauges are restarted from there with growing delays.
 */
#include "host/session/panel_session.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>

#include "host/loader/gauge_binding.h"
#include "host/loader/module_emulator.h"
#include "host/loader/record_layout.h"
#include "host/worker/worker_protocol.h"

namespace qor::host {
namespace {

// Never below 1, so the scale of background width over placed width is defined even for a gauge
// that has not drawn.
int background_width(const Gauge& gauge)
{
    return std::max(1, gauge.draw_list().width);
}

// A gauge that never drew (it could not start) keeps a square place.
int height_of(const Gauge& gauge, int width)
{
    const GaugeDrawList& picture = gauge.draw_list();
    return picture.width > 0 && picture.height > 0 ? placed_height(picture, width) : width;
}

// An error of a panel file's gauge, named by the file and line.
EngineError at_line(const PanelGauge& entry, const EngineError& error)
{
    // The code, origin, gauge, slot and load code carry over unchanged; only the message gains the
    // panel entry's file position in front.
    return EngineError::carried(error.code(), error.origin(), error.gauge(), entry.source.where() + ": " + error.what(),
                                error.slot(), error.load_code());
}

// Only a regular file is opened here: anything else (a FIFO would block)
// goes to the loader, which refuses it by its kind.
bool is_pe_file(const std::filesystem::path& file)
{
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    char magic[2] = {};
    // A file shorter than two bytes fails the read and counts as not matching.
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::string lower(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A module file in `dir` whose name is `module` but for letter case
// ("QORASP" -> qorasp.gau): the simulator's file system would take it, this
// one does not.
std::optional<std::filesystem::path> module_file_in_other_case(const std::filesystem::path& dir,
                                                               const std::string& module)
{
    std::error_code error;
    // An empty dir is searched as the current directory, but the path returned is still built on
    // dir, so it stays relative as given.
    const std::filesystem::path folder = dir.empty() ? "." : dir;
    // With the error_code form, an unreadable folder yields no entries; when several files match,
    // the first one the directory lists wins.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string extension = lower(entry.path().extension().string());
        if ((extension == ".gau" || extension == ".so") && lower(entry.path().stem().string()) == lower(module))
            return dir / entry.path().filename();
    }
    return std::nullopt;
}

}  // namespace

bool PlacedGauge::contains(int panel_x, int panel_y) const
{
    // The box is half-open on both axes: a gauge at x 10 with width 100 holds panel x 10 through
    // 109, but not 110.
    return panel_x >= x && panel_x < x + width && panel_y >= y && panel_y < y + height;
}

double PlacedGauge::to_background_x(int panel_x) const
{
    // Maps pixel centres: at x 10 and width 100 over a 200-pixel background, panel x 10 gives 0.5
    // and 109 gives 198.5, which click() rounds to 1 and 199.
    return (panel_x - x + 0.5) * background_width(*instance) / width - 0.5;
}

double PlacedGauge::to_background_y(int panel_y) const
{
    // The vertical scale uses the same factor as the horizontal one, background width over placed
    // width.
    return (panel_y - y + 0.5) * background_width(*instance) / width - 0.5;
}

void PanelSession::prepare(const SessionOptions& options, std::vector<std::string>* notes)
{
    // Notes are gathered only from the --set assignments and the opening steps, and are added
    // after all of them are applied.
    std::vector<ChangeOutcome> outcomes;
    // Assignments go in the order given, so a token set twice keeps the later value. They also
    // override whatever the panel held before prepare().
    for (const std::string& assignment : options.assignments)
        outcomes.push_back(
            apply(PanelChange{.source = "--set " + assignment, .tokens = {parse_assignment(assignment)}}));
    // Night and the failures from the options go in as one change, after the assignments and
    // before the opening steps.
    PanelChange switches{.night = options.night};
    for (std::uint32_t key : options.failures) switches.failures.push_back({key, true});
    apply(switches);
    // change_of() leaves clicks out; click_opening() plays them once the gauges are placed.
    for (const ScenarioStep& step : options.opening) outcomes.push_back(apply(change_of(step)));
    if (notes)
        for (const ChangeOutcome& outcome : outcomes)
            notes->insert(notes->end(), outcome.notes.begin(), outcome.notes.end());
}

void PanelSession::click_opening(const SessionOptions& options)
{
    // Called only after placing, since a click with no gauge under it finds nothing. The clicks of
    // every opening step go in step order.
    for (const ScenarioStep& step : options.opening)
        for (const ScenarioClick& at : step.clicks) click(at.x, at.y);
}

void PanelSession::place(Gauge& gauge, const std::string& reference, const std::filesystem::path& module_file, int x,
                         int y, int width)
{
    PlacedGauge placed{&gauge, reference, module_file, x, y, width, 0};
    // The height comes from the gauge's own picture at this width, so placing comes after the
    // gauge is finished.
    placed.height = height_of(gauge, width);
    gauges_.push_back(placed);
}

std::unique_ptr<Gauge> PanelSession::begin_gauge(const std::filesystem::path& module_file,
                                                 const std::string& gauge_name, std::uint8_t choice)
{
    // The in-process executors stay for tests: a .gau's code runs in a
    // worker whenever this build can emulate it.
    if (emulator_available() && is_pe_file(module_file)) {
        // Any other file, or any file when emulation is not available, is opened in-process below.
        try {
            return std::make_unique<WorkerGauge>(panel_->next_view(), module_file, gauge_name, worker_options_, choice);
        } catch (const LoadError& error) {
            // Load failures leave as an EngineError naming the gauge asked for, the same type the
            // in-process path throws.
            throw EngineError::from_load_error(error, gauge_name);
        }
    }
    std::unique_ptr<ModuleImage> module;
    std::string name = gauge_name;
    try {
        module = ModuleImage::open(module_file);
        const auto pick = static_cast<worker::GaugeChoice>(choice);
        // named uses the name as given. first_if_unnamed takes the module's first gauge when no
        // name was given. only_if_renamed takes the module's single gauge, whatever name was
        // asked, when the module has exactly one.
        if (pick != worker::GaugeChoice::named) {
            const std::vector<std::string> names = gauge_names(*module);
            if (pick == worker::GaugeChoice::first_if_unnamed && name.empty()) {
                // An empty name with a module that names no gauge is refused as gauge_not_found.
                if (names.empty())
                    throw LoadError(LoadErrorCode::gauge_not_found, module_file, "the module names no gauge");
                name = names.front();
            }
            if (pick == worker::GaugeChoice::only_if_renamed && names.size() == 1) name = names.front();
        }
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, gauge_name);
    }
    return std::make_unique<GaugeInstance>(panel_->next_view(), std::move(module), name);
}

Gauge& PanelSession::finish_gauge(std::unique_ptr<Gauge> gauge)
{
    // A worker gauge is waited for here; if its start failed, its stored error is thrown and it
    // never joins the panel. An in-process gauge runs one cycle before it is added.
    if (auto* worker = dynamic_cast<WorkerGauge*>(gauge.get())) {
        if (!worker->finish_start()) throw *worker->error();
    } else {
        gauge->run_cycle();
    }
    return panel_->add_gauge(std::move(gauge));
}

std::unique_ptr<PanelSession> PanelSession::open_panel(const std::filesystem::path& panel_file,
                                                       const SessionOptions& options, std::vector<std::string>* notes)
{
    // The file's notes go into the list ahead of any notes from applying changes.
    const PanelFile file = load_panel_file(panel_file, options.window);
    if (notes) notes->insert(notes->end(), file.notes.begin(), file.notes.end());
    std::unique_ptr<PanelSession> session(new PanelSession);
    session->worker_options_ = options.worker;
    session->width_ = file.width;
    session->height_ = file.height;
    // The file's background colour is made fully opaque.
    session->render_options_.background = {file.background.r, file.background.g, file.background.b, 255};
    session->render_options_.picture = file.picture;

    // Each panel-file token is applied as its own change, with its file position as the source, so
    // notes name the line. A token that fails to parse stops the open with that line.
    for (const SettingLine& token : file.tokens) {
        PanelChange change{.source = token.source.where()};
        try {
            change.tokens.push_back(parse_assignment(token.token + "=" + token.value));
        } catch (const TokenError& error) {
            throw PanelFileError(panel_file, token.source.line, error.what());
        }
        const ChangeOutcome outcome = session->apply(change);
        if (notes) notes->insert(notes->end(), outcome.notes.begin(), outcome.notes.end());
    }
    PanelChange failures;
    for (std::uint32_t key : file.failures) failures.failures.push_back({key, true});
    // The file's failures are switched on before prepare(), so the options' assignments and
    // switches are applied over the file's.
    session->apply(failures);
    session->prepare(options, notes);

    // Without a gauge directory, modules are looked for beside the panel file; an empty parent
    // path means the current directory.
    const std::filesystem::path gauge_dir = options.gauge_dir.empty() ? panel_file.parent_path() : options.gauge_dir;
    std::error_code ec;
    // Only a folder given explicitly is checked here; the default one is not.
    if (!options.gauge_dir.empty() && !std::filesystem::is_directory(gauge_dir, ec))
        throw PanelFileError(panel_file, 0,
                             "the gauge directory " + gauge_dir.string() +
                                 (std::filesystem::exists(gauge_dir, ec) ? " is not a directory" : " does not exist"));
    // Every gauge is begun before any is waited for, so their workers start
    // side by side.
    struct Starting {
        // Points into file, which outlives this vector.
        const PanelGauge* entry;
        std::filesystem::path module_file;
        // The begun gauge, or an UnloadedGauge carrying why it could not begin.
        std::unique_ptr<Gauge> gauge;
    };
    std::vector<Starting> starting;
    // Counts entries with no module file, whether they are left out or kept as an UnloadedGauge.
    std::size_t missing_modules = 0;
    std::optional<PanelFileError> first_missing;
    for (const PanelGauge& entry : file.gauges) {
        const std::optional<std::filesystem::path> module_file =
            find_module_file(gauge_dir, entry.module, options.prefer);
        if (!module_file) {
            ++missing_modules;
            std::string missing =
                "neither " + (gauge_dir / (entry.module + ".gau")).string() + " nor " + entry.module + ".so is there";
            // The hint about a name that differs only in letter case replaces the hint about where
            // the search looked.
            if (const auto other_case = module_file_in_other_case(gauge_dir, entry.module))
                missing += "; " + other_case->filename().string() +
                           " is, but module names match their files' letter case here: write " +
                           other_case->stem().string() + "!" + entry.gauge;
            else if (options.gauge_dir.empty())
                missing += " (looked next to the panel file, in " +
                           std::filesystem::absolute(gauge_dir.empty() ? "." : gauge_dir).lexically_normal().string() +
                           "; --gauge-dir DIR names the folder of the module files, e.g. out/gauges)";
            // Only the first missing entry is kept, for the all-missing error below. With no
            // gauges in the file it stays empty, and that check does not fire.
            if (!first_missing) first_missing = PanelFileError(entry.source.file, entry.source.line, missing);
            // With skip_missing the entry leaves no place. Otherwise an UnloadedGauge under the
            // .gau path keeps its place, so the panel opens with that gauge stopped.
            if (options.skip_missing) {
                if (notes) notes->push_back(entry.source.where() + ": " + missing + "; left out");
                continue;
            }
            starting.push_back(
                {&entry, gauge_dir / (entry.module + ".gau"),
                 std::make_unique<UnloadedGauge>(
                     gauge_dir / (entry.module + ".gau"), entry.gauge,
                     EngineError(EngineErrorCode::module_unloadable, entry.source.where(), entry.gauge, missing))});
            // (Its error names the panel line as its origin already.)
            continue;
        }
        try {
            // Begun now and waited for in finish_gauge() below; a failure to begin becomes an
            // UnloadedGauge that names the panel line.
            starting.push_back({&entry, *module_file, session->begin_gauge(*module_file, entry.gauge)});
        } catch (const EngineError& error) {
            starting.push_back({&entry, *module_file,
                                std::make_unique<UnloadedGauge>(*module_file, entry.gauge, at_line(entry, error))});
        }
    }
    // Leaving every gauge out is a blank picture: refused, naming the first.
    if (missing_modules == file.gauges.size() && first_missing)
        throw PanelFileError(panel_file, 0,
                             std::string(first_missing->what()) + "; no gauge of the panel has a module file in " +
                                 (gauge_dir.empty() ? std::string(".") : gauge_dir.string()));
    // Adds up width times height of every gauge placed so far, including gauges placed off the
    // panel.
    long placed_pixels = 0;
    for (Starting& start : starting) {
        const PanelGauge& entry = *start.entry;
        Gauge* standing = nullptr;
        try {
            // Gauges finish in file order, each waiting for its own worker; a failure here also
            // yields an UnloadedGauge in the same place.
            standing = &session->finish_gauge(std::move(start.gauge));
        } catch (const EngineError& error) {
            // It keeps its place, stopped, its error naming the panel line.
            standing = &session->panel_->add_gauge(
                std::make_unique<UnloadedGauge>(start.module_file, entry.gauge, at_line(entry, error)));
        }
        Gauge& gauge = *standing;
        int width = entry.width;
        // A width of 0 in the file means the gauge's own default width.
        if (width == 0) {
            // The gauge's own width in millimetres, on a window whose
            // bitmap spans size_mm millimetres (a millimetre a pixel
            // when the window gives none).
            const double pixels_per_mm =
                file.window_size_mm > 0 ? static_cast<double>(file.width) / file.window_size_mm : 1.0;
            // Example: a 1024-pixel window spanning 512 mm gives 2 pixels a millimetre, so an 80
            // mm gauge is placed 160 pixels wide.
            width = static_cast<int>(std::lround(gauge.default_width_mm() * pixels_per_mm));
            // A stopped gauge that yields under one pixel is placed with width 0 rather than
            // refused; a running gauge must land in 1 .. kGaugeSide.
            if (gauge.stopped() && width < 1)
                width = 0;
            else if (width < 1 || width > limits::kGaugeSide)
                throw PanelFileError(entry.source.file, entry.source.line,
                                     "the gauge's default width gives " + std::to_string(width) +
                                         " pixels; give a width from 1 to " + std::to_string(limits::kGaugeSide));
        }
        // The reference takes the form module!gauge, which reload() splits at its first '!'.
        session->place(gauge, entry.module + "!" + entry.gauge, start.module_file, entry.x, entry.y, width);
        const PlacedGauge& placed = session->gauges_.back();
        // A gauge is outside when it starts at or past the right or bottom edge, or ends at or
        // before the left or top edge. On an 800-wide panel, x 800 and x -100 with width 100 are
        // both unseen.
        if (notes && (placed.x >= file.width || placed.y >= file.height || placed.x + placed.width <= 0 ||
                      placed.y + placed.height <= 0))
            notes->push_back(entry.source.where() + ": " + placed.reference + " at " + std::to_string(placed.x) + ", " +
                             std::to_string(placed.y) + " lies wholly outside the " + std::to_string(file.width) +
                             " x " + std::to_string(file.height) + " panel: it is not seen");
        const int height = session->gauges_.back().height;
        // A file height within one pixel of the derived one passes silently: 300 against 299 makes
        // no note, while 300 against 298 does. Stopped gauges make no note.
        if (entry.height > 0 && std::abs(entry.height - height) > 1 && notes && !gauge.stopped())
            notes->push_back(entry.source.where() + ": height " + std::to_string(entry.height) +
                             " would stretch the gauge; it keeps its background's shape, " + std::to_string(height) +
                             " pixels high");
        // A gauge with a tall background can pass the width check and still fail here.
        if (height > limits::kGaugeSide)
            throw PanelFileError(entry.source.file, entry.source.line,
                                 "width " + std::to_string(session->gauges_.back().width) + " makes the gauge " +
                                     std::to_string(height) + " pixels high; a gauge may be at most " +
                                     std::to_string(limits::kGaugeSide));
        // Checked as each gauge is placed, before the renderer draws any.
        placed_pixels += static_cast<long>(session->gauges_.back().width) * height;
        // The limit is checked as the sum grows, so the error names the gauge that crosses it.
        if (placed_pixels > limits::kPlacedGaugePixels)
            throw PanelFileError(entry.source.file, entry.source.line,
                                 "with this gauge the panel's gauges cover " + std::to_string(placed_pixels) +
                                     " placed pixels; " + limits::placed_gauges_limit_text());
    }
    // Opening clicks land only now that every gauge is placed.
    session->click_opening(options);
    return session;
}

std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& gauge_dir, const std::string& module,
                                                      ModulePreference preference)
{
    const char* order[2] = {".gau", ".so"};
    // The two extensions are tried in order, and only a regular file counts; with neither present,
    // nothing is returned.
    if (preference == ModulePreference::so) std::swap(order[0], order[1]);
    for (const char* extension : order) {
        const std::filesystem::path file = gauge_dir / (module + extension);
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

std::unique_ptr<PanelSession> PanelSession::open_module(const std::filesystem::path& module_file,
                                                        const std::string& gauge_name, int width,
                                                        const SessionOptions& options, std::vector<std::string>* notes)
{
    std::unique_ptr<PanelSession> session(new PanelSession);
    session->worker_options_ = options.worker;
    // The options' tokens, failures and night are applied before the gauge is begun.
    session->prepare(options, notes);
    std::error_code missing;
    // Only a missing path with a sibling that differs in letter case gets this message; any other
    // missing path is left to the loader.
    if (!std::filesystem::exists(module_file, missing))
        if (const auto other_case = module_file_in_other_case(module_file.parent_path(), module_file.stem().string()))
            throw PanelFileError(module_file, 0,
                                 "does not exist; " + other_case->filename().string() +
                                     " does, but file names match by letter case here");
    // With no gauge name given, the module's first gauge is used.
    Gauge& gauge = session->finish_gauge(session->begin_gauge(
        module_file, gauge_name, static_cast<std::uint8_t>(worker::GaugeChoice::first_if_unnamed)));
    const std::string& name = gauge.name();
    // Without a width, the gauge is placed at its background's own width, which is at least 1.
    const int placed_width = width > 0 ? width : background_width(gauge);
    session->place(gauge, module_file.stem().string() + "!" + name, module_file, 0, 0, placed_width);
    // The panel is exactly the one gauge, placed at 0, 0.
    session->width_ = placed_width;
    session->height_ = session->gauges_.front().height;
    session->click_opening(options);
    return session;
}

void PanelSession::reload(PlacedGauge& gauge, const std::filesystem::path& load_from)
{
    const std::size_t bang = gauge.reference.find('!');
    // The reference is split at its first '!'. A reference without one reads as all gauge name,
    // since npos plus one wraps to 0, and keeps an empty prefix.
    std::string gauge_name = gauge.reference.substr(bang + 1);
    // The new gauge starts beside the old one, which goes only once it has;
    // a gauge renamed in the rebuild is still the module's one gauge.
    Gauge& fresh = finish_gauge(
        begin_gauge(load_from, gauge_name, static_cast<std::uint8_t>(worker::GaugeChoice::only_if_renamed)));
    // The new gauge's own name goes into the reference, so a module whose only gauge was renamed
    // updates it.
    gauge_name = fresh.name();
    // Reached only once the new gauge is finished; if begin or finish throws, the old gauge stays
    // placed as it was.
    panel_->remove_gauge(*gauge.instance);
    gauge.instance = &fresh;
    gauge.reference = gauge.reference.substr(0, bang + 1) + gauge_name;
    // Position and width stay; only the height follows the new gauge's picture.
    gauge.height = height_of(fresh, gauge.width);
}

RenderOptions PanelSession::render_options() const
{
    RenderOptions options = render_options_;
    // Night is read from the panel on each call, since apply() can switch it.
    options.night = panel_->night();
    return options;
}

std::vector<PanelPlacement> PanelSession::placements() const
{
    std::vector<PanelPlacement> placements;
    // A gauge that has not drawn is left out of the picture, but its placed box still takes
    // clicks.
    for (const PlacedGauge& gauge : gauges_)
        if (gauge.instance->draw_list().width > 0)
            placements.push_back({&gauge.instance->draw_list(), gauge.x, gauge.y, gauge.width});
    return placements;
}

std::optional<PanelClick> PanelSession::click(int panel_x, int panel_y)
{
    // The search runs from the last gauge placed, so where gauges overlap, the later one gets the
    // click and the earlier none.
    for (auto gauge = gauges_.rbegin(); gauge != gauges_.rend(); ++gauge) {
        if (!gauge->contains(panel_x, panel_y)) continue;
        PanelClick click;
        click.gauge = &*gauge;
        // floor(v + 0.5) rounds to the nearest background pixel with halves going up: 0.5 becomes
        // 1 and -0.5 becomes 0.
        click.background_x = static_cast<int>(std::floor(gauge->to_background_x(panel_x) + 0.5));
        click.background_y = static_cast<int>(std::floor(gauge->to_background_y(panel_y) + 0.5));
        // The click is reported for any gauge under the point, whatever the gauge makes of it.
        click.result = gauge->instance->click(click.background_x, click.background_y);
        return click;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> PanelSession::parse_key_event(const std::string& text)
{
    // A key event name is tried before a number.
    if (const auto named = find_key_event(text)) return named;
    return parse_unsigned(text);
}

std::string PanelSession::unknown_key_event(const std::string& text)
{
    return "event '" + text + "' is neither a number nor one of " + key_event_names();
}

PanelChange PanelSession::change_of(const ScenarioStep& step)
{
    // Only tokens, failures and events are carried over; callers add clicks themselves.
    PanelChange change{.source = step.source.where()};
    for (const SettingLine& token : step.tokens) {
        try {
            change.tokens.push_back(parse_assignment(token.token + "=" + token.value));
            // Each token's own position is kept alongside it, so apply() can name its line in a
            // note.
            change.token_sources.push_back(token.source.where());
        } catch (const TokenError& error) {
            throw PanelFileError(step.source.file, token.source.line, error.what());
        }
    }
    for (std::uint32_t key : step.fail) change.failures.push_back({key, true});
    // Repairs come after failures, and apply() switches them in list order, so a key both failed
    // and repaired in one step ends repaired.
    for (std::uint32_t key : step.repair) change.failures.push_back({key, false});
    for (const SettingLine& event : step.events) {
        const auto key_event = parse_key_event(event.token);
        if (!key_event) throw PanelFileError(step.source.file, event.source.line, unknown_key_event(event.token));
        change.events.push_back(*key_event);
    }
    return change;
}

ChangeOutcome PanelSession::apply(const ScenarioStep& step)
{
    PanelChange change = change_of(step);
    // Unlike change_of() alone, this also plays the step's clicks.
    change.clicks = step.clicks;
    return apply(change);
}

namespace {

// At most this many restarts per gauge within any sliding minute.
constexpr std::size_t kRestartsPerMinute = 3;

}  // namespace

void PanelSession::restart_stopped_gauges()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    for (PlacedGauge& placed : gauges_) {
        // Restarts older than a minute drop out of the window.
        while (!placed.restarts.empty() && now - placed.restarts.front() > std::chrono::minutes(1))
            placed.restarts.pop_front();
        const auto* worker = dynamic_cast<const WorkerGauge*>(placed.instance);
        // Only worker gauges are restarted, and only while stopped, past their next allowed time
        // and under the per-minute cap.
        if (!worker || !worker->stopped() || now < placed.next_restart || placed.restarts.size() >= kRestartsPerMinute)
            continue;
        // Before a gauge's first restart ever, a stop is given a second's grace instead of an
        // immediate restart.
        if (placed.restarts.empty() && placed.next_restart == Clock::time_point{}) {
            placed.next_restart = now + std::chrono::seconds(1);
            continue;
        }
        placed.restarts.push_back(now);
        // The delay doubles with the restarts in the window: 2 s after the first, 4 s after the
        // second and 8 s after the third. A fourth waits until the oldest leaves the minute.
        placed.next_restart = now + std::chrono::seconds(1 << placed.restarts.size());
        try {
            // The gauge is reloaded from the file it was placed from, keeping its position and
            // width.
            reload(placed, placed.module_file);
        } catch (const EngineError&) {
            // The stopped gauge stays, with its first error; tried again later.
        }
    }
}

ChangeOutcome PanelSession::apply(const PanelChange& change)
{
    // Restarts are tried only by changes that run time, and only when restart_stopped_ is set.
    if (restart_stopped_ && (change.run_seconds > 0 || change.run_cycles > 0)) restart_stopped_gauges();
    ChangeOutcome outcome;
    TokenStore& tokens = panel_->tokens();
    // Taken before anything changes, so the reported token changes cover events, clicks and
    // running as well as the assignments.
    const TokenSnapshot before = tokens.snapshot();
    for (std::size_t i = 0; i < change.tokens.size(); ++i) {
        const TokenAssignment& assignment = change.tokens[i];
        // Values are stored raw in list order, so a token assigned twice ends with the later
        // value.
        tokens.set_raw(assignment.token->number, assignment.raw_value);
        // The note names the token's own position when one was kept, and the change's source
        // otherwise.
        if (const auto note = non_finite_note(assignment))
            outcome.notes.push_back((i < change.token_sources.size() ? change.token_sources[i] : change.source) + ": " +
                                    *note);
    }
    for (const FailureSwitch& failure : change.failures) panel_->set_failure(failure.key, failure.active);
    if (change.night) panel_->set_night(*change.night);
    if (change.clock_running) panel_->systems().set_clock_running(*change.clock_running);
    // Every event's result is reported, in the order sent.
    for (std::uint32_t event : change.events) outcome.events.push_back(panel_->systems().handle_event(event));
    // Clicks that hit no gauge are dropped from the outcome.
    for (const ScenarioClick& at : change.clicks)
        if (auto landed = click(at.x, at.y)) outcome.clicks.push_back(std::move(*landed));
    // Time in seconds runs before any single cycles; a change may give both.
    if (change.run_seconds > 0) panel_->advance(change.run_seconds);
    for (int i = 0; i < change.run_cycles; ++i) panel_->run_cycle();
    outcome.token_changes = tokens.changes_since(before);
    return outcome;
}

}  // namespace qor::host
