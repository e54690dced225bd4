// Compiled resource files, DIBs and version resources, read with bounds checks.
#include "host/loader/resources.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qor::host {
namespace {

// Caps the header records in one resource file. The check fires when the index passes the cap, so
// at most 4097 headers are read: the opening empty entry plus 4096 returned entries.
constexpr std::uint64_t kMaxCompiledResources = 4096;
constexpr std::uint64_t kMaxResourceNameChars = 256;
// Each side of a bitmap must fall within 1..8192, and the pixel count has a separate cap below.
constexpr std::int32_t kMaxBitmapSide = 8192;
// 16 Mi pixels (16,777,216). For example, 8192 x 2048 is accepted exactly, while 8192 x 2049 is
// refused.
constexpr std::uint64_t kMaxBitmapPixels = 16u << 20;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
constexpr std::uint32_t kBiRgb = 0;
// These two values are checked against the binary value of the VS_VERSION_INFO root in
// parse_version.
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint16_t kFixedFileInfoSize = 52;
// Bounds the key of each version node, so a missing terminator ends in a LoadError instead of a
// long scan.
constexpr std::uint64_t kMaxVersionKeyChars = 64;
constexpr std::size_t kMaxVersionStrings = 64;
constexpr std::size_t kMaxTranslations = 64;

// Rounds up to the next multiple of 4, for example 5 to 8 and 8 to 8. Resource headers, records
// and version nodes all start on such boundaries.
std::uint64_t align4(std::uint64_t offset)
{
    return (offset + 3) & ~std::uint64_t{3};
}

}  // namespace

// A high surrogate directly followed by a low one becomes one code point above U+FFFF. Any
// surrogate without its partner becomes U+FFFD. Each code point is then written as 1 to 4 UTF-8
// bytes.
std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Example: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
            // the four-byte branch.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Reads 16-bit units until a zero. A string of exactly max_chars characters plus its terminator is
// accepted, and one more character fails. On success, end_offset receives the offset just past the
// terminator.
std::u16string read_utf16z(const ByteReader& reader, std::uint64_t offset, std::uint64_t max_chars, const char* field,
                           std::uint64_t* end_offset)
{
    std::u16string text;
    for (std::uint64_t i = 0;; ++i) {
        if (i > max_chars)
            reader.fail(reader.out_of_range_code(), field,
                        "no terminating zero within " + std::to_string(max_chars) + " characters");
        // Checked before reading, so an overrun reports this string-specific message rather than
        // the reader's generic one.
        if (!reader.fits(offset + 2 * i, 2))
            reader.fail(reader.out_of_range_code(), field, "string runs past the end at offset " + hex(offset));
        const std::uint16_t c = reader.u16(offset + 2 * i, field);
        if (c == 0) {
            if (end_offset) *end_offset = offset + 2 * (i + 1);
            return text;
        }
        text += static_cast<char16_t>(c);
    }
}

std::string ResourceKey::describe() const
{
    // Numbered keys print in hex and named keys print in quotes, for use in error messages.
    return is_number ? hex(number) : "\"" + name + "\"";
}

// ---- compiled resource file ---------------------------------------------------

namespace {

// A type or name field: 0xFFFF then a 16-bit number, or a zero-terminated
// UTF-16 string.
ResourceKey read_res_key(const ByteReader& header, std::uint64_t& offset, const char* field)
{
    ResourceKey key;
    // The marker and its number take 4 bytes in all. Names are left unaligned here, and the caller
    // aligns once after both keys.
    if (header.u16(offset, field) == 0xFFFF) {
        key.number = header.u16(offset + 2, field);
        offset += 4;
        return key;
    }
    key.is_number = false;
    // The header reader is bounded by HeaderSize, so a name cannot run into the resource data.
    // `offset` moves past the terminator.
    key.name = utf16_to_utf8(read_utf16z(header, offset, kMaxResourceNameChars, field, &offset));
    return key;
}

}  // namespace

