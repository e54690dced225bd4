#include "host/web/picture_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/render/png_writer.h"

namespace qor::host::web {
namespace {

// Pictures whose repainted boxes are kept for pages catching up.
constexpr std::size_t kRepaintsKept = 36;
// Encoded answers kept for other pages asking the same.
constexpr std::size_t kAnswersKept = 16;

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
    // Drawn with the session's lighting now, not the last cycle's, so that a
    // paused panel answers the night switch too.
    if (!renderer_) renderer_ = std::make_unique<PanelRenderer>(session.render_options());
    renderer_->set_options(session.render_options());
    renderer_->render(session.placements(), session.width(), session.height());
    if (renderer_->repainted().empty()) return;
    repaints_.push_back({++serial_, renderer_->repainted()});
    while (repaints_.size() > kRepaintsKept) repaints_.pop_front();
}

void PictureHistory::forget_bitmaps()
{
    renderer_.reset();
}

std::shared_ptr<const std::vector<std::uint8_t>> PictureHistory::whole_png(std::mutex& lock, PanelSession& session)
{
    RgbaFrame frame;
    std::uint64_t serial = 0;
    {
        std::lock_guard hold(lock);
        refresh(session);
        if (whole_png_ && whole_serial_ == serial_) return whole_png_;
        frame = renderer_->frame();
        serial = serial_;
    }
    auto png = std::make_shared<const std::vector<std::uint8_t>>(encode_png(frame, PngEffort::fastest));
    std::lock_guard hold(lock);
    if (serial > whole_serial_ || !whole_png_) {
        whole_png_ = png;
        whole_serial_ = serial;
    }
    return png;
}

RegionsReply PictureHistory::regions_since(std::uint64_t since, std::mutex& lock, PanelSession& session)
{
    RegionsReply reply;
    std::vector<std::pair<PixelBox, RgbaFrame>> parts;
    std::shared_future<std::shared_ptr<const RegionsAnswer>> answer;
    std::promise<std::shared_ptr<const RegionsAnswer>> encoding;
    bool encodes = false;  // this call encodes; others asking the same wait for it
    {
        std::lock_guard hold(lock);
        refresh(session);
        reply.serial = serial_;
        reply.width = session.width();
        reply.height = session.height();
        const bool whole = since == 0 || since > serial_ || repaints_.empty() || repaints_.front().serial > since + 1;
        const Key key{whole ? 0 : since, serial_};
        if (const auto found = answers_.find(key); found != answers_.end()) {
            answer = found->second;
        } else {
            std::vector<PixelBox> boxes;
            if (whole) {
                boxes.push_back({0, 0, reply.width, reply.height});
            } else {
                for (const Repaint& repaint : repaints_)
                    if (repaint.serial > since)
                        for (const PixelBox& box : repaint.boxes) add_box(boxes, box);
            }
            for (const PixelBox& box : boxes) parts.emplace_back(box, cropped(renderer_->frame(), box));
            answer = encoding.get_future().share();
            encodes = true;
            answers_.emplace(key, answer);
            // The oldest pictures' answers go first.
            while (answers_.size() > kAnswersKept)
                answers_.erase(std::min_element(answers_.begin(), answers_.end(), [](const auto& a, const auto& b) {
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
    reply.answer = answer.get();
    return reply;
}

}  // namespace qor::host::web
