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

namespace qor::host {

// ---------------------------------------------------------------------------
// Encoding

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kBytesPerPixel = 4;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t chunk_crc(const char type[4], const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));
    return static_cast<std::uint32_t>(crc);
}

void append_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, chunk_crc(type, data.data(), data.size()));
}

std::vector<std::uint8_t> header_data(int width, int height) {
    std::vector<std::uint8_t> data;
    put_u32(data, static_cast<std::uint32_t>(width));
    put_u32(data, static_cast<std::uint32_t>(height));
    data.insert(data.end(), {8, 6, 0, 0, 0});   // 8 bits, RGBA, deflate, adaptive filters, no interlace
    return data;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Each row gets the filter whose output has the smallest sum of magnitudes,
// the usual heuristic; it shrinks gauge pictures several times over.
std::vector<std::uint8_t> filtered_rows(const RgbaFrame& frame, int x0, int y0, int width, int height) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    const std::vector<std::uint8_t> zero_row(row_bytes, 0);
    std::vector<std::uint8_t> out;
    out.reserve((row_bytes + 1) * height);
    std::vector<std::uint8_t> candidate[5];
    for (auto& c : candidate) c.resize(row_bytes);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* cur = &frame.rgba[(static_cast<std::size_t>(y0 + y) * frame.width + x0) * kBytesPerPixel];
        const std::uint8_t* up =
            y == 0 ? zero_row.data()
                   : &frame.rgba[(static_cast<std::size_t>(y0 + y - 1) * frame.width + x0) * kBytesPerPixel];
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int left = i >= kBytesPerPixel ? cur[i - kBytesPerPixel] : 0;
            const int up_left = i >= kBytesPerPixel ? up[i - kBytesPerPixel] : 0;
            candidate[0][i] = cur[i];
            candidate[1][i] = static_cast<std::uint8_t>(cur[i] - left);
            candidate[2][i] = static_cast<std::uint8_t>(cur[i] - up[i]);
            candidate[3][i] = static_cast<std::uint8_t>(cur[i] - (left + up[i]) / 2);
            candidate[4][i] = static_cast<std::uint8_t>(cur[i] - paeth(left, up[i], up_left));
        }
        int best = 0;
        std::uint64_t best_cost = UINT64_MAX;
        for (int f = 0; f < 5; ++f) {
            std::uint64_t cost = 0;
            for (std::uint8_t v : candidate[f]) cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
            if (cost < best_cost) {
                best_cost = cost;
                best = f;
            }
        }
        out.push_back(static_cast<std::uint8_t>(best));
        out.insert(out.end(), candidate[best].begin(), candidate[best].end());
    }
    return out;
}

std::vector<std::uint8_t> compressed_image(const RgbaFrame& frame, int x0, int y0, int width, int height) {
    const std::vector<std::uint8_t> raw = filtered_rows(frame, x0, y0, width, height);
    const int level = Z_DEFAULT_COMPRESSION;
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(size);
    const int status = compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    if (status != Z_OK) throw RenderError(RenderErrorCode::graphics_failed, "PNG encoder", zError(status));
    packed.resize(size);
    return packed;
}

void check_frame(const RgbaFrame& frame, const std::string& subject) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgba.size() != static_cast<std::size_t>(frame.width) * frame.height * kBytesPerPixel)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {} frame with {} bytes", frame.width, frame.height, frame.rgba.size()));
}


}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaFrame& frame, PngEffort effort) {
    check_frame(frame, "PNG image");
    try {
        return encode_rgba_png(frame.width, frame.height, frame.rgba, effort);
    } catch (const PngEncodeError& error) {
        throw RenderError(RenderErrorCode::graphics_failed, "PNG image", error.what());
    }
}

void write_png(const RgbaFrame& frame, const std::filesystem::path& file) {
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
    : file_(std::move(file)), width_(width), height_(height), timing_(timing) {
    if (width <= 0 || height <= 0)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(),
                          fmt::format("size {} x {}", width, height));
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
    write_chunk("IHDR", header_data(width, height));
    animation_control_offset_ = out_->size();
    std::vector<std::uint8_t> control;
    put_u32(control, 0);   // frame count, filled in by finish()
    put_u32(control, static_cast<std::uint32_t>(timing.loops));
    write_chunk("acTL", control);
}

// An unfinished animation leaves no file behind: its temporary file goes
// with the writer.
ApngWriter::~ApngWriter() = default;

void ApngWriter::write_chunk(const char type[4], const std::vector<std::uint8_t>& data,
                             std::optional<std::uint64_t> at) {
    std::vector<std::uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    append_chunk(chunk, type, data);
    try {
        if (at) out_->write_at(*at, chunk);
        else out_->write(chunk);
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file_.string(), error.what());
    }
}

void ApngWriter::add_frame(const RgbaFrame& frame) {
    if (finished_) throw RenderError(RenderErrorCode::bad_animation, file_.string(), "frame added after finish");
    const std::string subject = fmt::format("{}, frame {}", file_.string(), frame_count_);
    check_frame(frame, subject);
    if (frame.width != width_ || frame.height != height_)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {}, animation is {} x {}", frame.width, frame.height, width_, height_));

    // After the first frame only the rectangle around the changed pixels is
    // stored; it replaces that part of the previous frame.
    int left = 0, top = 0, right = width_ - 1, bottom = height_ - 1;
    if (frame_count_ > 0) {
        left = width_;
        top = height_;
        right = bottom = -1;
        const std::uint8_t* now = frame.rgba.data();
        const std::uint8_t* before = previous_.rgba.data();
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * kBytesPerPixel;
                if (std::memcmp(now + at, before + at, kBytesPerPixel) == 0) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (right < 0) left = top = right = bottom = 0;   // unchanged: one pixel rewritten as it was
    }
    const int region_w = right - left + 1, region_h = bottom - top + 1;

    std::vector<std::uint8_t> control;
    put_u32(control, sequence_++);
    put_u32(control, static_cast<std::uint32_t>(region_w));
    put_u32(control, static_cast<std::uint32_t>(region_h));
    put_u32(control, static_cast<std::uint32_t>(left));
    put_u32(control, static_cast<std::uint32_t>(top));
    put_u16(control, static_cast<std::uint16_t>(timing_.frame_delay_ms));
    put_u16(control, 1000);
    control.push_back(0);   // dispose: leave the frame in place
    control.push_back(0);   // blend: the region replaces what was there
    write_chunk("fcTL", control);

    std::vector<std::uint8_t> image = compressed_image(frame, left, top, region_w, region_h);
    if (frame_count_ == 0) {
        write_chunk("IDAT", image);
    } else {
        std::vector<std::uint8_t> data;
        data.reserve(image.size() + 4);
        put_u32(data, sequence_++);
        data.insert(data.end(), image.begin(), image.end());
        write_chunk("fdAT", data);
    }
    previous_ = frame;
    ++frame_count_;
}

void ApngWriter::finish() {
    if (finished_) return;
    finished_ = true;
    if (frame_count_ == 0) {
        out_.reset();
        throw RenderError(RenderErrorCode::bad_animation, file_.string(), "no frames");
    }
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
