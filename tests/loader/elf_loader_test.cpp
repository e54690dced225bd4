// The ELF path against this build's own airspeed module and a table of
// damaged copies of it. Every damaged copy is refused before dlopen.
#include <gtest/gtest.h>

#include <link.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "host/loader/elf_file.h"
#include "host/loader/module_image.h"
#include "host/loader/resources.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {
namespace {

using host::ModuleImage;
using Code = std::optional<LoadErrorCode>;

const std::filesystem::path kAirspeedSo = std::filesystem::path(QOR_GAUGE_DIR) / "qorasp.so";

// Where the pieces of the real module lie, for the rows to damage.
struct SoLayout {
    // e_shoff of the undamaged module.
    std::size_t section_headers = 0;
    std::size_t rsrc_header = 0;   // the Shdr of .qor.rsrc
    std::size_t rsrc_name = 0;     // its name in the section name table
    std::size_t rsrc = 0;          // its data
    std::size_t first_bitmap = 0;  // the first bitmap's DIB
};

// Reads e_shoff and e_shstrndx straight from the header bytes and the section names and offsets
// through ElfFile::parse. It must run on the intact module, since a damaged one may not parse.
SoLayout layout_of(const Bytes& so)
{
    SoLayout at;
    ElfW(Ehdr) ehdr;
    std::memcpy(&ehdr, so.data(), sizeof ehdr);
    at.section_headers = ehdr.e_shoff;
    const auto elf = host::ElfFile::parse(so, "layout");
    for (std::size_t i = 0; i < elf.sections.size(); ++i) {
        if (elf.sections[i].name != host::kElfResourceSection) continue;
        at.rsrc_header = ehdr.e_shoff + i * sizeof(ElfW(Shdr));
        at.rsrc = elf.sections[i].offset;
        ElfW(Shdr) shdr;
        std::memcpy(&shdr, so.data() + at.rsrc_header, sizeof shdr);
        // The name's file offset is the name table's offset plus sh_name; a row can then rewrite
        // the name byte by byte.
        at.rsrc_name = elf.sections.at(ehdr.e_shstrndx).offset + shdr.sh_name;
    }
    for (const auto& entry : elf.resource_entries) {
        if (entry.type.number == host::kResourceTypeBitmap) {
            // entry.data points into the parsed file's bytes, so the pointer difference is the
            // DIB's file offset; it stays 0 if no bitmap entry exists.
            at.first_bitmap = static_cast<std::size_t>(entry.data.data() - elf.file_bytes().data());
            break;
        }
    }
    return at;
}

struct ElfCase {
    const char* name;
    // Takes its own copy of the module and returns the bytes written for the case.
    Bytes (*make)(Bytes so, const SoLayout& at);
    LoadErrorCode code;
};

std::ostream& operator<<(std::ostream& out, const ElfCase& row)
{
    return out << row.name;
}

const ElfCase kElfCases[] = {
    {"text_file", [](Bytes, const SoLayout&) { return Bytes{'g', 'a', 'u', 'g', 'e', '\n'}; },
     LoadErrorCode::not_a_module},
    {"empty_file", [](Bytes, const SoLayout&) { return Bytes{}; }, LoadErrorCode::truncated},
    {"ends_inside_elf_magic",
     [](Bytes, const SoLayout&) {
         return Bytes{0x7F, 'E', 'L'};
     },
     LoadErrorCode::truncated},
    {"ends_inside_elf_header",
     [](Bytes so, const SoLayout&) {
         // 40 bytes is shorter than either class's ELF header, 52 or 64 bytes.
         so.resize(40);
         return so;
     },
     LoadErrorCode::truncated},
    {"ends_inside_section_headers",
     [](Bytes so, const SoLayout& at) {
         // The file ends 10 bytes into the first section header.
         so.resize(at.section_headers + 10);
         return so;
     },
     LoadErrorCode::truncated},
    {"other_elf_class",
     [](Bytes so, const SoLayout&) {
         so[EI_CLASS] = so[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
         return so;
     },
     LoadErrorCode::wrong_architecture},
    {"other_machine",
     [](Bytes so, const SoLayout&) {
         put16(so, offsetof(ElfW(Ehdr), e_machine), EM_AARCH64);
         return so;
     },
     LoadErrorCode::wrong_architecture},
    {"big_endian",
     [](Bytes so, const SoLayout&) {
         so[EI_DATA] = ELFDATA2MSB;
         return so;
     },
     LoadErrorCode::wrong_architecture},
    {"executable_not_shared_object",
     [](Bytes so, const SoLayout&) {
         put16(so, offsetof(ElfW(Ehdr), e_type), ET_EXEC);
         return so;
     },
     LoadErrorCode::not_a_module},
    {"section_name_table_index_one_past_the_sections",
     [](Bytes so, const SoLayout&) {
         const std::size_t count = offsetof(ElfW(Ehdr), e_shnum);
         // Reads e_shnum from its two bytes, low byte first, and stores it as e_shstrndx. The
         // index then equals the section count, one past the last valid index.
         put16(so, offsetof(ElfW(Ehdr), e_shstrndx), static_cast<std::uint16_t>(so.at(count) | so.at(count + 1) << 8));
         return so;
     },
     LoadErrorCode::malformed_header},
    {"section_name_outside_name_table",
     [](Bytes so, const SoLayout& at) {
         put32(so, at.rsrc_header + offsetof(ElfW(Shdr), sh_name), 0x7FFFFFF0);
         return so;
     },
     LoadErrorCode::malformed_header},
    {"no_resource_section",
     [](Bytes so, const SoLayout& at) {
         so.at(at.rsrc_name + 5) = 'x';  // ".qor.xsrc"
         return so;
     },
     LoadErrorCode::resource_malformed},
    {"resource_section_past_end_of_file",
     [](Bytes so, const SoLayout& at) {
         put32(so, at.rsrc_header + offsetof(ElfW(Shdr), sh_size), 0x7FFFFFF0);
         return so;
     },
     LoadErrorCode::section_out_of_range},
    {"resource_file_without_empty_first_entry",
     [](Bytes so, const SoLayout& at) {
         put32(so, at.rsrc, 4);
         return so;
     },
     LoadErrorCode::resource_malformed},
    {"resource_data_past_its_section",
     [](Bytes so, const SoLayout& at) {
         // The module's second resource entry starts at 0x20, right after the 32-byte empty entry,
         // and its field at 0x24 is the header size, as at offset 4 in empty_resource_file.
         put32(so, at.rsrc + 0x20, 0x7FFFFFF0);
         return so;
     },
     LoadErrorCode::resource_out_of_range},
    {"resource_header_size_past_its_section",
     [](Bytes so, const SoLayout& at) {
         put32(so, at.rsrc + 0x24, 0x7FFFFFF0);
         return so;
     },
     LoadErrorCode::resource_out_of_range},
    {"bitmap_24_bpp",
     [](Bytes so, const SoLayout& at) {
         put16(so, at.first_bitmap + kDibBitCount, 24);
         return so;
     },
     LoadErrorCode::bitmap_malformed},
};

class ElfVariant : public ::testing::TestWithParam<ElfCase> {};

TEST_P(ElfVariant, RefusedWithItsCode)
{
    const Bytes so = read_file(kAirspeedSo);
    ASSERT_FALSE(so.empty()) << kAirspeedSo;
    const ElfCase& row = GetParam();
    // The layout comes from the intact bytes; make then damages its own copy.
    const auto file = write_file(std::string(row.name) + ".so", row.make(so, layout_of(so)));
    EXPECT_EQ(error_of([&] { ModuleImage::open(file); }), Code(row.code));
}

INSTANTIATE_TEST_SUITE_P(AirspeedModule, ElfVariant, ::testing::ValuesIn(kElfCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleFile, MissingOrDirectoryIsUnreadable)
{
    // A missing path and a directory both count as unreadable.
    EXPECT_EQ(error_of([] { ModuleImage::open("/nonexistent/qorasp.so"); }), Code(LoadErrorCode::file_unreadable));
    EXPECT_EQ(error_of([] { ModuleImage::open(QOR_GAUGE_DIR); }), Code(LoadErrorCode::file_unreadable));
}

}  // namespace
}  // namespace qor::loader_test
