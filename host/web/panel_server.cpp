#include "host/web/panel_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>

#include "host/render/png_writer.h"
#include "host/web/http_server.h"
#include "host/web/panel_json.h"
#include "host/web/request_fields.h"
#include "host/web/web_page.h"

namespace qor::host::web {
namespace {

// The clock never runs more than this much panel time in one go, so a panel
// held up (a long /step, a suspended machine) does not race to catch up.
constexpr double kMaxCatchUpSeconds = 0.5;
// Pictures whose repainted boxes the server remembers for pages catching up.
constexpr std::size_t kRepaintsKept = 36;
// Encoded /regions answers kept for other pages asking the same.
constexpr std::size_t kAnswersKept = 16;
constexpr int kMaxStepCycles = 1800;  // 100 s of panel time per /step

const char* const kJson = "application/json; charset=utf-8";

// The page loads its own style and script and nothing else; no inline code.
const char* const kPageSecurityPolicy =
    "default-src 'none'; img-src 'self' blob:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

bool is_loopback_name(std::string host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The name in a Host header, without its port.
std::string host_name(const std::string& header)
{
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        return close == std::string::npos ? header : header.substr(0, close + 1);
    }
    return header.substr(0, header.find(':'));
}

void send_json(httplib::Response& res, const std::string& json, int status = 200)
{
    res.status = status;
    res.set_content(json, kJson);
}

void send_json(httplib::Response& res, const Json& json)
{
    send_json(res, json_text(json));
}

void send_error(httplib::Response& res, const RequestError& error)
{
    send_json(res, error_json(error), error.status());
}

// The boxes of `boxes`, overlapping ones merged into their bounding box.
std::vector<PixelBox> merged(std::vector<PixelBox> boxes)
{
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < boxes.size() && !again; ++i)
            for (std::size_t j = i + 1; j < boxes.size() && !again; ++j) {
                const PixelBox& a = boxes[i];
                const PixelBox& b = boxes[j];
                if (a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1) continue;
                boxes[i] = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                again = true;
            }
    }
    return boxes;
}

RgbaFrame cropped(const RgbaFrame& frame, const PixelBox& box)
{
    RgbaFrame part;
    part.width = box.x1 - box.x0;
    part.height = box.y1 - box.y0;
    part.rgba.resize(static_cast<std::size_t>(part.width) * part.height * 4);
    for (int y = 0; y < part.height; ++y)
        std::memcpy(&part.rgba[static_cast<std::size_t>(y) * part.width * 4],
                    &frame.rgba[(static_cast<std::size_t>(box.y0 + y) * frame.width + box.x0) * 4],
                    static_cast<std::size_t>(part.width) * 4);
    return part;
}

TokenAssignment parse_token_field(const std::string& name, const std::string& value)
{
    try {
        return parse_assignment(name + "=" + value);
    } catch (const TokenError& error) {
        switch (error.code()) {
        case TokenErrorCode::unknown_token: throw RequestError(WebErrorCode::unknown_token, name);
        case TokenErrorCode::bad_value: throw RequestError(WebErrorCode::bad_value, name, fmt::format("'{}'", value));
        default: throw RequestError(WebErrorCode::bad_request, name, error.what());
        }
    }
}

}  // namespace

const char* describe(ServeErrorCode code)
{
    switch (code) {
#define QOR_X(code, text) \
    case ServeErrorCode::code: return text;
        QOR_SERVE_ERRORS(QOR_X)
#undef QOR_X
    }
    return "unknown error";
}

ServeError::ServeError(ServeErrorCode code, const std::string& detail)
    : std::runtime_error(fmt::format("{}: {}", describe(code), detail)), code_(code)
{
}

struct PanelServer::Impl {
    Impl(std::unique_ptr<PanelSession> session_, ServerOptions options_)
        : options(std::move(options_)),
          session(std::move(session_)),
          paused(options.paused),
          http(ConnectionLimits{.worker_threads = options.worker_threads,
                                .max_connections = options.max_connections,
                                .timeout_seconds = options.timeout_seconds})
    {
    }

