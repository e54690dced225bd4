// A small ELF shared object built by the inspection tests, of either class
// in either build: one PT_LOAD segment holding everything at address = file
// offset, .dynsym with Linkage and ImportTable, one relocation table (REL for
// ELFCLASS32, RELA for ELFCLASS64), the records in .data and an empty
// compiled resource file in .qor.rsrc.
//
// Records are written field by field; every pointer gets the relocation that
// a linker would give it, so an ELFCLASS64 file holds 0 in place and the
// address only in its RELA addend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/gauge_records.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::inspect_test {

using loader_test::Bytes;

struct SoFixture {
    static constexpr std::uint64_t kDataAddress = 0x1000;
    static constexpr std::uint32_t kLinkageSymbol = 1;
    static constexpr std::uint32_t kImportTableSymbol = 2;

    struct Relocation {
        std::uint64_t offset = 0;
        std::uint32_t type = 0;
        std::uint32_t symbol = 0;
        std::int64_t addend = 0;  // RELA; REL takes it from the word in place
    };
    struct Symbol {
        std::string name;
        std::uint64_t value = 0;
        std::uint64_t size = 0;
    };

    explicit SoFixture(int elf_class);

    int elf_class;
    unsigned pointer_size;
    Bytes data;  // at kDataAddress
    std::vector<Relocation> relocations;
    std::vector<Symbol> symbols;  // [0] Linkage, [1] ImportTable, both in .data

    void word(std::uint64_t address, std::uint32_t value);
    void f64(std::uint64_t address, double value);
    void text(std::uint64_t address, const std::string& zero_terminated);
    // A pointer to `target` with its relative relocation (none for 0),
    // replacing whatever relocation the slot had.
    void pointer(std::uint64_t address, std::uint64_t target);
    // A pointer bound by an absolute relocation against a dynamic symbol.
    void pointer_to_symbol(std::uint64_t address, std::uint32_t symbol, std::int64_t addend);

    std::uint32_t relative_type() const;
    Bytes build() const;
};

// Writes consecutive fields at the fixture's pointer width.
class RecordWriter {
public:
    RecordWriter(SoFixture& so, std::uint64_t address) : so_(so), at_(address) {}
    RecordWriter& word(std::uint32_t value)
    {
        so_.word(at_, value), at_ += 4;
        return *this;
    }
    RecordWriter& point(PIXPOINT p)
    {
        return word(static_cast<std::uint32_t>(p.x)).word(static_cast<std::uint32_t>(p.y));
    }
    RecordWriter& zeros(unsigned words)
    {
        for (unsigned i = 0; i < words; ++i) word(0);
        return *this;
    }
    RecordWriter& pointer(std::uint64_t target)
    {
        so_.pointer(at_, target), at_ += so_.pointer_size;
        return *this;
    }
    RecordWriter& f64(double value)
    {
        so_.f64(at_, value), at_ += 8;
        return *this;
    }
    std::uint64_t at() const { return at_; }

private:
    SoFixture& so_;
    std::uint64_t at_;
};

}  // namespace qor::inspect_test
