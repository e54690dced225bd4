// Video files decoded back by FFmpeg's own command-line tools: the frame
// count and size the container reports, and the decoded pixels against the
// still render of the same frame, within what a lossy codec changes.
#include "host/render/video_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "host/render/panel_animation.h"
#include "tests/render/render_test_support.h"

namespace qor::host {
namespace {

using namespace qor::host::testing;

std::string output_of(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    return out;
}

class VideoFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path file(const std::string& name)
    {
        std::filesystem::create_directories(dir_);
        return dir_ / name;
    }

private:
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("qor_video_test_" + std::to_string(::getpid()));
};

// A needle sweeping across a dial, a different angle every frame.
struct SweepingNeedle {
    Bitmap background = filled(48, 36, kGrey, 0x1000);
    Bitmap face = picture(std::vector<std::string>(20, std::string(20, 'w')), {{'w', kWhite}}, 0x1001);
    // Thick enough that 4:2:0 chroma keeps its colour along the middle.
    Bitmap needle = picture(std::vector<std::string>(6, std::string(18, 'r')), {{'r', kRed}}, 0x1002);
    GaugeDrawList gauge{.gauge_name = "sweeping", .width = 48, .height = 36};

    std::vector<PanelPlacement> at(int frame, int panel_width)
    {
        const double a = frame * 20 * std::numbers::pi / 180;
        gauge.items = {DrawItem{.bitmap = &background},
                       DrawItem{.bitmap = &face, .placement = Affine::translation(26, 2)},
                       DrawItem{.bitmap = &needle,
                                .placement = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 14, 18},
                                .transparent = true}};
        return {{.gauge = &gauge, .x = 0, .y = 0, .width = panel_width}};
    }
};

TEST_F(VideoFile, DecodesToTheRenderedFrames)
{
    const struct {
        const char* name;
        const char* file;
        const char* codec;
        int width, height;              // the panel's
        int coded_width, coded_height;  // odd sides widened by one
        AnimationTiming timing;
        const char* frame_rate;  // as ffprobe gives it
    } rows[] = {
        {"H.264 in MP4, odd sides", "clip.mp4", "h264", 49, 37, 50, 38, {.frame_delay_ms = 100}, "10/1"},
        // 12 a second is 83 1/3 ms a frame: the rate, not the rounded delay.
        {"VP9 in WebM, 12 a second",
         "clip.webm",
         "vp9",
         64,
         48,
         64,
         48,
         {.frame_delay_ms = 83, .frames_per_second = 12},
         "12/1"},
    };
    constexpr int kFrames = 6;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SweepingNeedle needle;
        const auto path = file(row.file);
        write_panel_animation(
            path, {.panel_width = row.width, .panel_height = row.height, .frame_count = kFrames, .timing = row.timing},
            [&](int frame) { return needle.at(frame, row.width); });

        const std::string probe = output_of(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames,avg_frame_rate -of default=nw=1 '" +
            path.string() + "'");
        EXPECT_NE(probe.find(std::string("codec_name=") + row.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=" + std::to_string(row.coded_width)), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=" + std::to_string(row.coded_height)), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(kFrames)), std::string::npos) << probe;
        EXPECT_NE(probe.find(std::string("avg_frame_rate=") + row.frame_rate), std::string::npos) << probe;

        const std::string raw = output_of("ffmpeg -v error -i '" + path.string() + "' -f rawvideo -pix_fmt rgba -");
        const std::size_t frame_bytes = static_cast<std::size_t>(row.coded_width) * row.coded_height * 4;
        ASSERT_EQ(raw.size(), frame_bytes * kFrames);
        for (int frame = 0; frame < kFrames; ++frame) {
            SCOPED_TRACE(frame);
            const RgbaFrame still = render_panel(needle.at(frame, row.width), row.width, row.height);
            const auto decoded = [&](int x, int y, int channel) {
                return static_cast<int>(static_cast<unsigned char>(
                    raw[frame * frame_bytes + (static_cast<std::size_t>(y) * row.coded_width + x) * 4 + channel]));
            };
            // Over the whole frame the codec stays close; on flat areas
            // (the panel grey, the white face) and at the needle's middle,
            // a pixel reads as its colour.
            double error = 0;
            for (int y = 0; y < row.height; ++y)
                for (int x = 0; x < row.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        error += std::abs(decoded(x, y, c) - still.rgba[(y * row.width + x) * 4 + c]);
            EXPECT_LT(error / (row.width * row.height * 3), 6.0);
            const double a = frame * 20 * std::numbers::pi / 180;
            const double scale = row.width / 48.0;  // gauge pixels to panel pixels
            const struct {
                double x, y;  // in gauge pixels
            } points[] = {
                {4, 30}, {36, 10}, {14 + 10 * std::cos(a) - 3 * std::sin(a), 18 + 10 * std::sin(a) + 3 * std::cos(a)}};
            for (const auto& point : points)
                for (int c = 0; c < 3; ++c) {
                    const struct {
                        int x, y;
                    } p{static_cast<int>(point.x * scale), static_cast<int>(point.y * scale)};
                    EXPECT_NEAR(decoded(p.x, p.y, c), still.rgba[(p.y * row.width + p.x) * 4 + c], 24)
                        << "at " << p.x << ", " << p.y;
                }
        }
        // The widened column and row repeat the last ones.
        if (row.coded_width > row.width)
            EXPECT_NEAR(static_cast<unsigned char>(raw[(2 * row.coded_width - 1) * 4]),
                        static_cast<unsigned char>(raw[(2 * row.coded_width - 2) * 4]), 12);
    }
}

