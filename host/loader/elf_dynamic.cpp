// Program headers, dynamic symbols and dynamic relocations of an ELF module,
// read with bounds checks for either class. Nothing here is applied: a
// static view of the image decides what each relocation means.
#include <elf.h>

#include "host/loader/byte_reader.h"
#include "host/loader/elf_class.h"
#include "host/loader/elf_file.h"

namespace qor::host {
namespace {

// Longest name table_string accepts. A run of more than this many non-zero bytes is reported the
// same way as a name with no terminating zero.
constexpr std::uint64_t kMaxSymbolNameLength = 1024;

// Builds the field used in error messages: a section named .dynsym gives section ".dynsym".
std::string section_label(const ElfSection& section)
{
    return "section \"" + section.name + "\"";
}

// The entries of a table section, once its size and entry size are known to fit.
template <class Entry>
std::uint64_t table_count(const ByteReader& file, const ElfSection& section, std::uint64_t cap)
{
    const std::string label = section_label(section);
    // The checks run in this order so that the count is derived only from a size that divides
    // evenly. For example, sh_size 0x30 with 24-byte entries gives 2 entries, while sh_size 0x31
    // fails.
    if (section.entry_size != sizeof(Entry))
        file.fail(LoadErrorCode::malformed_header, label,
                  "sh_entsize " + std::to_string(section.entry_size) + ", expected " + std::to_string(sizeof(Entry)));
    if (section.size % sizeof(Entry) != 0)
        file.fail(LoadErrorCode::malformed_header, label,
                  "sh_size " + hex(section.size) + " is not a whole number of entries");
    const std::uint64_t count = section.size / sizeof(Entry);
    if (count > cap)
        file.fail(LoadErrorCode::list_too_long, label,
                  std::to_string(count) + " entries, more than " + std::to_string(cap));
    // The whole table is bounds-checked last, after the cap. Every later read at offset + i *
    // entry size, for i below the returned count, then lies inside the file.
    file.require(section.offset, section.size, label.c_str());
    return count;
}

// A zero-terminated name at `offset` in the string table section.
std::string table_string(const ByteReader& file, const ElfSection& strings, std::uint64_t offset,
                         const std::string& field)
{
    // An offset equal to the table size is already outside the table. Offset 0 of a non-empty
    // table is accepted.
    if (offset >= strings.size)
        file.fail(LoadErrorCode::malformed_header, field,
                  "name offset " + hex(offset) + " lies outside " + section_label(strings));
    std::string text;
    // Returns at the first zero byte. For example, offset 6 in a 10-byte table holding
    // 'l','i','b',0 there gives "lib". The loop falls through to the failure when the table ends
    // before a zero appears, or when 1024 bytes have been gathered without one.
    for (std::uint64_t i = offset; i < strings.size; ++i) {
        const std::uint8_t c = file.u8(strings.offset + i, field.c_str());
        if (c == 0) return text;
        if (text.size() >= kMaxSymbolNameLength) break;
        text += static_cast<char>(c);
    }
    file.fail(LoadErrorCode::malformed_header, field, "name at " + hex(offset) + " has no terminating zero");
}

const ElfSection& linked_strings(const ByteReader& file, const std::vector<ElfSection>& sections,
                                 const ElfSection& table)
{
    // sh_link must index an existing SHT_STRTAB section. That whole section is then
    // bounds-checked, so every later table_string read stays inside the file.
    if (table.link >= sections.size() || sections[table.link].type != SHT_STRTAB)
        file.fail(LoadErrorCode::malformed_header, section_label(table),
                  "sh_link " + std::to_string(table.link) + " names no string table");
    const ElfSection& strings = sections[table.link];
    file.require(strings.offset, strings.size, section_label(strings).c_str());
    return strings;
}

template <class Elf>
ElfDynamic read_dynamic(const ElfFile& elf, const ByteReader& file)
{
    ElfDynamic dynamic;

    // Each area gets its own reader with its own LoadErrorCode and label: truncated for the ELF
    // header and program headers, section_out_of_range for the tables below.
    const ByteReader header(file.bytes(), file.file(), LoadErrorCode::truncated, "ELF header");
    const auto ehdr = header.read<typename Elf::Ehdr>(0, "ELF header");
    // e_phentsize is checked only when there are program headers, so a file with none passes with
    // any value.
    if (ehdr.e_phnum != 0 && ehdr.e_phentsize != sizeof(typename Elf::Phdr))
        header.fail(LoadErrorCode::malformed_header, "e_phentsize",
                    std::to_string(ehdr.e_phentsize) + ", expected " + std::to_string(sizeof(typename Elf::Phdr)));
    if (ehdr.e_phnum > kMaxElfSegments)
        header.fail(LoadErrorCode::list_too_long, "e_phnum",
                    std::to_string(ehdr.e_phnum) + " program headers, more than " + std::to_string(kMaxElfSegments));
    const ByteReader program_headers(file.bytes(), file.file(), LoadErrorCode::truncated, "program header table");
    // The whole table is checked once before the loop. e_phnum is widened to 64 bits before the
    // multiply and is already capped at 256 entries.
    program_headers.require(ehdr.e_phoff, std::uint64_t(ehdr.e_phnum) * sizeof(typename Elf::Phdr), "e_phoff");
    for (std::uint32_t i = 0; i < ehdr.e_phnum; ++i) {
        const auto ph = program_headers.read<typename Elf::Phdr>(
            ehdr.e_phoff + std::uint64_t(i) * sizeof(typename Elf::Phdr), "program header");
        // Segments are only recorded, in file order. Nothing about their contents is checked here.
        dynamic.segments.push_back({.type = ph.p_type,
                                    .flags = ph.p_flags,
                                    .offset = ph.p_offset,
                                    .address = ph.p_vaddr,
                                    .file_size = ph.p_filesz,
                                    .memory_size = ph.p_memsz});
    }

    const ByteReader tables(file.bytes(), file.file(), LoadErrorCode::section_out_of_range, "dynamic tables");
    const ElfSection* symbol_table = nullptr;
    // At most one SHT_DYNSYM is allowed; a second one fails rather than being merged.
    for (const ElfSection& section : elf.sections) {
        if (section.type != SHT_DYNSYM) continue;
        if (symbol_table)
            tables.fail(LoadErrorCode::malformed_header, section_label(section), "a second dynamic symbol table");
        symbol_table = &section;
    }
    // Without a dynamic symbol table, symbols stays empty. Any relocation that names a nonzero
    // symbol then fails below.
    if (symbol_table) {
        const std::uint64_t count = table_count<typename Elf::Sym>(tables, *symbol_table, kMaxElfDynamicSymbols);
        const ElfSection& names = linked_strings(tables, elf.sections, *symbol_table);
        // Index 0, the null symbol, is read and kept too, so symbols[i] matches the symbol index
        // that relocations carry.
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string field = "dynamic symbol #" + std::to_string(i);
            const auto sym =
                tables.read<typename Elf::Sym>(symbol_table->offset + i * sizeof(typename Elf::Sym), field.c_str());
            dynamic.symbols.push_back({.name = table_string(tables, names, sym.st_name, field),
                                       .value = sym.st_value,
                                       .size = sym.st_size,
                                       .type = Elf::symbol_type(sym.st_info),
                                       .binding = Elf::symbol_binding(sym.st_info),
                                       .section = sym.st_shndx});
        }
    }

