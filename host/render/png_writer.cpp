// PNG files written here: a still picture (8-bit RGBA, Paeth filtered,
// zlib, in bands), and APNG: the signature, IHDR, acTL, then per frame an
// fcTL and its image data, IDAT for the first frame and fdAT for the rest,
// all numbered in one sequence, through one chunk writer. Still PNGs in
// memory (the live view's) through libspng.
#include "host/render/png_writer.h"

#include "host/panel/output_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace qor::host {

// ---------------------------------------------------------------------------
// Encoding

namespace {

// The eight bytes every file written here begins with: banded_png copies them into its buffer, and
// the ApngWriter constructor writes them before IHDR.
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Pixels are 8-bit RGBA, so a row w pixels wide is 4*w bytes before its filter byte; this is also
// how far back the Paeth filter looks for the left neighbour.
constexpr int kBytesPerPixel = 4;

// Appends v most significant byte first, PNG's order for lengths, sizes, offsets and sequence
// numbers; for example, 300 gives 00 00 01 2C.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Two-byte big-endian form, used only for the fcTL delay numerator and denominator.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The CRC covers the four type bytes and then the data, never the length. The data step is skipped
// for an empty chunk such as IEND, so crc32 never gets an empty data buffer.
std::uint32_t chunk_crc(const char type[4], const std::uint8_t* data, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));
    return static_cast<std::uint32_t>(crc);
}

// Layout: the data's length as four bytes, the type, the data, then the CRC. The length is cast to
// 32 bits, so the data must stay under 4 GiB.
void append_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, chunk_crc(type, data.data(), data.size()));
}

