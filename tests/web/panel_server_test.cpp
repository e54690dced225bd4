// The web view as a browser sees it: the altimeter module served on a free
// loopback port, paused so that the test runs the panel cycles itself
// (POST /step), and every answer read back over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <array>
#include <chrono>
#include <cstring>
#include <sstream>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/web/panel_server.h"
#include "tests/web/socket_client.h"

namespace {

using qor::test::SocketClient;

using nlohmann::json;
using qor::host::PanelSession;
namespace web = qor::host::web;

// Every LiveAltimeter test and the port test serve this one module.
const std::string kAltimeter = QOR_GAUGE_DIR "/qoralti.so";
const char* const kForm = "application/x-www-form-urlencoded";

// Status stays 0 when no answer arrived, so any status check on it fails.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;

    // json::parse throws on a body that is not JSON, so this is used only on routes that answer
    // JSON.
    json parsed() const { return json::parse(body); }
};

// Each test gets its own paused server on a fresh port, plus an HTTP client to it. client_ is
// declared after server_, so the client is destroyed first.
class LiveAltimeter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The panel size is read here because the session is moved into the server a few lines
        // below.
        auto session = PanelSession::open_module(kAltimeter, "", 0);
        panel_width_ = session->width();
        panel_height_ = session->height();
        web::ServerOptions options;
        options.port = 0;
        // Paused, the panel runs only the cycles a test posts to /step, so each frame and cycle
        // count is fixed by the test.
        options.paused = true;
        options.title = "qoralti";
        server_ = std::make_unique<web::PanelServer>(std::move(session), options);
        // start() must run before port() is read for the client. Port 0 is only a request for any
        // free port.
        server_->start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_connection_timeout(5);
        client_->set_read_timeout(10);
    }

    // A missing answer becomes a recorded failure and an empty Answer with status 0. The caller's
    // own checks then fail instead of dereferencing a null result.
    Answer answer(const httplib::Result& result)
    {
        if (!result) {
            ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
            return {};
        }
        return {result->status, result->get_header_value("Content-Type"), result->body};
    }

    Answer get(const std::string& path, const httplib::Headers& headers = {})
    {
        return answer(client_->Get(path, headers));
    }

    // A form unless the headers give another Content-Type.
    Answer post(const std::string& path, const std::string& body, httplib::Headers headers = {})
    {
        std::string type = kForm;
        // Content-Type is taken out of the headers and passed as httplib's content type argument.
        // The request therefore carries one Content-Type, not two.
        if (const auto given = headers.find("Content-Type"); given != headers.end()) {
            type = given->second;
            headers.erase(given);
        }
        return answer(client_->Post(path, headers, body, type.c_str()));
    }

    json state() { return get("/state").parsed(); }

    // A token missing from the state is recorded as a failure and reads as 0.
    static double token(const json& state, const std::string& name)
    {
        for (const json& token : state["tokens"])
            if (token["name"] == name) return token["value"].get<double>();
        ADD_FAILURE() << "no token " << name << " in the state";
        return 0;
    }

    // A key missing from the failures list reads as inactive, and no failure is recorded.
    static bool failure_active(const json& state, int key)
    {
        for (const json& failure : state["failures"])
            if (failure["key"] == key) return failure["active"].get<bool>();
        return false;
    }

    int panel_width_ = 0, panel_height_ = 0;
    std::unique_ptr<web::PanelServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

