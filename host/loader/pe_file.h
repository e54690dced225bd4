// A PE32 gauge module (.gau) parsed and checked without running it.
//
// PeFile::parse lays the file out as the loader would map it (headers and
// sections at their virtual addresses, SizeOfImage bytes) and checks every
// structure the loader relies on: DOS and PE headers (i386, PE32, DLL), the
// section table, base relocations (HIGHLOW and ABSOLUTE only), the absence of
// imports, the exports by ordinal (1 ImportTable, 2 Linkage) and the resource
// tree (type/name/language). From these it works out the image plan both
// executors map (pe_image_plan.h). It works in every build; running the
// image needs the 32-bit one or the emulator (ModuleImage::open).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/loader/module_image.h"
#include "host/loader/pe_image_plan.h"
#include "host/loader/resources.h"

namespace qor::host {

inline constexpr std::uint16_t kPeMachineI386 = 0x14C;
inline constexpr std::uint32_t kOrdinalImportTable = 1;
inline constexpr std::uint32_t kOrdinalLinkage = 2;

// Caps on what a file can make large.
inline constexpr std::uint32_t kMaxPeSections = 32;
inline constexpr std::uint32_t kMaxPeImageSize = 64u << 20;
inline constexpr std::uint32_t kMaxPeExports = 1024;
inline constexpr std::uint32_t kMaxPeRelocationBlocks = 4096;
inline constexpr std::uint32_t kMaxResourceEntriesPerDirectory = 1024;
inline constexpr std::uint32_t kMaxResourceEntries = 4096;

// Section characteristics the loader reads.
inline constexpr std::uint32_t kPeSectionCode = 0x00000020;
inline constexpr std::uint32_t kPeSectionExecute = 0x20000000;
inline constexpr std::uint32_t kPeSectionWrite = 0x80000000;

struct PeSection {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;  // VirtualSize, or SizeOfRawData where that is 0
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t characteristics = 0;

    bool is_code() const { return (characteristics & (kPeSectionCode | kPeSectionExecute)) != 0; }
};

struct PeExport {
    std::uint32_t ordinal = 0;
    std::uint32_t rva = 0;
    std::string name;  // empty when exported by ordinal only
};

struct PeRelocationBlock {
    std::uint32_t page_rva = 0;
    std::uint32_t size = 0;
    std::uint32_t highlow_count = 0;
    std::uint32_t absolute_count = 0;
};

class PeFile {
public:
    // Throws LoadError naming the file and the field.
    static PeFile parse(std::span<const std::uint8_t> file_bytes, const std::filesystem::path& file);
    static PeFile read(const std::filesystem::path& file);

    PeFile(const PeFile&) = delete;  // resource entries point into image
    PeFile& operator=(const PeFile&) = delete;
    PeFile(PeFile&&) = default;
    PeFile& operator=(PeFile&&) = default;

    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t symbol_table_offset = 0;  // COFF symbol table: an object file's, not an image's
    std::uint32_t symbol_count = 0;
    std::uint32_t image_base = 0;
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t entry_point_rva = 0;  // 0: no entry point
    std::uint16_t subsystem = 0;
    std::uint16_t dll_characteristics = 0;

    std::vector<PeSection> sections;
    std::vector<PeExport> exports;
    std::uint32_t import_table_rva = 0;  // ordinal 1
    std::uint32_t linkage_rva = 0;       // ordinal 2
    std::vector<PeRelocationBlock> relocation_blocks;
    std::vector<ResourceEntry> resource_entries;
    ModuleResources resources;

    // The image as mapped at image_base, before relocation.
    std::vector<std::uint8_t> image;
    // How it goes into memory, its HIGHLOW fixups among it.
    PeImagePlan plan;

private:
    PeFile() = default;
};

}  // namespace qor::host
