// Damaged copies of this build's airspeed module that the dynamic loader
// trusts blindly: handed to dlopen, each of them kills the process inside
// ld.so with SIGSEGV or SIGBUS (a wild read or write, a null entry-size
// pointer, a segment mapped past the end of the file), or has it write
// past the segment it names. The host must refuse every one with a named
// error before dlopen, and random damage to the bytes ld.so reads must
// never take the process down.
#include <gtest/gtest.h>

#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "host/loader/elf_file.h"
#include "host/loader/module_image.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {
namespace {

using host::ModuleImage;
using Code = std::optional<LoadErrorCode>;

const std::filesystem::path kAirspeedSo = std::filesystem::path(QOR_GAUGE_DIR) / "qorasp.so";

#if defined(__x86_64__)
using Reloc = ElfW(Rela);
constexpr ElfW(Sword) kRelocEntryTag = DT_RELAENT;
constexpr ElfW(Sword) kRelativeCountTag = DT_RELACOUNT;
constexpr const char* kRelocSection = ".rela.dyn";
#else
using Reloc = ElfW(Rel);
constexpr ElfW(Sword) kRelocEntryTag = DT_RELENT;
constexpr ElfW(Sword) kRelativeCountTag = DT_RELCOUNT;
constexpr const char* kRelocSection = ".rel.dyn";
#endif
// Far beyond the module, but a plain address: no sign bit.
constexpr ElfW(Addr) kFarAway = ElfW(Addr)(0x3F00) << (8 * sizeof(ElfW(Addr)) - 16);

template <class T>
T get(const Bytes& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <class T>
void set(Bytes& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// File offsets of the tables ld.so reads, in the real module.
struct DynamicLayout {
    std::size_t program_headers = 0;
    std::size_t first_load = 0;      // its Phdr
    std::size_t writable_load = 0;   // the Phdr of the segment relocations write
    std::size_t dynamic_header = 0;  // the PT_DYNAMIC Phdr
    std::size_t dynamic = 0;         // the section itself
    ElfW(Addr) dynamic_address = 0;
    std::size_t relocations = 0;
    std::size_t relocation_count = 0;
    std::size_t gnu_hash = 0;
    std::size_t symbols = 0;
    std::size_t symbol_count = 0;  // as many as the hash table reaches: every symbol of .dynsym
    ElfW(Addr) code_address = 0;   // .text, in a segment that is not writable
};

DynamicLayout dynamic_layout_of(const Bytes& so)
{
    DynamicLayout at;
    const auto ehdr = get<ElfW(Ehdr)>(so, 0);
    at.program_headers = ehdr.e_phoff;
    bool first = true;
    for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
        const std::size_t offset = ehdr.e_phoff + i * sizeof(ElfW(Phdr));
        const auto ph = get<ElfW(Phdr)>(so, offset);
        if (ph.p_type == PT_LOAD && first) at.first_load = offset, first = false;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W)) at.writable_load = offset;
        if (ph.p_type == PT_DYNAMIC) at.dynamic_header = offset, at.dynamic_address = ph.p_vaddr;
    }
    const auto elf = host::ElfFile::parse(so, "layout");
    for (const auto& section : elf.sections) {
        if (section.name == ".dynamic") at.dynamic = section.offset;
        if (section.name == kRelocSection)
            at.relocations = section.offset, at.relocation_count = section.size / sizeof(Reloc);
        if (section.name == ".gnu.hash") at.gnu_hash = section.offset;
        if (section.name == ".dynsym") at.symbols = section.offset, at.symbol_count = section.size / sizeof(ElfW(Sym));
        if (section.name == ".text") at.code_address = section.address;
    }
    return at;
}

// The file offset of the dynamic entry with this tag.
std::size_t dynamic_entry(const Bytes& so, const DynamicLayout& at, ElfW(Sxword) tag)
{
    for (std::size_t offset = at.dynamic;; offset += sizeof(ElfW(Dyn))) {
        const auto d = get<ElfW(Dyn)>(so, offset);
        if (d.d_tag == tag) return offset;
        if (d.d_tag == DT_NULL) throw std::runtime_error("no dynamic entry " + std::to_string(tag));
    }
}

