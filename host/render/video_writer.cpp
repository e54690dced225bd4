// Video through libavformat (container), libavcodec (libx264 or libvpx-vp9)
// and libswscale (RGBA to 4:2:0 YUV, BT.709, limited range, tagged so that
// players convert back the same way). The container writes through our own
// I/O callbacks into an OutputFile, so a video is written whole or not at
// all, like every other output.
#include "host/render/video_writer.h"

#include "host/panel/output_file.h"

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#include <libswscale/version_major.h>
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace qor::host {

namespace {

// FFmpeg's libraries are opened when the first video is written, not linked:
// with everything they bring in (encoders, their own dependencies, over a
// hundred libraries) they would triple the start-up of every command,
// pictures included. Each function the writer calls, by library.
#define QOR_FFMPEG_FUNCTIONS(X)                 \
    X(avutil, av_dict_free)                     \
    X(avutil, av_dict_parse_string)             \
    X(avutil, av_frame_alloc)                   \
    X(avutil, av_frame_free)                    \
    X(avutil, av_frame_get_buffer)              \
    X(avutil, av_frame_make_writable)           \
    X(avutil, av_free)                          \
    X(avutil, av_freep)                         \
    X(avutil, av_log_set_level)                 \
    X(avutil, av_malloc)                        \
    X(avutil, av_strerror)                      \
    X(avcodec, av_packet_alloc)                 \
    X(avcodec, av_packet_free)                  \
    X(avcodec, av_packet_rescale_ts)            \
    X(avcodec, avcodec_find_encoder_by_name)    \
    X(avcodec, avcodec_free_context)            \
    X(avcodec, avcodec_parameters_from_context) \
    X(avcodec, avcodec_receive_packet)          \
    X(avcodec, avcodec_send_frame)              \
    X(avcodec, avcodec_alloc_context3)          \
    X(avcodec, avcodec_open2)                   \
    X(avformat, av_interleaved_write_frame)     \
    X(avformat, av_write_trailer)               \
    X(avformat, avformat_free_context)          \
    X(avformat, avformat_new_stream)            \
    X(avformat, avformat_write_header)          \
    X(avformat, avio_alloc_context)             \
    X(avformat, avio_context_free)              \
    X(avformat, avio_flush)                     \
    X(avformat, avformat_alloc_output_context2) \
    X(swscale, sws_freeContext)                 \
    X(swscale, sws_getContext)                  \
    X(swscale, sws_getCoefficients)             \
    X(swscale, sws_setColorspaceDetails)        \
    X(swscale, sws_scale)

// One function pointer per entry of QOR_FFMPEG_FUNCTIONS, each typed from its header declaration
// and null until loaded.
struct FFmpeg {
#define QOR_X(library, name) decltype(&::name) name = nullptr;
    QOR_FFMPEG_FUNCTIONS(QOR_X)
#undef QOR_X
};

// The libraries of the major versions the headers describe.
#define QOR_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

// Throws RenderError(graphics_failed) naming what is missing.
const FFmpeg& ffmpeg(const std::filesystem::path& file)
{
    // The static initialiser runs once per process. A failure is kept as the message in `second`,
    // so every later call throws the same error without trying to load again.
    static const auto loaded = []() -> std::pair<FFmpeg, std::string> {
        const struct {
            const char* name;
            const char* soname;
        } libraries[] = {
            {"avutil", QOR_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)},
            {"avcodec", QOR_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)},
            {"avformat", QOR_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)},
            {"swscale", QOR_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR)},
        };
        std::map<std::string, void*> handles;
        for (const auto& library : libraries) {
            // RTLD_NOW resolves all of a library's symbols at load, so a library that cannot be
            // completed fails here rather than at a later call; RTLD_LOCAL keeps its symbols out
            // of the global namespace.
            void* handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
            if (!handle) return {{}, fmt::format("cannot load FFmpeg's {}: {}", library.soname, ::dlerror())};
            handles[library.name] = handle;
        }
        FFmpeg ff;
