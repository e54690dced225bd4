// The image plan both PE executors map: what each page may be used for,
// and the image's bytes as they must lie at another base. The executors
// themselves are checked against it in pe_loader_test (rebased runs) and
// emulator_sandbox_test (faults, the refused-code scan).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/loader/pe_file.h"
#include "tests/loader/pe_template.h"

namespace qor::loader_test {
namespace {

using host::PeFile;
using host::PeImagePlan;

constexpr std::size_t kSectionRelocIndex = 4;

std::size_t section_characteristics(const PeTemplate::Layout& at, std::size_t index)
{
    return at.section_table + kSectionHeaderSize * index + 36;
}

// "r-x rw- ..." a page at a time.
std::string access_map(const PeImagePlan& plan)
{
    std::string map;
    for (std::uint8_t access : plan.page_access) {
        if (!map.empty()) map += ' ';
        map += (access & host::kPeRead) ? 'r' : '-';
        map += (access & host::kPeWrite) ? 'w' : '-';
        map += (access & host::kPeExecute) ? 'x' : '-';
    }
    return map;
}

struct AccessCase {
    const char* name;
    Bytes (*make)();
    const char* pages;  // headers first
};

std::ostream& operator<<(std::ostream& out, const AccessCase& row)
{
    return out << row.name;
}

// A writable .rsrc of one page and a half, .reloc right after it.
Bytes writable_resources_over_pages()
{
    PeTemplate t;
    t.resources.push_back({.type = 10, .name = 1, .language = 0x409, .data = Bytes(0x1400, 0xAB)});
    PeTemplate::Built built = t.build();
    built.bytes[section_characteristics(built.at, kSectionRsrc) + 3] |= 0x80;
    return built.bytes;
}

const AccessCase kAccessCases[] = {
    // headers, .text, .data, .edata, .rsrc, .reloc
    {"each_section_as_its_flags_say", [] { return PeTemplate{}.bytes(); }, "r-- r-x rw- r-- r-- r--"},
    // Its last page only partly covered by the section, and the next
    // section's page untouched.
    {"section_over_pages_to_a_part_page", writable_resources_over_pages, "r-- r-x rw- r-- rw- rw- r--"},
    // Pages past the last section belong to no section: read only.
    {"pages_past_the_last_section",
     [] {
         PeTemplate t;
         t.size_of_image_extra = 0x2000;
         return t.bytes();
     },
     "r-- r-x rw- r-- r-- r-- r-- r--"},
    {"code_made_writable",
     [] {
         PeTemplate::Built built = PeTemplate{}.build();
         built.bytes[section_characteristics(built.at, 0) + 3] |= 0x80;
         return built.bytes;
     },
     "r-- rwx rw- r-- r-- r--"},
    {"relocations_made_executable_without_the_code_flag",
     [] {
         PeTemplate::Built built = PeTemplate{}.build();
         built.bytes[section_characteristics(built.at, kSectionRelocIndex) + 3] |= 0x20;
         return built.bytes;
     },
     "r-- r-x rw- r-- r-- r-x"},
    // Sections smaller than a page would share pages: all of it is open.
    {"sections_aligned_below_a_page",
     [] {
         PeTemplate::Built built = PeTemplate{}.build();
         put32(built.bytes, built.at.pe_header + 24 + 32, 0x200);  // SectionAlignment
         return built.bytes;
     },
     "rwx rwx rwx rwx rwx rwx"},
};

class PlannedAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(PlannedAccess, EachPageAsItsSectionSays)
{
    const Bytes bytes = GetParam().make();
    const PeFile pe = PeFile::parse(bytes, "plan.gau");
    EXPECT_EQ(access_map(pe.plan), GetParam().pages);
    EXPECT_EQ(pe.plan.mapped_size, pe.plan.page_access.size() * PeImagePlan::kPage);

