// How a checked PE image goes into memory, worked out once by the reader
// (PeFile::parse) for both ways of running it, in this process and in the
// emulator: how many pages to map, the image's bytes as they must lie at a
// given base, and what each page may be used for. The executors only map
// what the plan says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::host {

class PeFile;

// What a page of the image may be used for. The values are the kernel's
// PROT_* and the emulator's UC_PROT_* bits, which the executors check.
inline constexpr std::uint8_t kPeRead = 1;
inline constexpr std::uint8_t kPeWrite = 2;
inline constexpr std::uint8_t kPeExecute = 4;
inline constexpr std::uint8_t kPeAll = kPeRead | kPeWrite | kPeExecute;

struct PePlannedSection {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t size = 0;         // in whole pages, up to the end of the mapped image
    std::uint8_t access = kPeRead;  // as its flags ask
};

// Pages side by side with the same access.
struct PePageRun {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint8_t access = kPeRead;
    std::string what;  // for messages: section ".text", the headers, the image
};

class PeImagePlan {
public:
    // x86's page: the granule of both the kernel's and the emulator's protection.
    static constexpr std::uint32_t kPage = 0x1000;

    static PeImagePlan of(const PeFile& pe, bool relocatable, std::vector<std::uint32_t> fixups);

    std::uint32_t image_base = 0;       // where the image asks to lie
    std::uint32_t image_size = 0;       // SizeOfImage
    std::uint32_t mapped_size = 0;      // in whole pages
    bool relocatable = false;           // it has base relocations, so may lie elsewhere
    std::vector<std::uint32_t> fixups;  // RVAs of the 32-bit words to move with the image
    std::vector<PePlannedSection> sections;
    // Sections smaller than a page share pages: then every page is readable,
    // writable and executable.
    bool open_pages = false;
    // Per page of mapped_size: the headers and what no section covers are
    // read-only, a section's pages as its flags say.
    std::vector<std::uint8_t> page_access;

    std::vector<PePageRun> runs() const;
    // The section whose pages hold `rva`, or null (the headers, a gap).
    const PePlannedSection* section_at(std::uint32_t rva) const;

    // Copies `image` (the image as laid out at image_base) into `memory`,
    // at least image_size bytes, as it must lie at `base`. Throws
    // malformed_header naming `file` when it must move and cannot:
    // "no base relocations, and the image base <base> <base_unavailable>".
    void place(std::span<const std::uint8_t> image, std::span<std::uint8_t> memory, std::uint32_t base,
               const std::filesystem::path& file, std::string_view base_unavailable) const;
};

}  // namespace qor::host
