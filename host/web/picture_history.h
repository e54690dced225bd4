// The live view's pictures: the panel drawn as it runs, numbered, with the
// boxes each picture repainted (the last few). Each repaint is encoded once,
// by the first page that needs it, and every page catching up is sent the
// repaints it missed, in order: four pages cost about what one does.
// Drawing reads the session, so it happens under the runner's lock, which
// guards this class's own fields too; encoding happens outside it.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/render/panel_renderer.h"
#include "host/render/png_writer.h"
#include "host/session/live_runner.h"
#include "host/session/panel_session.h"

namespace qor::host::web {

// What changed since a page's picture: PNGs one after the other in `body`,
// `listed` as "x,y,width,height,bytes,over" for each (";" between); over 1:
// the box holds the changed pixels, the others transparent, to be drawn over
// the page's picture; 0: the box replaces what the page has there.
struct RegionsAnswer {
    std::string body;
    std::string listed;
};

struct RegionsReply {
    std::shared_ptr<const RegionsAnswer> answer;
    std::uint64_t serial = 0;  // the picture the page then shows
    int width = 0, height = 0;
};

// One step of a page's picture: from picture `from` (0: from nothing, the
// whole picture in one box) to picture `serial`.
struct PictureStep {
    std::uint64_t from = 0, serial = 0;
    int width = 0, height = 0;
    std::shared_ptr<const RegionsAnswer> answer;
};

class PictureHistory {
public:
    explicit PictureHistory(LiveRunner& runner) : runner_(runner) {}

    // The picture brought up to date with the session; when anything was
    // repainted, a new serial and its boxes in the history. Under the
    // runner's lock.
    // Draws only after session_changed(): a page asking again before the
    // next panel cycle costs no drawing.
    void refresh(PanelSession& session);
    // Before anything changes the session (a cycle, a click, tokens, ...).
    // Under the lock.
    void session_changed() { changed_ = true; }
    // Before the session's modules change: the renderer holds surfaces of
    // their bitmaps. Under the lock.
    void forget_bitmaps();
    // When no page watches: the renderer, the pictures and their encodings
    // go (tens of MB); the numbering carries on, and the next page is sent
    // the whole picture. Under the lock.
    void release();

    // The whole panel as it is now. Takes the runner's lock to draw,
    // encodes without it.
    std::shared_ptr<const std::vector<std::uint8_t>> whole_png();
    // The boxes repainted since picture `since` (0: the page has none, or too
    // far behind: the whole picture as one box; up to date: no box).
    RegionsReply regions_since(std::uint64_t since);
    // The same as steps, each picture's boxes apart (for pushing each
    // picture as it comes): none when up to date.
    std::vector<PictureStep> steps_since(std::uint64_t since);

private:
    using Encoded = std::shared_future<std::shared_ptr<const RegionsAnswer>>;
    struct Part {
        std::uint64_t from, serial;
        Encoded encoded;
    };
    std::vector<Part> parts_since(std::uint64_t since, RegionsReply& reply);
    struct Repaint {
        std::uint64_t serial;
        std::vector<ChangedPixels> boxes;  // their pixels until encoded
        Encoded encoded;                   // valid once a page asked for it
    };
    // Under the lock: `parts` as they are when this returns, the caller to
    // encode the jobs it was given.
    struct EncodeJob {
        std::vector<ChangedPixels> boxes;
        std::promise<std::shared_ptr<const RegionsAnswer>> done;
    };
    static void encode(EncodeJob& job);

    LiveRunner& runner_;
    std::unique_ptr<PanelRenderer> renderer_;
    bool changed_ = true;
    // The picture as the pages are sent it: what each repaint is compared
    // with, so that only the pixels that changed are sent.
    RgbaFrame shown_;
    std::uint64_t serial_ = 0;
    std::deque<Repaint> repaints_;
    std::shared_ptr<const std::vector<std::uint8_t>> whole_png_;
    std::uint64_t whole_serial_ = 0;
    // The whole picture as a region answer, by serial (the last few).
    std::map<std::uint64_t, Encoded> whole_answers_;
};

}  // namespace qor::host::web
