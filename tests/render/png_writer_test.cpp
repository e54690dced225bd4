// PNG and APNG files read back: still pictures through Cairo's PNG reader,
// animation frames by rebuilding each one as a still PNG and compositing it
// the way an APNG viewer does.
#include "host/render/png_writer.h"

#include <cairo.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/render/panel_animation.h"
#include "tests/render/render_test_support.h"

namespace qor::host {
namespace {

using namespace qor::host::testing;

// A directory of its own for each test, removed afterwards.
class ScratchDir {
public:
    // Creates the directory, and any missing parents, as soon as the object is built, so a test
    // can write into it at once.
    ScratchDir() { std::filesystem::create_directories(dir_); }
    ~ScratchDir()
    {
        // The error_code overload of remove_all reports failure instead of throwing, so the
        // destructor never throws, even while a failed test is unwinding.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

private:
    // The name depends only on the process id, so every ScratchDir in one test run gets the same
    // path. The tests here keep one alive at a time, and each removes it on exit.
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("qor_render_test_" + std::to_string(::getpid()));
};

// Builds width*height pixels of one colour, row by row and four bytes each; a zero width or height
// gives an empty buffer.
RgbaFrame frame_of(int width, int height, Rgba8 fill)
{
    RgbaFrame frame{.width = width, .height = height};
    for (int i = 0; i < width * height; ++i) frame.rgba.insert(frame.rgba.end(), {fill.r, fill.g, fill.b, fill.a});
    return frame;
}

void set(RgbaFrame& frame, int x, int y, Rgba8 c)
{
    // Pixel (x, y) starts at byte (y*width + x)*4. For example, (6, 4) in a 7-wide frame is byte
    // 136. The row is cast to size_t before multiplying, so the product is computed in size_t
    // rather than int. No bounds check is made.
    std::uint8_t* p = &frame.rgba[(static_cast<std::size_t>(y) * frame.width + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

// Cairo hands back premultiplied pixels; opaque and fully transparent
// pixels compare exactly, and those with channels at 0 or 255 when half
// transparent, which is all these tests use.
RgbaFrame decode_png(cairo_surface_t* surface)
{
    // A failed load still yields a surface with an error status. This records the failure and
    // carries on, so the test reports it rather than crashing.
    EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    RgbaFrame frame{.width = cairo_image_surface_get_width(surface), .height = cairo_image_surface_get_height(surface)};
    frame.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // Each pixel is one native-endian 32-bit word with alpha in the top byte and red,
            // green and blue below it. Rows are stepped by the surface stride, because a row may
            // be padded past width*4.
            std::uint32_t p;
            std::memcpy(&p, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4,
                        4);
            const std::uint32_t a = p >> 24;
            // Undoes premultiplication with rounding, as (c*255 + a/2)/a clamped to 255. For white
            // at a=128, Cairo holds c=128, giving (32640+64)/128 = 255.
            const auto straight = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((c & 0xFF) * 255 + a / 2) / a));
            };
            set(frame, x, y,
                a == 0 ? Rgba8{0, 0, 0, 0}
                       : Rgba8{straight(p >> 16), straight(p >> 8), straight(p), static_cast<std::uint8_t>(a)});
        }
    // decode_png takes ownership of the surface and destroys it, so callers pass in a fresh
    // surface and must not reuse it.
    cairo_surface_destroy(surface);
    return frame;
}

RgbaFrame read_png_file(const std::filesystem::path& file)
{
    return decode_png(cairo_image_surface_create_from_png(file.c_str()));
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Reads four bytes as a big-endian unsigned value, the byte order PNG uses for every length, size
// and sequence number.
std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Writes v as four bytes, most significant first, the inverse of be32.
void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Splits a PNG file into its chunks and checks each chunk's CRC, keeping the type and data of each
// in file order.
std::vector<Chunk> read_chunks(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // The whole file is read into memory; an unreadable file gives an empty buffer, which the size
    // check then reports.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(bytes.size(), 8u);
    // These are the eight bytes every PNG begins with; chunks start right after them.
    EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    // Every chunk takes at least 12 bytes: a 4-byte length, a 4-byte type and a 4-byte CRC around
    // the data.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = be32(&bytes[at]);
        Chunk chunk{std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4),
                    {bytes.begin() + at + 8, bytes.begin() + at + 8 + length}};
        // The CRC covers the type and the data but not the length field, hence the start four
        // bytes in and a span of length + 4.
        const auto crc = static_cast<std::uint32_t>(crc32(0, &bytes[at + 4], length + 4));
        EXPECT_EQ(be32(&bytes[at + 8 + length]), crc) << chunk.type;
        chunks.push_back(std::move(chunk));
        // Each chunk advances the cursor by 12 + length. For example, an IEND chunk with no data
        // moves it 12.
        at += 12 + length;
    }
    // A cursor that stops short of the end means stray trailing bytes, or a chunk that claimed
    // more bytes than were left.
    EXPECT_EQ(at, bytes.size());
    return chunks;
}

// Writes one chunk in the same layout read_chunks expects: the length, then the type and data,
// then a CRC over the type and data together.
void append_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    append_be32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// One animation frame's image data as a still PNG of the frame's region.
RgbaFrame decode_region(const std::vector<std::uint8_t>& header, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& image)
{
    // A fresh PNG signature, so Cairo reads the buffer as a complete standalone file.
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> region_header;
    append_be32(region_header, width);
    append_be32(region_header, height);
    // Bytes 8 onward of the IHDR data are bit depth, colour type, compression, filter and
    // interlace. Copying them decodes the frame's data with the image's own pixel format, but at
    // the region's width and height.
    region_header.insert(region_header.end(), header.begin() + 8, header.end());
    append_chunk(png, "IHDR", region_header);
    // An fdAT body with its sequence number stripped is laid out like IDAT data, so one IDAT chunk
    // carries any frame.
    append_chunk(png, "IDAT", image);
    append_chunk(png, "IEND", {});
    // A read cursor over the in-memory PNG, handed to Cairo as the closure of the stream callback.
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&png};
    return decode_png(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // A read past the end returns an error instead of copying. Cairo then gives back an
            // error surface, which decode_png's status check reports.
            if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader));
}