// The page and the two files it loads, and nothing from elsewhere: no
// address with a scheme in any of them, and a policy that runs no inline
// code.
TEST_F(LiveAltimeter, ServesThePageAndOnlyItsOwnFiles)
{
    struct PageFile {
        const char* path;
        const char* type;
        const char* must_hold;
    };
    // Each entry gives a path, the start of its expected Content-Type, and a text that only that
    // file holds. The type is matched as a prefix, so a charset may follow it.
    for (const PageFile& file : {PageFile{"/", "text/html", "/live.js"}, PageFile{"/live.css", "text/css", "#panel"},
                                 PageFile{"/live.js", "text/javascript", "/stream"}}) {
        SCOPED_TRACE(file.path);
        const auto result = client_->Get(file.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type").rfind(file.type, 0), 0u);
        EXPECT_NE(result->body.find(file.must_hold), std::string::npos);
        // Any absolute address with a scheme contains "://". Its absence in all three files means
        // none of them names another host.
        EXPECT_EQ(result->body.find("://"), std::string::npos) << "the page must load nothing from elsewhere";
        const std::string policy = result->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    }
    // The page must link the stylesheet as well as the script, checked above.
    EXPECT_NE(get("/").body.find("/live.css"), std::string::npos);
    // A route that serves files answers another method with 405 and names GET in Allow.
    const auto wrong_method = client_->Post("/live.js", "", kForm);
    ASSERT_TRUE(wrong_method);
    EXPECT_EQ(wrong_method->status, 405);
    EXPECT_EQ(wrong_method->get_header_value("Allow"), "GET");
}

TEST_F(LiveAltimeter, FrameIsAPngOfThePanelSize)
{
    const Answer frame = get("/frame.png");
    ASSERT_EQ(frame.status, 200);
    EXPECT_EQ(frame.content_type, "image/png");
    // A PNG opens with an 8-byte signature and the IHDR chunk. Its width and height are big-endian
    // at bytes 16 and 20, so the body needs more than 24 bytes.
    ASSERT_GT(frame.body.size(), 24u);
    // Bytes 1 to 3 of every PNG signature are the letters PNG.
    EXPECT_EQ(frame.body.substr(1, 3), "PNG");
    const auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        // For example, bytes 00 00 01 2C give 300.
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(frame.body[at + i]);
        return static_cast<int>(value);
    };
    EXPECT_EQ(big_endian(16), panel_width_);
    EXPECT_EQ(big_endian(20), panel_height_);
    const json now = state();
    EXPECT_EQ(now["panel"]["width"], panel_width_);
    EXPECT_EQ(now["panel"]["height"], panel_height_);
}

TEST_F(LiveAltimeter, FrameFollowsTheNeedlesAndTheLighting)
{
    const std::string parked = get("/frame.png").body;
    ASSERT_EQ(post("/tokens", "altitude=5000").status, 200);
    // The token change alone must leave the frame byte for byte as it was, since no cycle has run.
    EXPECT_EQ(get("/frame.png").body, parked) << "a paused panel draws nothing new before a cycle";
    // Only after cycles run may the needles move and the frame differ.
    ASSERT_EQ(post("/step", "cycles=36").status, 200);
    const std::string climbed = get("/frame.png").body;
    EXPECT_NE(climbed, parked);
    ASSERT_EQ(post("/night", "on=1").status, 200);
    // The night setting must show in the next frame even though no cycle has run.
    EXPECT_NE(get("/frame.png").body, climbed) << "night lighting shows without waiting for a cycle";
}

// A PNG's pixels (opaque ones, exact) as rows of 0xAARRGGBB words.
struct Pixels {
    int width = 0, height = 0;
    // Row-major, width words per row.
    std::vector<std::uint32_t> argb;
};

// Feeds the string to cairo through a reader closure. On failure it returns Pixels with width 0,
// so later comparisons fail instead of reading nothing.
Pixels decode(const std::string& png)
{
    struct Reader {
        const std::string& bytes;
        std::size_t at = 0;
    } reader{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto& r = *static_cast<Reader*>(closure);
            // A request past the end is reported as a read error, and the surface then has an
            // error status.
            if (r.at + length > r.bytes.size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r.bytes.data() + r.at, length);
            r.at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    Pixels pixels;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        pixels.width = cairo_image_surface_get_width(surface);
        pixels.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                pixels.argb.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
    }
    // The surface is destroyed whether or not decoding succeeded.
    cairo_surface_destroy(surface);
    return pixels;
}

// A /regions answer: the picture the page then shows and the boxes, each a
// PNG in the body.
struct Regions {
    // The picture number the page holds once it has painted this answer.
    std::uint64_t serial = 0;
    // bytes is the length of the box's own PNG in body; over 1 means its transparent pixels keep
    // the page's pixel.
    std::vector<std::array<int, 6>> boxes;  // x, y, width, height, bytes, over
    std::string body;
    // Kept as the exact text, so two answers can be compared byte for byte.
    std::string listed;  // X-Qor-Regions as sent
};

// Parses the "x,y,w,h,bytes,over" boxes separated by ';'. For example, "0,0,300,350,4096,0" is one
// box covering a 300×350 panel. An empty list gives no boxes.
Regions regions_of(std::uint64_t serial, const std::string& listed, const std::string& body)
{
    Regions r{serial, {}, body, listed};
    std::istringstream list(r.listed);
    for (std::string box; std::getline(list, box, ';');) {
        std::array<int, 6> b{};
        // A box with fewer than six numbers fails here, and its missing fields stay 0.
        EXPECT_EQ(std::sscanf(box.c_str(), "%d,%d,%d,%d,%d,%d", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), 6) << box;
        r.boxes.push_back(b);
    }
    return r;
}