    // Only relocation sections with SHF_ALLOC set are read. Their entries are appended in
    // section-header order.
    for (const ElfSection& section : elf.sections) {
        if ((section.type != SHT_REL && section.type != SHT_RELA) || (section.flags & SHF_ALLOC) == 0) continue;
        const bool rela = section.type == SHT_RELA;
        const std::uint64_t count = rela ? table_count<typename Elf::Rela>(tables, section, kMaxElfRelocations)
                                         : table_count<typename Elf::Rel>(tables, section, kMaxElfRelocations);
        // The cap holds for the running total as well as for each section. Two sections of 600000
        // entries each pass table_count, but the second fails here because 1200000 exceeds
        // 1048576.
        if (dynamic.relocations.size() + count > kMaxElfRelocations)
            tables.fail(LoadErrorCode::list_too_long, section_label(section),
                        "more than " + std::to_string(kMaxElfRelocations) + " relocations in all");
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string field = section_label(section) + " entry #" + std::to_string(i);
            ElfRelocation relocation;
            std::uint64_t info = 0;
            if (rela) {
                const auto r =
                    tables.read<typename Elf::Rela>(section.offset + i * sizeof(typename Elf::Rela), field.c_str());
                relocation.offset = r.r_offset;
                info = r.r_info;
                relocation.addend = r.r_addend;
                // REL entries keep has_addend false and addend 0.
                relocation.has_addend = true;
            } else {
                const auto r =
                    tables.read<typename Elf::Rel>(section.offset + i * sizeof(typename Elf::Rel), field.c_str());
                relocation.offset = r.r_offset;
                info = r.r_info;
            }
            relocation.type = Elf::type_of(info);
            relocation.symbol = Elf::symbol_of(info);
            // Symbol 0 means no symbol and is always accepted. Any other index must name an entry
            // already read from .dynsym, which is why the symbols are read before the relocations.
            if (relocation.symbol != 0 && relocation.symbol >= dynamic.symbols.size())
                tables.fail(LoadErrorCode::malformed_header, field,
                            "symbol index " + std::to_string(relocation.symbol) + " is past the dynamic symbol table");
            dynamic.relocations.push_back(relocation);
        }
    }

    // Every SHT_DYNAMIC section is read. Its own sh_link names the string table that holds the
    // DT_NEEDED names.
    for (const ElfSection& section : elf.sections) {
        if (section.type != SHT_DYNAMIC) continue;
        const std::uint64_t count = table_count<typename Elf::Dyn>(tables, section, kMaxElfDynamicEntries);
        const ElfSection& names = linked_strings(tables, elf.sections, section);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string field = section_label(section) + " entry #" + std::to_string(i);
            const auto d =
                tables.read<typename Elf::Dyn>(section.offset + i * sizeof(typename Elf::Dyn), field.c_str());
            // Entries after the first DT_NULL are ignored, even when the section is longer.
            if (d.d_tag == DT_NULL) break;
            // For DT_NEEDED, d_val is an offset into the linked string table.
            if (d.d_tag == DT_NEEDED)
                dynamic.needed_libraries.push_back(table_string(tables, names, d.d_un.d_val, field));
        }
    }
    return dynamic;
}

}  // namespace

ElfDynamic read_elf_dynamic(const ElfFile& elf, const std::filesystem::path& file)
{
    // Selects the 32- or 64-bit layouts from the class that parse stored. read_elf_machine stores
    // only 32 or 64, so the 64-bit branch covers exactly the 64-bit class.
    const ByteReader reader(elf.file_bytes(), file, LoadErrorCode::truncated, "ELF file");
    return elf.target.elf_class == 32 ? read_dynamic<Elf32>(elf, reader) : read_dynamic<Elf64>(elf, reader);
}

}  // namespace qor::host