struct StoredFrame {
    PixelBox box;       // where on the canvas
    RgbaFrame pixels;   // as stored
    // Blend op 1 (over) versus 0 (source), taken from the frame's fcTL.
    bool over = false;  // blended over the frame before, else replacing it
};

struct Animation {
    std::uint32_t frame_count = 0, loops = 0;
    std::vector<RgbaFrame> frames;  // as a viewer composes them
    std::vector<StoredFrame> stored;
    std::vector<double> delays_seconds;  // numerator over denominator, as a viewer reads them
};

// Replays an APNG the way a viewer does. Frames start on a transparent canvas that is never
// cleared between frames, each frame's region is drawn onto it, and a copy of the canvas is kept
// after each frame.
Animation play(const std::filesystem::path& file)
{
    const std::vector<Chunk> chunks = read_chunks(file);
    Animation animation;
    // The checks require IHDR, then acTL, with every fcTL/data pair between them and IEND last;
    // any other chunk breaks the pairing the loop relies on.
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.at(1).type, "acTL");
    EXPECT_EQ(chunks.back().type, "IEND");
    const std::vector<std::uint8_t>& header = chunks.front().data;
    // acTL holds the frame count, then the number of plays.
    animation.frame_count = be32(&chunks[1].data[0]);
    animation.loops = be32(&chunks[1].data[4]);
    RgbaFrame canvas = frame_of(static_cast<int>(be32(&header[0])), static_cast<int>(be32(&header[4])), {0, 0, 0, 0});
    // fcTL and fdAT chunks share one sequence counter starting at 0. Frame 0's IDAT takes no
    // number, so frame 1's fcTL is 1 and its fdAT is 2.
    std::uint32_t sequence = 0;
    // Chunks are taken two at a time from index 2. The bound i + 1 < size stops before IEND.
    for (std::size_t i = 2; i + 1 < chunks.size(); i += 2) {
        const Chunk& control = chunks[i];
        const Chunk& image = chunks[i + 1];
        EXPECT_EQ(control.type, "fcTL");
        EXPECT_EQ(be32(&control.data[0]), sequence++);
        // fcTL layout: sequence at 0, width at 4, height at 8, x offset at 12, y offset at 16,
        // delay numerator at 20 and denominator at 22 (two bytes each), dispose op at 24 and blend
        // op at 25.
        const std::uint32_t w = be32(&control.data[4]), h = be32(&control.data[8]);
        const std::uint32_t x0 = be32(&control.data[12]), y0 = be32(&control.data[16]);
        // A denominator of 0 means hundredths of a second.
        const unsigned numerator = control.data[20] << 8 | control.data[21];
        const unsigned denominator = control.data[22] << 8 | control.data[23];
        // For example, 40/1000 gives 0.040 s, while 4 over a denominator of 0 is read as 4/100 =
        // 0.04 s.
        animation.delays_seconds.push_back(numerator / (denominator == 0 ? 100.0 : denominator));
        std::vector<std::uint8_t> data = image.data;
        // Frame 0 must be the IDAT, which is also the still picture; later frames use fdAT, whose
        // first four bytes are a sequence number removed before decoding.
        if (animation.frames.empty()) {
            EXPECT_EQ(image.type, "IDAT");
        } else {
            EXPECT_EQ(image.type, "fdAT");
            EXPECT_EQ(be32(&data[0]), sequence++);
            data.erase(data.begin(), data.begin() + 4);
        }
        const RgbaFrame region = decode_region(header, w, h, data);
        const bool over = control.data[25] == 1;
        // Dispose op 0 leaves the canvas as the frame drew it, which is why the same canvas
        // carries on into the next frame.
        EXPECT_EQ(control.data[24], 0) << "frames stay in place";
        EXPECT_TRUE(control.data[25] <= 1) << "blend op";
        // Boxes are stored as left, top, right and bottom, with right and bottom one past the
        // region.
        animation.stored.push_back(
            {.box = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x0 + w), static_cast<int>(y0 + h)},
             .pixels = region,
             .over = over});
        // Blending over: a transparent pixel keeps what was there, an
        // opaque one replaces it; the writer stores nothing in between.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba8 pixel = region.at(x, y);
                if (over && pixel.a == 0) continue;
                // Copying a pixel reproduces the over blend only when alpha is 0 or 255, so any
                // other alpha under over is flagged.
                if (over) EXPECT_EQ(pixel.a, 255) << "a see-through pixel blended over";
                set(canvas, x0 + x, y0 + y, pixel);
            }
        animation.frames.push_back(canvas);
    }
    return animation;
}

