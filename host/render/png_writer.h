// PNG and animated PNG (APNG) files from rendered frames. A still picture is
// encoded by libspng (host/png/still_png.h); an animation is written here,
// chunk by chunk with zlib, so that every frame has the same pixel format
// (8-bit RGBA) and after the first only the pixels that changed are stored:
// the box around them, the unchanged ones in it transparent, blended over
// the frame before.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "host/png/still_png.h"
#include "host/render/render_types.h"

namespace qor::host {

class OutputFile;

// A complete PNG file in memory (for a web response, say).
std::vector<std::uint8_t> encode_png(const RgbaFrame& frame, PngEffort effort = PngEffort::still);

// What changed between two pictures of the same size, as stored for a
// viewer that holds the one before.
struct ChangedPixels {
    PixelBox box;       // around every changed pixel
    RgbaFrame pixels;   // of `box`
    bool over = false;  // true: unchanged pixels transparent, to be blended over
                        // the picture before; false: `box` whole, to replace it
};

// The pixels of `frame` that differ from `before`, looking only inside
// `boxes`: the box around them, holding the changed pixels and transparent
// elsewhere, to be blended over the picture before. Where a changed pixel is
// itself not opaque (a see-through panel), blending over would mix it with
// what was there: the box is then stored whole, to replace it. Nothing when
// no pixel changed.
std::optional<ChangedPixels> changed_pixels(const RgbaFrame& frame, const RgbaFrame& before,
                                            const std::vector<PixelBox>& boxes);

// Throws RenderError(file_write_failed) naming the file. The file is
// written whole or not at all.
void write_png(const RgbaFrame& frame, const std::filesystem::path& file);

struct AnimationTiming {
    int frame_delay_ms = 100;  // how long each frame shows, 1 .. 65535
    // When given (1 .. 1000), each frame shows exactly 1/frames_per_second s
    // and frame_delay_ms is only its rounding: 12 a second stays 12, not 1000/83.
    int frames_per_second = 0;
    int loops = 0;  // times the animation plays; 0 plays it forever
};

// Writes frames to an APNG file as they come. Viewers without APNG support
// show the first frame. The file appears only after finish(); a writer
// destroyed before that (say by an error while rendering a frame) leaves no
// file, and any earlier file of that name as it was.
class ApngWriter {
public:
    // Throws RenderError: bad_animation for a bad size or timing,
    // file_write_failed naming the file.
    ApngWriter(std::filesystem::path file, int width, int height, AnimationTiming timing = {});
    ~ApngWriter();
    ApngWriter(const ApngWriter&) = delete;
    ApngWriter& operator=(const ApngWriter&) = delete;

    // Throws frame_size_mismatch when the frame is not width x height.
    // `changed`, when given, holds every pixel that differs from the frame
    // before (a renderer's repainted boxes): only pixels in them are
    // compared, the rest taken as unchanged. Without it the whole frame is
    // compared. Compression runs on a pool of threads while the caller makes
    // the next frame; the frame can be changed as soon as this returns.
    void add_frame(const RgbaFrame& frame, std::optional<std::vector<PixelBox>> changed = std::nullopt);

    // Throws bad_animation when no frame was added.
    void finish();

    int frame_count() const { return frame_count_; }

private:
    // At the end of the file, or over earlier bytes at `at`.
    void write_chunk(const char type[4], const std::vector<std::uint8_t>& data,
                     std::optional<std::uint64_t> at = std::nullopt);

    struct PendingFrame;
    class Workers;
    // Waits for the oldest frame's image data and writes its chunks.
    void write_oldest();

    std::filesystem::path file_;
    std::unique_ptr<Workers> workers_;
    std::deque<PendingFrame> pending_;  // compressing, in frame order
    std::size_t in_flight_ = 2;
    std::unique_ptr<OutputFile> out_;
    int width_, height_;
    AnimationTiming timing_;
    std::uint32_t sequence_ = 0;
    int frame_count_ = 0;
    bool finished_ = false;
    RgbaFrame previous_;  // the frame before, as a viewer shows it
    std::uint64_t animation_control_offset_ = 0;
};

}  // namespace qor::host