void move_dynamic_pointer(Bytes& so, const DynamicLayout& at, ElfW(Sxword) tag, ElfW(Addr) by)
{
    const std::size_t entry = dynamic_entry(so, at, tag) + offsetof(ElfW(Dyn), d_un);
    set<ElfW(Addr)>(so, entry, get<ElfW(Addr)>(so, entry) + by);
}

struct DlopenCase {
    const char* name;
    void (*damage)(Bytes& so, const DynamicLayout& at);
    LoadErrorCode code;
};

std::ostream& operator<<(std::ostream& out, const DlopenCase& row)
{
    return out << row.name;
}

const DlopenCase kDlopenCases[] = {
    {"relocation_writes_outside_image",
     [](Bytes& so, const DynamicLayout& at) {
         set<ElfW(Addr)>(so, at.relocations + offsetof(Reloc, r_offset), kFarAway);
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_writes_into_dynamic_section",
     [](Bytes& so, const DynamicLayout& at) {
         // Over the symbol table's address, which dlsym reads back from the section.
         const std::size_t symtab = dynamic_entry(so, at, DT_SYMTAB) - at.dynamic;
         const std::size_t last = at.relocations + (at.relocation_count - 1) * sizeof(Reloc);
         set<ElfW(Addr)>(so, last + offsetof(Reloc, r_offset),
                         at.dynamic_address + symtab + offsetof(ElfW(Dyn), d_un) - 1);
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_writes_across_the_end_of_its_segment",
     [](Bytes& so, const DynamicLayout& at) {
         // Its first byte is the writable segment's last, the rest past it.
         const auto segment = get<ElfW(Phdr)>(so, at.writable_load);
         set<ElfW(Addr)>(so, at.relocations + offsetof(Reloc, r_offset), segment.p_vaddr + segment.p_memsz - 1);
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_names_symbol_past_table",
     [](Bytes& so, const DynamicLayout& at) {
         const std::size_t last = at.relocations + (at.relocation_count - 1) * sizeof(Reloc);
         const auto info = get<decltype(Reloc::r_info)>(so, last + offsetof(Reloc, r_info));
#if defined(__x86_64__)
         set(so, last + offsetof(Reloc, r_info), ELF64_R_INFO(0x7FFFFF, ELF64_R_TYPE(info)));
#else
         set(so, last + offsetof(Reloc, r_info), ELF32_R_INFO(0x7FFFFF, ELF32_R_TYPE(info)));
#endif
     },
     LoadErrorCode::malformed_header},
    {"relocation_names_symbol_just_past_table",
     [](Bytes& so, const DynamicLayout& at) {
         const std::size_t last = at.relocations + (at.relocation_count - 1) * sizeof(Reloc);
         const auto info = get<decltype(Reloc::r_info)>(so, last + offsetof(Reloc, r_info));
#if defined(__x86_64__)
         set(so, last + offsetof(Reloc, r_info), ELF64_R_INFO(at.symbol_count, ELF64_R_TYPE(info)));
#else
         set(so, last + offsetof(Reloc, r_info), ELF32_R_INFO(at.symbol_count, ELF32_R_TYPE(info)));
#endif
     },
     LoadErrorCode::malformed_header},
    {"relocation_writes_into_code",
     [](Bytes& so, const DynamicLayout& at) {
         // ld.so would write into a mapping it made read-only, and die of it.
         set<ElfW(Addr)>(so, at.relocations + offsetof(Reloc, r_offset), at.code_address);
     },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_table_without_entry_size",
     [](Bytes& so, const DynamicLayout& at) {
         set<ElfW(Sword)>(so, dynamic_entry(so, at, kRelocEntryTag), 0x0F400009);
     },
     LoadErrorCode::malformed_header},
    {"relative_count_takes_in_a_symbol_relocation",
     [](Bytes& so, const DynamicLayout& at) {
         // ld.so asserts that each counted entry is relative, and exits.
         const std::size_t count = dynamic_entry(so, at, kRelativeCountTag) + offsetof(ElfW(Dyn), d_un);
         set<ElfW(Addr)>(so, count, at.relocation_count);
     },
     LoadErrorCode::malformed_header},
    {"dynamic_segment_outside_image",
     [](Bytes& so, const DynamicLayout& at) {
         set<ElfW(Addr)>(so, at.dynamic_header + offsetof(ElfW(Phdr), p_vaddr), at.dynamic_address + kFarAway);
     },
     LoadErrorCode::section_out_of_range},
    {"writable_segment_past_end_of_file",
     [](Bytes& so, const DynamicLayout& at) {
         const std::size_t field = at.writable_load + offsetof(ElfW(Phdr), p_offset);
         set<ElfW(Off)>(so, field, get<ElfW(Off)>(so, field) + 0x10000000);
     },
     LoadErrorCode::section_out_of_range},
    {"first_segment_unreadable",
     [](Bytes& so, const DynamicLayout& at) { set<ElfW(Word)>(so, at.first_load + offsetof(ElfW(Phdr), p_flags), 0); },
     LoadErrorCode::malformed_header},
    {"symbol_table_outside_image",
     [](Bytes& so, const DynamicLayout& at) { move_dynamic_pointer(so, at, DT_SYMTAB, kFarAway); },
     LoadErrorCode::section_out_of_range},
    {"hash_table_outside_image",
     [](Bytes& so, const DynamicLayout& at) { move_dynamic_pointer(so, at, DT_GNU_HASH, kFarAway); },
     LoadErrorCode::section_out_of_range},
    {"hash_bucket_past_symbol_table",
     [](Bytes& so, const DynamicLayout& at) {
         const auto bloom_words = get<std::uint32_t>(so, at.gnu_hash + 8);
         set<std::uint32_t>(so, at.gnu_hash + 16 + bloom_words * sizeof(ElfW(Addr)), 0x00FFFFFF);
     },
     LoadErrorCode::list_too_long},
    {"symbol_name_outside_string_table",
     [](Bytes& so, const DynamicLayout& at) {
         set<ElfW(Word)>(so, at.symbols + sizeof(ElfW(Sym)) + offsetof(ElfW(Sym), st_name), 0x7FFF0000);
     },
     LoadErrorCode::malformed_header},
};

class DamagedForDlopen : public ::testing::TestWithParam<DlopenCase> {};

TEST_P(DamagedForDlopen, RefusedBeforeDlopen)
{
    Bytes so = read_file(kAirspeedSo);
    ASSERT_FALSE(so.empty()) << kAirspeedSo;
    const DlopenCase& row = GetParam();
    row.damage(so, dynamic_layout_of(so));
    const auto file = write_file(std::string(row.name) + ".so", so);
    EXPECT_EQ(error_of([&] { ModuleImage::open(file); }), Code(row.code));
}

INSTANTIATE_TEST_SUITE_P(AirspeedModule, DamagedForDlopen, ::testing::ValuesIn(kDlopenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes changed at random in the part of the file ld.so maps and reads
// (headers, dynamic tables, relocations): opening each copy in a child
// process either loads it or refuses it; the child never dies of a signal.
TEST(DamagedForDlopen, RandomDamageNeverKillsTheProcess)
{
    const Bytes original = read_file(kAirspeedSo);
    ASSERT_FALSE(original.empty()) << kAirspeedSo;
    const DynamicLayout at = dynamic_layout_of(original);
    const std::size_t read_by_loader = at.dynamic + 0x100;  // the headers up to the dynamic section and past it
    std::mt19937 random(20261214);
    for (int variant = 0; variant < 200; ++variant) {
        Bytes so = original;
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < changes; ++i) so[random() % read_by_loader] = static_cast<std::uint8_t>(random());
        const auto file = write_file("random_" + std::to_string(variant) + ".so", so);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                ModuleImage::open(file);
            } catch (const host::LoadError&) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "variant " << variant << " (" << file << ") killed by signal "
                                       << WTERMSIG(status);
        if (!WIFEXITED(status)) break;
        std::filesystem::remove(file);
    }
}

}  // namespace
}  // namespace qor::loader_test