// IHDR's thirteen bytes: width, height and five one-byte fields. Both still files and the
// animation writer use it.
std::vector<std::uint8_t> header_data(int width, int height)
{
    std::vector<std::uint8_t> data;
    put_u32(data, static_cast<std::uint32_t>(width));
    put_u32(data, static_cast<std::uint32_t>(height));
    data.insert(data.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    return data;
}

// Paeth predictor for one channel byte: a is left, b is above, c is above-left. It returns
// whichever is nearest to a+b-c, with ties going to a and then b. Example: a=10, b=20, c=15 gives
// p=15 and distances 5, 5, 0, so it returns c.
std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Part of an animation frame's image data: rows [first_row, first_row +
// rows) of the stored box, filtered (against the row above, as one image)
// and deflated; the last part finishes the stream. Every row is Paeth
// filtered: on panel pictures and on the sparse, mostly transparent boxes of
// later frames it comes within a few percent of choosing per row, for a
// third of the work. Rows are filtered and deflated a few at a time, so no
// buffer the size of the box is made; a fast level, since frames come many
// a second.
struct Band {
    // Raw deflate output. The last band ends with the final block; other bands end on a sync-flush
    // boundary so that the parts can be joined end to end.
    std::vector<std::uint8_t> packed;
    // Adler-32 of the filtered bytes. It is joined across bands with adler32_combine for the zlib
    // trailer.
    uLong adler = 0;
    // Count of filtered bytes, rows × (row bytes + 1), which adler32_combine needs to join the
    // next band's checksum.
    uLong raw_size = 0;
};

// Filters and deflates rows [first_row, first_row + rows) of image. Rows before first_row serve
// only as the "up" row, so a band that starts partway down still gives the same bytes as one pass
// over the whole image.
Band compressed_band(const RgbaFrame& image, int first_row, int rows, bool last)
{
    constexpr int kLevel = 3;
    constexpr std::uint8_t kPaeth = 4;
    constexpr std::size_t kOutChunk = 1 << 16;
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * kBytesPerPixel;
    const std::vector<std::uint8_t> zero_row(row_bytes, 0);
    // Rows per deflate call, chosen so that a batch of filtered rows fits in about 64 KiB, and
    // never fewer than one. Example: a width of 1000 gives 4001 bytes per row, so 16 rows at a
    // time.
    const int rows_at_once = static_cast<int>(std::max<std::size_t>(1, (1 << 16) / (row_bytes + 1)));
    std::vector<std::uint8_t> filtered((row_bytes + 1) * rows_at_once);

    z_stream stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, since each band is
    // only a piece of the stream; the callers add both.
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw RenderError(RenderErrorCode::graphics_failed, "PNG encoder", "deflateInit2 failed");
    // deflateEnd runs on every exit, including the throws below.
    struct End {
        z_stream* stream;
        ~End() { deflateEnd(stream); }
    } end{&stream};
    Band band;
    band.adler = adler32(0L, Z_NULL, 0);
    std::uint8_t out[kOutChunk];
    for (int y = first_row; y < first_row + rows;) {
        const int count = std::min(rows_at_once, first_row + rows - y);
        for (int i = 0; i < count; ++i, ++y) {
            const std::uint8_t* cur = &image.rgba[static_cast<std::size_t>(y) * row_bytes];
            // Image row 0 is filtered against zeros. Every other row uses the real row above, even
            // when it is a band's first row.
            const std::uint8_t* up = y == 0 ? zero_row.data() : cur - row_bytes;
            std::uint8_t* row = &filtered[(row_bytes + 1) * i];
            row[0] = kPaeth;
            // The first pixel has no left neighbour, so a and c are zero and Paeth reduces to the
            // byte above.
            for (std::size_t k = 0; k < kBytesPerPixel; ++k) row[1 + k] = static_cast<std::uint8_t>(cur[k] - up[k]);
            // The uint8_t cast makes the subtraction wrap modulo 256, as the filtered bytes must.
            for (std::size_t k = kBytesPerPixel; k < row_bytes; ++k)
                row[1 + k] =
                    static_cast<std::uint8_t>(cur[k] - paeth(cur[k - kBytesPerPixel], up[k], up[k - kBytesPerPixel]));
        }
        const std::size_t size = (row_bytes + 1) * count;
        band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(size));
        band.raw_size += static_cast<uLong>(size);
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(size);
        const bool final_rows = y == first_row + rows;
        // Only the batch that ends the band flushes: Z_FINISH for the image's last band,
        // Z_SYNC_FLUSH otherwise, so that the next band's data can follow on a byte boundary.
        // Earlier batches use Z_NO_FLUSH.
        const int flush = !final_rows ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        int status = Z_OK;
        // Repeats while deflate fills the whole buffer, meaning more output may be pending, and
        // with Z_FINISH until the stream reports its end.
        do {
            stream.next_out = out;
            stream.avail_out = kOutChunk;
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR)
                throw RenderError(RenderErrorCode::graphics_failed, "PNG encoder", zError(status));
            band.packed.insert(band.packed.end(), out, out + (kOutChunk - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    return band;
}

// Rejects a zero or negative size and a buffer that is not exactly width × height × 4 bytes,
// before any row is indexed.
void check_frame(const RgbaFrame& frame, const std::string& subject)
{
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgba.size() != static_cast<std::size_t>(frame.width) * frame.height * kBytesPerPixel)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {} frame with {} bytes", frame.width, frame.height, frame.rgba.size()));
}

}  // namespace

// Still image in memory through encode_rgba_png; its PngEncodeError is rethrown as RenderError.
std::vector<std::uint8_t> encode_png(const RgbaFrame& frame, PngEffort effort)
{
    check_frame(frame, "PNG image");
    try {
        return encode_rgba_png(frame.width, frame.height, frame.rgba, effort);
    } catch (const PngEncodeError& error) {
        throw RenderError(RenderErrorCode::graphics_failed, "PNG image", error.what());
    }
}

namespace {

// A still picture as a file: Paeth rows at a low level, as encode_png gives,
// but in bands of rows deflated at once on as many threads, joined into one
// zlib stream. The file's encoding is most of a still's work.
std::vector<std::uint8_t> banded_png(const RgbaFrame& frame)
{
    check_frame(frame, "PNG image");
    constexpr long kBandPixels = 1L << 17;
    const long pixels = static_cast<long>(frame.width) * frame.height;
    const long cores = std::max(1u, std::thread::hardware_concurrency());
    // One band per 131072 pixels, but with at least 16 rows each, no more than the core count, and
    // between 1 and 64. Example: 1920×1080 on 8 cores gives 15, 67 and 8, so 8 bands.
    const int bands =
        static_cast<int>(std::clamp<long>(std::min({pixels / kBandPixels, long{frame.height} / 16, cores}), 1, 64));
    std::vector<std::future<Band>> parts;
    for (int i = 0; i < bands; ++i) {
        // The integer split spreads the rows evenly. For 1080 rows in 8 bands each band gets 135,
        // and the last ends exactly at the image's height.
        const int first = frame.height * i / bands, next = frame.height * (i + 1) / bands;
        const bool last = i == bands - 1;
        parts.push_back(std::async(
            bands == 1 ? std::launch::deferred : std::launch::async,
            [&frame, first, rows = next - first, last] { return compressed_band(frame, first, rows, last); }));
    }
    std::vector<std::uint8_t> data;
    data.insert(data.end(), {0x78, 0x5E});  // deflate, 32 KB window, a fast level
    // The checksum of the whole filtered stream is built by appending each band's Adler-32 in row
    // order.
    uLong adler = adler32(0L, Z_NULL, 0);
    for (auto& part : parts) {
        // get() waits in band order, so the deflate pieces are joined top to bottom; an exception
        // from a band is rethrown here.
        const Band band = part.get();
        data.insert(data.end(), band.packed.begin(), band.packed.end());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size));
    }
    // zlib trailer: the combined Adler-32, big-endian.
    put_u32(data, static_cast<std::uint32_t>(adler));
    std::vector<std::uint8_t> file(std::begin(kSignature), std::end(kSignature));
    file.reserve(data.size() + 64);
    append_chunk(file, "IHDR", header_data(frame.width, frame.height));
    // The whole compressed image goes in one IDAT chunk.
    append_chunk(file, "IDAT", data);
    append_chunk(file, "IEND", {});
    return file;
}

}  // namespace

