/*
 * Builds a little-endian ELF shared object from a SoFixture, picking 32- or 64-bit structures
 * through the Class32 and Class64 traits. The setters write values into the fixture's data buffer
 * at absolute addresses minus kDataAddress. Each pointer setter also records a relocation keyed by
 * the slot's address, first removing any older relocation for that slot, so a slot may be
 * rewritten. build() hands the fixture to build_elf, which places every table at a file offset
 * equal to its address. It writes them through put and put_bytes, which grow the buffer with zero
 * bytes as needed.
 */
#include "tests/inspect/so_fixture.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace qor::inspect_test {
namespace {

// REL entries have no addend field, so fill packs only the symbol and type into r_info and the
// addend must sit in the relocated word itself.
struct Class32 {
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    using Reloc = Elf32_Rel;
    static constexpr unsigned char kClass = ELFCLASS32;
    static constexpr std::uint16_t kMachine = EM_386;
    static constexpr std::uint32_t kRelocSection = SHT_REL;
    static void fill(Reloc& r, const SoFixture::Relocation& from)
    {
        r.r_offset = static_cast<Elf32_Addr>(from.offset), r.r_info = ELF32_R_INFO(from.symbol, from.type);
    }
    static unsigned char symbol_info() { return ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT); }
};

// RELA entries carry the addend in r_addend, which fill copies from the fixture's relocation.
struct Class64 {
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    using Reloc = Elf64_Rela;
    static constexpr unsigned char kClass = ELFCLASS64;
    static constexpr std::uint16_t kMachine = EM_X86_64;
    static constexpr std::uint32_t kRelocSection = SHT_RELA;
    static void fill(Reloc& r, const SoFixture::Relocation& from)
    {
        r.r_offset = from.offset, r.r_info = ELF64_R_INFO(from.symbol, from.type), r.r_addend = from.addend;
    }
    static unsigned char symbol_info() { return ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT); }
};

// Rounds up to a multiple of `to`, which must be nonzero; for example align(0x1013, 8) = 0x101A /
// 8 * 8 = 0x1018.
std::uint64_t align(std::uint64_t value, std::uint64_t to)
{
    return (value + to - 1) / to * to;
}