    // The runs the executors map cover every page once, with its access.
    std::uint32_t next = 0;
    for (const host::PePageRun& run : pe.plan.runs()) {
        EXPECT_EQ(run.rva, next);
        for (std::uint32_t page = run.rva / PeImagePlan::kPage; page < (run.rva + run.size) / PeImagePlan::kPage;
             ++page)
            EXPECT_EQ(pe.plan.page_access.at(page), run.access) << "page " << page;
        next = run.rva + run.size;
    }
    EXPECT_EQ(next, pe.plan.mapped_size);
}

INSTANTIATE_TEST_SUITE_P(Template, PlannedAccess, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The template's own fixups plus words at the edges: straddling the end of
// .text into .data, and the image's last four bytes.
constexpr std::uint32_t kStraddling = PeTemplate::kDataRva - 2;

Bytes with_edge_fixups()
{
    PeTemplate t;
    const std::uint32_t last_page = get32(t.bytes(), 0x80 + 24 + 56) - 0x1000;
    t.relocations[0].entries.push_back(PeTemplate::kHighLow | 0xFFE);
    t.relocations.push_back({.page_rva = last_page, .entries = {PeTemplate::kHighLow | 0xFFC}});
    return t.bytes();
}

std::uint32_t word_at(const Bytes& bytes, std::uint32_t offset)
{
    return get32(bytes, offset);
}

// Placed elsewhere, exactly the fixed-up words move, by the distance moved,
// wrapping at 4 GiB; placed at its own base the image is the file's.
TEST(PlannedBytes, OnlyTheFixedUpWordsMoveWithTheImage)
{
    const Bytes bytes = with_edge_fixups();
    const PeFile pe = PeFile::parse(bytes, "edges.gau");
    const PeImagePlan& plan = pe.plan;
    ASSERT_EQ(plan.fixups.back(), plan.image_size - 4);

    Bytes at_home(plan.mapped_size);
    plan.place(pe.image, at_home, plan.image_base, "edges.gau", "is taken");
    EXPECT_TRUE(std::equal(pe.image.begin(), pe.image.end(), at_home.begin()));

    for (const std::uint32_t base : {0x00400000u, 0xF0000000u}) {
        SCOPED_TRACE(base);
        Bytes moved(plan.mapped_size);
        plan.place(pe.image, moved, base, "edges.gau", "is taken");
        const std::uint32_t delta = base - plan.image_base;
        std::vector<bool> fixed(plan.mapped_size, false);
        for (std::uint32_t rva : plan.fixups) {
            EXPECT_EQ(word_at(moved, rva), word_at(at_home, rva) + delta) << "word at " << rva;
            for (std::uint32_t i = 0; i < 4; ++i) fixed[rva + i] = true;
        }
        ASSERT_TRUE(fixed[kStraddling] && fixed[kStraddling + 3]);
        for (std::uint32_t offset = 0; offset < plan.mapped_size; ++offset)
            if (!fixed[offset]) ASSERT_EQ(moved[offset], at_home[offset]) << "byte at " << offset;
        // The linkage's routine pointer now points into the moved .text.
        EXPECT_EQ(word_at(moved, PeTemplate::kDataRva + PeTemplate::kLinkageOffset + 4),
                  base + PeTemplate::kTextRva + PeTemplate::kEmptyRoutineOffset);
    }
}

TEST(PlannedBytes, AnImageWithoutRelocationsStaysAtItsBase)
{
    PeTemplate t;
    t.relocations.clear();
    const Bytes bytes = t.bytes();
    const PeFile pe = PeFile::parse(bytes, "fixed.gau");
    Bytes memory(pe.plan.mapped_size);
    EXPECT_EQ(error_of([&] { pe.plan.place(pe.image, memory, pe.plan.image_base, "fixed.gau", "is taken"); }),
              std::nullopt);
    try {
        pe.plan.place(pe.image, memory, 0x00400000, "fixed.gau", "is taken");
        FAIL() << "placed elsewhere";
    } catch (const host::LoadError& error) {
        EXPECT_EQ(error.code(), LoadErrorCode::malformed_header);
        EXPECT_NE(std::string(error.what()).find("no base relocations, and the image base 0x10000000 is taken"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace qor::loader_test