// A video has no see-through pixels: what a frame lets through shows black,
// so a half see-through white pixel is mid grey, not white.
TEST_F(VideoFile, SeeThroughPixelsShowAsOverBlack)
{
    const struct {
        const char* name;
        std::uint8_t alpha;
        int grey;  // decoded
    } bands[] = {{"opaque", 255, 255}, {"half_see_through", 128, 128}, {"see_through", 0, 0}};
    constexpr int kBand = 16, kHeight = 16, kWidth = kBand * 3;
    RgbaFrame frame{.width = kWidth, .height = kHeight, .rgba = {}};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) frame.rgba.insert(frame.rgba.end(), {255, 255, 255, bands[x / kBand].alpha});
    const auto path = file("see-through.mp4");
    VideoWriter writer(path, VideoFormat::mp4_h264, kWidth, kHeight);
    writer.add_frame(frame);
    writer.add_frame(frame);
    writer.finish();

    const std::string raw =
        output_of("ffmpeg -v error -i '" + path.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int band = 0; band < 3; ++band) {
        SCOPED_TRACE(bands[band].name);
        const std::size_t middle = (static_cast<std::size_t>(kHeight / 2) * kWidth + band * kBand + kBand / 2) * 4;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(static_cast<unsigned char>(raw[middle + c]), bands[band].grey, 12);
    }
}

// A video given up part-way (a bad frame) leaves no file, and an earlier file
// of that name as it was; a still render cannot be a video.
TEST_F(VideoFile, AnUnfinishedVideoLeavesTheOldFile)
{
    const auto path = file("old.mp4");
    std::ofstream(path) << "earlier";
    SweepingNeedle needle;
    try {
        write_panel_animation(path, {.panel_width = 48, .panel_height = 36, .frame_count = 4}, [&](int frame) {
            auto placements = needle.at(frame, 48);
            if (frame == 2) placements[0].width = 0;
            return placements;
        });
        FAIL() << "written";
    } catch (const RenderError& error) {
        EXPECT_EQ(error.code(), RenderErrorCode::bad_placement) << error.what();
    }
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
        << "a temporary file is left";

    try {
        VideoWriter writer(path, VideoFormat::webm_vp9, 16, 16);
        writer.add_frame(RgbaFrame{.width = 16, .height = 15, .rgba = std::vector<std::uint8_t>(16 * 15 * 4)});
        FAIL() << "accepted";
    } catch (const RenderError& error) {
        EXPECT_EQ(error.code(), RenderErrorCode::frame_size_mismatch);
    }
}

TEST(VideoFormat, ChosenByTheExtensionInAnyCase)
{
    EXPECT_EQ(video_format_for("a/clip.mp4"), VideoFormat::mp4_h264);
    EXPECT_EQ(video_format_for("clip.MP4"), VideoFormat::mp4_h264);
    EXPECT_EQ(video_format_for("clip.webm"), VideoFormat::webm_vp9);
    EXPECT_EQ(video_format_for("clip.png"), std::nullopt);
    EXPECT_EQ(video_format_for("mp4"), std::nullopt);
}

}  // namespace
}  // namespace qor::host
