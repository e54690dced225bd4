// Video files from rendered frames, through FFmpeg's libraries: H.264 in an
// MP4 file or VP9 in a WebM file, the kinds people share clips as. Frames
// are straight RGBA; what a see-through panel lets through shows as black.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "host/render/png_writer.h"
#include "host/render/render_types.h"

namespace qor::host {

enum class VideoFormat { mp4_h264, webm_vp9 };

// The video format a file's extension names (.mp4, .webm, in any case),
// none for any other.
std::optional<VideoFormat> video_format_for(const std::filesystem::path& file);

// Encodes frames as they come. Like the animation writer, the file appears
// only after finish(); a writer destroyed before that leaves no file and any
// earlier file of that name as it was. A frame of odd width or height is
// widened by a copy of its last column or row, as the chroma planes need.
class VideoWriter {
public:
    // Each frame shows timing.frame_delay_ms (1 .. 65535), or exactly
    // 1/timing.frames_per_second s when that is given; loops are
    // ignored. Throws RenderError: bad_animation for a bad size or timing,
    // graphics_failed when the encoder is missing or refuses, and
    // file_write_failed naming the file.
    VideoWriter(std::filesystem::path file, VideoFormat format, int width, int height, AnimationTiming timing = {});
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Throws frame_size_mismatch when the frame is not width x height.
    void add_frame(const RgbaFrame& frame);

    // Throws bad_animation when no frame was added.
    void finish();

    int frame_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::host
