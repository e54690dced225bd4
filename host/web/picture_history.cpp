/*
 * Keeps a numbered history of the panel's pictures, so that pages at different points can each be
 * sent only what they lack. refresh draws the session under the runner's lock, compares each
 * repainted box with shown_, and records the changed pixels under the next serial, keeping the
 * last 36. parts_since chooses, under that lock, either one whole-picture box or the repaints
 * after a page's serial. It hands out shared futures so that each part is encoded only once, by
 * the caller that first needed it, outside the lock. regions_since joins the parts into one
 * answer; steps_since keeps them apart for the streams.
 */
#include "host/web/picture_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/render/png_writer.h"

namespace qor::host::web {
namespace {

// Pictures whose repainted boxes are kept for pages catching up.
constexpr std::size_t kRepaintsKept = 36;
// Whole pictures kept encoded for other new pages.
constexpr std::size_t kAnswersKept = 16;

// Copies the box's rows into a new frame of the box's size; rows are copied without clipping, so
// the box is taken to lie inside the frame. Example: x0=10, x1=30 on a 100-wide frame copies 80
// bytes per row, starting at byte (y*100+10)*4.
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

}  // namespace

void PictureHistory::refresh(PanelSession& session)
{
    // The first call always draws, since there is no renderer yet; after that, a call draws only
    // once session_changed has set changed_.
    if (renderer_ && !changed_) return;
    changed_ = false;
    // Drawn with the session's lighting now, not the last cycle's, so that a
    // paused panel answers the night switch too.
    if (!renderer_) renderer_ = std::make_unique<PanelRenderer>(session.render_options());
    renderer_->set_options(session.render_options());
    renderer_->render(session.placements(), session.width(), session.height());
    if (renderer_->repainted().empty()) return;
    const RgbaFrame& frame = renderer_->frame();
    Repaint repaint{serial_ + 1, {}, {}};
    // A size differing from shown_ (the first picture, or the first after release emptied shown_)
    // leaves nothing to compare with: the repainted boxes go whole, with over 0.
    if (shown_.width != frame.width || shown_.height != frame.height) {
        for (const PixelBox& box : renderer_->repainted()) repaint.boxes.push_back({box, cropped(frame, box), false});
        shown_ = frame;
    } else {
        // Each box on its own: the box around the changed pixels of two
        // needles far apart would be mostly the panel between them.
        for (PixelBox box : renderer_->repainted()) {
            // Clamped to the frame so that the row copies below stay inside both pictures.
            box = {std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, frame.width),
                   std::min(box.y1, frame.height)};
            if (box.empty()) continue;
            // Compared with shown_ before the box is copied into it, so the next repaint is
            // compared with what the pages will then show.
            if (auto changed = changed_pixels(frame, shown_, {box})) repaint.boxes.push_back(std::move(*changed));
            for (int y = box.y0; y < box.y1; ++y) {
                const std::size_t at = (static_cast<std::size_t>(y) * frame.width + box.x0) * 4;
                std::memcpy(&shown_.rgba[at], &frame.rgba[at], static_cast<std::size_t>(box.x1 - box.x0) * 4);
            }
        }
    }
    // Drawn again the same (a hand back where it was): no new picture.
    if (repaint.boxes.empty()) return;
    // The serial rises only for a repaint that has boxes, so the serials in repaints_ follow one
    // another without gaps.
    ++serial_;
    repaints_.push_back(std::move(repaint));
    while (repaints_.size() > kRepaintsKept) repaints_.pop_front();
}

void PictureHistory::forget_bitmaps()
{
    // The history and shown_ stay, so pages carry on from their serials; the next refresh draws
    // whatever changed_ says, because renderer_ is null.
    renderer_.reset();
}

void PictureHistory::release()
{
    renderer_.reset();
    changed_ = true;
    // An empty shown_ makes the next drawn picture go whole. serial_ is kept, and repaints_ is
    // empty, so every page then gets the whole picture.
    shown_ = {};
    repaints_.clear();
    repaints_.shrink_to_fit();
    whole_png_.reset();
    whole_answers_.clear();
}

// A PNG cached for the current serial is returned as it is. Otherwise the frame is copied under
// the lock and encoded outside it, then stored only if no newer one was stored meanwhile. Example:
// callers encoding serials 5 and 7, finishing in either order, leave 7 cached.
std::shared_ptr<const std::vector<std::uint8_t>> PictureHistory::whole_png()
{
    RgbaFrame frame;
    std::uint64_t serial = 0;
    const auto made = runner_.read([&](PanelSession& session) {
        refresh(session);
        if (whole_png_ && whole_serial_ == serial_) return whole_png_;
        frame = renderer_->frame();
        serial = serial_;
        return decltype(whole_png_){};
    });
    if (made) return made;
    auto png = std::make_shared<const std::vector<std::uint8_t>>(encode_png(frame, PngEffort::fastest));
    runner_.read([&](PanelSession&) {
        if (serial > whole_serial_ || !whole_png_) {
            whole_png_ = png;
            whole_serial_ = serial;
        }
    });
    return png;
}

