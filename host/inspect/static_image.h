// A gauge module file laid out as it would lie in memory, without running
// any of its code, for a module of either format and either pointer width.
//
// A .gau is laid out by PeFile at its preferred base, where its records
// already hold absolute addresses. A .so has its PT_LOAD segments placed at
// their link-time addresses (load bias 0) and its dynamic relocations
// applied: the relative ones, and absolute or GOT ones against the module's
// own defined symbols (imports resolve to 0). Linkage and ImportTable come
// from the exports by ordinal (.gau) or the dynamic symbols (.so).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/loader/module_image.h"

namespace qor::host {

struct AddressRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string name;  // section or segment

    bool holds(std::uint64_t address, std::uint64_t size) const
    {
        return address >= begin && address <= end && size <= end - address;
    }
};

struct ModuleExport {
    std::string name;           // empty for an export by ordinal only
    std::uint32_t ordinal = 0;  // .gau; 0 for a .so
    std::uint64_t address = 0;
    std::uint64_t size = 0;  // .so; 0 where the file does not say
};

struct StaticImage {
    std::filesystem::path file;
    ModuleFormat format = ModuleFormat::pe_dll;
    int file_class = 32;        // 32 or 64 (ELF class; a .gau is PE32)
    std::string machine;        // "i386", "x86_64"
    unsigned pointer_size = 4;  // 4 in a .gau and an i386 .so, 8 in an x86_64 .so
    std::uint64_t base = 0;     // the address of bytes[0]
    std::vector<std::uint8_t> bytes;
    std::vector<AddressRange> mapped;  // where the module has contents
    std::vector<AddressRange> data;    // its non-code data, where record scans look
    std::uint64_t linkage = 0;
    std::uint64_t import_table = 0;
    std::vector<ModuleExport> exports;
    std::vector<std::string> imports;  // what the module needs from outside; a gauge module needs nothing
    std::size_t relocations_applied = 0;
    ModuleResources resources;

    // True when [address, address + size) lies in one mapped range.
    bool contains(std::uint64_t address, std::uint64_t size) const;
};

// Throws LoadError naming the file and the field: anything PeFile or ElfFile
// refuses; wrong_architecture for an ELF machine other than i386 or x86_64;
// section_out_of_range for a segment outside the file; malformed_header for
// segments spread over more than kMaxPeImageSize; relocation_out_of_range,
// unknown_relocation; export_missing when Linkage or ImportTable is absent.
StaticImage read_static_image(const std::filesystem::path& file);

}  // namespace qor::host
