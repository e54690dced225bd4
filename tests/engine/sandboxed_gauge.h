// A hand-made emulated gauge, "sandboxed": a tiny PE image with one static
// image (a 6 x 3 background) and a mouse list, its seven routines written in
// machine code, and code of the test's own at the start of its update
// routine. Shared by the engine's and the worker's tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "frame/gauge_records.h"
#include "tests/loader/pe_template.h"

namespace qor::host::sandboxed {

using loader_test::Bytes;
using loader_test::PeTemplate;

constexpr std::uint32_t kBase = 0x10000000;
constexpr std::uint32_t kServicesWord = kBase + PeTemplate::kDataRva + PeTemplate::kImportTableOffset + 4;
constexpr std::uint32_t kRecords = PeTemplate::kDataRva + PeTemplate::kGaugeDataOffset;  // RVA
constexpr std::uint32_t kName = kBase + kRecords;
constexpr std::uint32_t kCell = kBase + kRecords + 0x10;
constexpr std::uint32_t kHeader = kBase + kRecords + 0x20;
constexpr std::uint32_t kRoot = kBase + kRecords + 0x80;
constexpr std::uint32_t kMouseList = kBase + kRecords + 0xD0;
constexpr std::uint32_t kCode = kBase + PeTemplate::kTextRva;
constexpr std::uint32_t kRoutinesOffset = 32;

class Code {
public:
    Code& bytes(std::initializer_list<std::uint8_t> b)
    {
        code_.insert(code_.end(), b);
        return *this;
    }
    Code& word(std::uint32_t w)
    {
        return bytes({std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)});
    }
    Code& push(std::uint32_t w) { return bytes({0x68}).word(w); }
    Code& push_argument()
    {
        return bytes({0xFF, 0x74, 0x24, 0x04});
    }  // push dword [esp + 4], the routine's own argument
    // mov eax, [ImportTable.services]; call [eax + slot * 4]
    Code& service(unsigned slot) { return bytes({0xA1}).word(kServicesWord).bytes({0xFF, 0x90}).word(slot * 4); }
    Code& ret(std::uint16_t pop = 0)
    {
        if (pop == 0) return bytes({0xC3});
        return bytes({0xC2, std::uint8_t(pop), std::uint8_t(pop >> 8)});
    }
    const Bytes& get() const { return code_; }

private:
    Bytes code_;
};

// The gauge "sandboxed" with `update_prefix` run at the start of its update
// routine. With a mouse function, its whole background is a click area whose
// function returns its two arguments added. `data_tail` goes into .data at
// kDataTailRva, a page after its start.
constexpr std::uint32_t kDataTailRva = PeTemplate::kDataRva + 0x1000;
PeTemplate::Built sandboxed_gauge_built(const Bytes& update_prefix, bool with_mouse_function = false,
                                        const Bytes& data_tail = {});
Bytes sandboxed_gauge(const Bytes& update_prefix, bool with_mouse_function = false);

}  // namespace qor::host::sandboxed
