// An ELF gauge module (.so) read from the file without loading it: the ELF
// header, the section headers (parsed here with bounds checks, for either
// class) and the compiled resource file in the section .qor.rsrc. For a
// static view of the image, read_elf_dynamic adds the program headers, the
// dynamic symbols and the dynamic relocations.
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
    int elf_class = 0;          // 32 or 64
    std::uint16_t machine = 0;  // EM_386, EM_X86_64, ...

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
    std::uint64_t flags = 0;    // SHF_*
    std::uint64_t address = 0;  // where an allocated section lies in the image
    std::uint32_t link = 0;     // e.g. a symbol table's string table
    std::uint64_t entry_size = 0;
};

class ElfFile {
public:
    // Throws LoadError naming the file and the field.
    static ElfFile parse(std::vector<std::uint8_t> file_bytes, const std::filesystem::path& file);

    ElfFile(const ElfFile&) = delete;  // resource entries point into bytes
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

// Caps on the dynamic tables a file can make large.
inline constexpr std::uint32_t kMaxElfSegments = 256;
inline constexpr std::uint64_t kMaxElfDynamicSymbols = 65536;
inline constexpr std::uint64_t kMaxElfRelocations = 1u << 20;
inline constexpr std::uint64_t kMaxElfDynamicEntries = 4096;
// From the lowest loaded address to the end of the highest segment.
inline constexpr std::uint64_t kMaxElfImageSpan = 16u << 20;

struct ElfSegment {
    std::uint32_t type = 0;   // PT_*
    std::uint32_t flags = 0;  // PF_*
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t file_size = 0;
    std::uint64_t memory_size = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint8_t type = 0;      // STT_*
    std::uint8_t binding = 0;   // STB_*
    std::uint16_t section = 0;  // SHN_UNDEF when the object imports it

    bool defined() const { return section != 0; }
};

struct ElfRelocation {
    std::uint64_t offset = 0;  // the address the relocation writes
    std::uint32_t type = 0;    // R_386_* or R_X86_64_*
    std::uint32_t symbol = 0;  // index into ElfDynamic::symbols, 0 for none
    std::int64_t addend = 0;   // RELA only; REL keeps it in place
    bool has_addend = false;
};

struct ElfDynamic {
    std::vector<ElfSegment> segments;           // program headers in file order
    std::vector<ElfSymbol> symbols;             // .dynsym, the null symbol at index 0
    std::vector<ElfRelocation> relocations;     // every allocated SHT_REL and SHT_RELA section
    std::vector<std::string> needed_libraries;  // DT_NEEDED
};

// Throws LoadError naming the file and the field: truncated program headers,
// malformed_header for a table of the wrong entry size, a bad link or a
// symbol index out of range, section_out_of_range, list_too_long past a cap.
ElfDynamic read_elf_dynamic(const ElfFile& elf, const std::filesystem::path& file);

// Everything the dynamic loader trusts without checking, checked from the
// file so that dlopen never reads or writes outside the mapping: the program
// headers, the dynamic section up to DT_NULL, the string and symbol tables,
// the hash tables, every relocation (REL, RELA, PLT and packed RELR) with
// its target inside a writable segment, the version tables and the
// initialiser arrays, whose entries must land on the module's code. A
// module that needs another library (DT_NEEDED, an undefined symbol) is
// refused too. Throws LoadError naming the file and the table at fault.
struct ElfLoadFacts {
    bool runs_initialisers = false;  // DT_INIT or a non-empty initialiser array: dlopen runs module code
};
ElfLoadFacts check_elf_for_dynamic_loader(const ElfFile& elf, const std::filesystem::path& file);

}  // namespace qor::host