    void install_routes();
    void run_clock();
    // Under the lock: what the feeds and scenarios have due now.
    void apply_sources();
    void watch_modules();
    std::shared_ptr<const std::vector<std::uint8_t>> current_frame();
    // Under the lock: the kept picture brought up to date with the panel;
    // when anything was repainted, a new serial and its boxes in the history.
    void refresh_picture();

    // The routes' handlers. A RequestError thrown by one becomes its 4xx.
    void page_file(const httplib::Request& req, httplib::Response& res);
    void frame(const httplib::Request& req, httplib::Response& res);
    void regions(const httplib::Request& req, httplib::Response& res);
    void state(const httplib::Request& req, httplib::Response& res);
    void hover(const httplib::Request& req, httplib::Response& res);
    void click(const httplib::Request& req, httplib::Response& res);
    void tokens(const httplib::Request& req, httplib::Response& res);
    void failures(const httplib::Request& req, httplib::Response& res);
    void night(const httplib::Request& req, httplib::Response& res);
    void event(const httplib::Request& req, httplib::Response& res);
    void run(const httplib::Request& req, httplib::Response& res);
    void step(const httplib::Request& req, httplib::Response& res);

    // What the server answers: one row per method and path. The server
    // registers these, and answers 405 (with Allow) for a path in the table
    // asked with another method, 404 for any other path.
    struct Route {
        const char* method;
        const char* path;
        void (Impl::*handler)(const httplib::Request&, httplib::Response&);
    };
    static const Route kRoutes[15];

    ServerOptions options;
    std::unique_ptr<PanelSession> session;
    std::vector<std::unique_ptr<LiveSource>> sources;
    bool loopback = false;

    // Guards the session, the renderer and everything below.
    std::mutex mutex;
    std::unique_ptr<PanelRenderer> renderer;
    Rgba8 renderer_background;
    bool paused;
    bool stopping = false;
    std::string clock_error;
    std::condition_variable clock_wake;
    // The draw lists the renderer draws (copies, lit as the panel is now,
    // kept at the same addresses), the pictures it made, numbered, with the
    // boxes each one repainted (the last few), and the newest whole picture
    // encoded (encoding runs outside the lock).
    std::vector<GaugeDrawList> live_pictures;
    std::uint64_t rendered_serial = 0;
    struct Repaint {
        std::uint64_t serial;
        std::vector<PixelBox> boxes;
    };
    std::deque<Repaint> repaints;
    std::shared_ptr<const std::vector<std::uint8_t>> frame_png;
    std::uint64_t frame_serial = 0;
    // /regions answers by (the page's picture, or 0 for the whole picture;
    // the picture it then shows): every page at the same picture gets the
    // same bytes, encoded once by the first to ask.
    struct RegionsAnswer {
        std::string body;
        std::string listed;  // X-Qor-Regions
    };
    using RegionsKey = std::pair<std::uint64_t, std::uint64_t>;
    std::map<RegionsKey, std::shared_future<std::shared_ptr<const RegionsAnswer>>> answers;

    BoundedHttpServer http;
    int port = 0;
    std::thread listen_thread;
    std::atomic<bool> listen_returned = false;
    std::thread clock_thread;
    std::thread watch_thread;
    std::uint64_t reloads = 0;
    std::string reload_error;
    std::mutex stop_mutex;
    bool started = false;
    bool stopped = false;
};

void PanelServer::Impl::run_clock()
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Panel::kCycleRate));
    std::unique_lock lock(mutex);
    auto last = Clock::now();
    while (!stopping) {
        if (paused) {
            clock_wake.wait(lock, [&] { return stopping || !paused; });
            last = Clock::now();
            continue;
        }
        if (clock_wake.wait_until(lock, last + period, [&] { return stopping || paused; })) continue;
        const auto now = Clock::now();
        const double elapsed = std::min(std::chrono::duration<double>(now - last).count(), kMaxCatchUpSeconds);
        last = now;
        try {
            apply_sources();
            session->panel().advance(elapsed);
        } catch (const std::exception& error) {
            clock_error = error.what();
            paused = true;
        }
    }
}

