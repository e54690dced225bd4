// Laying out a module file as memory: PE images from PeFile, ELF segments
// with their dynamic relocations applied.
#include "host/inspect/static_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "host/loader/byte_reader.h"
#include "host/loader/elf_class.h"
#include "host/loader/elf_file.h"
#include "host/loader/module_file.h"
#include "host/loader/pe_file.h"

namespace qor::host {
namespace {

// Lays out a PE module from what PeFile has already placed at its preferred base. Every recorded
// address is image_base plus an RVA, widened to 64 bits so the sum cannot wrap in 32. The class,
// machine and pointer size are fixed because this path is only taken for a PE32 i386 .gau.
StaticImage lay_out_pe(const std::filesystem::path& file, std::span<const std::uint8_t> bytes)
{
    PeFile pe = PeFile::parse(bytes, file);
    StaticImage image;
    image.file = file;
    image.format = ModuleFormat::pe_dll;
    image.file_class = 32;
    image.machine = "i386";
    image.pointer_size = 4;
    image.base = pe.image_base;
    image.bytes = std::move(pe.image);
    // The whole image is one mapped range from image_base to image_base + size_of_image. For
    // example, base 0x10000000 and size 0x5000 give [0x10000000, 0x10005000).
    image.mapped.push_back(
        {.begin = pe.image_base, .end = std::uint64_t(pe.image_base) + pe.size_of_image, .name = "image"});
    for (const PeSection& section : pe.sections) {
        // Resources and base relocations are tables for the loader, not module data.
        if (section.is_code() || section.name == ".rsrc" || section.name == ".reloc") continue;
        // The range uses virtual_size rather than the section's file size, so a zero-filled tail
        // still counts as data that record scans look at.
        const std::uint64_t begin = std::uint64_t(pe.image_base) + section.virtual_address;
        image.data.push_back({.begin = begin, .end = begin + section.virtual_size, .name = section.name});
    }
    image.linkage = std::uint64_t(pe.image_base) + pe.linkage_rva;
    image.import_table = std::uint64_t(pe.image_base) + pe.import_table_rva;
    for (const PeExport& e : pe.exports)
        image.exports.push_back(
            {.name = e.name, .ordinal = e.ordinal, .address = std::uint64_t(pe.image_base) + e.rva});
    image.resources = std::move(pe.resources);
    return image;
}

// The relocations this reader applies are those the dynamic loader's check
// accepts (host/loader/elf_class.h).
const RelocationRow* relocation_row(std::uint16_t machine, std::uint32_t type)
{
    // Any machine other than EM_386 reads the 64-bit table. lay_out_elf has already refused every
    // machine but EM_386 and EM_X86_64 before relocations are applied.
    return machine == EM_386 ? Elf32::relocation(type) : Elf64::relocation(type);
}

// Builds one zero-filled buffer from the lowest to the highest PT_LOAD address and copies each
// segment's file bytes to its address minus that lowest. Each segment is recorded as mapped, and
// also as data when it is not executable. Bytes between file_size and memory_size stay zero.
void lay_out_segments(StaticImage& image, const ElfFile& elf, const ElfDynamic& dynamic)
{
    // The reader spans the whole file, so the offsets checked through it are file offsets, not
    // addresses.
    const ByteReader file(elf.file_bytes(), image.file, LoadErrorCode::section_out_of_range, "program headers");
    std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0;
    std::vector<const ElfSegment*> loads;
    for (std::size_t i = 0; i < dynamic.segments.size(); ++i) {
        const ElfSegment& segment = dynamic.segments[i];
        // A segment with memory_size 0 is neither mapped nor counted toward low and high.
        if (segment.type != PT_LOAD || segment.memory_size == 0) continue;
        const std::string field = "PT_LOAD #" + std::to_string(i);
        if (segment.file_size > segment.memory_size)
            file.fail(LoadErrorCode::malformed_header, field,
                      "p_filesz " + hex(segment.file_size) + " is more than p_memsz " + hex(segment.memory_size));
        file.require(segment.offset, segment.file_size, field.c_str());
        // This check runs before high is taken, so address + memory_size is never a wrapped sum.
        if (segment.address > std::numeric_limits<std::uint64_t>::max() - segment.memory_size)
            file.fail(LoadErrorCode::malformed_header, field,
                      "p_vaddr " + hex(segment.address) + " + p_memsz wraps around");
        low = std::min(low, segment.address);
        high = std::max(high, segment.address + segment.memory_size);
        loads.push_back(&segment);
    }
    if (loads.empty())
        file.fail(LoadErrorCode::malformed_header, "program headers", "no PT_LOAD segment with contents");
    // The spread is capped because it becomes the buffer size. Segments at 0x1000 and 0x200000
    // with small sizes still allocate about 0x1ff000 bytes, gap included.
    if (high - low > kMaxPeImageSize)
        file.fail(LoadErrorCode::malformed_header, "PT_LOAD segments",
                  "spread over " + hex(high - low) + " bytes, more than " + hex(kMaxPeImageSize));

    image.base = low;
    image.bytes.assign(static_cast<std::size_t>(high - low), 0);
    for (const ElfSegment* segment : loads) {
        const auto contents = file.span(segment->offset, segment->file_size, "PT_LOAD contents");
        // Where two segments overlap, the one later in the program headers overwrites the earlier
        // bytes.
        std::copy(contents.begin(), contents.end(),
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(segment->address - low));
        const bool code = (segment->flags & PF_X) != 0;
        AddressRange range{.begin = segment->address,
                           .end = segment->address + segment->memory_size,
                           .name = std::string("PT_LOAD ") + (code ? "code" : "data")};
        if (!code) image.data.push_back(range);
        image.mapped.push_back(std::move(range));
    }
}

// For each dynamic relocation, finds the row for the machine and type, then checks that the target
// word lies in one mapped range. It computes the value at load bias 0 and writes the low width
// bytes. It needs image.mapped and image.bytes, so it must run after lay_out_segments.
void apply_relocations(StaticImage& image, std::uint16_t machine, const ElfDynamic& dynamic)
{
    for (std::size_t i = 0; i < dynamic.relocations.size(); ++i) {
        const ElfRelocation& r = dynamic.relocations[i];
        const std::string where = "dynamic relocation #" + std::to_string(i) + " (type " + std::to_string(r.type) + ")";
        const RelocationRow* row = relocation_row(machine, r.type);
        if (!row)
            fail(LoadErrorCode::unknown_relocation, image.file,
                 where + ": not a relocation type a gauge module can carry");
        if (row->kind == RelocationKind::none) continue;
        const unsigned width = row->width;
        if (!image.contains(r.offset, width))
            fail(LoadErrorCode::relocation_out_of_range, image.file,
                 where + ": r_offset " + hex(r.offset) + " does not hold a " + std::to_string(width) +
                     "-byte word inside the module's segments");

        // r_offset is a link-time address, and subtracting base turns it into an index into bytes.
        std::uint8_t* target = image.bytes.data() + (r.offset - image.base);
        std::uint64_t in_place = 0;
        // in_place starts at zero, so a 4-byte word read on a little-endian host fills only the
        // low half.
        std::memcpy(&in_place, target, width);
        // A REL entry keeps its addend in the word being patched, while a RELA entry carries it
        // separately. For example, R_386_RELATIVE over a stored 0x1234 writes 0x1234 back.
        const std::uint64_t addend = r.has_addend ? static_cast<std::uint64_t>(r.addend) : in_place;
        const ElfSymbol* symbol = r.symbol ? &dynamic.symbols[r.symbol] : nullptr;
        // An undefined symbol, or no symbol at all, contributes 0.
        const std::uint64_t symbol_value = symbol && symbol->defined() ? symbol->value : 0;  // imports stay unresolved

        std::uint64_t value = 0;
        switch (row->kind) {
        case RelocationKind::relative: value = addend; break;  // load bias 0
        // For example, symbol 0x2000 with addend 8 writes 0x2008.
        case RelocationKind::absolute: value = symbol_value + addend; break;
        case RelocationKind::symbol_only: value = symbol_value; break;
        case RelocationKind::none: break;
        }
        std::memcpy(target, &value, width);  // little-endian: the low bytes of the sum
        ++image.relocations_applied;
    }
}

// The order matters: parse, check the architecture, read the dynamic tables, place the segments,
// apply relocations, then collect imports and exports from the dynamic symbols.
StaticImage lay_out_elf(const std::filesystem::path& file, std::vector<std::uint8_t> bytes)
{
    const ElfFile elf = ElfFile::parse(std::move(bytes), file);
    StaticImage image;
    image.file = file;
    image.format = ModuleFormat::elf_shared_object;
    image.file_class = elf.target.elf_class;
    if (elf.target.elf_class == 32 && elf.target.machine == EM_386) {
        image.machine = "i386";
        image.pointer_size = 4;
    } else if (elf.target.elf_class == 64 && elf.target.machine == EM_X86_64) {
        image.machine = "x86_64";
        image.pointer_size = 8;
    } else {
        fail(LoadErrorCode::wrong_architecture, file,
             "ELF object for " + elf.target.describe() + "; gauge modules are 32-bit i386 or 64-bit x86_64");
    }

    const ElfDynamic dynamic = read_elf_dynamic(elf, file);
    lay_out_segments(image, elf, dynamic);
    apply_relocations(image, elf.target.machine, dynamic);

    for (const std::string& library : dynamic.needed_libraries) image.imports.push_back("library " + library);
    // Index 0 is skipped because ELF reserves symbol 0 as the null entry.
    for (std::size_t i = 1; i < dynamic.symbols.size(); ++i) {
        const ElfSymbol& symbol = dynamic.symbols[i];
        if (symbol.name.empty() || symbol.type == STT_SECTION || symbol.type == STT_FILE) continue;
        if (!symbol.defined()) {
            image.imports.push_back("symbol " + symbol.name + (symbol.binding == STB_WEAK ? " (weak)" : ""));
            continue;
        }
        // Local defined symbols are neither imports nor exports.
        if (symbol.binding != STB_GLOBAL && symbol.binding != STB_WEAK) continue;
        image.exports.push_back({.name = symbol.name, .address = symbol.value, .size = symbol.size});
        // The first defined global or weak symbol of each name wins, and later duplicates are
        // still listed as exports.
        if (symbol.name == "Linkage" && !image.linkage) image.linkage = symbol.value;
        if (symbol.name == "ImportTable" && !image.import_table) image.import_table = symbol.value;
    }
    // Because 0 means unset, a Linkage symbol whose value is 0 is reported as missing.
    if (!image.linkage) fail(LoadErrorCode::export_missing, file, "no defined dynamic symbol Linkage");
    if (!image.import_table) fail(LoadErrorCode::export_missing, file, "no defined dynamic symbol ImportTable");
    image.resources = elf.resources;
    return image;
}

}  // namespace

// The whole span must fit in a single range, so a span straddling two adjacent ranges is not
// contained.
bool StaticImage::contains(std::uint64_t address, std::uint64_t size) const
{
    return std::any_of(mapped.begin(), mapped.end(),
                       [&](const AddressRange& range) { return range.holds(address, size); });
}

StaticImage read_static_image(const std::filesystem::path& file)
{
    std::vector<std::uint8_t> bytes = read_module_file(file);
    // The PE path reads from the vector through a span, while everything identified otherwise goes
    // to the ELF path, which takes ownership of the bytes.
    if (identify_module(bytes, file) == ModuleFormat::pe_dll) return lay_out_pe(file, bytes);
    return lay_out_elf(file, std::move(bytes));
}

}  // namespace qor::host
