// The PE loader against a template DLL and a table of malformed variants.
// Every variant is refused by the static parser with its code in every
// build; ModuleImage::open gives the same code, and the 32-bit build also
// maps and runs the valid ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/loader/module_image.h"
#include "host/loader/module_emulator.h"
#include "host/loader/pe_file.h"
#include "tests/loader/pe_template.h"

namespace qor::loader_test {
namespace {

using host::ModuleImage;
using host::PeFile;
using Code = std::optional<LoadErrorCode>;

// In this process (32-bit builds) or in the emulator.
const bool kRunsPe =
#if defined(__i386__)
    true;
#else
    // When false on a 64-bit build, valid rows and rows that fail only when run cannot be
    // executed, so the test below expects opening them to give wrong_architecture.
    host::emulator_available();
#endif

// One row of the malformed-variant table; `name` also becomes the gtest parameter name and the
// scratch file name.
struct PeCase {
    const char* name;
    Bytes (*make)();
    Code code;                   // from parsing and from opening
    // With this set, the test expects parsing to succeed and only opening to give `code`.
    bool only_when_run = false;  // the fault shows only when DllMain runs
};

// Lets gtest print a failing row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const PeCase& row)
{
    return out << row.name;
}

// A default template built afresh, giving both the file bytes and the layout offsets that edits
// need to find headers.
PeTemplate::Built built()
{
    return PeTemplate{}.build();
}

// Bytes of the template after `edit` on the built file.
template <class Edit>
Bytes patched(Edit edit)
{
    // Each call builds a new template, so edits from one row never leak into another.
    auto b = built();
    edit(b.bytes, b.at);
    return b.bytes;
}

// Section headers lie back to back in the table; the rows below use the standard fields at +8
// VirtualSize, +12 VirtualAddress, +16 SizeOfRawData and +20 PointerToRawData.
std::size_t section_header(const PeTemplate::Layout& at, std::size_t index)
{
    return at.section_table + kSectionHeaderSize * index;
}

// The optional header and its data directories.
std::size_t optional_header(const PeTemplate::Layout& at)
{
    // The optional header follows the 4-byte signature and the 20-byte COFF header.
    return at.pe_header + 24;
}
std::size_t data_directory(const PeTemplate::Layout& at, int index)
{
    // A PE32 optional header's data directories start 96 bytes in, as 8-byte (RVA, size) pairs;
    // index 9 is TLS and 13 is delay-load imports.
    return optional_header(at) + 96 + 8 * index;
}
constexpr int kTlsDirectoryIndex = 9;
constexpr int kDelayImportDirectoryIndex = 13;
constexpr std::size_t kSectionEdata = 2;

// Reads SizeOfImage at optional header +56, taking the PE signature to lie at file offset 0x80
// rather than reading it from the layout.
std::uint32_t size_of_image(const Bytes& pe)
{
    return get32(pe, 0x80 + 24 + 56);
}

// The template's 6 x 3 bitmap (rows of colours 1, 2 and 3) with a palette
// of `colours` entries, its rows right after them.
Bytes with_short_palette(std::uint32_t colours)
{
    // Edits the bitmap's data in place before the template is built, so the resource tree is laid
    // out for the shortened DIB.
    PeTemplate t;
    Bytes& dib = t.resources[0].data;
    put32(dib, 32, colours);  // biClrUsed
    // Drops palette entries `colours` to 255 from the 40-byte header's full palette; for 3 colours
    // the bytes 52 to 1064 go, and the rows begin at 52.
    dib.erase(dib.begin() + 40 + 4 * colours, dib.begin() + 40 + 256 * 4);
    return t.bytes();
}

// Writes one DIB header field of the template's bitmap; `wide` picks a 32-bit or 16-bit store, so
// biBitCount, a 16-bit field, is written with false.
Bytes with_bitmap_field(std::size_t offset, std::uint32_t value, bool wide)
{
    PeTemplate t;
    if (wide)
        put32(t.resources[0].data, offset, value);
    else
        put16(t.resources[0].data, offset, static_cast<std::uint16_t>(value));
    return t.bytes();
}

// Rows are grouped by the part of the file they break; each expects the code from both parsing and
// opening, nullopt meaning the file must load.
const PeCase kPeCases[] = {
    {"valid_template", [] { return PeTemplate{}.bytes(); }, std::nullopt},
    {"empty_import_directory_as_ld_leaves_it",
     [] {
         PeTemplate t;
         // An import directory that is present but empty is expected to load, unlike a real import
         // descriptor further down.
         t.empty_import_directory = true;
         return t.bytes();
     },
     std::nullopt},
    {"bitmap_in_another_language_is_ignored_even_when_malformed",
     [] {
         PeTemplate t;
         // An RLE8 DIB, which bitmap_rle8 shows is refused, is added under language 0x407; the row
         // expects no error, so only bitmaps in the modules' own language are checked.
         Bytes rle = make_dib(4, 4);
         put32(rle, kDibCompression, 1);
         t.resources.push_back({.type = 2, .name = 0x2000, .language = 0x407, .data = rle});
         return t.bytes();
     },
     std::nullopt},

    // Headers
    {"truncated_dos_header",
     [] {
         auto b = built().bytes;
         // Thirty bytes end the DOS header before e_lfanew at 0x3C can be read.
         b.resize(30);
         return b;
     },
     LoadErrorCode::truncated},
    {"e_lfanew_past_end_of_file", [] { return patched([](Bytes& b, auto&) { put32(b, 0x3C, 0x10000); }); },
     LoadErrorCode::truncated},
    {"bad_pe_signature", [] { return patched([](Bytes& b, auto& at) { b[at.pe_header] = 'X'; }); },
     LoadErrorCode::not_a_module},
    {"wrong_machine_amd64",
     [] {
         PeTemplate t;
         // 0x8664 is the AMD64 machine value; only 32-bit x86 modules are accepted.
         t.machine = 0x8664;
         return t.bytes();
     },
     LoadErrorCode::wrong_architecture},
    {"pe32_plus_optional_header",
     [] {
         PeTemplate t;
         // 0x20B is the PE32+ magic, a 64-bit optional header.
         t.optional_magic = 0x20B;
         return t.bytes();
     },
     LoadErrorCode::wrong_architecture},
    {"executable_not_dll",
     [] {
         PeTemplate t;
         // Executable image and 32-bit machine flags without the DLL flag 0x2000.
         t.characteristics = 0x0102;
         return t.bytes();
     },
     LoadErrorCode::not_a_module},
    {"too_many_sections", [] { return patched([](Bytes& b, auto& at) { put16(b, at.pe_header + 6, 200); }); },
     LoadErrorCode::malformed_header},
    {"size_of_image_beyond_cap",
     [] {
         // Adds almost 2 GiB to SizeOfImage so it passes the loader's size cap.
         PeTemplate t;
         t.size_of_image_extra = 0x7FFF0000;
         return t.bytes();
     },
     LoadErrorCode::malformed_header},
    {"alignment_not_a_power_of_two",
     [] { return patched([](Bytes& b, auto& at) { put32(b, optional_header(at) + 32, 0x1001); }); },
     LoadErrorCode::malformed_header},
    {"file_alignment_above_section_alignment",
     [] { return patched([](Bytes& b, auto& at) { put32(b, optional_header(at) + 36, 0x4000); }); },
     LoadErrorCode::malformed_header},
    {"image_base_not_64k_aligned",
     [] {
         // 0x10001000 is page aligned but not a multiple of 64 KiB.
         PeTemplate t;
         t.image_base = 0x10001000;
         return t.bytes();
     },
     LoadErrorCode::malformed_header},
    {"image_runs_past_4_gib",
     [] {
         // With the base at 0xFFFF0000, the extra 0x10000 alone reaches 4 GiB, so the template's
         // own pages end past it.
         PeTemplate t;
         t.image_base = 0xFFFF0000;
         t.size_of_image_extra = 0x10000;
         return t.bytes();
     },
     LoadErrorCode::malformed_header},
    {"size_of_headers_past_end_of_file",
     [] { return patched([](Bytes& b, auto& at) { put32(b, optional_header(at) + 60, 0x1000000); }); },
     LoadErrorCode::truncated},
    {"size_of_headers_beyond_size_of_image",
     [] {
         return patched([](Bytes& b, auto& at) {
             // SizeOfImage is shrunk to 0x200 while SizeOfHeaders claims 0x400, so the headers
             // would not fit inside the image.
             put32(b, optional_header(at) + 56, 0x200);
             put32(b, optional_header(at) + 60, 0x400);
         });
     },
     LoadErrorCode::malformed_header},
    {"directory_count_beyond_sixteen",
     [] {
         // The optional header is made long enough to hold them: only the count itself is wrong.
         return patched([](Bytes& b, auto& at) {
             // SizeOfOptionalHeader becomes 96 + 17 × 8 = 232 bytes, room for 17 directories.
             put16(b, at.pe_header + 20, 96 + 17 * 8);
             put32(b, optional_header(at) + 92, 17);
         });
     },
     LoadErrorCode::malformed_header},
    {"directory_count_past_the_optional_header",
     [] { return patched([](Bytes& b, auto& at) { put32(b, optional_header(at) + 92, 17); }); },
     LoadErrorCode::malformed_header},
    {"entry_point_in_data",
     [] { return patched([](Bytes& b, auto& at) { put32(b, optional_header(at) + 16, PeTemplate::kDataRva); }); },
     LoadErrorCode::malformed_header},
    {"tls_directory_present",
     [] {
         // 24 bytes is the size of a 32-bit TLS directory; any TLS directory is refused.
         return patched([](Bytes& b, auto& at) {
             put32(b, data_directory(at, kTlsDirectoryIndex), PeTemplate::kDataRva);
             put32(b, data_directory(at, kTlsDirectoryIndex) + 4, 24);
         });
     },
     LoadErrorCode::malformed_header},
    {"delay_load_imports_present",
     [] {
         // Delay-load imports count as imports, so this row expects imports_present rather than a
         // header error.
         return patched([](Bytes& b, auto& at) {
             put32(b, data_directory(at, kDelayImportDirectoryIndex), PeTemplate::kDataRva + 0x40);
             put32(b, data_directory(at, kDelayImportDirectoryIndex) + 4, 32);
         });
     },
     LoadErrorCode::imports_present},
    {"file_ends_inside_section_table",
     [] {
         // 50 bytes past the table start lies inside the second 40-byte section header.
         auto b = built();
         b.bytes.resize(b.at.section_table + 50);
         return b.bytes;
     },
     LoadErrorCode::truncated},

    // Sections
    {"section_raw_data_past_eof",
     [] { return patched([](Bytes& b, auto& at) { put32(b, section_header(at, kSectionRsrc) + 16, 0x100000); }); },
     LoadErrorCode::section_out_of_range},
    {"section_virtual_range_past_size_of_image",
     [] { return patched([](Bytes& b, auto& at) { put32(b, section_header(at, 4) + 8, 0x10000); }); },
     LoadErrorCode::section_out_of_range},
    {"sections_overlap",
     [] { return patched([](Bytes& b, auto& at) { put32(b, section_header(at, 1) + 12, 0x1000); }); },
     LoadErrorCode::section_out_of_range},

    // Relocations
    {"relocation_block_page_past_image",
     [] {
         // A relocation block for a page far beyond the image.
         PeTemplate t;
         t.relocations.push_back({.page_rva = 0x00F00000, .entries = {PeTemplate::kHighLow | 0}});
         return t.bytes();
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_fixup_straddles_image_end",
     [] {
         PeTemplate t;
         // A HIGHLOW at offset 0xFFE of the last page spans 4 bytes, two of which lie past
         // SizeOfImage.
         t.relocations.push_back(
             {.page_rva = size_of_image(t.bytes()) - 0x1000, .entries = {PeTemplate::kHighLow | 0xFFE}});
         return t.bytes();
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_fixup_one_byte_past_image_end",
     [] {
         // At 0xFFD, one byte of the word lies past the image end.
         PeTemplate t;
         t.relocations.push_back(
             {.page_rva = size_of_image(t.bytes()) - 0x1000, .entries = {PeTemplate::kHighLow | 0xFFD}});
         return t.bytes();
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_fixup_ending_at_image_end_is_valid",
     [] {
         // At 0xFFC the word ends exactly at SizeOfImage, the last place a fixup may lie.
         PeTemplate t;
         t.relocations.push_back(
             {.page_rva = size_of_image(t.bytes()) - 0x1000, .entries = {PeTemplate::kHighLow | 0xFFC}});
         return t.bytes();
     },
     std::nullopt},
    {"relocation_block_size_past_directory",
     [] { return patched([](Bytes& b, auto& at) { put32(b, at.reloc + 4, 0x800); }); },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_block_size_below_header",
     [] { return patched([](Bytes& b, auto& at) { put32(b, at.reloc + 4, 4); }); },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_block_page_at_image_end",
     [] {
         // A block whose page starts at SizeOfImage is refused even with no entries in it.
         PeTemplate t;
         t.relocations.push_back({.page_rva = size_of_image(t.bytes()), .entries = {}});
         return t.bytes();
     },
     LoadErrorCode::relocation_out_of_range},
    {"unknown_relocation_type_dir64",
     [] {
         // Type 0xA in the top four bits is DIR64, at offset 0x20 of the page; only HIGHLOW fixups
         // are accepted.
         PeTemplate t;
         t.relocations[1].entries.push_back(0xA000 | 0x20);
         return t.bytes();
     },
     LoadErrorCode::unknown_relocation},
    {"unknown_relocation_type_low_half",
     [] {
         // Type 2 is a LOW fixup, also refused.
         PeTemplate t;
         t.relocations[1].entries.push_back(0x2000 | 0x20);
         return t.bytes();
     },
     LoadErrorCode::unknown_relocation},

    // Imports and exports
    {"import_descriptor_present",
     [] {
         // A real import descriptor: the modules must import nothing.
         PeTemplate t;
         t.import_descriptor = true;
         return t.bytes();
     },
     LoadErrorCode::imports_present},
    {"no_export_directory",
     [] {
         PeTemplate t;
         t.export_directory = false;
         return t.bytes();
     },
     LoadErrorCode::export_missing},
    {"missing_export_ordinal_2",
     [] {
         // Dropping the last exported address leaves no export with ordinal 2.
         PeTemplate t;
         t.exported_rvas.pop_back();
         return t.bytes();
     },
     LoadErrorCode::export_missing},
    {"ordinal_base_shifts_exports_away",
     [] {
         // Ordinals are numbered from the base, so with base 3 the two exports become ordinals 3
         // and 4.
         PeTemplate t;
         t.ordinal_base = 3;
         return t.bytes();
     },
     LoadErrorCode::export_missing},
    {"export_forwarded_to_another_library",
     [] {
         // An export whose address lies inside the export directory names another library's symbol.
         PeTemplate t;
         const auto built = t.build();
         // The address is set to the VirtualAddress of .edata, inside the export directory, so the
         // export reads as a forwarder and counts as missing.
         t.exported_rvas[1] = get32(built.bytes, section_header(built.at, kSectionEdata) + 12);
         return t.bytes();
     },
     LoadErrorCode::export_missing},
    {"export_count_beyond_cap",
     [] {
         // PointerToRawData of .edata locates the export directory in the file; its
         // NumberOfFunctions at +20 is set past the cap.
         return patched(
             [](Bytes& b, auto& at) { put32(b, get32(b, section_header(at, kSectionEdata) + 20) + 20, 2000); });
     },
     LoadErrorCode::malformed_header},
    {"relocation_blocks_beyond_cap",
     [] {
         PeTemplate t;
         // Empty blocks all naming the .text page, one more than kMaxPeRelocationBlocks allows.
         t.relocations.assign(host::kMaxPeRelocationBlocks + 1, {.page_rva = PeTemplate::kTextRva, .entries = {}});
         return t.bytes();
     },
     LoadErrorCode::malformed_header},
    {"export_leaves_no_room_for_linkage",
     [] {
         // Linkage, export 1, placed 8 bytes before the image end, fewer bytes than its record
         // needs.
         PeTemplate t;
         t.exported_rvas[1] = size_of_image(t.bytes()) - 8;
         return t.bytes();
     },
     LoadErrorCode::record_out_of_range},

    // Resource tree
    {"resource_directory_loop",
     [] { return patched([](Bytes& b, auto& at) { put32(b, at.first_name_entry + 4, 0x80000000u); }); },
     LoadErrorCode::resource_malformed},
    {"resource_tree_deeper_than_language",
     [] {
         // The name-level entry is untouched, so only the third level is made to point at a
         // directory.
         return patched([](Bytes& b, auto& at) {
             // The language entry names the name directory of the second type, a directory never visited before.
             const std::size_t second_type_entry = at.rsrc + 16 + 8;
             // The directory header takes 16 bytes, each entry 8, and an entry's OffsetToData sits
             // at +4; this copies the second type's subdirectory offset into the language entry.
             put32(b, at.first_language_entry + 4, get32(b, second_type_entry + 4));
         });
     },
     LoadErrorCode::resource_malformed},
    {"resource_data_entry_at_type_level",
     [] {
         // The first type entry's offset loses its subdirectory bit and points at a data entry,
         // one level too early.
         return patched([](Bytes& b, auto& at) {
             put32(b, at.rsrc + 16 + 4, static_cast<std::uint32_t>(at.first_data_entry - at.rsrc));
         });
     },
     LoadErrorCode::resource_malformed},
    {"resource_subdirectory_out_of_range",
     [] { return patched([](Bytes& b, auto& at) { put32(b, at.first_name_entry + 4, 0x80000000u | 0x7FFFFF00u); }); },
     LoadErrorCode::resource_out_of_range},
    {"resource_data_outside_its_section",
     [] { return patched([](Bytes& b, auto& at) { put32(b, at.first_data_entry, 0x1000); }); },
     LoadErrorCode::resource_out_of_range},
    {"resource_entry_count_beyond_cap",
     [] { return patched([](Bytes& b, auto& at) { put16(b, at.rsrc + 14, 60000); }); },
     LoadErrorCode::resource_malformed},
    {"bitmap_id_twice",
     [] {
         PeTemplate t;
         t.resources.push_back(t.resources[0]);
         return t.bytes();
     },
     LoadErrorCode::resource_malformed},

    // Bitmaps
    {"bitmap_24_bpp", [] { return with_bitmap_field(kDibBitCount, 24, false); }, LoadErrorCode::bitmap_malformed},
    {"bitmap_rle8", [] { return with_bitmap_field(kDibCompression, 1, true); }, LoadErrorCode::bitmap_malformed},
    {"bitmap_top_down", [] { return with_bitmap_field(kDibHeight, static_cast<std::uint32_t>(-3), true); },
     LoadErrorCode::bitmap_malformed},
    {"bitmap_zero_width", [] { return with_bitmap_field(kDibWidth, 0, true); }, LoadErrorCode::bitmap_malformed},
    {"bitmap_huge_size",
     [] {
         PeTemplate t;
         // Each side is plausible, the product is not.
         put32(t.resources[0].data, kDibWidth, 8000);
         put32(t.resources[0].data, kDibHeight, 8000);
         return t.bytes();
     },
     LoadErrorCode::bitmap_malformed},
    {"bitmap_truncated_rows",
     [] {
         PeTemplate t;
         t.resources[0].data.pop_back();
         return t.bytes();
     },
     LoadErrorCode::bitmap_malformed},
    {"bitmap_pixel_beyond_palette",
     [] {
         PeTemplate t;
         put32(t.resources[0].data, 32, 2);  // biClrUsed 2, but rows use index 3
         return t.bytes();
     },
     LoadErrorCode::bitmap_malformed},
    {"bitmap_pixel_equal_to_palette_size",
     [] { return with_short_palette(3); },  // the last row uses colour 3 of colours 0..2
     LoadErrorCode::bitmap_malformed},
    {"bitmap_pixel_last_of_palette", [] { return with_short_palette(4); }, std::nullopt},

    // Version
    {"version_truncated",
     [] {
         // Forty bytes cut the VS_VERSIONINFO block before its fixed file info.
         PeTemplate t;
         t.resources[1].data.resize(40);
         return t.bytes();
     },
     LoadErrorCode::version_malformed},
    {"version_bad_fixed_signature",
     [] {
         PeTemplate t;
         put32(t.resources[1].data, 40, 0x12345678);  // dwSignature: the value follows the 40-byte key
         return t.bytes();
     },
     LoadErrorCode::version_malformed},
    {"version_child_length_past_parent",
     [] {
         PeTemplate t;
         put16(t.resources[1].data, 92, 0x7000);  // wLength of StringFileInfo
         return t.bytes();
     },
     LoadErrorCode::version_malformed},

    // Entry point
    {"dll_main_returns_false",
     [] {
         // The byte at kReturnValueOffset is DllMain's return value; zero makes it return FALSE,
         // which parsing cannot see.
         PeTemplate t;
         t.code[PeTemplate::kReturnValueOffset] = 0;
         return t.bytes();
     },
     LoadErrorCode::entry_point_failed, true},
};

class PeVariant : public ::testing::TestWithParam<PeCase> {};

TEST_P(PeVariant, ParsesAndOpensWithItsCode)
{
    const PeCase& row = GetParam();
    const Bytes bytes = row.make();
    // ModuleImage::open takes a path, so each variant is written to the scratch directory under
    // its row name.
    const auto file = write_file(std::string(row.name) + ".gau", bytes);

    const Code parsed = error_of([&] { PeFile::parse(bytes, file); });
    // Rows that fail only when run must parse cleanly.
    EXPECT_EQ(parsed, row.only_when_run ? std::nullopt : row.code) << "parsing";

    Code opened_expected = row.code;
    // Without a way to run PE code, the rows that would load or that need DllMain to run expect
    // wrong_architecture from opening; rows refused by the static checks keep their own code in
    // every build.
    if (!kRunsPe && (!row.code || row.only_when_run)) opened_expected = LoadErrorCode::wrong_architecture;
    EXPECT_EQ(error_of([&] { ModuleImage::open(file); }), opened_expected) << "opening";
}

INSTANTIATE_TEST_SUITE_P(Template, PeVariant, ::testing::ValuesIn(kPeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeTemplateFile, StaticParseFindsExportsRelocationsAndResources)
{
    const Bytes bytes = PeTemplate{}.bytes();
    const PeFile pe = PeFile::parse(bytes, "template.gau");
    EXPECT_EQ(pe.import_table_rva, PeTemplate::kDataRva + PeTemplate::kImportTableOffset);
    EXPECT_EQ(pe.linkage_rva, PeTemplate::kDataRva + PeTemplate::kLinkageOffset);
    // Two exports, the second named Linkage; the fixups are the template's three HIGHLOW words,
    // sorted by RVA.
    ASSERT_EQ(pe.exports.size(), 2u);
    EXPECT_EQ(pe.exports[1].name, "Linkage");
    EXPECT_EQ(pe.plan.fixups, (std::vector<std::uint32_t>{0x1006, 0x2014, 0x2018}));
    // The bitmap is found under id 0x1000 with the template's width of 6.
    ASSERT_TRUE(pe.resources.bitmaps.count(0x1000));
    EXPECT_EQ(pe.resources.bitmaps.at(0x1000).width, 6);
    ASSERT_TRUE(pe.resources.version.has_value());
    EXPECT_EQ(pe.resources.version->string_table, "040904B0");
}

#if defined(__i386__)

// Used only in 32-bit builds, where a pointer fits in 32 bits and is written into the template as
// an absolute address.
std::uint32_t address_of(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// DllMain counts its calls by reason: [0] detach, [1] attach.
TEST(PeTemplateRun, EntryPointSeesAttachOnOpenAndDetachOnClose)
{
    // Static storage keeps the counts at one fixed address that the template's DllMain writes to;
    // they are reset because the array outlives one run.
    static std::uint32_t calls[2];
    calls[0] = calls[1] = 0;
    PeTemplate t;
    t.call_counts_address = address_of(calls);
    auto module = ModuleImage::open(write_file("counting.gau", t.bytes()));
    EXPECT_EQ(calls[1], 1u);
    EXPECT_EQ(calls[0], 0u);
    // Destroying the module must call DllMain once more, with the detach reason.
    module.reset();
    EXPECT_EQ(calls[1], 1u);
    EXPECT_EQ(calls[0], 1u);
}

// A base inside this test program's own data cannot be granted, so the image
// lands elsewhere and its HIGHLOW fixups must move every pointer with it.
TEST(PeTemplateRun, ImageMovedFromATakenBaseIsRebased)
{
    static std::uint32_t calls[2];
    calls[1] = 0;
    PeTemplate t;
    // Rounding the counts' address down to 64 KiB gives an aligned base that this program's own
    // data already occupies.
    t.image_base = address_of(calls) & ~0xFFFFu;
    t.call_counts_address = address_of(calls);
    auto module = ModuleImage::open(write_file("rebased.gau", t.bytes()));
    const auto* linkage = reinterpret_cast<const std::uint8_t*>(module->linkage());
    // The load address is derived from the linkage record's known RVA, since the module exposes no
    // base directly.
    const auto* base = linkage - (PeTemplate::kDataRva + PeTemplate::kLinkageOffset);
    ASSERT_NE(address_of(base), t.image_base);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(module->linkage()->module_init),
              base + PeTemplate::kTextRva + PeTemplate::kEmptyRoutineOffset);
    EXPECT_TRUE(module->contains(reinterpret_cast<const void*>(module->linkage()->module_deinit), 1));
    EXPECT_EQ(calls[1], 1u) << "DllMain reached the call-count slot through its rebased address";
    // Reading the import table through the moved image checks the relocated data as well as the
    // code pointers.
    EXPECT_EQ(module->import_table()->import_id, 0x0Fu);
}

// Whether this process may write the byte at `address`: the kernel copies it
// into a pipe and back, or says EFAULT.
bool writable(std::uint8_t* address)
{
    // write() reads the byte from `address` into the pipe and read() stores it back, so the round
    // trip needs the page readable and writable; on failure the kernel returns EFAULT instead of
    // faulting the process.
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("no pipe");
    const bool written = write(ends[1], address, 1) == 1 && read(ends[0], address, 1) == 1;
    close(ends[0]);
    close(ends[1]);
    return written;
}

// The pages as this process maps them are the plan's, page for page: the
// headers, the code and the pages past the last section are not writable.
TEST(PeTemplateRun, PagesAreProtectedAsPlanned)
{
    // Two extra pages past the last section give the 8 pages asserted below.
    PeTemplate t;
    t.size_of_image_extra = 0x2000;
    const Bytes bytes = t.bytes();
    const PeFile pe = PeFile::parse(bytes, "pages.gau");
    auto module = ModuleImage::open(write_file("pages.gau", bytes));
    auto* base =
        reinterpret_cast<std::uint8_t*>(module->linkage()) - (PeTemplate::kDataRva + PeTemplate::kLinkageOffset);
    ASSERT_EQ(pe.plan.page_access.size(), 8u);
    for (std::size_t page = 0; page < pe.plan.page_access.size(); ++page) {
        std::uint8_t* at = base + page * host::PeImagePlan::kPage;
        // The first and the last byte of each page are both checked, so a protection applied to
        // only part of a page would show.
        EXPECT_EQ(writable(at), (pe.plan.page_access[page] & host::kPeWrite) != 0) << "page " << page;
        EXPECT_EQ(writable(at + host::PeImagePlan::kPage - 1), (pe.plan.page_access[page] & host::kPeWrite) != 0)
            << "end of page " << page;
    }
}

TEST(PeTemplateRun, ContainsCoversExactlyTheImage)
{
    auto module = ModuleImage::open(write_file("contains.gau", PeTemplate{}.bytes()));
    const auto* base =
        reinterpret_cast<const std::uint8_t*>(module->linkage()) - (PeTemplate::kDataRva + PeTemplate::kLinkageOffset);
    // SizeOfImage is what the loader maps, so contains must accept exactly that many bytes from
    // the base.
    const std::uint32_t size = size_of_image(PeTemplate{}.bytes());
    EXPECT_TRUE(module->contains(base, size));
    // One byte too many, one byte before the base, and a 4-byte range ending one past the end must
    // all be refused.
    EXPECT_FALSE(module->contains(base, size + 1));
    EXPECT_FALSE(module->contains(base - 1, 1));
    EXPECT_FALSE(module->contains(base + size - 3, 4));
    // A length of SIZE_MAX would wrap base + size around the address space; it must still be
    // refused.
    EXPECT_FALSE(module->contains(base + 4, SIZE_MAX));
}

#endif

}  // namespace
}  // namespace qor::loader_test
