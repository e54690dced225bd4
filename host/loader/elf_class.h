// The two ELF classes a module file may be: the record types of each, how
// their packed fields unpack, and the relocations a position-independent
// gauge module of that class may carry. The section, dynamic and load-check
// readers are templates over these.
#pragma once

#include <elf.h>

#include <cstdint>
#include <optional>

namespace qor::host {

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
    // The relocations a position-independent module needs, and the width each writes.
    static std::optional<std::uint32_t> relocation_width(std::uint32_t type)
    {
        switch (type) {
        case R_386_NONE: return 0;
        case R_386_32:
        case R_386_PC32:
        case R_386_GLOB_DAT:
        case R_386_JMP_SLOT:
        case R_386_RELATIVE: return 4;
        default: return std::nullopt;
        }
    }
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
    static std::optional<std::uint32_t> relocation_width(std::uint32_t type)
    {
        switch (type) {
        case R_X86_64_NONE: return 0;
        case R_X86_64_64:
        case R_X86_64_GLOB_DAT:
        case R_X86_64_JUMP_SLOT:
        case R_X86_64_RELATIVE: return 8;
        case R_X86_64_PC32: return 4;
        default: return std::nullopt;
        }
    }
    static bool is_relative(std::uint32_t type) { return type == R_X86_64_RELATIVE; }
};

}  // namespace qor::host
