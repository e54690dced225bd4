/*
 * Shared helpers for the loader tests: error_of turns a thrown LoadError into its code, and
 * write_file and read_file move bytes to and from a scratch directory that lives for one test
 * process. The put and get helpers write and read little-endian integers with bounds-checked
 * access, and make_dib and make_version_resource use them to build, in memory, an 8-bit bitmap and
 * a version resource tree for tests to load or damage.
 */
#include "tests/loader/loader_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qor::loader_test {

// Only LoadError is turned into a code; any other exception passes through to the test.
std::optional<LoadErrorCode> error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const host::LoadError& error) {
        return error.code();
    }
    return std::nullopt;
}

namespace {

// One scratch directory per test process, removed when the process ends
// (the path is never destroyed, so the exit handler can still read it).
const std::filesystem::path& scratch_directory()
{
    // Built once, on first call; the pointer is never freed, so the atexit handler, which calls
    // this function again, still finds the path after static destruction has begun.
    static const auto* directory = [] {
        auto* dir = new std::filesystem::path(std::filesystem::path(::testing::TempDir()) /
                                              ("qor_loader_" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_directory(), ignored);
        });
        return dir;
    }();
    return *directory;
}

}  // namespace

std::filesystem::path write_file(const std::string& name, std::span<const std::uint8_t> bytes)
{
    const auto file = scratch_directory() / name;
    // An existing file of the same name is truncated, so a test always reads back only what it
    // wrote.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

Bytes read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    // Low byte first; `at` throws when the offset runs past the buffer.
    bytes.at(offset) = value & 0xFF;
    bytes.at(offset + 1) = value >> 8;
}

void put32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    put16(bytes, offset, value & 0xFFFF);
    put16(bytes, offset + 2, value >> 16);
}

std::uint32_t get32(const Bytes& bytes, std::size_t offset)
{
    // Only the top byte is widened to uint32 before its shift; the others become int, and shifting
    // them by at most 16 stays in range.
    return bytes.at(offset) | bytes.at(offset + 1) << 8 | bytes.at(offset + 2) << 16 |
           std::uint32_t(bytes.at(offset + 3)) << 24;
}

Bytes make_dib(std::int32_t width, std::int32_t height)
{
    // Rows are padded to a multiple of four bytes, so a width of 5 gives a stride of 8.
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    // A 40-byte header, a 256-entry palette of four bytes each, then the rows; width 5 and height
    // 2 give 40 + 1024 + 16 = 1080 bytes.
    Bytes dib(40 + 256 * 4 + stride * height, 0);
    put32(dib, 0, 40);
    put32(dib, kDibWidth, static_cast<std::uint32_t>(width));
    put32(dib, kDibHeight, static_cast<std::uint32_t>(height));
    // One plane at offset 12 and the image's byte size at offset 20 complete the header fields
    // this helper sets.
    put16(dib, 12, 1);
    put16(dib, kDibBitCount, 8);
    put32(dib, kDibCompression, 0);
    put32(dib, 20, static_cast<std::uint32_t>(stride * height));
    // Entry 0 stays all zero; every other entry differs in each colour.
    for (int i = 1; i < 256; ++i) {  // blue, green, red, reserved
        dib[40 + 4 * i + 0] = static_cast<std::uint8_t>(i / 2);
        dib[40 + 4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        dib[40 + 4 * i + 2] = static_cast<std::uint8_t>(i);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so y = 0 goes into the last row in the buffer.
        const std::size_t row = 40 + 256 * 4 + stride * static_cast<std::size_t>(height - 1 - y);
        // Each row uses index y + 1, so no pixel uses palette entry 0 while the height stays under
        // 256.
        for (std::int32_t x = 0; x < width; ++x) dib[row + x] = static_cast<std::uint8_t>(y + 1);
        for (std::size_t pad = width; pad < stride; ++pad) dib[row + pad] = 0xEE;  // never read as a pixel
    }
    return dib;
}

namespace {

// Widens each char to one UTF-16LE unit and adds a zero unit, so this is right only for 7-bit
// text.
void append_utf16z(Bytes& out, const std::string& ascii)
{
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
}

void pad4(Bytes& out)
{
    while (out.size() % 4) out.push_back(0);
}

// wLength, wValueLength, wType, key, value, children; each aligned to 4.
Bytes version_node(const std::string& key, std::uint16_t type, const Bytes& value, std::uint16_t value_length,
                   const std::vector<Bytes>& children)
{
    // The six header bytes are zero until the node's full size is known.
    Bytes node(6, 0);
    append_utf16z(node, key);
    pad4(node);
    node.insert(node.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        pad4(node);
        node.insert(node.end(), child.begin(), child.end());
    }
    // The length counts the header, key, value and every child, but no padding after the last one.
    put16(node, 0, static_cast<std::uint16_t>(node.size()));
    put16(node, 2, value_length);
    put16(node, 4, type);
    return node;
}

Bytes version_string(const std::string& key, const std::string& text)
{
    Bytes value;
    append_utf16z(value, text);
    // For these text nodes, the value length counts UTF-16 units including the terminator, not
    // bytes.
    return version_node(key, 1, value, static_cast<std::uint16_t>(text.size() + 1), {});
}

}  // namespace

Bytes make_version_resource()
{
    Bytes fixed(52, 0);
    put32(fixed, 0, 0xFEEF04BD);
    put32(fixed, 4, 0x00010000);
    put32(fixed, 8, 0x00010000);   // file version 1.0
    put32(fixed, 12, 0x00000000);  // .0.0
    put32(fixed, 16, 0x00010000);  // product version 1.0
    put32(fixed, 20, 0x00000000);
    Bytes translation(4, 0);
    put16(translation, 0, 0x0409);
    put16(translation, 2, 0x04B0);

    // The string table's key is the two halves of the translation entry written as eight hex
    // digits.
    const Bytes strings = version_node(
        "StringFileInfo", 1, {}, 0,
        {version_node("040904B0", 1, {}, 0,
                      {version_string("FileDescription", "Flight Simulator 98 Gauge"),
                       version_string("FileVersion", "1.0.0"), version_string("ProductVersion", "1.0.0")})});
    const Bytes vars = version_node("VarFileInfo", 1, {}, 0, {version_node("Translation", 0, translation, 4, {})});
    // The root node holds the 52-byte fixed block as its value, followed by the string and
    // variable trees.
    return version_node("VS_VERSION_INFO", 0, fixed, 52, {strings, vars});
}

}  // namespace qor::loader_test