// Each function is looked up in its own library's handle. handles.at finds every library named in
// the function list, since all four were loaded above.
#define QOR_X(library, name)                                                             \
    ff.name = reinterpret_cast<decltype(&::name)>(::dlsym(handles.at(#library), #name)); \
    if (!ff.name) return {{}, fmt::format("FFmpeg's lib{} has no {}", #library, #name)};
        QOR_FFMPEG_FUNCTIONS(QOR_X)
#undef QOR_X
        // The libraries' chatter (encoder settings, versions) stays off the
        // terminal; what fails comes back as an error naming the file.
        ff.av_log_set_level(AV_LOG_FATAL);
        // Reached only when every library loaded and every function was found; the empty message
        // marks success.
        return {ff, ""};
    }();
    // The message names the file being written, although the cached failure is the same for every
    // file.
    if (!loaded.second.empty()) throw RenderError(RenderErrorCode::graphics_failed, file.string(), loaded.second);
    return loaded.first;
}

// One row per format: the container, the encoder and its settings. The
// quality settings give clips that are hard to tell from the panel at a
// size that can be shared (a few MB for a minute and a half of the panel).
struct VideoFormatRow {
    VideoFormat format;
    const char* extension;
    const char* container;
    const char* encoder;
    // Split by av_dict_parse_string with "=" between key and value and ":" between pairs, then
    // handed to avcodec_open2.
    const char* options;  // encoder private options, key=value:...
};

constexpr VideoFormatRow kVideoFormats[] = {
    {VideoFormat::mp4_h264, ".mp4", "mp4", "libx264", "crf=18:preset=medium"},
    {VideoFormat::webm_vp9, ".webm", "webm", "libvpx-vp9", "crf=32:b=0:deadline=good:cpu-used=4:row-mt=1"},
};

const VideoFormatRow& row_of(VideoFormat format)
{
    for (const VideoFormatRow& row : kVideoFormats)
        if (row.format == format) return row;
    // A format without a row falls back to the first row, mp4 with libx264.
    return kVideoFormats[0];
}

std::string av_message(const FFmpeg& ff, int status)
{
    // Zeroed so that `text` is a terminated string whatever av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff.av_strerror(status, text, sizeof text);
    return text;
}

}  // namespace

std::optional<VideoFormat> video_format_for(const std::filesystem::path& file)
{
    // The extension is compared in lower case: "Clip.MP4" gives ".mp4" and so mp4_h264; a name
    // with no extension gives "" and matches no row.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const VideoFormatRow& row : kVideoFormats)
        if (extension == row.extension) return row.format;
    return std::nullopt;
}

struct VideoWriter::Impl {
    // The destructor frees through `ff`, so it does nothing when the libraries never loaded and
    // nothing else was made.
    const FFmpeg* ff = nullptr;  // set before anything below is made
    std::filesystem::path file;
    int width = 0, height = 0;              // the frames'
    // Rounded up to even because 4:2:0 chroma halves both dimensions: a 641 x 481 frame is coded
    // as 642 x 482.
    int coded_width = 0, coded_height = 0;  // even
    std::unique_ptr<OutputFile> out;
    // Kept here because the container moves through seek() and then writes through write_bytes(),
    // which writes at this position.
    std::uint64_t position = 0;  // where the container writes next
    // Needed because write_bytes can hand the library only an AVERROR code, not the OutputFile's
    // message.
    std::string write_error;     // the first failed write, for the message
    AVFormatContext* container = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    SwsContext* converter = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    // Reused for every frame that needs it, so it is allocated once per size.
    std::vector<std::uint8_t> padded;  // an odd-sized or see-through frame, made even and opaque
    int frames = 0;
    bool finished = false;

    ~Impl()
    {
        if (!ff) return;
        ff->av_packet_free(&packet);
        ff->av_frame_free(&picture);
        ff->sws_freeContext(converter);
        ff->avcodec_free_context(&encoder);
        if (container) ff->avformat_free_context(container);
        // av_freep through io->buffer frees whichever buffer the context holds now, which
        // avio_context_free leaves alone; it must run before the context is freed.
        if (io) ff->av_freep(&io->buffer);
        ff->avio_context_free(&io);
    }

    [[noreturn]] void fail(RenderErrorCode code, const std::string& detail) const
    {
        throw RenderError(code, file.string(), detail);
    }

    void check(int status, const char* doing) const
    {
        if (status >= 0) return;
        // A status caused by a failed write is reported as file_write_failed with the OutputFile's
        // message, not as the library's EIO.
        if (!write_error.empty()) fail(RenderErrorCode::file_write_failed, write_error);
        fail(RenderErrorCode::graphics_failed, fmt::format("{}: {}", doing, av_message(*ff, status)));
    }

    // The container's output, at the position it last sought to.
    static int write_bytes(void* opaque, std::uint8_t* bytes, int size)
    {
        auto* self = static_cast<Impl*>(opaque);
        try {
            const std::span<const std::uint8_t> data(bytes, static_cast<std::size_t>(size));
            const std::uint64_t end = self->out->size();
            // Bytes before the end of the file overwrite it, as after a seek back; the rest are
            // appended. With a 100-byte file, position 90 and 20 bytes, 10 are written at 90, 10
            // appended, and position becomes 110.
            const std::size_t over = self->position < end ? std::min<std::uint64_t>(end - self->position, size) : 0;
            if (over > 0) self->out->write_at(self->position, data.first(over));
            if (over < data.size()) self->out->write(data.subspan(over));
            self->position += static_cast<std::uint64_t>(size);
            return size;
        } catch (const OutputFileError& error) {
            if (self->write_error.empty()) self->write_error = error.what();
            return AVERROR(EIO);
        }
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<Impl*>(opaque);
        const auto size = static_cast<std::int64_t>(self->out->size());
        std::int64_t to = 0;
        // AVSEEK_FORCE is masked off so the remaining value selects the kind of seek; AVSEEK_SIZE
        // asks only for the size and leaves the position.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = static_cast<std::int64_t>(self->position) + offset; break;
        case SEEK_END: to = size + offset; break;
        default: return AVERROR(EINVAL);
        }
        // Only over what is written: the container never leaves holes.
        if (to < 0 || to > size) return AVERROR(EINVAL);
        self->position = static_cast<std::uint64_t>(to);
        return to;
    }

    // Every packet the encoder has ready, into the container.
    void drain()
    {
        for (;;) {
            const int status = ff->avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder needs more input, and AVERROR_EOF comes after a flush once
            // every packet is out; neither is an error.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "encoding");
            // Packets carry encoder time-base stamps, and writing the header may have given the
            // stream a different time base, so each packet is converted.
            ff->av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(ff->av_interleaved_write_frame(container, packet), "writing");
        }
    }
};

VideoWriter::VideoWriter(std::filesystem::path file, VideoFormat format, int width, int height, AnimationTiming timing)
    : impl_(std::make_unique<Impl>())
{
    Impl& im = *impl_;
    im.file = std::move(file);
    // Set first, so that if any later step throws, Impl's destructor can free what was made by
    // then.
    im.ff = &ffmpeg(im.file);
    const FFmpeg& ff = *im.ff;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        im.fail(RenderErrorCode::bad_animation, fmt::format("size {} x {}", width, height));
    if (timing.frame_delay_ms < 1 || timing.frame_delay_ms > 65535)
        im.fail(RenderErrorCode::bad_animation, fmt::format("frame delay {} ms", timing.frame_delay_ms));
    if (timing.frames_per_second < 0 || timing.frames_per_second > 1000)
        im.fail(RenderErrorCode::bad_animation, fmt::format("{} frames a second", timing.frames_per_second));
    im.width = width;
    im.height = height;
    // `& ~1` after adding one rounds odd sizes up and leaves even ones: 1921 becomes 1922, 1920
    // stays 1920.
    im.coded_width = (width + 1) & ~1;
    im.coded_height = (height + 1) & ~1;
    const VideoFormatRow& row = row_of(format);

    const AVCodec* codec = ff.avcodec_find_encoder_by_name(row.encoder);
    // Checked before the OutputFile is made, so a missing encoder fails without starting a file.
    if (!codec) im.fail(RenderErrorCode::graphics_failed, fmt::format("no {} encoder in this FFmpeg", row.encoder));
    try {
        im.out = std::make_unique<OutputFile>(im.file);
    } catch (const OutputFileError& error) {
        im.fail(RenderErrorCode::file_write_failed, error.what());
    }
    im.check(ff.avformat_alloc_output_context2(&im.container, nullptr, row.container, nullptr), "container");
    constexpr int kBufferBytes = 1 << 16;
    // Allocated with av_malloc because the I/O context takes over this buffer and frees or
    // replaces it with the library's allocator.
    auto* buffer = static_cast<unsigned char*>(ff.av_malloc(kBufferBytes));
    // Write-only (flag 1, no read callback); `&im` comes back as `opaque` to write_bytes and seek.
    im.io = ff.avio_alloc_context(buffer, kBufferBytes, 1, &im, nullptr, &Impl::write_bytes, &Impl::seek);
    if (!im.io) {
        // Until the context exists nothing owns the buffer, so it is freed here before throwing.
        ff.av_free(buffer);
        im.fail(RenderErrorCode::graphics_failed, "out of memory");
    }
    im.container->pb = im.io;
    // Marks `pb` as the caller's, so freeing the container leaves it to the destructor's own
    // avio_context_free.
    im.container->flags |= AVFMT_FLAG_CUSTOM_IO;

    im.encoder = ff.avcodec_alloc_context3(codec);
    im.stream = ff.avformat_new_stream(im.container, nullptr);
    im.picture = ff.av_frame_alloc();
    im.packet = ff.av_packet_alloc();
    if (!im.encoder || !im.stream || !im.picture || !im.packet)
        im.fail(RenderErrorCode::graphics_failed, "out of memory");
    AVCodecContext& c = *im.encoder;
    c.width = im.coded_width;
    c.height = im.coded_height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    // With 12 frames a second the time base is 1/12 s, so a pts step of one is exactly one frame;
    // without it a 40 ms delay gives 40/1000 s, that is 25 frames a second.
    if (timing.frames_per_second > 0) {
        c.time_base = {1, timing.frames_per_second};
        c.framerate = {timing.frames_per_second, 1};
    } else {
        c.time_base = {timing.frame_delay_ms, 1000};
        c.framerate = {1000, timing.frame_delay_ms};
    }
    c.color_range = AVCOL_RANGE_MPEG;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    // hardware_concurrency may report 0; at least one thread is asked for.
    c.thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Containers that want the codec's setup once in their header, not in the stream, need the
    // encoder to produce it separately.
    if (im.container->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    ff.av_dict_parse_string(&options, row.options, "=", ":", 0);
    const int opened = ff.avcodec_open2(&c, codec, &options);
    // Freed before the status is checked, so the dictionary does not leak when check throws;
    // options the encoder did not take are dropped silently.
    ff.av_dict_free(&options);
    im.check(opened, row.encoder);
    im.check(ff.avcodec_parameters_from_context(im.stream->codecpar, &c), "stream");
    // The stream starts with the encoder's time base; the container may still change it in
    // avformat_write_header, which drain() allows for.
    im.stream->time_base = c.time_base;
    im.stream->avg_frame_rate = c.framerate;

    im.picture->format = c.pix_fmt;
    im.picture->width = c.width;
    im.picture->height = c.height;
    // One picture buffer, of the coded size, serves every frame.
    im.check(ff.av_frame_get_buffer(im.picture, 0), "frame");
    // Source and destination sizes are equal, so only the pixel format changes, with accurate
    // rounding and full chroma interpolation.
    im.converter = ff.sws_getContext(c.width, c.height, AV_PIX_FMT_RGBA, c.width, c.height, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!im.converter) im.fail(RenderErrorCode::graphics_failed, "no RGBA to YUV converter");
    const int* bt709 = ff.sws_getCoefficients(SWS_CS_ITU709);
    // Source range 1 (full, as RGB is) to destination range 0 (limited), matching the range and
    // BT.709 tags set on the encoder; brightness 0, contrast and saturation 1 << 16, which is 1.0
    // in 16.16 fixed point.
    ff.sws_setColorspaceDetails(im.converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    // Writing the header here makes container errors show before any frame is rendered.
    im.check(ff.avformat_write_header(im.container, nullptr), "container header");
}

// An unfinished video leaves no file behind: its temporary file goes with
// the writer.
VideoWriter::~VideoWriter() = default;

int VideoWriter::frame_count() const
{
    return impl_->frames;
}

void VideoWriter::add_frame(const RgbaFrame& frame)
{
    Impl& im = *impl_;
    const FFmpeg& ff = *im.ff;
    // Frames are numbered from 0, and the number is that of the frame being added.
    const std::string subject = fmt::format("{}, frame {}", im.file.string(), im.frames);
    if (im.finished) im.fail(RenderErrorCode::bad_animation, "frame added after finish");
    // The byte count is checked as well, so a frame whose `rgba` is short for its stated size is
    // never read past its end.
    if (frame.width != im.width || frame.height != im.height ||
        frame.rgba.size() != static_cast<std::size_t>(frame.width) * frame.height * 4)
        throw RenderError(RenderErrorCode::frame_size_mismatch, subject,
                          fmt::format("{} x {}, video is {} x {}", frame.width, frame.height, im.width, im.height));

    // Straight RGBA as the converter takes it: opaque, and even-sized.
    bool opaque = true;
    // The scan stops at the first pixel that is not fully opaque.
    for (std::size_t alpha = 3; alpha < frame.rgba.size() && opaque; alpha += 4) opaque = frame.rgba[alpha] == 255;
    const std::uint8_t* pixels = frame.rgba.data();
    int stride = frame.width * 4;
    // A copy is needed only when some pixel is see-through or a size is odd; opaque even-sized
    // frames go to the converter straight from the caller's buffer.
    if (!opaque || im.coded_width != im.width || im.coded_height != im.height) {
        const std::size_t row_bytes = static_cast<std::size_t>(im.coded_width) * 4;
        im.padded.resize(row_bytes * im.coded_height);
        for (int y = 0; y < im.coded_height; ++y) {
            // The padding repeats the last row and column: in a 3-wide frame coded 4 wide, x = 3
            // reads column 2.
            const std::uint8_t* in =
                &frame.rgba[static_cast<std::size_t>(std::min(y, im.height - 1)) * frame.width * 4];
            std::uint8_t* out = &im.padded[row_bytes * y];
            for (int x = 0; x < im.coded_width; ++x) {
                const std::uint8_t* p = in + std::min(x, im.width - 1) * 4;
                const unsigned a = p[3];
                // Colour is multiplied by alpha with rounding, which composites the pixel over
                // black: 200 at alpha 128 gives (200 * 128 + 127) / 255 = 100.
                for (int k = 0; k < 3; ++k) out[x * 4 + k] = static_cast<std::uint8_t>((p[k] * a + 127) / 255);
                out[x * 4 + 3] = 255;
            }
        }
        pixels = im.padded.data();
        stride = static_cast<int>(row_bytes);
    }

    // The encoder may still hold the previous frame's buffer; making it writable gives the picture
    // a buffer of its own before it is overwritten.
    im.check(ff.av_frame_make_writable(im.picture), "frame");
    const std::uint8_t* planes[1] = {pixels};
    const int strides[1] = {stride};
    ff.sws_scale(im.converter, planes, strides, 0, im.coded_height, im.picture->data, im.picture->linesize);
    // One time-base unit is one frame, so frame n is stamped n.
    im.picture->pts = im.frames;
    im.check(ff.avcodec_send_frame(im.encoder, im.picture), "encoding");
    // Draining after each frame keeps packets from piling up in the encoder.
    im.drain();
    // Counted only once the frame has gone through, so a frame that threw is not counted.
    ++im.frames;
}

void VideoWriter::finish()
{
    Impl& im = *impl_;
    const FFmpeg& ff = *im.ff;
    // A second call returns at once, also after a first call that threw part way, since `finished`
    // is set before any step.
    if (im.finished) return;
    im.finished = true;
    if (im.frames == 0) {
        // Without frames the output is dropped first, so no file is written before the error is
        // thrown.
        im.out.reset();
        im.fail(RenderErrorCode::bad_animation, "no frames");
    }
    // A null frame puts the encoder into flushing; drain() then collects the held packets until
    // AVERROR_EOF.
    im.check(ff.avcodec_send_frame(im.encoder, nullptr), "encoding");
    im.drain();
    im.check(ff.av_write_trailer(im.container), "container trailer");
    // Flushing pushes the buffered bytes through write_bytes, whose failure shows only in
    // write_error, so that is checked next.
    ff.avio_flush(im.io);
    if (!im.write_error.empty()) im.fail(RenderErrorCode::file_write_failed, im.write_error);
    try {
        // Only commit makes the file appear; a writer destroyed before this leaves no file.
        im.out->commit();
    } catch (const OutputFileError& error) {
        im.fail(RenderErrorCode::file_write_failed, error.what());
    }
}

}  // namespace qor::host
