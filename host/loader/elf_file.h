// An ELF gauge module (.so) read from the file without loading it: the ELF
// header, the section headers (parsed here with bounds checks, for either
// class) and the compiled resource file in the section .qor.rsrc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/loader/module_image.h"
#include "host/loader/resources.h"

namespace qor::host {

inline constexpr const char* kElfResourceSection = ".qor.rsrc";
inline constexpr std::uint32_t kMaxElfSections = 4096;

// Class and machine, from fields that sit at the same offsets in both classes.
struct ElfMachine {
    int elf_class = 0;             // 32 or 64
    std::uint16_t machine = 0;     // EM_386, EM_X86_64, ...

    // True when the class and machine are this process's.
    bool runs_here() const;
    std::string describe() const;
};

// truncated, not_a_module, malformed_header (unknown class) or
// wrong_architecture (big-endian).
ElfMachine read_elf_machine(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

class ElfFile {
public:
    // Throws LoadError naming the file and the field.
    static ElfFile parse(std::vector<std::uint8_t> file_bytes, const std::filesystem::path& file);

    ElfFile(const ElfFile&) = delete;             // resource entries point into bytes
    ElfFile& operator=(const ElfFile&) = delete;
    ElfFile(ElfFile&&) = default;
    ElfFile& operator=(ElfFile&&) = default;

    ElfMachine target;
    std::span<const std::uint8_t> file_bytes() const { return bytes_; }
    std::vector<ElfSection> sections;
    std::vector<ResourceEntry> resource_entries;
    ModuleResources resources;

private:
    ElfFile() = default;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace qor::host
