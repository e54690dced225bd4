// Still PNGs through libspng; APNG written here: the signature, IHDR, acTL,
// then per frame an fcTL and its image data (8-bit RGBA, per-row adaptive
// filters, zlib), IDAT for the first frame and fdAT for the rest, all
// numbered in one sequence, through one chunk writer.
#include "host/render/png_writer.h"

#include "host/panel/output_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace qor::host {

// ---------------------------------------------------------------------------
// Encoding

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kBytesPerPixel = 4;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t chunk_crc(const char type[4], const std::uint8_t* data, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));
    return static_cast<std::uint32_t>(crc);
}

void append_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, chunk_crc(type, data.data(), data.size()));
}

std::vector<std::uint8_t> header_data(int width, int height)
{
    std::vector<std::uint8_t> data;
    put_u32(data, static_cast<std::uint32_t>(width));
    put_u32(data, static_cast<std::uint32_t>(height));
    data.insert(data.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    return data;
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Each row gets the filter (of sub, up and Paeth, which between them win
// nearly every row of a gauge picture) whose output has the smallest sum of
// magnitudes, the usual heuristic; it shrinks gauge pictures several times
// over. Rows above `image_top` are not the image's: its first row is
// filtered against zeros.
std::vector<std::uint8_t> filtered_rows(const RgbaFrame& frame, int x0, int y0, int width, int height, int image_top)
{
    constexpr std::uint8_t kSub = 1, kUp = 2, kPaeth = 4;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    const std::vector<std::uint8_t> zero_row(row_bytes, 0);
    std::vector<std::uint8_t> out((row_bytes + 1) * height);
    const auto magnitude = [](int v) { return static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v))); };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* cur = &frame.rgba[(static_cast<std::size_t>(y0 + y) * frame.width + x0) * kBytesPerPixel];
        const std::uint8_t* up =
            y0 + y == image_top
                ? zero_row.data()
                : &frame.rgba[(static_cast<std::size_t>(y0 + y - 1) * frame.width + x0) * kBytesPerPixel];
        std::uint64_t cost_sub = 0, cost_up = 0, cost_paeth = 0;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int left = i >= kBytesPerPixel ? cur[i - kBytesPerPixel] : 0;
            const int up_left = i >= kBytesPerPixel ? up[i - kBytesPerPixel] : 0;
            cost_sub += magnitude(cur[i] - left);
            cost_up += magnitude(cur[i] - up[i]);
            cost_paeth += magnitude(cur[i] - paeth(left, up[i], up_left));
        }
        const std::uint8_t filter = cost_up <= cost_sub && cost_up <= cost_paeth ? kUp
                                    : cost_sub <= cost_paeth                     ? kSub
                                                                                 : kPaeth;
        std::uint8_t* row = &out[(row_bytes + 1) * y];
        row[0] = filter;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int left = i >= kBytesPerPixel ? cur[i - kBytesPerPixel] : 0;
            const int up_left = i >= kBytesPerPixel ? up[i - kBytesPerPixel] : 0;
            const int predicted = filter == kUp ? up[i] : filter == kSub ? left : paeth(left, up[i], up_left);
            row[1 + i] = static_cast<std::uint8_t>(cur[i] - predicted);
        }
    }
    return out;
}

// Deflated raw (no zlib wrapper); the last part of a stream finishes it,
// the others end on a byte boundary so that parts can be joined.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& raw, int level, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw RenderError(RenderErrorCode::graphics_failed, "PNG encoder", "deflateInit2 failed");
    std::vector<std::uint8_t> packed(deflateBound(&stream, static_cast<uLong>(raw.size())) + 16);
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        throw RenderError(RenderErrorCode::graphics_failed, "PNG encoder", zError(status));
    return packed;
}