template <class T>
void put(Bytes& bytes, std::uint64_t offset, const T& value)
{
    // Growing with zeros lets writes come in any order; the gaps they leave stay zero.
    if (bytes.size() < offset + sizeof(T)) bytes.resize(offset + sizeof(T), 0);
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

void put_bytes(Bytes& bytes, std::uint64_t offset, const Bytes& data)
{
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The empty entry that opens every compiled resource file, and nothing else.
Bytes empty_resource_file()
{
    // Every field not set below stays zero.
    Bytes res(32, 0);
    loader_test::put32(res, 4, 32);           // HeaderSize
    loader_test::put32(res, 8, 0x0000FFFF);   // TYPE: number 0
    loader_test::put32(res, 12, 0x0000FFFF);  // NAME: number 0
    return res;
}

template <class C>
Bytes build_elf(const SoFixture& so)
{
    // These offsets are fixed, so the string table must fit in the 0x80 bytes before the symbol
    // table, and the symbol table must end before kDataAddress.
    constexpr std::uint64_t kDynstr = 0x100, kDynsym = 0x180;
    // The leading zero makes name offset 0 the empty string; with "Linkage" and "ImportTable" the
    // offsets are 1 and 9 and the table is 21 bytes.
    Bytes dynstr{0};
    std::vector<std::uint32_t> name_offsets;
    for (const auto& symbol : so.symbols) {
        name_offsets.push_back(static_cast<std::uint32_t>(dynstr.size()));
        dynstr.insert(dynstr.end(), symbol.name.begin(), symbol.name.end());
        dynstr.push_back(0);
    }
    // Relocations follow the data at an 8-byte boundary; 0x13 bytes of data put them at 0x1018.
    const std::uint64_t relocs_at = align(SoFixture::kDataAddress + so.data.size(), 8);
    const std::uint64_t relocs_size = so.relocations.size() * sizeof(typename C::Reloc);
    const std::uint64_t load_end = relocs_at + relocs_size;
    const Bytes resources = empty_resource_file();
    // The resource file lies right after load_end, outside the loaded segment, as does everything
    // after it.
    const std::uint64_t resources_at = load_end;
    const Bytes shstrtab = [] {
        // Section names begin at offsets 1, 9, 17, 28, 34 and 44, the sh_name values in the
        // section table below; sizeof counts the literal's own final zero, giving 54 bytes.
        const char names[] = "\0.dynsym\0.dynstr\0.reloc.dyn\0.data\0.qor.rsrc\0.shstrtab";
        return Bytes(names, names + sizeof names);
    }();
    const std::uint64_t shstrtab_at = resources_at + resources.size();
    const std::uint64_t section_headers_at = align(shstrtab_at + shstrtab.size(), 8);

    Bytes out;
    typename C::Ehdr ehdr{};
    std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
    ehdr.e_ident[EI_CLASS] = C::kClass;
    ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
    ehdr.e_ident[EI_VERSION] = EV_CURRENT;
    ehdr.e_type = ET_DYN;
    ehdr.e_machine = C::kMachine;
    ehdr.e_version = EV_CURRENT;
    ehdr.e_phoff = sizeof ehdr;
    ehdr.e_shoff = section_headers_at;
    ehdr.e_ehsize = sizeof ehdr;
    ehdr.e_phentsize = sizeof(typename C::Phdr);
    ehdr.e_phnum = 1;
    ehdr.e_shentsize = sizeof(typename C::Shdr);
    // Seven headers, including the null one at index 0; the name table is the last.
    ehdr.e_shnum = 7;
    ehdr.e_shstrndx = 6;
    put(out, 0, ehdr);

    typename C::Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = PF_R | PF_W;
    // p_offset and p_vaddr stay zero, so the segment maps the file from its start up to the end of
    // the relocations, with addresses equal to file offsets.
    load.p_filesz = load.p_memsz = load_end;
    load.p_align = 0x1000;
    put(out, sizeof ehdr, load);

    put_bytes(out, kDynstr, dynstr);
    // Writing symbol i at entry i + 1 leaves entry 0 as the all-zero null symbol, so relocation
    // symbol indexes start at 1: kLinkageSymbol 1 names symbols[0].
    for (std::size_t i = 0; i < so.symbols.size(); ++i) {
        typename C::Sym sym{};
        sym.st_name = name_offsets[i];
        sym.st_value = so.symbols[i].value;
        sym.st_size = so.symbols[i].size;
        sym.st_info = C::symbol_info();
        // Section 4 is .data in the table below.
        sym.st_shndx = 4;
        put(out, kDynsym + (i + 1) * sizeof sym, sym);
    }
    put_bytes(out, SoFixture::kDataAddress, so.data);
    for (std::size_t i = 0; i < so.relocations.size(); ++i) {
        typename C::Reloc r{};
        C::fill(r, so.relocations[i]);
        put(out, relocs_at + i * sizeof r, r);
    }
    put_bytes(out, resources_at, resources);
    put_bytes(out, shstrtab_at, shstrtab);

    struct Section {
        std::uint32_t name, type;
        std::uint64_t flags, offset, size;
        std::uint32_t link;
        std::uint64_t entry_size;
        std::uint32_t info = 0;
    };
    // The symbol table links to the string table (2) and the relocation table to the symbol table
    // (1); info 1 marks the first global symbol, the one after the null entry.
    const Section sections[] = {
        {},
        {1, SHT_DYNSYM, SHF_ALLOC, kDynsym, (so.symbols.size() + 1) * sizeof(typename C::Sym), 2,
         sizeof(typename C::Sym), 1},
        {9, SHT_STRTAB, SHF_ALLOC, kDynstr, dynstr.size(), 0, 0},
        {17, C::kRelocSection, SHF_ALLOC, relocs_at, relocs_size, 1, sizeof(typename C::Reloc)},
        {28, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, SoFixture::kDataAddress, so.data.size(), 0, 0},
        {34, SHT_PROGBITS, 0, resources_at, resources.size(), 0, 0},
        {44, SHT_STRTAB, 0, shstrtab_at, shstrtab.size(), 0, 0},
    };
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        const Section& s = sections[i];
        typename C::Shdr shdr{};
        shdr.sh_name = s.name;
        shdr.sh_type = s.type;
        shdr.sh_flags = s.flags;
        // Only allocated sections get an address, equal to their offset because the segment maps
        // at 0.
        shdr.sh_addr = s.flags & SHF_ALLOC ? s.offset : 0;
        shdr.sh_offset = s.offset;
        shdr.sh_size = s.size;
        shdr.sh_link = s.link;
        shdr.sh_entsize = s.entry_size;
        shdr.sh_info = s.info;  // a symbol table's first global
        put(out, section_headers_at + i * sizeof shdr, shdr);
    }
    return out;
}

}  // namespace