// The file is fully encoded before anything is written, so an encoding error throws before any
// write; write errors are rethrown with the path as the subject.
void write_png(const RgbaFrame& frame, const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = banded_png(frame);
    try {
        write_whole_file(file, bytes);
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file.string(), error.what());
    }
}

// ---------------------------------------------------------------------------
// Animation

// A fixed set of threads that compress frames in the order given: made
// once per animation rather than a thread per frame.
class ApngWriter::Workers {
public:
    // Starts all the threads at once; each then waits for jobs in work().
    explicit Workers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }
    // Work not yet started is dropped (an animation given up).
    ~Workers()
    {
        {
            // closing_ is set under the lock so that a worker's wait predicate is sure to see it.
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        // Jobs already running finish before the join returns; queued jobs are never run.
        for (std::thread& thread : threads_) thread.join();
    }

    template <typename Result>
    std::future<Result> run(std::function<Result()> job)
    {
        // std::function needs a copyable callable and packaged_task is move-only, so the task is
        // held by a shared_ptr that the queued lambda copies. The future carries the job's result
        // or its exception.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return result;
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate covers spurious wakeups. Once closing_ is set a worker returns, even
            // if jobs remain.
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the job runs, so that run() can enqueue and other workers
            // can take jobs.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// Arguments are checked before the file is opened. frame_delay_ms must fit fcTL's 16-bit
// numerator, and a nonzero frames_per_second replaces it as the delay.
ApngWriter::ApngWriter(std::filesystem::path file, int width, int height, AnimationTiming timing)
    : file_(std::move(file)), width_(width), height_(height), timing_(timing)
{
    if (width <= 0 || height <= 0)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(), fmt::format("size {} x {}", width, height));
    if (timing.frame_delay_ms < 1 || timing.frame_delay_ms > 65535)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(),
                          fmt::format("frame delay {} ms", timing.frame_delay_ms));
    if (timing.frames_per_second < 0 || timing.frames_per_second > 1000)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(),
                          fmt::format("{} frames a second", timing.frames_per_second));
    if (timing.loops < 0)
        throw RenderError(RenderErrorCode::bad_animation, file_.string(), fmt::format("loops {}", timing.loops));
    try {
        out_ = std::make_unique<OutputFile>(file_);
        out_->write(kSignature);
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file_.string(), error.what());
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    workers_ = std::make_unique<Workers>(cores);
    // Up to twice the core count of frames may wait for compression before add_frame writes the
    // oldest, which bounds the memory held by pending frames.
    in_flight_ = 2 * cores;
    write_chunk("IHDR", header_data(width, height));
    // The offset of acTL, kept so that finish() can rewrite the chunk in place with the real frame
    // count; the chunk's size stays the same, so later chunks do not move.
    animation_control_offset_ = out_->size();
    std::vector<std::uint8_t> control;
    put_u32(control, 0);  // frame count, filled in by finish()
    put_u32(control, static_cast<std::uint32_t>(timing.loops));
    write_chunk("acTL", control);
}

