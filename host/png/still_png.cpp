/*
 * Encodes PNG files in memory through libspng. encoder() checks the buffer size, makes an encoding
 * context that writes to memory, and sets an 8-bit header of the given colour type. Each public
 * function then sets its own options (a filter and deflate level, or the palette) and passes the
 * context to finish(). finish() encodes the pixels and copies libspng's output buffer into a
 * vector. Every libspng status goes through check(), so any refusal becomes a PngEncodeError that
 * names the step that failed.
 */
#include "host/png/still_png.h"

#include <fmt/format.h>
#include <spng.h>

#include <cstdlib>
#include <memory>

namespace qor::host {
namespace {

// Lets unique_ptr free the libspng context on every exit, including when check() throws partway
// through setting it up.
struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

void check(int status, const char* doing)
{
    if (status != 0) throw PngEncodeError(fmt::format("PNG encoder: {}: {}", doing, spng_strerror(status)));
}

Context encoder(int width, int height, std::uint8_t colour_type, std::size_t bytes_per_pixel, std::size_t given)
{
    // The byte count must equal width × height × bytes per pixel exactly, computed in size_t. For
    // example, a 3 × 2 RGBA image needs 24 bytes, and 23 or 25 are refused before libspng sees
    // them.
    if (width <= 0 || height <= 0 || given != static_cast<std::size_t>(width) * height * bytes_per_pixel)
        throw PngEncodeError(fmt::format("PNG encoder: {} x {} image with {} bytes", width, height, given));
    Context context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) throw PngEncodeError("PNG encoder: out of memory");
    check(spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
    spng_ihdr header = {};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = colour_type;
    check(spng_set_ihdr(context.get(), &header), "header");
    return context;
}

std::vector<std::uint8_t> finish(spng_ctx* context, std::span<const std::uint8_t> pixels)
{
    check(spng_encode_image(context, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "image");
    std::size_t size = 0;
    int status = 0;
    // The returned buffer belongs to the caller and is released with std::free. Holding it in a
    // unique_ptr frees it even if check() throws on the next line.
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context, &size, &status), &std::free);
    check(status, "output");
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encode_rgba_png(int width, int height, std::span<const std::uint8_t> rgba, PngEffort effort)
{
    Context context = encoder(width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 4, rgba.size());
    // One filter for every row: on a panel picture Paeth alone comes within
    // 2 % of trying all five per row, for a third of the work, and Up is
    // cheaper still; a low deflate level then costs a few percent more.
    const bool fastest = effort == PngEffort::fastest;
    // Up for the live view and Paeth for kept stills. The filter choice applies to every row, so
    // libspng does not try each filter per row.
    check(
        spng_set_option(context.get(), SPNG_FILTER_CHOICE, fastest ? SPNG_FILTER_CHOICE_UP : SPNG_FILTER_CHOICE_PAETH),
        "filter");
    check(spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, fastest ? 1 : 3), "level");
    return finish(context.get(), rgba);
}

std::vector<std::uint8_t> encode_palette_png(int width, int height, std::span<const Rgb> palette,
                                             std::span<const std::uint8_t> indices)
{
    // PNG allows 1 to 256 palette entries. Indices are single bytes, so 256 entries cover every
    // value an index can take.
    if (palette.empty() || palette.size() > 256)
        throw PngEncodeError(fmt::format("PNG encoder: a palette of {} colours", palette.size()));
    Context context = encoder(width, height, SPNG_COLOR_TYPE_INDEXED, 1, indices.size());
    spng_plte table = {};
    table.n_entries = static_cast<std::uint32_t>(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
        table.entries[i] = {.red = palette[i].r, .green = palette[i].g, .blue = palette[i].b, .alpha = 255};
    check(spng_set_plte(context.get(), &table), "palette");
    return finish(context.get(), indices);
}

}  // namespace qor::host