void PictureHistory::encode(EncodeJob& job)
{
    // Any exception goes into the promise, so every page holding the shared future sees it in
    // get() rather than waiting forever. Example: a 10x20 box at (3,4), encoded in 512 bytes with
    // over set, is listed as "3,4,10,20,512,1".
    try {
        auto made = std::make_shared<RegionsAnswer>();
        for (const ChangedPixels& part : job.boxes) {
            const PixelBox& box = part.box;
            const std::vector<std::uint8_t> png = encode_png(part.pixels, PngEffort::fastest);
            made->body.append(reinterpret_cast<const char*>(png.data()), png.size());
            made->listed += fmt::format("{}{},{},{},{},{},{}", made->listed.empty() ? "" : ";", box.x0, box.y0,
                                        box.x1 - box.x0, box.y1 - box.y0, png.size(), part.over ? 1 : 0);
        }
        job.done.set_value(std::move(made));
    } catch (...) {
        job.done.set_exception(std::current_exception());
    }
}

// Under the lock, the parts a page at `since` needs, in order (painted one
// over the other); then, without it, the parts no page asked for before
// are encoded by this call.
std::vector<PictureHistory::Part> PictureHistory::parts_since(std::uint64_t since, RegionsReply& reply)
{
    std::vector<Part> parts;
    std::vector<EncodeJob> mine;
    runner_.read([&](PanelSession& session) {
        refresh(session);
        reply.serial = serial_;
        reply.width = session.width();
        reply.height = session.height();
        // Example: a page at 6 when the oldest kept repaint is 8 has lost repaint 7, so it gets
        // the whole picture. A since above serial_ (numbering from before) also gets it.
        const bool whole = since == 0 || since > serial_ || repaints_.empty() || repaints_.front().serial > since + 1;
        if (whole) {
            // Pages at the same picture share one whole encoding; beyond 16, the map drops the
            // lowest serials.
            if (const auto found = whole_answers_.find(serial_); found != whole_answers_.end()) {
                parts.push_back({0, serial_, found->second});
            } else {
                const PixelBox box{0, 0, reply.width, reply.height};
                EncodeJob& job = mine.emplace_back();
                // Cropping to the full frame copies its pixels, so encoding can run once the lock
                // is released.
                job.boxes.push_back({box, cropped(renderer_->frame(), box), false});
                parts.push_back({0, serial_, job.done.get_future().share()});
                whole_answers_.emplace(serial_, parts.back().encoded);
                while (whole_answers_.size() > kAnswersKept) whole_answers_.erase(whole_answers_.begin());
            }
        } else {
            for (Repaint& repaint : repaints_) {
                if (repaint.serial <= since) continue;
                // The first page to ask moves the pixels into its job and leaves a shared future
                // in their place; later pages wait on that future. from is serial-1 because
                // serials follow one another.
                if (!repaint.encoded.valid()) {
                    EncodeJob& job = mine.emplace_back();
                    job.boxes = std::move(repaint.boxes);
                    repaint.encoded = job.done.get_future().share();
                }
                parts.push_back({repaint.serial - 1, repaint.serial, repaint.encoded});
            }
        }
    });
    // Other pages holding these futures block in get() until this call fulfils them.
    for (EncodeJob& job : mine) encode(job);
    return parts;
}

RegionsReply PictureHistory::regions_since(std::uint64_t since)
{
    RegionsReply reply;
    const std::vector<Part> parts = parts_since(since, reply);
    // A single part is passed on as it is, with no copy of its body.
    if (parts.size() == 1) {
        reply.answer = parts.front().encoded.get();
        return reply;
    }
    auto joined = std::make_shared<RegionsAnswer>();
    // Bodies and listings are joined in the same order; a later box paints over an earlier one.
    for (const Part& part : parts) {
        const std::shared_ptr<const RegionsAnswer> answer = part.encoded.get();
        joined->body += answer->body;
        if (!answer->listed.empty()) joined->listed += (joined->listed.empty() ? "" : ";") + answer->listed;
    }
    reply.answer = std::move(joined);
    return reply;
}

std::vector<PictureStep> PictureHistory::steps_since(std::uint64_t since)
{
    RegionsReply reply;
    std::vector<PictureStep> steps;
    for (const Part& part : parts_since(since, reply))
        steps.push_back({part.from, part.serial, reply.width, reply.height, part.encoded.get()});
    return steps;
}

}  // namespace qor::host::web