// An unfinished animation leaves no file behind: its temporary file goes
// with the writer.
ApngWriter::~ApngWriter() = default;

// Builds the whole chunk in memory, then appends it, or overwrites the file at offset at when one
// is given.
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

// A frame's stored box, compressed in bands of rows while later frames are
// made; the bands join into one zlib stream.
struct ApngWriter::PendingFrame {
    // Region width, height, x and y, the delay's numerator and denominator, then the dispose and
    // blend bytes.
    std::vector<std::uint8_t> control;  // fcTL after its sequence number
    // One future per band, in row order.
    std::vector<std::future<Band>> bands;
    // The first frame's data goes in IDAT, which has no sequence number.
    bool first = false;
};

namespace {

constexpr std::uint8_t kBlendSource = 0;  // the stored box replaces what was there
constexpr std::uint8_t kBlendOver = 1;    // the stored box is composited over it

// What a frame stores: a box of the panel and its pixels.
struct StoredBox {
    PixelBox box;
    RgbaFrame pixels;
    std::uint8_t blend = kBlendSource;
};

}  // namespace

// Scans only the given boxes, which must lie inside both frames. Each row is compared with memcmp
// first, and pixels are checked one by one only on rows that differ.
std::optional<ChangedPixels> changed_pixels(const RgbaFrame& frame, const RgbaFrame& before,
                                            const std::vector<PixelBox>& boxes)
{
    const int width = frame.width;
    const auto pixel = [width](const RgbaFrame& f, int x, int y) {
        return &f.rgba[(static_cast<std::size_t>(y) * width + x) * kBytesPerPixel];
    };
    // Starts inverted (x0 = width, x1 = 0), so the box stays empty until a pixel differs, then
    // grows to the bounding box of all differing pixels.
    PixelBox changed{frame.width, frame.height, 0, 0};
    bool see_through = false;
    for (const PixelBox& box : boxes)
        for (int y = box.y0; y < box.y1; ++y) {
            const std::size_t row_bytes = static_cast<std::size_t>(box.x1 - box.x0) * kBytesPerPixel;
            if (std::memcmp(pixel(frame, box.x0, y), pixel(before, box.x0, y), row_bytes) == 0) continue;
            for (int x = box.x0; x < box.x1; ++x) {
                const std::uint8_t* now = pixel(frame, x, y);
                if (std::memcmp(now, pixel(before, x, y), kBytesPerPixel) == 0) continue;
                // Blending a changed pixel that is not fully opaque over the old one would mix the
                // two, so any such pixel makes the whole box a replacement.
                see_through = see_through || now[3] != 255;
                changed = {std::min(changed.x0, x), std::min(changed.y0, y), std::max(changed.x1, x + 1),
                           std::max(changed.y1, y + 1)};
            }
        }
    if (changed.empty()) return std::nullopt;
    ChangedPixels stored;
    stored.box = changed;
    const int w = changed.x1 - changed.x0, h = changed.y1 - changed.y0;
    stored.pixels = {
        .width = w, .height = h, .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
    const auto stored_pixel = [&](int x, int y) {
        return &stored.pixels.rgba[(static_cast<std::size_t>(y - changed.y0) * w + (x - changed.x0)) * kBytesPerPixel];
    };
    // Copies the full bounding box from the new frame, so that the replaced area keeps its
    // unchanged pixels too.
    if (see_through) {
        for (int y = changed.y0; y < changed.y1; ++y)
            std::memcpy(stored_pixel(changed.x0, y), pixel(frame, changed.x0, y),
                        static_cast<std::size_t>(w) * kBytesPerPixel);
        stored.over = false;
        return stored;
    }
    // Opaque case: only differing pixels are copied and the rest of the box stays transparent
    // zero. Blending over then leaves the old pixels visible there.
    for (const PixelBox& box : boxes) {
        // Each box is cut down to the bounding box; pixels outside every box stay zero.
        const PixelBox part{std::max(box.x0, changed.x0), std::max(box.y0, changed.y0), std::min(box.x1, changed.x1),
                            std::min(box.y1, changed.y1)};
        for (int y = part.y0; y < part.y1; ++y)
            for (int x = part.x0; x < part.x1; ++x) {
                const std::uint8_t* now = pixel(frame, x, y);
                if (std::memcmp(now, pixel(before, x, y), kBytesPerPixel) != 0)
                    std::memcpy(stored_pixel(x, y), now, kBytesPerPixel);
            }
    }
    stored.over = true;
    return stored;
}

void ApngWriter::add_frame(const RgbaFrame& frame, std::optional<std::vector<PixelBox>> changed)
{
    if (finished_) throw RenderError(RenderErrorCode::bad_animation, file_.string(), "frame added after finish");
    const std::string subject = fmt::format("{}, frame {}", file_.string(), frame_count_);
    check_frame(frame, subject);
    if (frame.width != width_ || frame.height != height_)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {}, animation is {} x {}", frame.width, frame.height, width_, height_));

    const PixelBox whole{0, 0, width_, height_};
    std::vector<PixelBox> boxes;
    if (changed) {
        // Boxes are clipped to the frame and empty ones dropped; with no list, the whole frame is
        // compared.
        for (const PixelBox& box : *changed) {
            const PixelBox inside{std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, width_),
                                  std::min(box.y1, height_)};
            if (!inside.empty()) boxes.push_back(inside);
        }
    } else {
        boxes.push_back(whole);
    }
    StoredBox stored;
    // The first frame is stored whole with source blending and becomes previous_.
    if (frame_count_ == 0) {
        stored = {whole, frame, kBlendSource};
        previous_ = frame;
    } else {
        if (auto changed_now = changed_pixels(frame, previous_, boxes))
            stored = {changed_now->box, std::move(changed_now->pixels), changed_now->over ? kBlendOver : kBlendSource};
        else  // nothing changed: one transparent pixel blended over
            stored = {{0, 0, 1, 1},
                      {.width = 1, .height = 1, .rgba = std::vector<std::uint8_t>(kBytesPerPixel, 0)},
                      kBlendOver};
        // previous_ is updated only inside the boxes; pixels outside them are taken to be
        // unchanged.
        for (const PixelBox& box : boxes)
            for (int y = box.y0; y < box.y1; ++y) {
                const std::size_t at = (static_cast<std::size_t>(y) * width_ + box.x0) * kBytesPerPixel;
                std::memcpy(&previous_.rgba[at], &frame.rgba[at],
                            static_cast<std::size_t>(box.x1 - box.x0) * kBytesPerPixel);
            }
    }
    const int region_w = stored.box.x1 - stored.box.x0, region_h = stored.box.y1 - stored.box.y0;

    PendingFrame pending;
    put_u32(pending.control, static_cast<std::uint32_t>(region_w));
    put_u32(pending.control, static_cast<std::uint32_t>(region_h));
    put_u32(pending.control, static_cast<std::uint32_t>(stored.box.x0));
    put_u32(pending.control, static_cast<std::uint32_t>(stored.box.y0));
    // The delay as a fraction of a second: 1/fps when the rate is given.
    const bool by_rate = timing_.frames_per_second > 0;
    // Example: at 25 frames a second the delay is 1/25 s; with no rate, 40 ms is stored as
    // 40/1000.
    put_u16(pending.control, static_cast<std::uint16_t>(by_rate ? 1 : timing_.frame_delay_ms));
    put_u16(pending.control, static_cast<std::uint16_t>(by_rate ? timing_.frames_per_second : 1000));
    pending.control.push_back(0);  // dispose: leave the frame in place
    pending.control.push_back(stored.blend);
    pending.first = frame_count_ == 0;

    // A large box (the first frame) is cut into bands compressed at once.
    constexpr long kBandPixels = 1L << 17;
    const long pixels = static_cast<long>(region_w) * region_h;
    // The same sizing as for stills, but capped by the core count rather than 64. A 200×50 box has
    // 10000 pixels, which gives 0, clamped to 1 band.
    const int bands = static_cast<int>(std::clamp<long>(std::min<long>(pixels / kBandPixels, region_h / 16), 1,
                                                        std::max(1u, std::thread::hardware_concurrency())));
    // Shared, so that the pixels live until every band's job has run.
    auto image = std::make_shared<const RgbaFrame>(std::move(stored.pixels));
    for (int i = 0; i < bands; ++i) {
        const int first = region_h * i / bands, next = region_h * (i + 1) / bands;
        const bool last = i == bands - 1;
        // Bands from several frames can interleave on the workers, but each future stays with its
        // own frame.
        pending.bands.push_back(workers_->run<Band>(
            [image, first, rows = next - first, last] { return compressed_band(*image, first, rows, last); }));
    }
    pending_.push_back(std::move(pending));
    ++frame_count_;
    while (pending_.size() > in_flight_) write_oldest();
}