// ---------------------------------------------------------------------------

TEST(PngFile, ReadsBackPixelForPixel)
{
    // A grey 7x5 frame with a red corner, a blue corner and one transparent pixel. Row 1 steps red
    // through 0, 40, up to 240, so each column differs.
    RgbaFrame frame = frame_of(7, 5, opaque(kGrey));
    set(frame, 0, 0, opaque(kRed));
    set(frame, 6, 4, opaque(kBlue));
    set(frame, 3, 2, {0, 0, 0, 0});
    for (int x = 0; x < 7; ++x) set(frame, x, 1, {static_cast<std::uint8_t>(x * 40), 255, 7, 255});
    const ScratchDir scratch;
    const auto file = scratch.file("still.png");
    write_png(frame, file);
    const RgbaFrame back = read_png_file(file);
    ASSERT_EQ(back.width, 7);
    ASSERT_EQ(back.height, 5);
    // The whole buffer must match byte for byte. That includes the transparent pixel, which
    // decode_png maps to all zeros just as it was written.
    EXPECT_EQ(back.rgba, frame.rgba);
}

TEST(PngFile, UnwritablePathIsReportedWithItsCode)
{
    const ScratchDir scratch;
    // The parent directory is never created, so the write has to fail.
    const auto file = scratch.file("no_such_dir") / "still.png";
    try {
        write_png(frame_of(2, 2, opaque(kGrey)), file);
        // Reached only if write_png returned without throwing.
        FAIL() << "written";
    } catch (const RenderError& error) {
        EXPECT_EQ(error.code(), RenderErrorCode::file_write_failed);
    }
}