namespace {

// What tells a rebuilt module file from the one loaded: a rebuild writes a
// new file (a new inode) or rewrites it (a new time or size).
struct FileStamp {
    std::uint64_t inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool exists = false;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {info.st_ino, static_cast<std::uint64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec, true};
}

constexpr auto kWatchPeriod = std::chrono::milliseconds(250);

}  // namespace

void PanelServer::Impl::watch_modules()
{
    // Each version is loaded from a copy of its own: the dynamic loader would
    // hand back the library already loaded from the same path, and a build
    // may rewrite the file while it is read.
    char pattern[] = "/tmp/qorpanel-watch-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    const std::filesystem::path copies = pattern;
    std::unique_lock lock(mutex);
    std::vector<FileStamp> loaded, seen;
    for (const PlacedGauge& gauge : session->gauges()) loaded.push_back(stamp_of(gauge.module_file));
    seen = loaded;
    std::uint64_t version = 0;
    while (!clock_wake.wait_for(lock, kWatchPeriod, [&] { return stopping; })) {
        auto& gauges = session->gauges();
        for (std::size_t i = 0; i < gauges.size(); ++i) {
            const FileStamp now = stamp_of(gauges[i].module_file);
            // Changed, and the same as a moment ago: the build has finished writing it.
            const bool settled = now == seen[i];
            seen[i] = now;
            if (!now.exists || now == loaded[i] || !settled) continue;
            loaded[i] = now;
            const std::filesystem::path copy =
                copies / fmt::format("{}-{}{}", gauges[i].module_file.stem().string(), ++version,
                                     gauges[i].module_file.extension().string());
            try {
                std::filesystem::copy_file(gauges[i].module_file, copy);
                // The renderer holds surfaces of the old module's bitmaps.
                renderer.reset();
                live_pictures.clear();
                session->reload(gauges[i], copy);
                ++reloads;
                reload_error.clear();
            } catch (const std::exception& error) {
                reload_error = fmt::format("{}: kept the last good module: {}", gauges[i].reference, error.what());
            }
        }
    }
    lock.unlock();
    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
}

void PanelServer::Impl::apply_sources()
{
    const double now = static_cast<double>(session->panel().cycles_run()) / Panel::kCycleRate;
    for (const auto& source : sources) source->apply_due(*session, now);
}

void PanelServer::Impl::refresh_picture()
{
    // Night lighting shows at once, not only from the next cycle's draw, so
    // that a paused panel answers the switch too; the panel colour between
    // the gauges follows it.
    const bool night = session->panel().night();
    const RenderOptions look = session->render_options();
    std::vector<PanelPlacement> placements = session->placements();
    if (live_pictures.size() != placements.size()) live_pictures.resize(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) {
        live_pictures[i] = *placements[i].gauge;
        live_pictures[i].night = night;
        placements[i].gauge = &live_pictures[i];
    }
    if (!renderer) renderer = std::make_unique<PanelRenderer>(look);
    renderer->set_options(look);
    renderer->render(placements, session->width(), session->height());
    if (renderer->repainted().empty()) return;
    repaints.push_back({++rendered_serial, renderer->repainted()});
    while (repaints.size() > kRepaintsKept) repaints.pop_front();
}

std::shared_ptr<const std::vector<std::uint8_t>> PanelServer::Impl::current_frame()
{
    RgbaFrame frame;
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(mutex);
        refresh_picture();
        if (frame_png && frame_serial == rendered_serial) return frame_png;
        frame = renderer->frame();
        serial = rendered_serial;
    }
    auto png = std::make_shared<const std::vector<std::uint8_t>>(encode_png(frame, PngEffort::fastest));
    std::lock_guard lock(mutex);
    if (serial > frame_serial || !frame_png) {
        frame_png = png;
        frame_serial = serial;
    }
    return png;
}