Regions ask_regions(httplib::Client& client, std::uint64_t since, int panel_width, int panel_height)
{
    // since names the picture the page already holds, and 0 names none. The answer brings the page
    // from there to the current picture.
    const auto result = client.Get("/regions?since=" + std::to_string(since));
    EXPECT_TRUE(result && result->status == 200);
    if (!result) return {};
    // X-Qor-Size must give the panel as "width,height".
    EXPECT_EQ(result->get_header_value("X-Qor-Size"), std::to_string(panel_width) + "," + std::to_string(panel_height));
    // stoull throws if the serial header is absent or not a number.
    return regions_of(std::stoull(result->get_header_value("X-Qor-Serial")), result->get_header_value("X-Qor-Regions"),
                      result->body);
}

// A picture message of the stream: its header (JSON) and body, after
// their lengths (4 bytes each, most significant first).
std::pair<json, std::string> picture_of(const std::string& message)
{
    const auto length = [&](std::size_t at) {
        std::size_t n = 0;
        // at() throws instead of reading past a message shorter than its lengths.
        for (std::size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<unsigned char>(message.at(at + i));
        return n;
    };
    // For example, lengths 00 00 00 40 and 00 00 10 00 mean a 64-byte JSON head and a 4096-byte
    // body, so the message is 4168 bytes.
    const std::size_t head = length(0), body = length(4);
    EXPECT_EQ(message.size(), 8 + head + body);
    return {json::parse(message.substr(8, head)), message.substr(8 + head, body)};
}

// Paints the answer's boxes over the page's picture, as the page does (a
// box to draw over leaves the page's pixel where its own is transparent);
// returns the area painted.
long paint(Pixels& page, const Regions& answer)
{
    long area = 0;
    std::size_t at = 0;
    for (const auto& [x, y, width, height, bytes, over] : answer.boxes) {
        // The boxes' PNGs lie back to back in the body, in listed order. `at` walks through them
        // using each box's byte count.
        const Pixels piece = decode(answer.body.substr(at, static_cast<std::size_t>(bytes)));
        at += static_cast<std::size_t>(bytes);
        EXPECT_EQ(piece.width, width);
        EXPECT_EQ(piece.height, height);
        // Painting stops at a size mismatch, because indexing the piece by the listed size would
        // run past its pixels.
        if (piece.width != width || piece.height != height) return area;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const std::uint32_t pixel = piece.argb[static_cast<std::size_t>(row) * width + column];
                // The alpha byte is the top byte, so 0 there marks a fully transparent pixel,
                // which keeps the page's own pixel.
                if (over && pixel >> 24 == 0) continue;
                page.argb[static_cast<std::size_t>(y + row) * page.width + x + column] = pixel;
            }
        // The whole box counts toward the area, even where transparent pixels left the page
        // unchanged.
        area += static_cast<long>(width) * height;
    }
    // Every byte of the body must belong to some listed box.
    EXPECT_EQ(at, answer.body.size());
    return area;
}

// A page that keeps its picture and asks what changed since: the first
// answer is the whole picture, one at rest gets nothing, and after the
// needles move the boxes it gets, painted over what it had, make exactly the
// picture /frame.png shows, while being smaller than the panel.
TEST_F(LiveAltimeter, RegionsBringAPageUpToDate)
{
    const auto regions = [&](std::uint64_t since) { return ask_regions(*client_, since, panel_width_, panel_height_); };
    const Regions first = regions(0);
    ASSERT_EQ(first.boxes.size(), 1u);
    // A page with nothing gets one box: the whole panel, not drawn over, whose PNG is the entire
    // body.
    EXPECT_EQ(first.boxes[0],
              (std::array<int, 6>{0, 0, panel_width_, panel_height_, static_cast<int>(first.body.size()), 0}));
    Pixels page = decode(first.body);
    ASSERT_EQ(page.width, panel_width_);

    EXPECT_TRUE(regions(first.serial).boxes.empty()) << "a panel at rest sends nothing";

    ASSERT_EQ(post("/tokens", "altitude=5000").status, 200);
    // A few cycles let the needles move toward the new altitude.
    ASSERT_EQ(post("/step", "cycles=3").status, 200);
    const Regions moved = regions(first.serial);
    ASSERT_FALSE(moved.boxes.empty());
    EXPECT_GT(moved.serial, first.serial);
    const long area = paint(page, moved);
    // Smaller than the panel, the answer cannot simply be the whole picture again.
    EXPECT_LT(area, static_cast<long>(panel_width_) * panel_height_) << "only what moved is sent";
    EXPECT_TRUE(std::any_of(moved.boxes.begin(), moved.boxes.end(), [](const auto& box) { return box[5] == 1; }))
        << "an opaque face: the changed pixels alone, drawn over";
    // The painted page must match the frame pixel for pixel, which shows no changed area was left
    // out.
    EXPECT_TRUE(page.argb == decode(get("/frame.png").body).argb);
    // Once the page holds the latest picture, asking again returns no boxes.
    EXPECT_TRUE(regions(moved.serial).boxes.empty());
}