void ApngWriter::write_oldest()
{
    PendingFrame pending = std::move(pending_.front());
    pending_.pop_front();
    std::vector<std::uint8_t> control;
    // fcTL and fdAT share one counter. Frames 0 and 1 give fcTL 0, IDAT, fcTL 1, fdAT 2.
    put_u32(control, sequence_++);
    control.insert(control.end(), pending.control.begin(), pending.control.end());
    write_chunk("fcTL", control);
    // One zlib stream: header, the bands' deflate data, the check value.
    std::vector<std::uint8_t> data;
    // fdAT starts with its sequence number, followed by the same zlib stream IDAT would hold.
    if (!pending.first) put_u32(data, sequence_++);
    data.insert(data.end(), {0x78, 0x5E});  // deflate, 32 KB window, a fast level
    uLong adler = adler32(0L, Z_NULL, 0);
    for (auto& part : pending.bands) {
        // Waits for each band in order; a compression error is rethrown here.
        const Band band = part.get();
        data.insert(data.end(), band.packed.begin(), band.packed.end());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size));
    }
    put_u32(data, static_cast<std::uint32_t>(adler));
    write_chunk(pending.first ? "IDAT" : "fdAT", data);
}

void ApngWriter::finish()
{
    // A second call returns at once. With no frames, the output file is dropped before the throw,
    // so nothing is committed.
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
        // The final step; an error here is rethrown with the file's path as the subject.
        out_->commit();
    } catch (const OutputFileError& error) {
        throw RenderError(RenderErrorCode::file_write_failed, file_.string(), error.what());
    }
}

}  // namespace qor::host
