// A panel rendered frame after frame into one file: an animated PNG, or a
// video when the file's extension names one (.mp4, .webm).
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "host/render/panel_renderer.h"
#include "host/render/png_writer.h"

namespace qor::host {

// Called once per frame with the frame number, from 0: advances the engine
// and says where each gauge's draw list goes. The draw lists must stay valid
// until the next call, and their bitmaps until the animation is written.
using PanelFrameSource = std::function<std::vector<PanelPlacement>(int frame)>;

struct PanelAnimation {
    int panel_width = 0;
    int panel_height = 0;
    int frame_count = 0;  // 1 .. kMaxAnimationFrames
    AnimationTiming timing;
    RenderOptions options;
    // When set, read after each frame's source: the lighting may change as
    // the panel runs (a flight's dusk).
    std::function<RenderOptions()> options_now;
};

inline constexpr int kMaxAnimationFrames = limits::kAnimationFrames;

// Throws RenderError naming the file, or the gauge and item at fault.
void write_panel_animation(const std::filesystem::path& file, const PanelAnimation& animation,
                           const PanelFrameSource& next_frame);

}  // namespace qor::host
