// ELF section headers and the module's compiled resources, read with bounds
// checks from the file (libelf is not used: the checks are ours).
#include "host/loader/elf_file.h"

#include <elf.h>

#include <cstddef>

#include "host/loader/byte_reader.h"
#include "host/loader/elf_class.h"

namespace qor::host {
namespace {

// Appends one ElfSection per section header, in header order. It first checks the ELF header
// fields the table depends on, and every failure throws through fail.
template <class Elf>
void read_sections(const ByteReader& file_reader, std::vector<ElfSection>& sections)
{
    const ByteReader header(file_reader.bytes(), file_reader.file(), LoadErrorCode::truncated, "ELF header");
    const auto ehdr = header.read<typename Elf::Ehdr>(0, Elf::kClass == 32 ? "Elf32_Ehdr" : "Elf64_Ehdr");
    // Only shared objects are accepted; an executable or a relocatable file fails as not_a_module.
    if (ehdr.e_type != ET_DYN)
        header.fail(LoadErrorCode::not_a_module, "e_type", std::to_string(ehdr.e_type) + ": not a shared object");
    if (ehdr.e_shentsize != sizeof(typename Elf::Shdr))
        header.fail(LoadErrorCode::malformed_header, "e_shentsize",
                    std::to_string(ehdr.e_shentsize) + ", expected " + std::to_string(sizeof(typename Elf::Shdr)));
    // Zero sections is refused, since e_shstrndx must name one of them. The cap of 4096 bounds the
    // header vector.
    if (ehdr.e_shnum == 0 || ehdr.e_shnum > kMaxElfSections)
        header.fail(LoadErrorCode::malformed_header, "e_shnum",
                    std::to_string(ehdr.e_shnum) + " is not within 1.." + std::to_string(kMaxElfSections));
    if (ehdr.e_shstrndx >= ehdr.e_shnum)
        header.fail(LoadErrorCode::malformed_header, "e_shstrndx",
                    std::to_string(ehdr.e_shstrndx) + " names no section");

    const ByteReader table(file_reader.bytes(), file_reader.file(), LoadErrorCode::truncated, "section header table");
    // The whole header table is bounds-checked once, with e_shnum widened before the multiply, so
    // each read in the loop lies inside the file.
    table.require(ehdr.e_shoff, std::uint64_t(ehdr.e_shnum) * sizeof(typename Elf::Shdr), "e_shoff");
    std::vector<typename Elf::Shdr> headers;
    for (std::uint32_t i = 0; i < ehdr.e_shnum; ++i)
        headers.push_back(table.read<typename Elf::Shdr>(ehdr.e_shoff + std::uint64_t(i) * sizeof(typename Elf::Shdr),
                                                         "section header"));

    const ByteReader data(file_reader.bytes(), file_reader.file(), LoadErrorCode::section_out_of_range, "section data");
    const auto& strtab_header = headers[ehdr.e_shstrndx];
    // The name table must be a string table, and span bounds-checks its offset and size against
    // the file before any name is read.
    if (strtab_header.sh_type != SHT_STRTAB)
        header.fail(LoadErrorCode::malformed_header, "e_shstrndx", "names a section that is not a string table");
    const auto names = data.span(strtab_header.sh_offset, strtab_header.sh_size, "section name table");

    for (std::uint32_t i = 0; i < headers.size(); ++i) {
        const auto& h = headers[i];
        ElfSection section;
        // A name offset equal to the table size is outside too, since it would leave no room even
        // for the terminating zero.
        if (h.sh_name >= names.size())
            header.fail(LoadErrorCode::malformed_header, "section #" + std::to_string(i),
                        "sh_name lies outside the name table");
        for (std::uint64_t c = h.sh_name; c < names.size() && names[c] != 0; ++c)
            section.name += static_cast<char>(names[c]);
        // The loop stops at a zero or at the table's end. Reaching the end means no zero was
        // found. For example, with a 10-byte table and sh_name 7, three non-zero bytes give 7 + 3
        // = 10, which fails.
        if (h.sh_name + section.name.size() >= names.size())
            header.fail(LoadErrorCode::malformed_header, "section #" + std::to_string(i),
                        "name has no terminating zero");
        section.type = h.sh_type;
        section.offset = h.sh_offset;
        section.size = h.sh_size;
        section.flags = h.sh_flags;
        section.address = h.sh_addr;
        section.link = h.sh_link;
        section.entry_size = h.sh_entsize;
        // SHT_NOBITS sections occupy no file bytes, so their offset and size are not checked.
        // Every other section, allocated or not, must lie inside the file.
        if (h.sh_type != SHT_NOBITS && !data.fits(h.sh_offset, h.sh_size))
            data.fail(
                LoadErrorCode::section_out_of_range, "section \"" + section.name + "\"",
                hex(h.sh_offset) + " + " + hex(h.sh_size) + " runs past the end of the file at " + hex(data.size()));
        sections.push_back(std::move(section));
    }
}

}  // namespace

ElfMachine read_elf_machine(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    const ByteReader reader(bytes, file, LoadErrorCode::truncated, "ELF header");
    // All EI_NIDENT identification bytes must be present before any of them is read.
    reader.require(0, EI_NIDENT, "e_ident");
    if (reader.u32(0, "e_ident") != 0x464C457F) reader.fail(LoadErrorCode::not_a_module, "e_ident", "no ELF magic");
    ElfMachine target;
    switch (reader.u8(EI_CLASS, "EI_CLASS")) {
    case ELFCLASS32: target.elf_class = 32; break;
    case ELFCLASS64: target.elf_class = 64; break;
    default:
        reader.fail(LoadErrorCode::malformed_header, "EI_CLASS",
                    std::to_string(reader.u8(EI_CLASS, "EI_CLASS")) + " is neither 32- nor 64-bit");
    }
    // A big-endian file fails as wrong_architecture even when its class and machine would match.
    if (reader.u8(EI_DATA, "EI_DATA") != ELFDATA2LSB)
        reader.fail(LoadErrorCode::wrong_architecture, "EI_DATA", "not little-endian");
    // The Elf32 offset serves both classes, as the static_assert below guarantees.
    target.machine = reader.u16(offsetof(Elf32_Ehdr, e_machine), "e_machine");
    static_assert(offsetof(Elf32_Ehdr, e_machine) == offsetof(Elf64_Ehdr, e_machine));
    return target;
}

ElfFile ElfFile::parse(std::vector<std::uint8_t> file_bytes, const std::filesystem::path& file)
{
    ElfFile elf;
    // The bytes are moved into elf before anything is parsed, so every reader and resource entry
    // refers to the buffer the returned ElfFile owns. Moving the ElfFile later moves the vector,
    // which keeps that buffer.
    elf.bytes_ = std::move(file_bytes);
    elf.target = read_elf_machine(elf.bytes_, file);
    const ByteReader reader(elf.bytes_, file, LoadErrorCode::truncated, "ELF header");
    if (elf.target.elf_class == 32)
        read_sections<Elf32>(reader, elf.sections);
    else
        read_sections<Elf64>(reader, elf.sections);

    const ElfSection* resource_section = nullptr;
    for (const ElfSection& section : elf.sections) {
        // Exactly one section may carry the resource name. A duplicate fails, and so does a
        // missing or SHT_NOBITS section, since there would be no bytes to parse.
        if (section.name != kElfResourceSection) continue;
        if (resource_section)
            fail(LoadErrorCode::resource_malformed, file,
                 std::string("section ") + kElfResourceSection + " appears twice");
        resource_section = &section;
    }
    if (!resource_section || resource_section->type == SHT_NOBITS)
        fail(LoadErrorCode::resource_malformed, file,
             std::string("no section ") + kElfResourceSection + " with the module's resources");
    // sub limits the resource reader to the section's range and reports out-of-range reads as
    // resource_out_of_range.
    const ByteReader resources =
        reader.sub(resource_section->offset, resource_section->size, kElfResourceSection,
                   LoadErrorCode::resource_out_of_range, std::string("section ") + kElfResourceSection);
    // resources is built from the entries parsed just before it, so this order is needed.
    elf.resource_entries = parse_compiled_resources(resources);
    elf.resources = collect_resources(elf.resource_entries, file);
    return elf;
}

// Decided at compile time. A 64-bit x86 host accepts only 64-bit x86_64 modules, a 32-bit x86 host
// accepts only 32-bit i386 modules, and any other host does not compile.
bool ElfMachine::runs_here() const
{
#if defined(__x86_64__)
    return elf_class == 64 && machine == EM_X86_64;
#elif defined(__i386__)
    return elf_class == 32 && machine == EM_386;
#else
#error "the host runs on x86 only"
#endif
}

std::string ElfMachine::describe() const
{
    // For example, class 32 with EM_ARM gives "32-bit ARM", and an unlisted machine number 999
    // gives "64-bit machine 999".
    std::string name = std::to_string(elf_class) + "-bit ";
    switch (machine) {
    case EM_386: return name + "i386";
    case EM_X86_64: return name + "x86_64";
    case EM_ARM: return name + "ARM";
    case EM_AARCH64: return name + "AArch64";
    default: return name + "machine " + std::to_string(machine);
    }
}

}  // namespace qor::host