// A needle that turns in frames 0 to 2 and rests in frame 3: every frame
// played back must equal the still render of the same draw list.
TEST(PngAnimation, PlaysBackTheRenderedFrames)
{
    const Bitmap background = filled(40, 30, kGrey, 0x1000);
    // A 16x1 needle, 14 white pixels then 2 red.
    const Bitmap needle = picture({"wwwwwwwwwwwwwwrr"}, {{'w', kWhite}, {'r', kRed}});
    // Frame 3 repeats frame 2's angle, so it has nothing to change.
    const double angles[] = {0, 45, 90, 90};
    GaugeDrawList gauge{.gauge_name = "turning", .width = 40, .height = 30};
    // Each call rebuilds the items of the one shared gauge, so a placement is only valid until the
    // next call. The check below calls set_angle(frame) again just before each render for this
    // reason.
    auto set_angle = [&](int frame) {
        const double a = angles[frame] * std::numbers::pi / 180;
        gauge.items = {DrawItem{.bitmap = &background, .transparent = true},
                       DrawItem{.bitmap = &needle,
                                .placement = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 10, 5},
                                .transparent = true}};
        return std::vector<PanelPlacement>{{.gauge = &gauge, .x = 4, .y = 2, .width = 40}};
    };

    // A 50x36 panel of 4 frames, each shown 40 ms, played 3 times.
    const PanelAnimation setup{
        .panel_width = 50, .panel_height = 36, .frame_count = 4, .timing = {.frame_delay_ms = 40, .loops = 3}};
    const ScratchDir scratch;
    const auto file = scratch.file("turning.png");
    write_panel_animation(file, setup, set_angle);

    const Animation played = play(file);
    EXPECT_EQ(played.frame_count, 4u);
    EXPECT_EQ(played.loops, 3u);
    ASSERT_EQ(played.frames.size(), 4u);
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_DOUBLE_EQ(played.delays_seconds[frame], 0.040);
        // Each composed frame must equal, exactly, a still render of the same draw list.
        EXPECT_EQ(played.frames[frame].rgba, render_panel(set_angle(frame), 50, 36).rgba);
    }
    // Cairo reads only the IDAT and ignores the animation chunks, so the file read as a still must
    // be frame 0.
    EXPECT_EQ(read_png_file(file).rgba, played.frames[0].rgba) << "viewers without APNG show frame 0";
}