// Pages at the same picture share one answer; a page further behind gets
// its own, not the answer of a page one step behind.
TEST_F(LiveAltimeter, PagesAtOtherPicturesGetTheirOwnRegions)
{
    const auto regions = [&](std::uint64_t since) { return ask_regions(*client_, since, panel_width_, panel_height_); };
    const Regions first = regions(0);
    // A second page starting from nothing gets exactly the same bytes, which shows the answer is
    // shared.
    EXPECT_EQ(regions(0).body, first.body) << "a second new page";
    Pixels behind = decode(first.body);
    Pixels ahead = behind;

    ASSERT_EQ(post("/tokens", "altitude=5000").status, 200);
    ASSERT_EQ(post("/step", "cycles=3").status, 200);
    const Regions step = regions(first.serial);
    // Asking twice from the same picture must give an identical answer: serial, list and bytes.
    const Regions same = regions(first.serial);
    EXPECT_EQ(same.serial, step.serial);
    EXPECT_EQ(same.listed, step.listed);
    EXPECT_EQ(same.body, step.body);
    paint(ahead, step);

    ASSERT_EQ(post("/tokens", "altitude=300").status, 200);
    ASSERT_EQ(post("/step", "cycles=3").status, 200);
    const Regions next = regions(step.serial);
    paint(ahead, next);
    // This page is two pictures behind. Its answer runs from first.serial straight to the newest
    // picture, so `next` (taken against `step`) would leave it wrong.
    const Regions catch_up = regions(first.serial);
    EXPECT_EQ(catch_up.serial, next.serial);
    paint(behind, catch_up);
    const Pixels now = decode(get("/frame.png").body);
    EXPECT_TRUE(ahead.argb == now.argb);
    // Both routes, one step at a time and one catch-up answer, must end at the current frame.
    EXPECT_TRUE(behind.argb == now.argb) << "the page two pictures behind";
}