// Any class other than 64 gets 4-byte pointers and an ELFCLASS32 file.
SoFixture::SoFixture(int elf_class_) : elf_class(elf_class_), pointer_size(elf_class_ == 64 ? 8 : 4)
{
    symbols = {{"Linkage", 0, 0}, {"ImportTable", 0, 0}};
}

void SoFixture::word(std::uint64_t address, std::uint32_t value)
{
    // `address` is absolute and must be at least kDataAddress, or the unsigned subtraction wraps.
    put(data, address - kDataAddress, value);
}

void SoFixture::f64(std::uint64_t address, double value)
{
    put(data, address - kDataAddress, value);
}

void SoFixture::text(std::uint64_t address, const std::string& zero_terminated)
{
    Bytes bytes(zero_terminated.begin(), zero_terminated.end());
    bytes.push_back(0);
    put_bytes(data, address - kDataAddress, bytes);
}

std::uint32_t SoFixture::relative_type() const
{
    return elf_class == 64 ? R_X86_64_RELATIVE : R_386_RELATIVE;
}

void SoFixture::pointer(std::uint64_t address, std::uint64_t target)
{
    // Removing the slot's old relocation keeps at most one per address, even when a record is
    // written twice.
    std::erase_if(relocations, [&](const Relocation& r) { return r.offset == address; });
    if (elf_class == 64) {
        // The slot holds 0 and the target goes only into the RELA addend; a zero target adds no
        // relocation and leaves the slot 0.
        put(data, address - kDataAddress, std::uint64_t{0});
        if (target)
            relocations.push_back(
                {.offset = address, .type = R_X86_64_RELATIVE, .addend = static_cast<std::int64_t>(target)});
    } else {
        // REL has no addend field, so the target goes in place as the implicit addend, cut to 32
        // bits.
        word(address, static_cast<std::uint32_t>(target));
        if (target) relocations.push_back({.offset = address, .type = R_386_RELATIVE});
    }
}

void SoFixture::pointer_to_symbol(std::uint64_t address, std::uint32_t symbol, std::int64_t addend)
{
    std::erase_if(relocations, [&](const Relocation& r) { return r.offset == address; });
    if (elf_class == 64) {
        put(data, address - kDataAddress, std::uint64_t{0});
        relocations.push_back({.offset = address, .type = R_X86_64_64, .symbol = symbol, .addend = addend});
    } else {
        // As in pointer(), the 32-bit addend is the word in place.
        word(address, static_cast<std::uint32_t>(addend));
        relocations.push_back({.offset = address, .type = R_386_32, .symbol = symbol});
    }
}

Bytes SoFixture::build() const
{
    return elf_class == 64 ? build_elf<Class64>(*this) : build_elf<Class32>(*this);
}

}  // namespace qor::inspect_test