const PanelServer::Impl::Route PanelServer::Impl::kRoutes[15] = {
    {"GET", "/", &Impl::page_file},         {"GET", "/live.css", &Impl::page_file},
    {"GET", "/live.js", &Impl::page_file},  {"GET", "/favicon.svg", &Impl::page_file},
    {"GET", "/frame.png", &Impl::frame},    {"GET", "/regions", &Impl::regions},
    {"GET", "/state", &Impl::state},        {"GET", "/hover", &Impl::hover},
    {"POST", "/click", &Impl::click},       {"POST", "/tokens", &Impl::tokens},
    {"POST", "/failures", &Impl::failures}, {"POST", "/night", &Impl::night},
    {"POST", "/event", &Impl::event},       {"POST", "/run", &Impl::run},
    {"POST", "/step", &Impl::step},
};

void PanelServer::Impl::page_file(const httplib::Request& req, httplib::Response& res)
{
    const PageFile* file = find_page_file(req.path);
    if (!file) throw RequestError(WebErrorCode::no_such_path, "path", fmt::format("'{}'", req.path));
    res.set_header("Content-Security-Policy", kPageSecurityPolicy);
    res.set_content(file->bytes.data(), file->bytes.size(), std::string(file->content_type));
}

void PanelServer::Impl::frame(const httplib::Request&, httplib::Response& res)
{
    const auto png = current_frame();
    res.set_content(reinterpret_cast<const char*>(png->data()), png->size(), "image/png");
}

// What changed in the picture since the page's picture `since` (0: it has
// none): the boxes repainted since then, each as a PNG of its pixels, one
// after the other in the body; X-Qor-Regions lists each box as
// "x,y,width,height,bytes" (";" between boxes), X-Qor-Serial numbers the
// picture the page then shows, X-Qor-Size gives the panel's size. A page
// too far behind, or asking with 0, gets the whole picture as one box;
// one already up to date gets no box.
void PanelServer::Impl::regions(const httplib::Request& req, httplib::Response& res)
{
    const int since_field = req.params.count("since") ? integer_field(req.params, "since", 0, INT32_MAX) : 0;
    const auto since = static_cast<std::uint64_t>(since_field);
    std::vector<std::pair<PixelBox, RgbaFrame>> parts;
    std::uint64_t serial = 0;
    int width = 0, height = 0;
    std::shared_future<std::shared_ptr<const RegionsAnswer>> answer;
    std::promise<std::shared_ptr<const RegionsAnswer>> encoding;
    bool encodes = false;  // this request encodes; others asking the same wait for it
    {
        std::lock_guard lock(mutex);
        refresh_picture();
        serial = rendered_serial;
        width = session->width();
        height = session->height();
        const bool whole = since == 0 || since > serial || repaints.empty() || repaints.front().serial > since + 1;
        const RegionsKey key{whole ? 0 : since, serial};
        if (const auto found = answers.find(key); found != answers.end()) {
            answer = found->second;
        } else {
            std::vector<PixelBox> boxes;
            if (whole) {
                boxes.push_back({0, 0, width, height});
            } else {
                for (const Repaint& repaint : repaints)
                    if (repaint.serial > since) boxes.insert(boxes.end(), repaint.boxes.begin(), repaint.boxes.end());
                boxes = merged(std::move(boxes));
            }
            for (const PixelBox& box : boxes) parts.emplace_back(box, cropped(renderer->frame(), box));
            answer = encoding.get_future().share();
            encodes = true;
            answers.emplace(key, answer);
            // The oldest pictures' answers go first.
            while (answers.size() > kAnswersKept)
                answers.erase(std::min_element(answers.begin(), answers.end(), [](const auto& a, const auto& b) {
                    return a.first.second < b.first.second;
                }));
        }
    }
    if (encodes) {
        try {
            auto made = std::make_shared<RegionsAnswer>();
            for (const auto& [box, pixels] : parts) {
                const std::vector<std::uint8_t> png = encode_png(pixels, PngEffort::fastest);
                made->body.append(reinterpret_cast<const char*>(png.data()), png.size());
                made->listed += fmt::format("{}{},{},{},{},{}", made->listed.empty() ? "" : ";", box.x0, box.y0,
                                            box.x1 - box.x0, box.y1 - box.y0, png.size());
            }
            encoding.set_value(std::move(made));
        } catch (...) {
            encoding.set_exception(std::current_exception());
        }
    }
    const std::shared_ptr<const RegionsAnswer> ready = answer.get();
    res.set_header("X-Qor-Serial", std::to_string(serial));
    res.set_header("X-Qor-Size", fmt::format("{},{}", width, height));
    res.set_header("X-Qor-Regions", ready->listed);
    res.set_header("Cache-Control", "no-store");
    res.set_content(ready->body, "application/octet-stream");
}

