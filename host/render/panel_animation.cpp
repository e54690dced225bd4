// One renderer for the whole animation, so each bitmap is converted once.
// An animated PNG stores each frame's repainted boxes; a video takes the
// whole frame.
#include "host/render/panel_animation.h"

#include <string>

#include "host/render/video_writer.h"

namespace qor::host {

void write_panel_animation(const std::filesystem::path& file, const PanelAnimation& animation,
                           const PanelFrameSource& next_frame)
{
    // All limits are checked before the renderer or any writer is created, so a bad request throws
    // before any output is begun.
    if (animation.frame_count < 1 || animation.frame_count > kMaxAnimationFrames)
        throw RenderError(
            RenderErrorCode::bad_animation, file.string(),
            "frame count " + std::to_string(animation.frame_count) + ", 1 to " + std::to_string(kMaxAnimationFrames));
    if (!next_frame) throw RenderError(RenderErrorCode::bad_animation, file.string(), "no frame source");
    // The pixel count is multiplied as long rather than int before comparing it with
    // kMaxFramePixels.
    if (animation.panel_width <= 0 || animation.panel_height <= 0 || animation.panel_width > kMaxFrameSide ||
        animation.panel_height > kMaxFrameSide ||
        static_cast<long>(animation.panel_width) * animation.panel_height > kMaxFramePixels)
        throw RenderError(RenderErrorCode::bad_panel_size, file.string(),
                          std::to_string(animation.panel_width) + " x " + std::to_string(animation.panel_height) +
                              ", " + limits::panel_limit_text());

    PanelRenderer renderer(animation.options);
    // Options are read after the frame source runs, so a lighting change made while advancing the
    // engine shows in that same frame.
    auto render = [&](int frame) -> const RgbaFrame& {
        std::vector<PanelPlacement> placements = next_frame(frame);
        if (animation.options_now) renderer.set_options(animation.options_now());
        return renderer.render(placements, animation.panel_width, animation.panel_height);
    };
    // A video extension makes every frame go whole to the video writer. Otherwise the APNG writer
    // receives each frame with the boxes just repainted, read before the next render replaces
    // them.
    if (const auto format = video_format_for(file)) {
        VideoWriter writer(file, *format, animation.panel_width, animation.panel_height, animation.timing);
        for (int frame = 0; frame < animation.frame_count; ++frame) writer.add_frame(render(frame));
        writer.finish();
        return;
    }
    ApngWriter writer(file, animation.panel_width, animation.panel_height, animation.timing);
    for (int frame = 0; frame < animation.frame_count; ++frame) {
        const RgbaFrame& picture = render(frame);
        writer.add_frame(picture, renderer.repainted());
    }
    writer.finish();
}

}  // namespace qor::host
