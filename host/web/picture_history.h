// The live view's pictures: the panel drawn as it runs, numbered, with the
// boxes each picture repainted (the last few), and their PNG encodings shared
// by every page that asks for the same thing. Drawing reads the session, so
// it happens under the caller's lock; encoding happens outside it.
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
#include "host/session/panel_session.h"

namespace qor::host::web {

// What changed since a page's picture: PNGs one after the other in `body`,
// `listed` as "x,y,width,height,bytes" for each (";" between).
struct RegionsAnswer {
    std::string body;
    std::string listed;
};

struct RegionsReply {
    std::shared_ptr<const RegionsAnswer> answer;
    std::uint64_t serial = 0;  // the picture the page then shows
    int width = 0, height = 0;
};

class PictureHistory {
public:
    // The picture brought up to date with the session; when anything was
    // repainted, a new serial and its boxes in the history. Under the lock
    // that guards the session.
    void refresh(PanelSession& session);
    // Before the session's modules change: the renderer holds surfaces of
    // their bitmaps. Under the lock.
    void forget_bitmaps();

    // The whole panel as it is now. Takes `lock` (the session's) to draw,
    // encodes without it.
    std::shared_ptr<const std::vector<std::uint8_t>> whole_png(std::mutex& lock, PanelSession& session);
    // The boxes repainted since picture `since` (0: the page has none, or too
    // far behind: the whole picture as one box; up to date: no box).
    RegionsReply regions_since(std::uint64_t since, std::mutex& lock, PanelSession& session);

private:
    std::unique_ptr<PanelRenderer> renderer_;
    std::uint64_t serial_ = 0;
    struct Repaint {
        std::uint64_t serial;
        std::vector<PixelBox> boxes;
    };
    std::deque<Repaint> repaints_;
    std::shared_ptr<const std::vector<std::uint8_t>> whole_png_;
    std::uint64_t whole_serial_ = 0;
    // Answers by (the page's picture, or 0 for the whole picture; the
    // picture it then shows): every page at the same picture gets the same
    // bytes, encoded once by the first to ask.
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    std::map<Key, std::shared_future<std::shared_ptr<const RegionsAnswer>>> answers_;
};

}  // namespace qor::host::web