void PanelServer::Impl::state(const httplib::Request&, httplib::Response& res)
{
    std::lock_guard lock(mutex);
    ViewStatus status{options.title, !paused, clock_error, reloads, reload_error};
    for (const auto& source : sources) status.sources.push_back(source->status());
    send_json(res, state_json(*session, status));
}

void PanelServer::Impl::hover(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard lock(mutex);
    const int x = integer_field(req.params, "x", 0, session->width() - 1);
    const int y = integer_field(req.params, "y", 0, session->height() - 1);
    send_json(res, hover_json(*session, x, y));
}

void PanelServer::Impl::click(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard lock(mutex);
    const int x = integer_field(req.params, "x", 0, session->width() - 1);
    const int y = integer_field(req.params, "y", 0, session->height() - 1);
    send_json(res, click_json(x, y, session->click(x, y)));
}

void PanelServer::Impl::tokens(const httplib::Request& req, httplib::Response& res)
{
    // Every assignment is checked before any is applied.
    std::vector<TokenAssignment> assignments;
    for (const auto& [name, value] : req.params) assignments.push_back(parse_token_field(name, value));
    if (assignments.empty()) throw RequestError(WebErrorCode::missing_field, "token", "give token=value pairs");
    std::lock_guard lock(mutex);
    TokenStore& store = session->panel().tokens();
    const TokenSnapshot before = store.snapshot();
    for (const TokenAssignment& assignment : assignments) {
        store.set_raw(assignment.token->number, assignment.raw_value);
        note_non_finite(assignment, "POST /tokens");
    }
    send_json(res, Json{{"set", static_cast<std::uint64_t>(assignments.size())},
                        {"token_changes", token_changes_json(store.changes_since(before))}});
}

void PanelServer::Impl::failures(const httplib::Request& req, httplib::Response& res)
{
    const std::string& key_text = single_field(req.params, "key");
    const auto key = parse_unsigned(key_text);
    if (!key) throw RequestError(WebErrorCode::not_a_number, "key", fmt::format("'{}'", key_text));
    if (!is_host_failure_key(*key)) throw RequestError(WebErrorCode::unknown_failure, "key", key_text);
    const bool active = switch_field(req.params, "active");
    std::lock_guard lock(mutex);
    session->panel().set_failure(*key, active);
    send_json(res, Json{{"key", *key}, {"active", active}, {"active_keys", session->panel().failures()}});
}

void PanelServer::Impl::night(const httplib::Request& req, httplib::Response& res)
{
    const bool on = switch_field(req.params, "on");
    std::lock_guard lock(mutex);
    session->panel().set_night(on);
    send_json(res, Json{{"night", on}});
}

void PanelServer::Impl::event(const httplib::Request& req, httplib::Response& res)
{
    const std::string& text = single_field(req.params, "event");
    const auto number = PanelSession::parse_key_event(text);
    if (!number)
        throw RequestError(WebErrorCode::unknown_event, "event",
                           fmt::format("'{}' (known: {})", text, key_event_names()));
    std::lock_guard lock(mutex);
    TokenStore& store = session->panel().tokens();
    const TokenSnapshot before = store.snapshot();
    const EventOutcome outcome = session->panel().systems().handle_event(*number);
    send_json(res, event_json(*number, outcome, store.changes_since(before)));
}