// Each record is DataSize, HeaderSize, a TYPE key and a NAME key from byte 8, padding to 4, then
// 16 bytes of DataVersion, MemoryFlags, LanguageId, Version and Characteristics. The record's data
// follows the header. The opening empty entry is validated but never returned.
std::vector<ResourceEntry> parse_compiled_resources(const ByteReader& res)
{
    std::vector<ResourceEntry> entries;
    if (res.size() == 0) res.fail(LoadErrorCode::resource_malformed, "resource file", "is empty");

    std::uint64_t offset = 0;
    // The walk stops once the aligned offset reaches or passes the end, so trailing padding after
    // the last record is allowed.
    for (std::uint64_t index = 0; offset < res.size(); ++index) {
        if (index > kMaxCompiledResources)
            res.fail(LoadErrorCode::resource_malformed, "resource file",
                     "more than " + std::to_string(kMaxCompiledResources) + " resources");
        const std::string where = "resource header #" + std::to_string(index) + " at " + hex(offset);
        const std::uint32_t data_size = res.u32(offset, "DataSize");
        const std::uint32_t header_size = res.u32(offset + 4, "HeaderSize");
        // A sub-reader limited to HeaderSize keeps both key reads and the fixed fields inside this
        // header.
        const ByteReader header =
            res.sub(offset, header_size, "resource header", LoadErrorCode::resource_malformed, where);

        std::uint64_t field = 8;
        ResourceEntry entry;
        entry.type = read_res_key(header, field, "TYPE");
        entry.name = read_res_key(header, field, "NAME");
        field = align4(field);
        header.require(field, 16,
                       "HeaderSize too small for DataVersion, MemoryFlags, LanguageId, Version, Characteristics");
        // LanguageId sits 6 bytes into the fixed fields, after the 4-byte DataVersion and the
        // 2-byte MemoryFlags.
        entry.language = header.u16(field + 6, "LanguageId");

        if (index == 0) {
            // Every compiled resource file opens with an empty entry of type 0,
            // which also tells it apart from other data.
            if (data_size != 0 || !entry.type.is_number || entry.type.number != 0)
                header.fail(LoadErrorCode::resource_malformed, "first entry",
                            "is not the empty entry that opens a compiled resource file");
        } else {
            // The data begins right after the header, unaligned, and must fit within the file.
            entry.data = res.span(offset + header_size, data_size, (where + ": data").c_str());
            entries.push_back(std::move(entry));
        }
        // Example: a record at 32 with a 32-byte header and 5 bytes of data ends at 69, so the
        // next one starts at 72.
        offset = align4(offset + header_size + data_size);
    }
    return entries;
}

// ---- bitmaps ---------------------------------------------------------------------