// An animation frame's box, filtered and compressed into one zlib stream. A
// large box is cut into bands of rows compressed on the machine's cores at
// once and joined (each band filtered against the row above it, as one
// image); a fast level, since frames come many a second.
std::vector<std::uint8_t> compressed_image(const RgbaFrame& frame, int x0, int y0, int width, int height)
{
    constexpr int kLevel = 3;
    constexpr long kBandPixels = 1L << 17;
    const long pixels = static_cast<long>(width) * height;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int bands = static_cast<int>(std::clamp<long>(std::min<long>(pixels / kBandPixels, height / 16), 1, cores));

    struct Band {
        std::vector<std::uint8_t> packed;
        uLong adler = 0;
        uLong raw_size = 0;
    };
    const auto band = [&](int first_row, int rows, bool last) {
        const std::vector<std::uint8_t> raw = filtered_rows(frame, x0, y0 + first_row, width, rows, y0);
        Band b;
        b.adler = adler32(adler32(0L, Z_NULL, 0), raw.data(), static_cast<uInt>(raw.size()));
        b.raw_size = static_cast<uLong>(raw.size());
        b.packed = deflated(raw, kLevel, last);
        return b;
    };
    std::vector<std::future<Band>> parts;
    for (int i = 0; i < bands; ++i) {
        const int first = height * i / bands, next = height * (i + 1) / bands;
        parts.push_back(std::async(bands > 1 ? std::launch::async : std::launch::deferred, band, first, next - first,
                                   i == bands - 1));
    }
    std::vector<std::uint8_t> out = {0x78, 0x5E};  // deflate, 32 KB window, a fast level
    uLong adler = adler32(0L, Z_NULL, 0);
    for (auto& part : parts) {
        const Band b = part.get();
        out.insert(out.end(), b.packed.begin(), b.packed.end());
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size));
    }
    put_u32(out, static_cast<std::uint32_t>(adler));
    return out;
}

void check_frame(const RgbaFrame& frame, const std::string& subject)
{
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgba.size() != static_cast<std::size_t>(frame.width) * frame.height * kBytesPerPixel)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {} frame with {} bytes", frame.width, frame.height, frame.rgba.size()));
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaFrame& frame, PngEffort effort)
{
    check_frame(frame, "PNG image");
    try {
        return encode_rgba_png(frame.width, frame.height, frame.rgba, effort);
    } catch (const PngEncodeError& error) {
        throw RenderError(RenderErrorCode::graphics_failed, "PNG image", error.what());
    }
}

void write_png(const RgbaFrame& frame, const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = encode_png(frame);
    try {
        write_whole_file(file, bytes);
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file.string(), error.what());
    }
}

// ---------------------------------------------------------------------------
// Animation

ApngWriter::ApngWriter(std::filesystem::path file, int width, int height, AnimationTiming timing)
    : file_(std::move(file)), width_(width), height_(height), timing_(timing)
{
    if (width <= 0 || height <= 0)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(), fmt::format("size {} x {}", width, height));
    if (timing.frame_delay_ms < 1 || timing.frame_delay_ms > 65535)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(),
                          fmt::format("frame delay {} ms", timing.frame_delay_ms));
    if (timing.loops < 0)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(), fmt::format("loops {}", timing.loops));
    try {
        out_ = std::make_unique<OutputFile>(file_);
        out_->write(kSignature);
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file_.string(), error.what());
    }
    in_flight_ = std::max(2u, std::thread::hardware_concurrency());
    write_chunk("IHDR", header_data(width, height));
    animation_control_offset_ = out_->size();
    std::vector<std::uint8_t> control;
    put_u32(control, 0);  // frame count, filled in by finish()
    put_u32(control, static_cast<std::uint32_t>(timing.loops));
    write_chunk("acTL", control);
}

// An unfinished animation leaves no file behind: its temporary file goes
// with the writer.
ApngWriter::~ApngWriter() = default;

void ApngWriter::write_chunk(const char type[4], const std::vector<std::uint8_t>& data, std::optional<std::uint64_t> at)
{
    std::vector<std::uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    append_chunk(chunk, type, data);
    try {
        if (at)
            out_->write_at(*at, chunk);
        else
            out_->write(chunk);
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file_.string(), error.what());
    }
}

// A frame's stored box: its own pixels, compressed while later frames are
// made.
struct ApngWriter::PendingFrame {
    std::vector<std::uint8_t> control;  // fcTL after its sequence number
    std::future<std::vector<std::uint8_t>> image;
    bool first = false;
};