void PanelServer::Impl::run(const httplib::Request& req, httplib::Response& res)
{
    const bool on = switch_field(req.params, "on");
    std::lock_guard lock(mutex);
    paused = !on;
    if (on) clock_error.clear();
    clock_wake.notify_all();
    send_json(res, Json{{"running", on}});
}

void PanelServer::Impl::step(const httplib::Request& req, httplib::Response& res)
{
    const int cycles = integer_field(req.params, "cycles", 1, kMaxStepCycles);
    std::lock_guard lock(mutex);
    Panel& panel = session->panel();
    for (int i = 0; i < cycles; ++i) {
        apply_sources();
        panel.run_cycle();
    }
    send_json(res, Json{{"ran", cycles}, {"cycles", static_cast<std::uint64_t>(panel.cycles_run())}});
}

void PanelServer::Impl::install_routes()
{
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // A page of another site must not drive the panel through the
        // browser (a loopback server is reachable from any page the person
        // has open), nor reach it through a name that resolves here.
        const std::string host = req.get_header_value("Host");
        if (loopback && !host.empty() && !is_loopback_name(host_name(host))) {
            send_error(res, RequestError(WebErrorCode::foreign_host, "Host", fmt::format("'{}'", host)));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
            req.get_header_value("Origin") != "http://" + host) {
            send_error(res, RequestError(WebErrorCode::foreign_origin, "Origin",
                                         fmt::format("'{}'", req.get_header_value("Origin"))));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Errors the library answers itself (no route, body too large, ...)
    // get the same JSON as the handlers' own; which methods a path answers
    // comes from the route table.
    http.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                       httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        WebErrorCode code = WebErrorCode::bad_request;
        std::string field = "request";
        std::string detail;
        if (res.status == 404) {
            std::vector<std::string_view> allowed;
            for (const Route& route : kRoutes)
                if (req.path == route.path) allowed.push_back(route.method);
            if (allowed.empty()) {
                code = WebErrorCode::no_such_path;
                field = "path";
                detail = fmt::format("'{}'", req.path);
            } else {
                code = WebErrorCode::method_not_allowed;
                field = "method";
                const std::string methods = fmt::format("{}", fmt::join(allowed, ", "));
                detail = fmt::format("{} {} (it answers {})", req.method, req.path, methods);
                res.set_header("Allow", methods);
            }
        } else if (res.status == 413) {
            code = WebErrorCode::body_too_large;
            field = "body";
            // A form body meets the HTTP library's own, smaller limit first.
            const bool form = req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
            const std::size_t limit =
                form ? std::min<std::size_t>(options.max_body_bytes, CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH)
                     : options.max_body_bytes;
            detail = fmt::format("more than {} bytes{}", limit, form ? " in a form" : "");
        } else if (res.status == 414) {
            code = WebErrorCode::uri_too_long;
            field = "path";
        }
        const RequestError error(code, field, detail);
        const int status = code == WebErrorCode::bad_request ? res.status : error.status();
        send_json(res, error_json(error), status);
        return httplib::Server::HandlerResponse::Handled;
    }));

    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr thrown) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        send_error(res, RequestError(WebErrorCode::internal_error, req.path, what));
    });

    // The library matches paths as regular expressions: each path is quoted
    // so that it matches itself only.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    for (const Route& route : kRoutes) {
        const std::string pattern = std::regex_replace(route.path, special, R"(\$&)");
        httplib::Server::Handler handler = [this, call = route.handler](const httplib::Request& req,
                                                                        httplib::Response& res) {
            try {
                (this->*call)(req, res);
            } catch (const RequestError& error) {
                send_error(res, error);
            }
        };
        if (std::string_view(route.method) == "GET")
            http.Get(pattern, std::move(handler));
        else
            http.Post(pattern, std::move(handler));
    }
}