// Frames large enough to be compressed in bands on several cores, and
// frames given with the box that changed (as the renderer knows it) or
// without (compared with the frame before): every frame plays back exact.
TEST(PngAnimation, LargeFramesAndChangedBoxesPlayBackExactly)
{
    constexpr int kWidth = 640, kHeight = 480;
    RgbaFrame frame = frame_of(kWidth, kHeight, opaque(kGrey));
    // Values wrap through the uint8_t casts, giving a pattern that varies across the whole frame.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            set(frame, x, y,
                {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                 static_cast<std::uint8_t>(y * 3), 255});
    std::vector<RgbaFrame> written;
    const ScratchDir scratch;
    const auto file = scratch.file("large.png");
    {
        // The writer lives in a block and finish is called inside it, so the file is complete
        // before play reads it.
        ApngWriter writer(file, kWidth, kHeight);
        writer.add_frame(frame);
        written.push_back(frame);
        for (int y = 100; y < 140; ++y)
            for (int x = 500; x < 530; ++x) set(frame, x, y, opaque(kRed));
        // The change covers x 500..529 and y 100..139, inside the given box of 490..539 by
        // 95..149.
        writer.add_frame(frame, {{PixelBox{490, 95, 540, 150}}});  // a box a little larger than the change
        written.push_back(frame);
        // An empty box list still produces a frame, so four frames come back for four calls.
        writer.add_frame(frame, std::vector<PixelBox>{});  // nothing changed
        written.push_back(frame);
        // Every other column from 3 to 599, across rows 10 to 469, turns blue: a wide scattered
        // change with no box given.
        for (int y = 10; y < 470; ++y)
            for (int x = 3; x < 600; x += 2) set(frame, x, y, opaque(kBlue));
        writer.add_frame(frame);  // found by comparing
        written.push_back(frame);
        writer.finish();
    }
    const Animation played = play(file);
    ASSERT_EQ(played.frames.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared inside EXPECT_TRUE, so a failure does not print two buffers of 1,228,800 bytes
        // each.
        EXPECT_TRUE(played.frames[i].rgba == written[i].rgba);
    }
}

// Two small changes far apart, inside repaint boxes larger than they are:
// the frame stores the box around the changed pixels only, everything in it
// that did not change transparent, blended over the frame before.
TEST(PngAnimation, StoresOnlyTheChangedPixelsBlendedOver)
{
    RgbaFrame frame = frame_of(60, 40, opaque(kGrey));
    const ScratchDir scratch;
    const auto file = scratch.file("sparse.png");
    std::vector<RgbaFrame> written;
    {
        ApngWriter writer(file, 60, 40);
        writer.add_frame(frame);
        written.push_back(frame);
        set(frame, 5, 4, opaque(kRed));
        set(frame, 6, 5, opaque(kRed));
        set(frame, 50, 30, opaque(kBlue));
        set(frame, 20, 20, opaque(kGrey));  // rewritten as it was
        // The boxes cover far more than the changes. (20, 20) is rewritten with the grey it
        // already had, so it is not a change.
        writer.add_frame(frame, {{PixelBox{0, 0, 25, 25}, PixelBox{45, 28, 60, 40}}});
        written.push_back(frame);
        writer.finish();
    }
    const Animation played = play(file);
    ASSERT_EQ(played.frames.size(), 2u);
    EXPECT_EQ(played.frames[1].rgba, written[1].rgba);
    const StoredFrame& second = played.stored[1];
    // The changed pixels span x 5..50 and y 4..30, giving the box {5, 4, 51, 31} with one past the
    // last pixel.
    EXPECT_EQ(second.box, (PixelBox{5, 4, 51, 31}));
    EXPECT_TRUE(second.over);
    int opaque_pixels = 0;
    for (int y = 0; y < second.pixels.height; ++y)
        for (int x = 0; x < second.pixels.width; ++x) opaque_pixels += second.pixels.at(x, y).a == 255;
    // Of the 46x27 region only (5,4), (6,5) and (50,30) differ from the frame before; the rest
    // must be stored transparent.
    EXPECT_EQ(opaque_pixels, 3) << "only the changed pixels are stored opaque";
}