Bitmap parse_bitmap(std::span<const std::uint8_t> dib, std::uint32_t id, const std::filesystem::path& file)
{
    // Every failure from this reader names the bitmap by its id in hex.
    const ByteReader r(dib, file, LoadErrorCode::bitmap_malformed, "bitmap " + hex(id));
    auto refuse = [&](const char* field, const std::string& what) {
        r.fail(LoadErrorCode::bitmap_malformed, field, what);
    };

    const std::uint32_t header_size = r.u32(0, "biSize");
    if (header_size != kBitmapInfoHeaderSize)
        refuse("biSize", std::to_string(header_size) + ", expected the 40-byte BITMAPINFOHEADER");
    // Fields are read at their fixed BITMAPINFOHEADER offsets: width 4, height 8, planes 12, bit
    // count 14, compression 16, colours used 32.
    const std::int32_t width = r.i32(4, "biWidth");
    const std::int32_t height = r.i32(8, "biHeight");
    const std::uint16_t planes = r.u16(12, "biPlanes");
    const std::uint16_t bit_count = r.u16(14, "biBitCount");
    const std::uint32_t compression = r.u32(16, "biCompression");
    const std::uint32_t colours_used = r.u32(32, "biClrUsed");

    if (width <= 0 || width > kMaxBitmapSide)
        refuse("biWidth", std::to_string(width) + " is not within 1.." + std::to_string(kMaxBitmapSide));
    // A negative height, which marks top-down row order, is refused here along with zero.
    if (height <= 0 || height > kMaxBitmapSide)
        refuse("biHeight", std::to_string(height) + " is not within 1.." + std::to_string(kMaxBitmapSide) +
                               " (rows must be stored bottom-up)");
    // The product is formed in 64 bits, so 8192 x 8192 cannot overflow before the cap is compared.
    const std::uint64_t pixel_count = std::uint64_t(width) * std::uint64_t(height);
    if (pixel_count > kMaxBitmapPixels)
        refuse("biWidth x biHeight",
               std::to_string(pixel_count) + " pixels is more than " + std::to_string(kMaxBitmapPixels));
    if (planes != 1) refuse("biPlanes", std::to_string(planes) + ", expected 1");
    if (bit_count != 8) refuse("biBitCount", std::to_string(bit_count) + " bits per pixel, expected 8");
    if (compression != kBiRgb) refuse("biCompression", std::to_string(compression) + ", expected BI_RGB (0)");
    if (colours_used > 256) refuse("biClrUsed", std::to_string(colours_used) + " is more than 256");
    // A biClrUsed of 0 means a full 256-entry palette. It also becomes the limit for pixel indices
    // below.
    const std::uint32_t palette_size = colours_used == 0 ? 256 : colours_used;

    Bitmap bitmap;
    bitmap.id = id;
    bitmap.width = width;
    bitmap.height = height;
    // The palette follows the 40-byte header at 4 bytes per entry, and its whole length must be
    // present.
    const auto palette = r.span(kBitmapInfoHeaderSize, std::uint64_t(palette_size) * 4, "palette");
    for (std::uint32_t i = 0; i < palette_size; ++i)  // RGBQUAD: blue, green, red, reserved
        bitmap.palette[i] = Rgb{palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};

    // Each 8-bit row is padded to a multiple of 4 bytes, for example width 5 to stride 8.
    const std::uint64_t stride = (std::uint64_t(width) + 3) & ~std::uint64_t{3};
    const auto rows =
        r.span(kBitmapInfoHeaderSize + std::uint64_t(palette_size) * 4, stride * std::uint64_t(height), "pixel rows");
    bitmap.pixels.resize(static_cast<std::size_t>(pixel_count));
    for (std::int32_t y = 0; y < height; ++y) {
        // Stored rows run bottom-up, so output row 0 (the top) is copied from the last stored row.
        // The padding bytes are dropped.
        const std::uint8_t* source = rows.data() + stride * std::uint64_t(height - 1 - y);
        std::uint8_t* target = bitmap.pixels.data() + std::uint64_t(y) * std::uint64_t(width);
        std::copy(source, source + width, target);
    }
    // Every index must name a palette entry. With biClrUsed 16, for example, a pixel of 16 is
    // refused, and its position is reported in top-down coordinates.
    const auto beyond = std::find_if(bitmap.pixels.begin(), bitmap.pixels.end(),
                                     [&](std::uint8_t index) { return index >= palette_size; });
    if (beyond != bitmap.pixels.end()) {
        const auto at = static_cast<std::size_t>(beyond - bitmap.pixels.begin());
        refuse("pixel rows", "pixel (" + std::to_string(at % width) + ", " + std::to_string(at / width) +
                                 ") uses colour " + std::to_string(*beyond) + " of a " + std::to_string(palette_size) +
                                 "-colour palette");
    }
    return bitmap;
}

// ---- version resource -------------------------------------------------------------

