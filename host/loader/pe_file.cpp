// PE32 parsing for gauge modules: every structure is read through a bounded
// reader, either over the file (headers, section table, raw data) or over the
// laid-out image (everything addressed by RVA).
#include "host/loader/pe_file.h"

#include <algorithm>
#include <set>

#include "host/loader/byte_reader.h"
#include "host/loader/module_file.h"

namespace qor::host {
namespace {

// Checks a PE32 i386 DLL and rebuilds its mapped image without running any of it. PeFile::parse
// hands the bytes to a one-shot Parser whose run() calls its steps in a fixed order. The headers
// and section table come from the file bytes, then lay_out_image builds pe.image, and every later
// step (imports, exports, relocations, resources) reads that image by RVA. The Parser writes its
// results straight into the PeFile it references. It keeps the data directories, the relocation
// flag and the HIGHLOW fixup RVAs as its own state until the image plan is built at the end. Every
// failed check goes through fail with a LoadErrorCode and names the file and field.
constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kFileExecutable = 0x0002;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kCoffHeaderSize = 20;
// The PE32 optional header up to and including NumberOfRvaAndSizes; the 8-byte data directory
// entries follow it, so 16 directories make 96 + 16 * 8 = 224 bytes.
constexpr std::uint32_t kOptionalHeaderFixedSize = 96;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kMaxDataDirectories = 16;

// Indices into the optional header's data directory array; only these six entries are ever looked
// at.
enum DataDirectory : std::uint32_t {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kRelocationDirectory = 5,
    kTlsDirectory = 9,
    kDelayImportDirectory = 13,
};

// A relocation's type is the top 4 bits of its 16-bit entry; ABSOLUTE entries are only counted,
// HIGHLOW entries become fixups, and any other type is refused.
constexpr std::uint16_t kRelAbsolute = 0;
constexpr std::uint16_t kRelHighLow = 3;

// The 32-bit layouts of the two exported tables.
constexpr std::uint32_t kImportTableSize32 = 4 * 4;
// These sizes only bound the exported records: export_by_ordinal checks that the record starting
// at the export's RVA ends inside SizeOfImage.
constexpr std::uint32_t kLinkageSize32 = 8 * 4;

// A data directory entry as read from the optional header; present() needs both fields nonzero, so
// an RVA with size 0 counts as absent.
struct Directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    bool present() const { return rva != 0 && size != 0; }
};

// For example, 0x1000 & 0x0FFF is 0 and passes, while 0x1800 & 0x17FF is 0x1000 and fails; zero is
// excluded explicitly because 0 & (0 - 1) is also 0.
bool is_power_of_two(std::uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// The 8-byte Name field need not be zero-terminated, so the loop stops at the first zero or the
// end of the span; bytes outside printable ASCII become '?', so 0x01 't' 'x' 't' 0 gives "?txt".
std::string section_name(std::span<const std::uint8_t> raw)
{
    std::string name;
    for (std::uint8_t c : raw) {
        if (c == 0) break;
        name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return name;
}

// Each byte is read through u8, so a name running off the image fails at the reader instead of
// reading past it; a name that reaches 256 bytes with no zero is refused with the reader's
// out-of-range code.
std::string ascii_z(const ByteReader& image, std::uint64_t offset, const char* field)
{
    std::string text;
    for (std::uint64_t i = 0; i < 256; ++i) {
        const std::uint8_t c = image.u8(offset + i, field);
        if (c == 0) return text;
        text += static_cast<char>(c);
    }
    image.fail(image.out_of_range_code(), field, "no terminating zero within 256 characters");
}

// Holds references to the file path and the target PeFile, so both must outlive run(); an instance
// is built and run once per parse.
class Parser {
public:
    Parser(std::span<const std::uint8_t> bytes, const std::filesystem::path& file, PeFile& pe)
        : file_(file), bytes_(bytes), pe_(pe)
    {
    }

    // Headers and the section table must precede lay_out_image because they give its sizes and
    // copy ranges, and every step after it reads pe_.image through image_reader.
    void run()
    {
        read_headers();
        read_section_table();
        lay_out_image();
        check_no_imports();
        read_exports();
        read_relocations();
        read_resources();
        // Built last because it needs relocatable_ and fixups_ from read_relocations; fixups_ is
        // moved out, leaving the parser's copy empty.
        pe_.plan = PeImagePlan::of(pe_, relocatable_, std::move(fixups_));
    }

private:
    const std::filesystem::path& file_;
    std::span<const std::uint8_t> bytes_;
    PeFile& pe_;
    // Set by read_headers to the end of the declared optional header and consumed by
    // read_section_table.
    std::uint64_t section_table_offset_ = 0;
    std::uint32_t section_count_ = 0;
    // Member-initialized to zero, so entries beyond NumberOfRvaAndSizes read as absent.
    Directory directories_[kMaxDataDirectories];
    // True whenever a relocation directory is present, even one holding only ABSOLUTE entries.
    bool relocatable_ = false;
    std::vector<std::uint32_t> fixups_;  // RVAs of the HIGHLOW words

    // Bounds reads by the raw file bytes; usable from the start.
    ByteReader file_reader(LoadErrorCode code, const char* context) const
    {
        return ByteReader(bytes_, file_, code, context);
    }
    // Bounds reads by pe_.image, which is empty until lay_out_image assigns it.
    ByteReader image_reader(LoadErrorCode code, const std::string& context) const
    {
        return ByteReader(pe_.image, file_, code, context);
    }

    void read_headers()
    {
        const ByteReader dos = file_reader(LoadErrorCode::truncated, "DOS header");
        // The whole 64-byte DOS header must be present before e_lfanew at offset 0x3C is trusted.
        dos.require(0, kDosHeaderSize, "IMAGE_DOS_HEADER");
        if (dos.u16(0, "e_magic") != kDosMagic) dos.fail(LoadErrorCode::not_a_module, "e_magic", "is not \"MZ\"");
        const std::uint32_t pe_offset = dos.u32(0x3C, "e_lfanew");

        const ByteReader nt = file_reader(LoadErrorCode::truncated, "PE header");
        if (nt.u32(pe_offset, "signature") != kPeSignature)
            nt.fail(LoadErrorCode::not_a_module, "signature",
                    "no \"PE\\0\\0\" at e_lfanew " + hex(pe_offset) + " (not a Windows DLL)");
        // The COFF header follows the 4-byte signature; the field offsets below are relative to
        // it.
        const std::uint64_t coff = std::uint64_t(pe_offset) + 4;
        pe_.machine = nt.u16(coff, "Machine");
        section_count_ = nt.u16(coff + 2, "NumberOfSections");
        pe_.symbol_table_offset = nt.u32(coff + 8, "PointerToSymbolTable");
        pe_.symbol_count = nt.u32(coff + 12, "NumberOfSymbols");
        const std::uint16_t optional_size = nt.u16(coff + 16, "SizeOfOptionalHeader");
        pe_.characteristics = nt.u16(coff + 18, "Characteristics");

        const std::uint64_t optional = coff + kCoffHeaderSize;
        const std::uint16_t magic = nt.u16(optional, "optional header Magic");
        // Machine and Magic are checked before the other header checks so that a 64-bit or
        // non-i386 file reports wrong_architecture rather than a header error.
        if (pe_.machine != kPeMachineI386 || magic == kPe32PlusMagic)
            nt.fail(LoadErrorCode::wrong_architecture, "Machine",
                    hex(pe_.machine) + " with optional header " + hex(magic) + ", expected i386 (0x14c) PE32 (0x10b)");
        if (magic != kPe32Magic)
            nt.fail(LoadErrorCode::malformed_header, "optional header Magic", hex(magic) + ", expected PE32 (0x10b)");
        // Both the DLL and the executable-image flags must be set; either one alone is refused.
        if ((pe_.characteristics & (kFileDll | kFileExecutable)) != (kFileDll | kFileExecutable))
            nt.fail(LoadErrorCode::not_a_module, "Characteristics",
                    hex(pe_.characteristics) + ": not an executable DLL");
        if (section_count_ == 0 || section_count_ > kMaxPeSections)
            nt.fail(LoadErrorCode::malformed_header, "NumberOfSections",
                    std::to_string(section_count_) + " is not within 1.." + std::to_string(kMaxPeSections));
        if (optional_size < kOptionalHeaderFixedSize)
            nt.fail(LoadErrorCode::malformed_header, "SizeOfOptionalHeader",
                    std::to_string(optional_size) + " is too small for PE32");
        // Makes sure the optional header as declared is in the file before the fixed PE32 offsets
        // below are read from it.
        nt.require(optional, optional_size, "optional header");

        pe_.entry_point_rva = nt.u32(optional + 16, "AddressOfEntryPoint");
        pe_.image_base = nt.u32(optional + 28, "ImageBase");
        pe_.section_alignment = nt.u32(optional + 32, "SectionAlignment");
        const std::uint32_t file_alignment = nt.u32(optional + 36, "FileAlignment");
        pe_.size_of_image = nt.u32(optional + 56, "SizeOfImage");
        pe_.size_of_headers = nt.u32(optional + 60, "SizeOfHeaders");
        pe_.subsystem = nt.u16(optional + 68, "Subsystem");
        pe_.dll_characteristics = nt.u16(optional + 70, "DllCharacteristics");
        const std::uint32_t directory_count = nt.u32(optional + 92, "NumberOfRvaAndSizes");

        // For example, section 0x1000 with file 0x200 passes, while file 0x2000 over section
        // 0x1000 fails; section_alignment must be nonzero before read_section_table takes a modulo
        // by it.
        if (!is_power_of_two(pe_.section_alignment) || !is_power_of_two(file_alignment) ||
            file_alignment > pe_.section_alignment)
            nt.fail(
                LoadErrorCode::malformed_header, "SectionAlignment/FileAlignment",
                hex(pe_.section_alignment) + "/" + hex(file_alignment) + " are not powers of two with file <= section");
        if (pe_.size_of_image == 0 || pe_.size_of_image > kMaxPeImageSize)
            nt.fail(LoadErrorCode::malformed_header, "SizeOfImage",
                    hex(pe_.size_of_image) + " is not within 1.." + hex(kMaxPeImageSize));
        // For example, base 0x10000000 with size 0x20000 passes; base 0x10008000 fails the 64 KiB
        // alignment, and 0xFFFF0000 with size 0x20000 runs past 4 GiB.
        if (pe_.image_base % 0x10000 != 0 || std::uint64_t(pe_.image_base) + pe_.size_of_image > 0x1'0000'0000)
            nt.fail(LoadErrorCode::malformed_header, "ImageBase",
                    hex(pe_.image_base) + " is not a 64 KiB aligned 32-bit address for the image");
        // Together with the next check this keeps lay_out_image's copy of SizeOfHeaders bytes
        // inside both the file and the image.
        if (pe_.size_of_headers > bytes_.size())
            nt.fail(LoadErrorCode::truncated, "SizeOfHeaders",
                    hex(pe_.size_of_headers) + " but the file ends at " + hex(bytes_.size()));
        if (pe_.size_of_headers > pe_.size_of_image)
            nt.fail(LoadErrorCode::malformed_header, "SizeOfHeaders",
                    hex(pe_.size_of_headers) + " exceeds SizeOfImage");
        // For example, 16 directories need 96 + 128 = 224 bytes, so SizeOfOptionalHeader 0xE0
        // passes and 200 fails; the cap of 16 also keeps directories_ from overflowing.
        if (directory_count > kMaxDataDirectories ||
            kOptionalHeaderFixedSize + std::uint64_t(directory_count) * 8 > optional_size)
            nt.fail(LoadErrorCode::malformed_header, "NumberOfRvaAndSizes",
                    std::to_string(directory_count) + " does not fit the optional header");
        for (std::uint32_t i = 0; i < directory_count; ++i) {
            directories_[i].rva = nt.u32(optional + kOptionalHeaderFixedSize + 8 * i, "DataDirectory");
            directories_[i].size = nt.u32(optional + kOptionalHeaderFixedSize + 8 * i + 4, "DataDirectory");
        }
        // The section table starts where the declared optional header ends, not after its fixed
        // part, so extra optional header bytes are skipped.
        section_table_offset_ = optional + optional_size;
    }

    void read_section_table()
    {
        const ByteReader table = file_reader(LoadErrorCode::truncated, "section table");
        table.require(section_table_offset_, std::uint64_t(section_count_) * kSectionHeaderSize,
                      "IMAGE_SECTION_HEADER array");
        // The headers are copied into the image verbatim, so the section table must lie inside
        // SizeOfHeaders as well as inside the file.
        if (section_table_offset_ + std::uint64_t(section_count_) * kSectionHeaderSize > pe_.size_of_headers)
            table.fail(LoadErrorCode::malformed_header, "SizeOfHeaders", "does not cover the section table");

        // Sections must lie in ascending order without overlap. For example, with headers 0x400,
        // alignment 0x1000 and a first section at 0x1000 of size 0x1234, the next must start at or
        // after 0x2234 and be aligned, so at 0x3000 or later.
        std::uint64_t previous_end = pe_.size_of_headers;
        for (std::uint32_t i = 0; i < section_count_; ++i) {
            const std::uint64_t at = section_table_offset_ + std::uint64_t(i) * kSectionHeaderSize;
            PeSection section;
            section.name = section_name(table.span(at, 8, "Name"));
            const std::uint32_t virtual_size = table.u32(at + 8, "VirtualSize");
            section.virtual_address = table.u32(at + 12, "VirtualAddress");
            section.raw_size = table.u32(at + 16, "SizeOfRawData");
            section.raw_offset = table.u32(at + 20, "PointerToRawData");
            section.characteristics = table.u32(at + 36, "Characteristics");
            // A zero VirtualSize falls back to the raw size, and every later bound and the copy
            // use this value.
            section.virtual_size = virtual_size != 0 ? virtual_size : section.raw_size;

            // A reader used only so that failures name the section's index and name.
            const ByteReader where(bytes_, file_, LoadErrorCode::section_out_of_range,
                                   "section #" + std::to_string(i) + " \"" + section.name + "\"");
            if (section.virtual_address < previous_end || section.virtual_address % pe_.section_alignment != 0)
                where.fail(LoadErrorCode::section_out_of_range, "VirtualAddress",
                           hex(section.virtual_address) +
                               " overlaps the headers or the previous section, or is not aligned to " +
                               hex(pe_.section_alignment));
            if (std::uint64_t(section.virtual_address) + section.virtual_size > pe_.size_of_image)
                where.fail(LoadErrorCode::section_out_of_range, "VirtualSize",
                           hex(section.virtual_address) + " + " + hex(section.virtual_size) +
                               " runs past SizeOfImage " + hex(pe_.size_of_image));
            // The raw range is checked only when SizeOfRawData is nonzero; a section without file
            // data keeps whatever PointerToRawData says unchecked and contributes only zeros.
            if (section.raw_size != 0 && !where.fits(section.raw_offset, section.raw_size))
                where.fail(LoadErrorCode::section_out_of_range, "PointerToRawData",
                           hex(section.raw_offset) + " + " + hex(section.raw_size) +
                               " runs past the end of the file at " + hex(bytes_.size()));
            previous_end = std::uint64_t(section.virtual_address) + section.virtual_size;
            pe_.sections.push_back(std::move(section));
        }
    }

    void lay_out_image()
    {
        // Zero-filling first leaves gaps between sections and any virtual tail without file data
        // reading as zero.
        pe_.image.assign(pe_.size_of_image, 0);
        std::copy_n(bytes_.begin(), pe_.size_of_headers, pe_.image.begin());
        for (const PeSection& section : pe_.sections) {
            // Copies min(raw, virtual): file padding beyond VirtualSize is dropped and virtual
            // space beyond the raw data stays zero. The read_section_table checks keep both ends
            // of the copy in range.
            const std::uint32_t length = std::min(section.raw_size, section.virtual_size);
            std::copy_n(bytes_.begin() + section.raw_offset, length, pe_.image.begin() + section.virtual_address);
        }
        // An entry point of 0 is accepted as none; any other value must fall inside a section
        // flagged as code or executable.
        if (pe_.entry_point_rva != 0) {
            const auto code = std::find_if(pe_.sections.begin(), pe_.sections.end(), [&](const PeSection& s) {
                // Comparing the difference instead of va + size keeps the test free of 32-bit
                // overflow.
                return pe_.entry_point_rva >= s.virtual_address &&
                       pe_.entry_point_rva - s.virtual_address < s.virtual_size && s.is_code();
            });
            if (code == pe_.sections.end())
                fail(LoadErrorCode::malformed_header, file_,
                     "AddressOfEntryPoint: " + hex(pe_.entry_point_rva) + " is not inside a code section");
        }
    }

    // Directory [rva, rva + size) within the image, else `code`.
    ByteReader directory_reader(DataDirectory index, LoadErrorCode code, const char* name) const
    {
        // The directory name serves as both the field and the context of the sub-reader's errors.
        const Directory& d = directories_[index];
        return image_reader(code, "data directories").sub(d.rva, d.size, name, code, name);
    }

    // The shipped modules have no import directory at all; an empty one
    // (a single zero descriptor) is tolerated, any real descriptor is not.
    void check_no_imports()
    {
        // Only the RVA is tested, so an import entry with size 0 is still examined; its first
        // 20-byte descriptor being all zero is taken as the empty terminator.
        if (directories_[kImportDirectory].rva != 0) {
            const ByteReader image = image_reader(LoadErrorCode::section_out_of_range, "import directory");
            const auto descriptor = image.span(directories_[kImportDirectory].rva, 20, "IMAGE_IMPORT_DESCRIPTOR");
            if (std::any_of(descriptor.begin(), descriptor.end(), [](std::uint8_t b) { return b != 0; })) {
                // The descriptor's Name field at offset 12 is the library name's RVA; when it lies
                // outside the image the message gives the RVA instead of the name.
                const std::uint32_t name_rva = image.u32(directories_[kImportDirectory].rva + 12, "Name");
                const ByteReader names = image_reader(LoadErrorCode::imports_present, "import directory");
                std::string library =
                    names.fits(name_rva, 1) ? ascii_z(names, name_rva, "Name") : "at " + hex(name_rva);
                fail(LoadErrorCode::imports_present, file_, "import directory: descriptor for \"" + library + "\"");
            }
        }
        if (directories_[kDelayImportDirectory].present())
            fail(LoadErrorCode::imports_present, file_,
                 "delay-load import directory at " + hex(directories_[kDelayImportDirectory].rva));
        // TLS callbacks would be code that runs before the entry point, which this loader never calls.
        if (directories_[kTlsDirectory].present())
            fail(LoadErrorCode::malformed_header, file_, "TLS directory: not supported in a gauge module");
    }

    void read_exports()
    {
        const Directory& d = directories_[kExportDirectory];
        // Required because ordinals 1 and 2 must be found among the exports.
        if (!d.present()) fail(LoadErrorCode::export_missing, file_, "no export directory");
        const ByteReader directory =
            directory_reader(kExportDirectory, LoadErrorCode::section_out_of_range, "export directory");
        // Fixed offsets within the export directory, all read through the bounded directory
        // reader.
        const std::uint32_t base = directory.u32(16, "Base");
        const std::uint32_t function_count = directory.u32(20, "NumberOfFunctions");
        const std::uint32_t name_count = directory.u32(24, "NumberOfNames");
        const std::uint32_t functions = directory.u32(28, "AddressOfFunctions");
        const std::uint32_t names = directory.u32(32, "AddressOfNames");
        const std::uint32_t name_ordinals = directory.u32(36, "AddressOfNameOrdinals");
        if (function_count > kMaxPeExports || name_count > kMaxPeExports)
            directory.fail(LoadErrorCode::malformed_header, "NumberOfFunctions/NumberOfNames",
                           std::to_string(function_count) + "/" + std::to_string(name_count) + " exceeds " +
                               std::to_string(kMaxPeExports));

        const ByteReader image = image_reader(LoadErrorCode::section_out_of_range, "export directory");
        // Each table is checked as a whole, so the loops below cannot fail on these reads except
        // through the names they point to.
        image.require(functions, std::uint64_t(function_count) * 4, "AddressOfFunctions");
        image.require(names, std::uint64_t(name_count) * 4, "AddressOfNames");
        image.require(name_ordinals, std::uint64_t(name_count) * 2, "AddressOfNameOrdinals");
        // Slot i carries ordinal Base + i, so with Base 1 slot 1 is ordinal 2; zero slots are
        // unused and are skipped.
        for (std::uint32_t i = 0; i < function_count; ++i) {
            const std::uint32_t rva = image.u32(functions + 4ull * i, "AddressOfFunctions");
            if (rva != 0) pe_.exports.push_back({.ordinal = base + i, .rva = rva, .name = {}});
        }
        // The name-ordinal table holds slot indices, not ordinals, hence the comparison with
        // ordinal - base. A name pointing at a skipped slot is read but attached to nothing, and a
        // later name for the same slot replaces an earlier one.
        for (std::uint32_t i = 0; i < name_count; ++i) {
            const std::uint16_t index = image.u16(name_ordinals + 2ull * i, "AddressOfNameOrdinals");
            const std::string name = ascii_z(image, image.u32(names + 4ull * i, "AddressOfNames"), "export name");
            for (PeExport& e : pe_.exports)
                if (e.ordinal - base == index) e.name = name;
        }

        pe_.import_table_rva = export_by_ordinal(kOrdinalImportTable, "ImportTable", kImportTableSize32);
        pe_.linkage_rva = export_by_ordinal(kOrdinalLinkage, "Linkage", kLinkageSize32);
    }

    // Uses the first export with the ordinal and returns its RVA, or fails with export_missing or
    // record_out_of_range.
    std::uint32_t export_by_ordinal(std::uint32_t ordinal, const char* what, std::uint32_t record_size) const
    {
        const auto found = std::find_if(pe_.exports.begin(), pe_.exports.end(),
                                        [&](const PeExport& e) { return e.ordinal == ordinal; });
        const std::string where = "export ordinal " + std::to_string(ordinal) + " (" + what + ")";
        if (found == pe_.exports.end()) fail(LoadErrorCode::export_missing, file_, where + ": not exported");
        const Directory& d = directories_[kExportDirectory];
        // An export RVA inside the export directory's own range is a forwarder string, not code or
        // data in this image, so it cannot be the record.
        if (found->rva >= d.rva && found->rva - d.rva < d.size)
            fail(LoadErrorCode::export_missing, file_, where + ": forwarded to another library");
        // The sum is taken in 64 bits so an RVA near 0xFFFFFFFF cannot wrap past the check.
        if (std::uint64_t(found->rva) + record_size > pe_.size_of_image)
            fail(LoadErrorCode::record_out_of_range, file_,
                 where + ": RVA " + hex(found->rva) + " leaves no room for the record in the image");
        return found->rva;
    }

    void read_relocations()
    {
        const Directory& d = directories_[kRelocationDirectory];
        // Without a relocation directory, relocatable_ stays false and no fixups are collected;
        // PeImagePlan::of receives that.
        if (!d.present()) return;
        relocatable_ = true;
        const ByteReader relocs =
            directory_reader(kRelocationDirectory, LoadErrorCode::relocation_out_of_range, "base relocations");
        std::uint64_t offset = 0;
        // Blocks are packed back to back: an 8-byte header (page RVA, block size) followed by
        // 2-byte entries. The size of at least 8 checked below guarantees offset always advances.
        while (offset < relocs.size()) {
            if (pe_.relocation_blocks.size() >= kMaxPeRelocationBlocks)
                relocs.fail(LoadErrorCode::malformed_header, "blocks",
                            "more than " + std::to_string(kMaxPeRelocationBlocks));
            const std::string where = "block at " + hex(offset);
            PeRelocationBlock block;
            block.page_rva = relocs.u32(offset, (where + ": VirtualAddress").c_str());
            block.size = relocs.u32(offset + 4, (where + ": SizeOfBlock").c_str());
            // An even size keeps the entries aligned; for example, size 0x10 holds (0x10 - 8) / 2
            // = 4 entries.
            if (block.size < 8 || block.size % 2 != 0 || !relocs.fits(offset, block.size))
                relocs.fail(LoadErrorCode::relocation_out_of_range, where,
                            "SizeOfBlock " + hex(block.size) + " does not fit the directory");
            if (block.page_rva >= pe_.size_of_image)
                relocs.fail(LoadErrorCode::relocation_out_of_range, where,
                            "page " + hex(block.page_rva) + " lies past SizeOfImage");
            for (std::uint64_t at = offset + 8; at < offset + block.size; at += 2) {
                const std::uint16_t fixup = relocs.u16(at, "fixup");
                const std::uint16_t type = fixup >> 12;
                // For example, entry 0x3A10 in the block for page 0x1000 has type 3 and offset
                // 0xA10, giving target 0x1A10.
                const std::uint64_t target = std::uint64_t(block.page_rva) + (fixup & 0xFFF);
                if (type == kRelAbsolute) {
                    ++block.absolute_count;
                } else if (type == kRelHighLow) {
                    // The whole 32-bit word being patched must lie inside the image.
                    if (target + 4 > pe_.size_of_image)
                        relocs.fail(LoadErrorCode::relocation_out_of_range, where,
                                    "fixup at " + hex(target) + " lies past SizeOfImage");
                    ++block.highlow_count;
                    // Fixups are kept in the order of blocks and entries; duplicates are not
                    // removed.
                    fixups_.push_back(static_cast<std::uint32_t>(target));
                } else {
                    relocs.fail(LoadErrorCode::unknown_relocation, where,
                                "fixup type " + std::to_string(type) + " at " + hex(target));
                }
            }
            pe_.relocation_blocks.push_back(block);
            offset += block.size;
        }
    }

    // The tree is type / name / language, data entries only at the third
    // level. Every directory is visited once, which also refuses loops.
    void read_resources()
    {
        const Directory& d = directories_[kResourceDirectory];
        if (!d.present()) return;
        // Finds the section holding the directory; the tree reader and every data entry are
        // bounded by that section.
        const auto section = std::find_if(pe_.sections.begin(), pe_.sections.end(), [&](const PeSection& s) {
            return d.rva >= s.virtual_address && d.rva - s.virtual_address < s.virtual_size;
        });
        if (section == pe_.sections.end())
            fail(LoadErrorCode::resource_out_of_range, file_,
                 "resource directory: RVA " + hex(d.rva) + " is in no section");
        section_start_ = section->virtual_address;
        section_end_ = std::uint64_t(section->virtual_address) + section->virtual_size;
        // Offsets inside the tree are relative to the directory start, so the reader starts at
        // d.rva and runs to the section's end.
        const ByteReader tree =
            image_reader(LoadErrorCode::resource_out_of_range, "resources")
                .sub(d.rva, section_end_ - d.rva, "resource directory", LoadErrorCode::resource_out_of_range,
                     "resources in section \"" + section->name + "\"");
        // Carries the type and name keys down the recursion; each entry at levels 0 and 1
        // overwrites its own key before descending.
        ResourceEntry path;
        read_resource_directory(tree, 0, 0, path);
        pe_.resources = collect_resources(pe_.resource_entries, file_);
    }

    void read_resource_directory(const ByteReader& tree, std::uint32_t offset, int level, ResourceEntry& path)
    {
        // level stays within 0..2 because a directory entry at level 2 fails before the recursive
        // call.
        static constexpr const char* kLevel[] = {"type", "name", "language"};
        const std::string where = std::string(kLevel[level]) + " directory at " + hex(offset);
        // Keyed by offset, so a subdirectory reached twice, by a loop or by sharing, is refused
        // instead of recursing forever.
        if (!visited_.insert(offset).second)
            tree.fail(LoadErrorCode::resource_malformed, where,
                      "reached a second time (the tree loops or shares a directory)");
        // Named entries at +12 and numbered entries at +14 are stored together, so their sum is
        // the entry count.
        const std::uint32_t count =
            std::uint32_t(tree.u16(offset + 12, where.c_str())) + tree.u16(offset + 14, where.c_str());
        // entry_total_ runs across every directory of the tree, capping the total as well as each
        // directory; for example, two directories of 3000 entries each pass the per-directory test
        // against neither cap on their own but the second overshoots 4096.
        if (count > kMaxResourceEntriesPerDirectory || (entry_total_ += count) > kMaxResourceEntries)
            tree.fail(LoadErrorCode::resource_malformed, where,
                      std::to_string(count) + " entries is more than a module carries");
        tree.require(offset + 16, std::uint64_t(count) * 8, (where + ": entries").c_str());

        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = offset + 16 + std::uint64_t(i) * 8;
            const std::string entry_where = where + ": entry " + std::to_string(i);
            const std::uint32_t name_field = tree.u32(at, entry_where.c_str());
            const std::uint32_t data_field = tree.u32(at + 4, entry_where.c_str());
            ResourceKey key;
            // With the high bit set, the low 31 bits are the tree offset of a 16-bit length
            // followed by that many UTF-16 units; otherwise the field is a numeric ID.
            if (name_field & 0x80000000u) {
                const std::uint32_t string_at = name_field & 0x7FFFFFFFu;
                const std::uint16_t length = tree.u16(string_at, (entry_where + ": name").c_str());
                std::u16string name;
                for (std::uint32_t c = 0; c < length; ++c)
                    name += static_cast<char16_t>(tree.u16(string_at + 2 + 2ull * c, (entry_where + ": name").c_str()));
                key.is_number = false;
                key.name = utf16_to_utf8(name);
            } else {
                key.number = name_field;
            }

            // The data field's high bit marks a subdirectory offset; without it the field is the
            // offset of an 8-byte data entry holding RVA and size.
            const bool is_directory = (data_field & 0x80000000u) != 0;
            if (level < 2 && !is_directory)
                tree.fail(LoadErrorCode::resource_malformed, entry_where, "a data entry above the language level");
            if (level == 2 && is_directory)
                tree.fail(LoadErrorCode::resource_malformed, entry_where,
                          "a directory below the language level (deeper than type/name/language)");
            if (level == 0) path.type = key;
            if (level == 1) path.name = key;
            if (is_directory) {
                read_resource_directory(tree, data_field & 0x7FFFFFFFu, level + 1, path);
                continue;
            }
            // Only numeric language IDs up to 0xFFFF are accepted, since entry.language is 16
            // bits.
            if (!key.is_number || key.number > 0xFFFF)
                tree.fail(LoadErrorCode::resource_malformed, entry_where,
                          "language " + key.describe() + " is not a 16-bit number");
            const std::uint32_t data_rva = tree.u32(data_field, (entry_where + ": data entry").c_str());
            const std::uint32_t data_size = tree.u32(data_field + 4, (entry_where + ": data entry").c_str());
            const std::string what =
                "resource " + path.type.describe() + "/" + path.name.describe() + "/" + key.describe();
            // The data must lie entirely in the section that holds the directory. For example,
            // with the section at 0x4000..0x5000, data at 0x4F00 of size 0x200 ends at 0x5100 and
            // is refused.
            if (data_rva < section_start_ || std::uint64_t(data_rva) + data_size > section_end_)
                tree.fail(LoadErrorCode::resource_out_of_range, what,
                          "data " + hex(data_rva) + " + " + hex(data_size) + " lies outside its section " +
                              hex(section_start_) + ".." + hex(section_end_));
            ResourceEntry entry = path;
            entry.language = static_cast<std::uint16_t>(key.number);
            entry.rva = data_rva;
            // The span points into pe_.image, not into the file bytes; the bounds check above
            // keeps it inside the image.
            entry.data = std::span<const std::uint8_t>(pe_.image).subspan(data_rva, data_size);
            pe_.resource_entries.push_back(std::move(entry));
        }
    }

    // The visited set and entry total last for the whole tree walk of one parse.
    std::set<std::uint32_t> visited_;
    std::uint32_t entry_total_ = 0;
    // Bounds of the section holding the resource directory, set by read_resources before the tree
    // walk.
    std::uint32_t section_start_ = 0;
    std::uint64_t section_end_ = 0;
};

}  // namespace

// The path is used only in error messages; the returned PeFile holds its own image, independent of
// file_bytes.
PeFile PeFile::parse(std::span<const std::uint8_t> file_bytes, const std::filesystem::path& file)
{
    PeFile pe;
    Parser(file_bytes, file, pe).run();
    return pe;
}

PeFile PeFile::read(const std::filesystem::path& file)
{
    // The checks against SizeOfHeaders and the raw section ranges run against the size of this
    // vector.
    const std::vector<std::uint8_t> bytes = read_module_file(file);
    // The format check comes first, so a file that is not a PE DLL fails with not_a_module before
    // any header is parsed.
    if (identify_module(bytes, file) != ModuleFormat::pe_dll) fail(LoadErrorCode::not_a_module, file, "not a PE file");
    return parse(bytes, file);
}

}  // namespace qor::host