// On a see-through panel a pixel may change to one that is itself partly or
// wholly transparent; blending that over the frame before would mix the
// two, so such a frame replaces its box instead.
TEST(PngAnimation, SeeThroughChangesReplaceTheirBox)
{
    // over is expected true only where the new pixel is opaque; any alpha below 255 in the new
    // pixel means a replace.
    const struct {
        const char* name;
        Rgba8 before, after;
        bool over;
    } rows[] = {
        {"opaque to opaque", opaque(kGrey), opaque(kRed), true},
        {"opaque to transparent", opaque(kGrey), {0, 0, 0, 0}, false},
        {"opaque to half transparent", opaque(kGrey), {255, 255, 255, 128}, false},
        {"transparent to opaque", {0, 0, 0, 0}, opaque(kBlue), true},
        {"half transparent to less", {255, 255, 255, 128}, {255, 0, 255, 64}, false},
    };
    const ScratchDir scratch;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes the same file in the shared directory, overwriting the previous row's
        // file.
        const auto file = scratch.file("see-through.png");
        RgbaFrame frame = frame_of(16, 12, row.before);
        std::vector<RgbaFrame> written;
        {
            ApngWriter writer(file, 16, 12);
            writer.add_frame(frame);
            written.push_back(frame);
            for (int y = 3; y < 6; ++y)
                for (int x = 4; x < 9; ++x) set(frame, x, y, row.after);
            set(frame, 6, 4, row.before);  // a hole that keeps the old pixel
            writer.add_frame(frame, {{PixelBox{2, 2, 12, 8}}});
            written.push_back(frame);
            writer.finish();
        }
        const Animation played = play(file);
        ASSERT_EQ(played.frames.size(), 2u);
        EXPECT_EQ(played.frames[1].rgba, written[1].rgba);
        // The box shrinks to the changed block, x 4..8 and y 3..5, whatever the box passed in.
        EXPECT_EQ(played.stored[1].box, (PixelBox{4, 3, 9, 6}));
        EXPECT_EQ(played.stored[1].over, row.over);
    }
}

TEST(PngAnimation, MisuseIsRefusedWithItsCode)
{
    const ScratchDir scratch;
    const auto file = scratch.file("misuse.png");
    const Bitmap background = filled(4, 4, kGrey);
    const GaugeDrawList gauge{
        .gauge_name = "plain", .width = 4, .height = 4, .items = {DrawItem{.bitmap = &background}}};
    // Each row performs one misuse that must throw RenderError with the given code.
    const struct {
        const char* name;
        std::function<void()> act;
        RenderErrorCode code;
    } rows[] = {
        {"frame of another size",
         [&] {
             ApngWriter writer(file, 4, 4);
             // A 4x5 frame for a 4x4 writer; the writer is then destroyed during unwinding without
             // finish.
             writer.add_frame(frame_of(4, 5, opaque(kGrey)));
         },
         RenderErrorCode::frame_size_mismatch},
        {"no frames", [&] { ApngWriter(file, 4, 4).finish(); }, RenderErrorCode::bad_animation},
        {"zero delay", [&] { ApngWriter(file, 4, 4, {.frame_delay_ms = 0}); }, RenderErrorCode::bad_animation},
        {"zero frame count",
         [&] {
             write_panel_animation(file, {.panel_width = 4, .panel_height = 4, .frame_count = 0},
                                   [](int) { return std::vector<PanelPlacement>{}; });
         },
         RenderErrorCode::bad_animation},
        {"bad draw list mid-animation",
         [&] {
             write_panel_animation(file, {.panel_width = 4, .panel_height = 4, .frame_count = 3}, [&](int frame) {
                 // Frame 0 is valid, and frame 1 has width 0, so the failure comes after part of
                 // the animation has been written.
                 return std::vector<PanelPlacement>{{.gauge = &gauge, .width = frame == 1 ? 0 : 4}};
             });
         },
         RenderErrorCode::bad_placement},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.act();
            // ADD_FAILURE records the failure and lets the loop go on to the next row, where FAIL
            // would end the test.
            ADD_FAILURE() << "accepted";
        } catch (const RenderError& error) {
            EXPECT_EQ(error.code(), row.code) << error.what();
        }
        // Checked after every row, whether it threw or not: no file may remain at the path.
        EXPECT_FALSE(std::filesystem::exists(file)) << "an unfinished file is left behind";
    }
}

}  // namespace
}  // namespace qor::host