// The page's stream: the whole picture and the state at once, then each
// picture as it is drawn, taken against the one before: painted in turn
// they make what /frame.png shows. A page already up to date is sent the
// state alone; one whose picture came from another run of the server, the
// whole picture.
TEST_F(LiveAltimeter, StreamSendsEachPictureAgainstTheOneBefore)
{
    SocketClient watcher(server_->port(), "/stream?since=0");
    ASSERT_TRUE(watcher.open()) << watcher.status();
    Pixels page;
    // shown is the serial the painted page holds, and first is the first serial received. Both use
    // 0 to mean none yet.
    std::uint64_t shown = 0, first = 0;
    std::string run;
    int states = 0;
    bool same = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !same && std::chrono::steady_clock::now() < until;) {
        const auto message = watcher.read();
        ASSERT_TRUE(message) << "the stream ended";
        // Text messages are JSON. Only those carrying "state" are counted, and each must report
        // the cycle count.
        if (message->text) {
            const json said = json::parse(message->data);
            if (said.contains("state")) {
                ++states;
                EXPECT_TRUE(said["value"].contains("cycles"));
            }
            continue;
        }
        const auto [header, body] = picture_of(message->data);
        EXPECT_EQ(header["size"], json::array({panel_width_, panel_height_}));
        const Regions regions = regions_of(header["picture"], header["regions"], body);
        // from 0 marks a whole picture, which may only open the stream.
        if (header["from"] == 0) {
            EXPECT_EQ(shown, 0u) << "a whole picture only to begin with";
            page = decode(body);
        } else {
            // Each picture after the first must be taken against the one just painted, or painting
            // it would give the wrong page.
            EXPECT_EQ(header["from"], shown);
            EXPECT_LT(paint(page, regions), static_cast<long>(panel_width_) * panel_height_);
        }
        shown = regions.serial;
        run = header["run"];
        // After the first picture the needles are moved, so the pictures that follow are
        // differences.
        if (!first) {
            first = shown;
            EXPECT_EQ(post("/tokens", "altitude=5000").status, 200);
            EXPECT_EQ(post("/step", "cycles=3").status, 200);
        } else {
            // The loop ends as soon as the painted page equals the frame, or after 20 s.
            same = page.argb == decode(get("/frame.png").body).argb;
        }
    }
    EXPECT_TRUE(same) << "the page painted as it was sent is /frame.png";
    EXPECT_GT(states, 0);

    // Builds a raw stream request naming the picture the page holds and a run name. The answer is
    // searched as text.
    const auto head = [&](const std::string& run_named) {
        return server_->answer_raw("GET /stream?since=" + std::to_string(shown) + "&run=" + run_named +
                                   " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    };
    const std::string up_to_date = head(run);
    // The same run and the same picture: the answer carries the state and no picture.
    EXPECT_NE(up_to_date.find("{\"state\":"), std::string::npos) << up_to_date.substr(0, 400);
    EXPECT_EQ(up_to_date.find("\"picture\""), std::string::npos) << up_to_date.substr(0, 400);
    // The same picture number from another run of the server: the whole picture.
    EXPECT_NE(head("1234").find("\"from\":0,"), std::string::npos);
}

// A paused panel draws nothing new, yet its stream beats often enough that
// a page (which gives up after 6 s of silence) never takes it for lost.
TEST_F(LiveAltimeter, AQuietStreamBeatsWellWithinThePagesLimit)
{
    SocketClient page(server_->port(), "/stream?since=0");
    ASSERT_TRUE(page.open()) << page.status();
    ASSERT_TRUE(page.read()) << "the picture";
    ASSERT_TRUE(page.read()) << "the state";
    for (int beat = 1; beat <= 2; ++beat) {
        // Each wait is 3 s, half the page's limit. Two text messages in a row must arrive while
        // the paused panel draws nothing.
        const auto message = page.read(std::chrono::milliseconds(3000));
        ASSERT_TRUE(message) << "nothing for 3 s before message " << beat;
        EXPECT_TRUE(message->text);
    }
}

// The stream as a WebSocket: a page of another site may not open it (the
// browser lets any page open a WebSocket anywhere), the page's own may.
TEST_F(LiveAltimeter, StreamFromAnotherSiteIsRefused)
{
    // An Origin naming another site is refused with 403 and a JSON body whose code is
    // foreign_origin.
    SocketClient foreign(server_->port(), "/stream", 0, "http://example.com");
    EXPECT_FALSE(foreign.open());
    EXPECT_EQ(foreign.status(), 403);
    EXPECT_NE(foreign.refusal().find("\"code\":\"foreign_origin\""), std::string::npos) << foreign.refusal();
    // An Origin naming the server's own loopback address and port is accepted.
    SocketClient own(server_->port(), "/stream", 0, "http://127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_TRUE(own.open()) << own.status() << " " << own.refusal();
}

// The knob's halves in the altimeter's own pixels (it is drawn at its
// background width, so panel pixels are background pixels). The left half's
// area runs to y 360, below the picture's last row, 350.
struct KnobCase {
    const char* name;
    int x, y;
    double baro_after;   // inHg; 29.92 is the default
    const char* cursor;  // shown when hovering there
};

// Runs each KnobCase against its own fresh paused server.
class KnobClick : public LiveAltimeter, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(KnobClick, ChangesTheSettingAsStateShows)
{
    const KnobCase& row = GetParam();
    const json hover = get("/hover?x=" + std::to_string(row.x) + "&y=" + std::to_string(row.y)).parsed();
    // The cursor the page would show at this point; "none" on the dial face.
    EXPECT_EQ(hover.value("cursor", ""), row.cursor);

    const Answer click = post("/click", "x=" + std::to_string(row.x) + "&y=" + std::to_string(row.y));
    ASSERT_EQ(click.status, 200) << click.body;
    const json result = click.parsed();
    EXPECT_EQ(result.value("gauge", ""), "qoralti!qorAlti");
    EXPECT_NEAR(token(state(), "baro_setting"), row.baro_after, 1e-9);
    // The click reports one token change when the setting moved and none when it stayed at 29.92.
    EXPECT_EQ(result["token_changes"].size(), row.baro_after == 29.92 ? 0u : 1u) << click.body;
}

INSTANTIATE_TEST_SUITE_P(Altimeter, KnobClick,
                         ::testing::Values(KnobCase{"left_half_top_left_pixel", 126, 297, 29.91, "down arrow"},
                                           KnobCase{"left_half_right_edge_on_the_bottom_row", 157, 350, 29.91,
                                                    "down arrow"},
                                           KnobCase{"right_half", 185, 320, 29.93, "up arrow"},
                                           KnobCase{"dial_face_sends_nothing", 150, 150, 29.92, "none"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveAltimeter, FailureShowsInStateAndActsAtTheNextCycle)
{
    // Key 7 is a failure the host knows; key 2 is refused further below.
    ASSERT_EQ(post("/failures", "key=7&active=1").status, 200);
    // The failure is switched at once but acts only at the next cycle, so one cycle is run.
    ASSERT_EQ(post("/step", "cycles=1").status, 200);
    json now = state();
    EXPECT_TRUE(failure_active(now, 7));
    // The altimeter's list freezes its pointers; nothing is zeroed.
    int frozen = 0;
    for (const json& element : now["gauges"][0]["elements"]) {
        // The comparison is a bool, so each element whose failure is "freeze" adds 1.
        frozen += element["failure"] == "freeze";
        EXPECT_NE(element["failure"], "zero") << element["label"];
    }
    EXPECT_GT(frozen, 0) << "no element of the altimeter answers its failure";

    ASSERT_EQ(post("/failures", "key=7&active=0").status, 200);
    EXPECT_FALSE(failure_active(state(), 7));
}

TEST_F(LiveAltimeter, PausedPanelRunsExactlyTheCyclesAsked)
{
    const auto before = state()["cycles"].get<std::uint64_t>();
    // The step answers with the new cycle count, and the state must agree with it.
    const json step = post("/step", "cycles=18").parsed();
    EXPECT_EQ(step["cycles"].get<std::uint64_t>(), before + 18);
    EXPECT_EQ(state()["cycles"].get<std::uint64_t>(), before + 18);
    // Stepping must not leave the panel running.
    EXPECT_FALSE(state()["running"].get<bool>());

    // The longest step a request may ask for: 100 s of panel time.
    const json longest = post("/step", "cycles=1800").parsed();
    EXPECT_EQ(longest["cycles"].get<std::uint64_t>(), before + 18 + 1800);
}

TEST_F(LiveAltimeter, RunStartsTheRealTimeClock)
{
    const auto before = state()["cycles"].get<std::uint64_t>();
    ASSERT_EQ(post("/run", "on=1").status, 200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json now = state();
    while (now["cycles"].get<std::uint64_t>() == before && std::chrono::steady_clock::now() < deadline) now = state();
    EXPECT_TRUE(now["running"].get<bool>());
    EXPECT_GT(now["cycles"].get<std::uint64_t>(), before);
}

TEST_F(LiveAltimeter, TokensEventsAndNightChangeTheState)
{
    EXPECT_EQ(post("/tokens", "altitude=1250&airspeed=90").status, 200);
    EXPECT_EQ(post("/event", "event=baro_up").status, 200);
    EXPECT_EQ(post("/event", "event=0x10022").status, 200);  // gear toggle, by number
    EXPECT_EQ(post("/night", "on=1").status, 200);
    const json now = state();
    EXPECT_EQ(token(now, "altitude"), 1250);
    EXPECT_EQ(token(now, "airspeed"), 90);
    // One baro_up from the default of 29.92 gives 29.93, the same 0.01 step the knob cases show.
    EXPECT_NEAR(token(now, "baro_setting"), 29.93, 1e-9);
    EXPECT_EQ(token(now, "gear_handle"), 0);
    EXPECT_TRUE(now["night"].get<bool>());
}

// Pages asking for the state name the answer they hold: unchanged, it is
// not sent again; a change made through the server shows at the next ask,
// under a new name.
TEST_F(LiveAltimeter, StateIsSentAgainOnlyWhenItChanged)
{
    const auto first = client_->Get("/state");
    ASSERT_TRUE(first && first->status == 200);
    // The ETag names this state; a page sends it back in If-None-Match.
    const std::string tag = first->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());

    const auto same = client_->Get("/state", {{"If-None-Match", tag}});
    ASSERT_TRUE(same);
    // An unchanged state answers 304 with no body and repeats the same tag.
    EXPECT_EQ(same->status, 304);
    EXPECT_TRUE(same->body.empty());
    EXPECT_EQ(same->get_header_value("ETag"), tag);
    EXPECT_EQ(client_->Get("/state", {{"If-None-Match", "\"other\""}})->status, 200) << "another page's name";

    ASSERT_EQ(post("/tokens", "altitude=2500").status, 200);
    // After a change, the old tag gets the full state with 200 and a new tag.
    const auto changed = client_->Get("/state", {{"If-None-Match", tag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), tag);
    EXPECT_EQ(token(json::parse(changed->body), "altitude"), 2500);

    const auto before = json::parse(changed->body)["cycles"].get<std::uint64_t>();
    ASSERT_EQ(post("/step", "cycles=1").status, 200);
    // The step's cycle shows in the very next state answer.
    EXPECT_EQ(state()["cycles"].get<std::uint64_t>(), before + 1) << "the cycle a step ran, at once";
}

TEST_F(LiveAltimeter, OneBadAssignmentSetsNoToken)
{
    // The whole form is refused, so airspeed is not set even though its own assignment was valid.
    EXPECT_EQ(post("/tokens", "airspeed=100&altitude=high").status, 400);
    EXPECT_EQ(token(state(), "airspeed"), 0);
}

// One refused request: the expected status, the JSON code and field, and a text its message must
// contain.
struct BadRequest {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
    const char* code;
    const char* field;
    const char* must_say = "";  // in the message
};

class RefusedRequest : public LiveAltimeter, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(RefusedRequest, GetsItsStatusAndNamesTheField)
{
    const BadRequest& row = GetParam();
    std::string body = row.body;
    if (const auto at = body.find("{width}"); at != std::string::npos)
        body.replace(at, 7, std::to_string(panel_width_));
    const Answer refused =
        std::string(row.method) == "GET" ? get(row.path, row.headers) : post(row.path, body, row.headers);
    EXPECT_EQ(refused.status, row.status) << refused.body;
    // Parsed without exceptions, so a body that is not JSON shows as discarded instead of
    // throwing.
    const json error = json::parse(refused.body, nullptr, false);
    ASSERT_FALSE(error.is_discarded()) << refused.body;
    EXPECT_EQ(error.value("code", ""), row.code);
    EXPECT_EQ(error.value("field", ""), row.field);
    EXPECT_NE(error.value("error", "").find(row.must_say), std::string::npos) << refused.body;
    // Long bad values must come back cut, so the answer stays under 1000 bytes.
    EXPECT_LT(refused.body.size(), 1000u) << "a bad value is echoed in part";
    // After a bad request the server must still answer a good one.
    EXPECT_EQ(get("/state").status, 200) << "the server must answer on after a bad request";
}

// "{width}" in a body stands for the panel's width: the first x off the panel.
INSTANTIATE_TEST_SUITE_P(
    Web, RefusedRequest,
    ::testing::Values(
        BadRequest{"click_without_y", "POST", "/click", "x=10", {}, 400, "missing_field", "y"},
        BadRequest{"click_x_not_a_number", "POST", "/click", "x=ten&y=5", {}, 400, "not_a_number", "x"},
        BadRequest{"click_x_just_off_the_panel", "POST", "/click", "x={width}&y=5", {}, 400, "out_of_range", "x"},
        BadRequest{"click_y_negative", "POST", "/click", "x=5&y=-1", {}, 400, "out_of_range", "y"},
        BadRequest{"click_x_twice", "POST", "/click", "x=1&x=2&y=1", {}, 400, "repeated_field", "x"},
        BadRequest{"click_x_beyond_int", "POST", "/click", "x=99999999999&y=1", {}, 400, "out_of_range", "x"},
        BadRequest{"hover_without_x", "GET", "/hover?y=3", "", {}, 400, "missing_field", "x"},
        BadRequest{"unknown_token", "POST", "/tokens", "airspeedx=1", {}, 400, "unknown_token", "airspeedx"},
        BadRequest{"token_value_not_a_number", "POST", "/tokens", "altitude=high", {}, 400, "bad_value", "altitude"},
        BadRequest{"integer_token_given_a_fraction",
                   "POST",
                   "/tokens",
                   "generator_failure=0.5",
                   {},
                   400,
                   "bad_value",
                   "generator_failure"},
        BadRequest{"tokens_without_any", "POST", "/tokens", "", {}, 400, "missing_field", "token"},
        BadRequest{
            "failure_key_the_host_lacks", "POST", "/failures", "key=2&active=1", {}, 400, "unknown_failure", "key"},
        BadRequest{
            "failure_key_not_a_number", "POST", "/failures", "key=seven&active=1", {}, 400, "not_a_number", "key"},
        BadRequest{"failure_active_not_a_switch",
                   "POST",
                   "/failures",
                   "key=7&active=maybe",
                   {},
                   400,
                   "not_a_switch",
                   "active"},
        BadRequest{"night_without_on", "POST", "/night", "", {}, 400, "missing_field", "on"},
        BadRequest{"unknown_event_name", "POST", "/event", "event=flaps_down", {}, 400, "unknown_event", "event"},
        BadRequest{"step_of_zero_cycles", "POST", "/step", "cycles=0", {}, 400, "out_of_range", "cycles"},
        BadRequest{"step_beyond_the_limit", "POST", "/step", "cycles=100000", {}, 400, "out_of_range", "cycles"},
        BadRequest{"step_one_cycle_past_the_limit", "POST", "/step", "cycles=1801", {}, 400, "out_of_range", "cycles"},
        BadRequest{"unknown_path", "GET", "/etc/passwd", "", {}, 404, "no_such_path", "path"},
        BadRequest{"get_of_a_post_endpoint", "GET", "/click?x=1&y=1", "", {}, 405, "method_not_allowed", "method"},
        BadRequest{"post_to_the_state", "POST", "/state", "", {}, 405, "method_not_allowed", "method"},
        // Not a form: the library's own form limit (8 KiB) is not what answers.
        BadRequest{"body_over_the_limit",
                   "POST",
                   "/tokens",
                   std::string(20000, 'a'),
                   {{"Content-Type", "text/plain"}},
                   413,
                   "body_too_large",
                   "body",
                   "more than 16384 bytes"},
        BadRequest{"form_over_the_limit",
                   "POST",
                   "/tokens",
                   "altitude=" + std::string(20000, '1'),
                   {},
                   413,
                   "body_too_large",
                   "body",
                   "more than 16384 bytes"},
        BadRequest{"long_value_echoed_cut",
                   "POST",
                   "/tokens",
                   "altitude=" + std::string(8000, 'x'),
                   {},
                   400,
                   "bad_value",
                   "altitude",
                   "bytes in all)"},
        BadRequest{"post_from_another_site",
                   "POST",
                   "/night",
                   "on=1",
                   {{"Origin", "http://example.com"}},
                   403,
                   "foreign_origin",
                   "Origin"},
        BadRequest{"host_name_of_another_server",
                   "GET",
                   "/state",
                   "",
                   {{"Host", "rebound.example:8098"}},
                   403,
                   "foreign_host",
                   "Host"},
        BadRequest{"host_name_that_only_starts_like_loopback",
                   "GET",
                   "/state",
                   "",
                   {{"Host", "127.0.0.1.rebind.example:8098"}},
                   403,
                   "foreign_host",
                   "Host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelServer, RefusesAPortItCannotListenOn)
{
    web::ServerOptions options;
    options.port = 0;
    web::PanelServer first(PanelSession::open_module(kAltimeter, "", 0), options);
    first.start();
    // The second server is given the port the first one actually took.
    options.port = first.port();
    // Another module: one library loaded twice in a process is one set of records.
    web::PanelServer second(PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0), options);
    try {
        second.start();
        FAIL() << "a second server started on port " << options.port;
    } catch (const web::ServeError& error) {
        // The second start must throw ServeError with cannot_listen, not start quietly.
        EXPECT_EQ(error.code(), web::ServeErrorCode::cannot_listen);
    }
}

// The command as a person runs it: it prints where it listens, answers
// there, and ends cleanly on SIGTERM (the gauges are killed in order).
TEST(ServeCommand, ListensAnswersAndStopsOnSigterm)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(QORPANEL, QORPANEL, "serve", kAltimeter.c_str(), "--port", "0", "--paused", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* output = fdopen(out[0], "r");
    char line[512] = {};
    // The first stdout line is the announcement; this is false when the child closed stdout
    // without printing.
    const bool said_where = std::fgets(line, sizeof line, output) != nullptr;
    const std::string announcement = line;
    const auto url = announcement.find("http://127.0.0.1:");
    int port = 0;
    if (url != std::string::npos) port = std::atoi(announcement.c_str() + url + 17);

    int status = 0;
    if (said_where && port > 0) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        const auto answer = client.Get("/state");
        ASSERT_TRUE(answer) << announcement;
        EXPECT_EQ(answer->status, 200);
        // SIGTERM is sent only after the server has answered, so the test checks a clean stop of a
        // working server.
        kill(child, SIGTERM);
    } else {
        ADD_FAILURE() << "no address announced: " << announcement;
        // SIGKILL makes sure waitpid below returns; the exit check then fails.
        kill(child, SIGKILL);
    }
    waitpid(child, &status, 0);
    std::fclose(output);
    // A stop on SIGTERM must end with a normal exit and status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

struct BadServeOption {
    const char* name;
    std::vector<std::string> options;
    int exit_code;
};

class RefusedServeOption : public ::testing::TestWithParam<BadServeOption> {};

TEST_P(RefusedServeOption, EndsWithItsExitCode)
{
    // Run through the shell. Output is discarded, and only the exit code is checked.
    std::string command = std::string(QORPANEL) + " serve " + kAltimeter;
    for (const std::string& option : GetParam().options) command += " " + option;
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // system returns a wait status, so the code is read with WEXITSTATUS after WIFEXITED.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);
}

// Every bad option must end the command with exit code 2. "''" makes the shell pass an empty bind
// address.
INSTANTIATE_TEST_SUITE_P(ServeCommand, RefusedServeOption,
                         ::testing::Values(BadServeOption{"port_not_a_number", {"--port", "web"}, 2},
                                           BadServeOption{"port_beyond_65535", {"--port", "65536"}, 2},
                                           BadServeOption{"empty_bind_address", {"--bind", "''"}, 2},
                                           BadServeOption{"unknown_token", {"--set", "airspeedx=1", "--port", "0"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