PanelServer::PanelServer(std::unique_ptr<PanelSession> session, ServerOptions options)
{
    if (!session) throw ServeError(ServeErrorCode::bad_option, "no panel to serve");
    if (options.port < 0 || options.port > 65535)
        throw ServeError(ServeErrorCode::bad_option, fmt::format("port {} is not within 0..65535", options.port));
    if (options.worker_threads < 1 || options.timeout_seconds < 1 || options.max_body_bytes < 1 ||
        options.max_connections < 1)
        throw ServeError(ServeErrorCode::bad_option,
                         "worker threads, connections, timeout and body limit must be positive");
    impl_ = std::make_unique<Impl>(std::move(session), std::move(options));
    impl_->loopback = is_loopback_name(impl_->options.bind_address);
    impl_->install_routes();

    httplib::Server& http = impl_->http;
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
    // let a second server share the port and answer half the requests.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_payload_max_length(impl_->options.max_body_bytes);
    // Reading a request and writing its answer are bounded as wholes by the
    // connection handling (http_server.h); an idle connection by this.
    http.set_keep_alive_timeout(impl_->options.timeout_seconds);
    http.set_keep_alive_max_count(100);
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"}});
}

PanelServer::~PanelServer()
{
    stop();
    // The renderer holds surfaces made from the modules' bitmaps: it goes
    // before the session unloads them.
    impl_->renderer.reset();
    impl_->session.reset();
}

void PanelServer::add_source(std::unique_ptr<LiveSource> source)
{
    std::lock_guard lock(impl_->mutex);
    impl_->sources.push_back(std::move(source));
}

void PanelServer::start()
{
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (impl_->started) return;
    for (const auto& source : impl_->sources) source->start();
    const ServerOptions& options = impl_->options;
    const std::string where = fmt::format("{}:{}", options.bind_address, options.port);
    if (options.port == 0) {
        impl_->port = impl_->http.bind_to_any_port(options.bind_address);
        if (impl_->port < 0)
            throw ServeError(ServeErrorCode::cannot_listen, fmt::format("{}: no address of this machine", where));
    } else {
        if (!impl_->http.bind_to_port(options.bind_address, options.port))
            throw ServeError(ServeErrorCode::cannot_listen,
                             fmt::format("{}: the port is in use, or the address is not one of this machine's", where));
        impl_->port = options.port;
    }
    impl_->http.widen_listen_backlog();
    impl_->started = true;
    impl_->listen_thread = std::thread([this] {
        impl_->http.listen_after_bind();
        impl_->listen_returned = true;
    });
    // The socket already queues connections; this waits only so that a
    // stop() right after start() finds the accept loop to end.
    while (!impl_->http.is_running() && !impl_->listen_returned) std::this_thread::yield();
    impl_->clock_thread = std::thread([this] { impl_->run_clock(); });
    if (options.watch) impl_->watch_thread = std::thread([this] { impl_->watch_modules(); });
}

void PanelServer::stop()
{
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (!impl_->started || impl_->stopped) return;
    impl_->stopped = true;
    impl_->http.stop();
    if (impl_->listen_thread.joinable()) impl_->listen_thread.join();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->clock_wake.notify_all();
    if (impl_->clock_thread.joinable()) impl_->clock_thread.join();
    for (const auto& source : impl_->sources) source->stop();
    if (impl_->watch_thread.joinable()) impl_->watch_thread.join();
}

int PanelServer::port() const
{
    return impl_->port;
}

std::string PanelServer::answer_raw(std::string_view request)
{
    return impl_->http.answer(request);
}

std::string PanelServer::url() const
{
    const std::string& address = impl_->options.bind_address;
    const bool ipv6 = address.find(':') != std::string::npos;
    return ipv6 ? fmt::format("http://[{}]:{}/", address, impl_->port)
                : fmt::format("http://{}:{}/", address, impl_->port);
}

}  // namespace qor::host::web