void ApngWriter::add_frame(const RgbaFrame& frame, std::optional<PixelBox> changed)
{
    if (finished_) throw RenderError(RenderErrorCode::bad_animation, file_.string(), "frame added after finish");
    const std::string subject = fmt::format("{}, frame {}", file_.string(), frame_count_);
    check_frame(frame, subject);
    if (frame.width != width_ || frame.height != height_)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {}, animation is {} x {}", frame.width, frame.height, width_, height_));

    // After the first frame only the box around the changed pixels is
    // stored; it replaces that part of the previous frame.
    PixelBox box{0, 0, width_, height_};
    if (frame_count_ > 0 && changed) {
        box = {std::max(changed->x0, 0), std::max(changed->y0, 0), std::min(changed->x1, width_),
               std::min(changed->y1, height_)};
    } else if (frame_count_ > 0 && previous_kept_) {
        box = {width_, height_, 0, 0};
        const std::uint8_t* now = frame.rgba.data();
        const std::uint8_t* before = previous_.rgba.data();
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * kBytesPerPixel;
                if (std::memcmp(now + at, before + at, kBytesPerPixel) == 0) continue;
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
            }
    }
    if (box.empty()) box = {0, 0, 1, 1};  // unchanged: one pixel rewritten as it was
    if (changed) {
        previous_kept_ = false;
    } else {
        previous_ = frame;
        previous_kept_ = true;
    }
    const int region_w = box.x1 - box.x0, region_h = box.y1 - box.y0;

    PendingFrame pending;
    put_u32(pending.control, static_cast<std::uint32_t>(region_w));
    put_u32(pending.control, static_cast<std::uint32_t>(region_h));
    put_u32(pending.control, static_cast<std::uint32_t>(box.x0));
    put_u32(pending.control, static_cast<std::uint32_t>(box.y0));
    put_u16(pending.control, static_cast<std::uint16_t>(timing_.frame_delay_ms));
    put_u16(pending.control, 1000);
    pending.control.push_back(0);  // dispose: leave the frame in place
    pending.control.push_back(0);  // blend: the region replaces what was there
    pending.first = frame_count_ == 0;

    RgbaFrame part;
    part.width = region_w;
    part.height = region_h;
    part.rgba.resize(static_cast<std::size_t>(region_w) * region_h * kBytesPerPixel);
    for (int y = 0; y < region_h; ++y)
        std::memcpy(&part.rgba[static_cast<std::size_t>(y) * region_w * kBytesPerPixel],
                    &frame.rgba[(static_cast<std::size_t>(box.y0 + y) * width_ + box.x0) * kBytesPerPixel],
                    static_cast<std::size_t>(region_w) * kBytesPerPixel);
    pending.image = std::async(
        std::launch::async, [part = std::move(part)] { return compressed_image(part, 0, 0, part.width, part.height); });
    pending_.push_back(std::move(pending));
    ++frame_count_;
    while (pending_.size() > in_flight_) write_oldest();
}

void ApngWriter::write_oldest()
{
    PendingFrame pending = std::move(pending_.front());
    pending_.pop_front();
    std::vector<std::uint8_t> control;
    put_u32(control, sequence_++);
    control.insert(control.end(), pending.control.begin(), pending.control.end());
    write_chunk("fcTL", control);
    std::vector<std::uint8_t> image = pending.image.get();
    if (pending.first) {
        write_chunk("IDAT", image);
    } else {
        std::vector<std::uint8_t> data;
        data.reserve(image.size() + 4);
        put_u32(data, sequence_++);
        data.insert(data.end(), image.begin(), image.end());
        write_chunk("fdAT", data);
    }
}

void ApngWriter::finish()
{
    if (finished_) return;
    finished_ = true;
    if (frame_count_ == 0) {
        out_.reset();
        throw RenderError(RenderErrorCode::bad_animation, file_.string(), "no frames");
    }
    while (!pending_.empty()) write_oldest();
    write_chunk("IEND", {});
    std::vector<std::uint8_t> control;
    put_u32(control, static_cast<std::uint32_t>(frame_count_));
    put_u32(control, static_cast<std::uint32_t>(timing_.loops));
    write_chunk("acTL", control, animation_control_offset_);
    try {
        out_->commit();
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file_.string(), error.what());
    }
}

}  // namespace qor::host
