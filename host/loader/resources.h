// Windows resources as a gauge module carries them: the PE resource tree of a
// .gau, or the compiled resource file (windres -O res) in the .qor.rsrc
// section of a .so. Both come down to a list of resource entries, from which
// the module's bitmaps and version information are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/loader/byte_reader.h"
#include "host/loader/module_image.h"

namespace qor::host {

inline constexpr std::uint16_t kResourceTypeBitmap = 2;
inline constexpr std::uint16_t kResourceTypeVersion = 16;
inline constexpr std::uint16_t kLanguageUsEnglish = 0x409;

// A resource type or name: a 16-bit number, or a string (kept as UTF-8).
struct ResourceKey {
    bool is_number = true;
    std::uint32_t number = 0;
    std::string name;

    std::string describe() const;
};

struct ResourceEntry {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    std::uint32_t rva = 0;               // PE: where the data lies in the image; 0 for a .res file
    std::span<const std::uint8_t> data;  // into the buffer the entry was read from
};

std::string utf16_to_utf8(std::u16string_view text);

// A zero-terminated UTF-16 string of at most `max_chars` characters at
// `offset`; sets *end_offset just past the terminator.
std::u16string read_utf16z(const ByteReader& reader, std::uint64_t offset, std::uint64_t max_chars, const char* field,
                           std::uint64_t* end_offset);

// Reads a compiled resource file: a sequence of DWORD-aligned resource
// headers, each followed by its data, the first one empty.
std::vector<ResourceEntry> parse_compiled_resources(const ByteReader& res);

// A DIB without its file header: 40-byte information header, 8 bpp, BI_RGB,
// bottom-up rows padded to 4 bytes. `id` and the reader's file name the
// bitmap in errors (bitmap_malformed).
Bitmap parse_bitmap(std::span<const std::uint8_t> dib, std::uint32_t id, const std::filesystem::path& file);

// VS_VERSIONINFO with its fixed file information, one string table and the
// translation list. Errors are version_malformed.
VersionInfo parse_version(std::span<const std::uint8_t> data, const std::filesystem::path& file);

// Bitmaps (numeric ids, language 0x409; other languages are ignored) and the
// version resource. Duplicate ids are resource_malformed.
ModuleResources collect_resources(const std::vector<ResourceEntry>& entries, const std::filesystem::path& file);

}  // namespace qor::host
