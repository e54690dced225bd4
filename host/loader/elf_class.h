// The two ELF classes a module file may be: the record types of each, how
// their packed fields unpack, and the relocations a position-independent
// gauge module of that class may carry. The section, dynamic and load-check
// readers are templates over these; the static reader of the inspector
// applies the same relocations from the same table.
//
// A gauge module is position-independent code: its relocations fill data
// words (pointers between its records, a symbol's address). A PC-relative
// relocation (R_386_PC32, R_X86_64_PC32) in a shared object patches code in
// place, non-PIC text the dynamic loader would have to make writable, and
// its 32-bit displacement can overflow on x86_64: no module of ours has one,
// so it is refused like any other type not listed.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>

namespace qor::host {

// What a relocation writes, at the load bias 0 the readers use.
enum class RelocationKind {
    none,         // nothing
    relative,     // the addend: a pointer inside the module
    absolute,     // symbol + addend
    symbol_only,  // the symbol's address (GOT and PLT slots)
};

struct RelocationRow {
    std::uint32_t type;
    unsigned width;  // bytes written
    RelocationKind kind;
};

template <std::size_t N>
constexpr const RelocationRow* find_relocation(const RelocationRow (&rows)[N], std::uint32_t type)
{
    for (const RelocationRow& row : rows)
        if (row.type == type) return &row;
    return nullptr;
}

struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Phdr = Elf32_Phdr;
    using Dyn = Elf32_Dyn;
    using Sym = Elf32_Sym;
    using Rel = Elf32_Rel;
    using Rela = Elf32_Rela;
    using Word = std::uint32_t;
    static constexpr int kClass = 32;
    static constexpr std::uint16_t kMachine = EM_386;
    static std::uint32_t symbol_of(std::uint64_t info) { return ELF32_R_SYM(info); }
    static std::uint32_t type_of(std::uint64_t info) { return ELF32_R_TYPE(info); }
    static std::uint8_t symbol_type(std::uint8_t info) { return ELF32_ST_TYPE(info); }
    static std::uint8_t symbol_binding(std::uint8_t info) { return ELF32_ST_BIND(info); }
    // The relocations a position-independent module needs.
    static constexpr RelocationRow kRelocations[] = {
        {R_386_NONE, 0, RelocationKind::none},
        {R_386_RELATIVE, 4, RelocationKind::relative},
        {R_386_32, 4, RelocationKind::absolute},
        {R_386_GLOB_DAT, 4, RelocationKind::symbol_only},
        {R_386_JMP_SLOT, 4, RelocationKind::symbol_only},
    };
    static const RelocationRow* relocation(std::uint32_t type) { return find_relocation(kRelocations, type); }
    static bool is_relative(std::uint32_t type) { return type == R_386_RELATIVE; }
};

struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Phdr = Elf64_Phdr;
    using Dyn = Elf64_Dyn;
    using Sym = Elf64_Sym;
    using Rel = Elf64_Rel;
    using Rela = Elf64_Rela;
    using Word = std::uint64_t;
    static constexpr int kClass = 64;
    static constexpr std::uint16_t kMachine = EM_X86_64;
    static std::uint32_t symbol_of(std::uint64_t info) { return ELF64_R_SYM(info); }
    static std::uint32_t type_of(std::uint64_t info) { return ELF64_R_TYPE(info); }
    static std::uint8_t symbol_type(std::uint8_t info) { return ELF64_ST_TYPE(info); }
    static std::uint8_t symbol_binding(std::uint8_t info) { return ELF64_ST_BIND(info); }
    static constexpr RelocationRow kRelocations[] = {
        {R_X86_64_NONE, 0, RelocationKind::none},
        {R_X86_64_RELATIVE, 8, RelocationKind::relative},
        {R_X86_64_64, 8, RelocationKind::absolute},
        {R_X86_64_GLOB_DAT, 8, RelocationKind::symbol_only},
        {R_X86_64_JUMP_SLOT, 8, RelocationKind::symbol_only},
    };
    static const RelocationRow* relocation(std::uint32_t type) { return find_relocation(kRelocations, type); }
    static bool is_relative(std::uint32_t type) { return type == R_X86_64_RELATIVE; }
};

}  // namespace qor::host