namespace {

// One node of the version tree: length, value length, type, key, value,
// children, each start aligned to 4 within the resource.
struct VersionNode {
    std::uint64_t offset = 0;
    // The offset plus wLength. Children are read only up to this point.
    std::uint64_t end = 0;
    // Counted in 16-bit characters for text nodes and in bytes for binary ones.
    std::uint16_t value_length = 0;
    std::uint16_t type = 0;  // 1 text, 0 binary
    std::string key;
    std::uint64_t value_offset = 0;
    std::uint64_t value_bytes = 0;
    // The value end, aligned to 4, is where the first child starts. A node without children has
    // this at or past `end`.
    std::uint64_t children_offset = 0;
};

// Reads the three 16-bit header words, then the key, then locates the value. The node must be at
// least those 6 bytes long and must end within its parent.
VersionNode read_version_node(const ByteReader& r, std::uint64_t offset, std::uint64_t parent_end, const char* what)
{
    VersionNode node;
    node.offset = offset;
    const std::uint16_t length = r.u16(offset, what);
    if (length < 6)
        r.fail(LoadErrorCode::version_malformed, what,
               "wLength " + std::to_string(length) + " at " + hex(offset) + " is too small");
    node.end = offset + length;
    if (node.end > parent_end)
        r.fail(LoadErrorCode::version_malformed, what,
               "wLength " + std::to_string(length) + " at " + hex(offset) + " runs past its parent, which ends at " +
                   hex(parent_end));
    node.value_length = r.u16(offset + 2, what);
    node.type = r.u16(offset + 4, what);
    if (node.type > 1)
        r.fail(LoadErrorCode::version_malformed, what,
               "wType " + std::to_string(node.type) + " is neither text nor binary");

    // Bounding the key read to the node's end makes a key that runs over its own block fail.
    const ByteReader inside = r.sub(0, node.end, what, LoadErrorCode::version_malformed, "version resource");
    std::uint64_t after_key = 0;
    node.key = utf16_to_utf8(read_utf16z(inside, offset + 6, kMaxVersionKeyChars, what, &after_key));
    node.value_offset = align4(after_key);
    // Example: a key ending at 0x2A puts the value at 0x2C. A text value_length of 5 means 10
    // bytes, and the children start at align4(0x36) = 0x38.
    node.value_bytes = node.type == 1 ? std::uint64_t(node.value_length) * 2 : node.value_length;
    // The subtraction is done only once value_offset is known not to exceed the end, so it cannot
    // wrap around.
    if (node.value_bytes > 0 && (node.value_offset > node.end || node.value_bytes > node.end - node.value_offset))
        r.fail(LoadErrorCode::version_malformed, ("\"" + node.key + "\"").c_str(),
               "value of " + hex(node.value_bytes) + " bytes runs past the block");
    node.children_offset = align4(node.value_offset + node.value_bytes);
    return node;
}

// Visits the children in order, each aligned to 4. wLength is at least 6, so the offset always
// advances, and each child must end within the parent.
template <class Visit>
void for_each_child(const ByteReader& r, const VersionNode& parent, const char* what, Visit visit)
{
    for (std::uint64_t offset = parent.children_offset; offset < parent.end;) {
        const VersionNode child = read_version_node(r, offset, parent.end, what);
        visit(child);
        offset = align4(child.end);
    }
}

bool is_hex_key(const std::string& key)
{
    // Eight hex digits: a 4-digit language followed by a 4-digit code page.
    return key.size() == 8 &&
           std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Splits the MS and LS words into four parts, most significant first. For example, 0x00010002 and
// 0x00030004 give {1, 2, 3, 4}.
std::array<std::uint16_t, 4> version_words(std::uint32_t most, std::uint32_t least)
{
    return {std::uint16_t(most >> 16), std::uint16_t(most & 0xFFFF), std::uint16_t(least >> 16),
            std::uint16_t(least & 0xFFFF)};
}

}  // namespace

// The root must be VS_VERSION_INFO holding a 52-byte binary VS_FIXEDFILEINFO. Its children must be
// exactly one StringFileInfo and one VarFileInfo, and any other or repeated block is refused.
VersionInfo parse_version(std::span<const std::uint8_t> data, const std::filesystem::path& file)
{
    const ByteReader r(data, file, LoadErrorCode::version_malformed, "version resource");
    auto refuse = [&](const std::string& field, const std::string& what) {
        r.fail(LoadErrorCode::version_malformed, field, what);
    };

    const VersionNode root = read_version_node(r, 0, r.size(), "VS_VERSIONINFO");
    if (root.key != "VS_VERSION_INFO")
        refuse("VS_VERSIONINFO", "key \"" + root.key + "\", expected \"VS_VERSION_INFO\"");
    if (root.value_length != kFixedFileInfoSize || root.type != 0)
        refuse("VS_FIXEDFILEINFO", "value of " + std::to_string(root.value_length) + " bytes, expected 52");
    if (r.u32(root.value_offset, "VS_FIXEDFILEINFO") != kFixedFileInfoSignature)
        refuse("VS_FIXEDFILEINFO", "dwSignature is not 0xFEEF04BD");

    VersionInfo info;
    // The file version is read at offsets 8 and 12 of the fixed info, and the product version at
    // 16 and 20.
    info.file_version = version_words(r.u32(root.value_offset + 8, "dwFileVersionMS"),
                                      r.u32(root.value_offset + 12, "dwFileVersionLS"));
    info.product_version = version_words(r.u32(root.value_offset + 16, "dwProductVersionMS"),
                                         r.u32(root.value_offset + 20, "dwProductVersionLS"));

    bool have_strings = false, have_translations = false;
    for_each_child(r, root, "VS_VERSIONINFO child", [&](const VersionNode& block) {
        // A second StringFileInfo fails the `!have_strings` test and falls through to the refusal
        // for repeated blocks.
        if (block.key == "StringFileInfo" && !have_strings) {
            have_strings = true;
            int tables = 0;
            for_each_child(r, block, "StringTable", [&](const VersionNode& table) {
                if (++tables > 1) refuse("StringFileInfo", "holds more than one string table");
                if (!is_hex_key(table.key))
                    refuse("StringTable", "key \"" + table.key + "\" is not a language and code page in 8 hex digits");
                info.string_table = table.key;
                for_each_child(r, table, "String", [&](const VersionNode& string) {
                    if (info.strings.size() >= kMaxVersionStrings)
                        refuse("StringTable", "more than " + std::to_string(kMaxVersionStrings) + " strings");
                    if (string.type != 1) refuse("String \"" + string.key + "\"", "is not text");
                    std::u16string value;
                    // The value is read up to its declared length and cut at the first zero.
                    // read_version_node has already checked that these bytes lie within the node.
                    for (std::uint64_t i = 0; i < string.value_length; ++i) {
                        const std::uint16_t c = r.u16(string.value_offset + 2 * i, "String value");
                        if (c == 0) break;
                        value += static_cast<char16_t>(c);
                    }
                    info.strings.emplace_back(string.key, utf16_to_utf8(value));
                });
            });
            if (tables == 0) refuse("StringFileInfo", "holds no string table");
        } else if (block.key == "VarFileInfo" && !have_translations) {
            have_translations = true;
            for_each_child(r, block, "Var", [&](const VersionNode& var) {
                if (var.key != "Translation") refuse("VarFileInfo", "unknown entry \"" + var.key + "\"");
                // Each entry is a 4-byte language and code page pair, with at most 64 pairs. For
                // example, 8 bytes give two pairs and 6 bytes are refused.
                if (var.type != 0 || var.value_bytes % 4 != 0 || var.value_bytes / 4 > kMaxTranslations)
                    refuse("Translation", "value of " + std::to_string(var.value_bytes) +
                                              " bytes is not a list of language and code page pairs");
                for (std::uint64_t i = 0; i < var.value_bytes; i += 4)
                    info.translations.emplace_back(r.u16(var.value_offset + i, "Translation"),
                                                   r.u16(var.value_offset + i + 2, "Translation"));
            });
        } else {
            refuse("VS_VERSIONINFO", "unexpected or repeated block \"" + block.key + "\"");
        }
    });
    // Both blocks are required even when they are well formed.
    if (!have_strings) refuse("StringFileInfo", "missing");
    if (!have_translations) refuse("VarFileInfo", "missing");
    return info;
}

// ---- the module's bitmaps and version ------------------------------------------------

ModuleResources collect_resources(const std::vector<ResourceEntry>& entries, const std::filesystem::path& file)
{
    ModuleResources resources;
    for (const ResourceEntry& entry : entries) {
        // Resources with named types are skipped. So are bitmaps with named ids or a language
        // other than US English, and those are skipped silently rather than refused.
        if (!entry.type.is_number) continue;
        if (entry.type.number == kResourceTypeBitmap) {
            if (!entry.name.is_number || entry.language != kLanguageUsEnglish) continue;
            // Only US English bitmaps are counted, so a second such bitmap with the same id fails.
            if (resources.bitmaps.count(entry.name.number))
                fail(LoadErrorCode::resource_malformed, file, "bitmap " + hex(entry.name.number) + " appears twice");
            resources.bitmaps.emplace(entry.name.number, parse_bitmap(entry.data, entry.name.number, file));
        } else if (entry.type.number == kResourceTypeVersion) {
            // Only one version resource is allowed in any language. The error names the second
            // one.
            if (resources.version)
                fail(LoadErrorCode::resource_malformed, file,
                     "more than one version resource (another is " + entry.name.describe() + ")");
            resources.version = parse_version(entry.data, file);
        }
    }
    return resources;
}

}  // namespace qor::host
