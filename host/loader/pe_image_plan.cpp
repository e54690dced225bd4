/*
 * Works out, once per parsed PE file, how the image lies in memory and applies that to a caller's
 * buffer. of() builds the plan from the PeFile: the page-rounded mapped size, each section's span
 * and access, and one access byte per page. runs() then merges neighbouring pages of equal access
 * into ranges that a protection call can take whole, each labelled for error messages. place()
 * copies the image bytes and adds the base difference to every fixup word. runs(), section_at()
 * and place() only read the fields that of() filled in.
 */
#include "host/loader/pe_image_plan.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/loader/byte_reader.h"
#include "host/loader/pe_file.h"

namespace qor::host {
namespace {

// Rounds up to a whole number of pages, in 64 bits so that sizes near 4 GiB do not wrap: 0x1001
// gives 0x2000, while 0x1000 and 0 stay as they are.
constexpr std::uint64_t round_up(std::uint64_t n)
{
    return (n + PeImagePlan::kPage - 1) / PeImagePlan::kPage * PeImagePlan::kPage;
}

// Every section is at least readable. Write and execute are added only when the section's
// characteristics ask for them.
std::uint8_t access_of(const PeSection& section)
{
    std::uint8_t access = kPeRead;
    if (section.characteristics & kPeSectionWrite) access |= kPeWrite;
    if (section.characteristics & kPeSectionExecute) access |= kPeExecute;
    return access;
}

}  // namespace

// Pages start read-only, which covers the headers and any gap. Each section then ORs its access
// into the pages it spans, so a page shared by two sections gets both. For example, a section at
// 0x1000 with virtual_size 0x1800 ends at 0x3000 and marks pages 1 and 2.
PeImagePlan PeImagePlan::of(const PeFile& pe, bool relocatable, std::vector<std::uint32_t> fixups)
{
    PeImagePlan plan;
    plan.image_base = pe.image_base;
    plan.image_size = pe.size_of_image;
    plan.mapped_size = static_cast<std::uint32_t>(round_up(pe.size_of_image));
    plan.relocatable = relocatable;
    plan.fixups = std::move(fixups);
    // With sections aligned below a page, several sections can share one page and cannot each get
    // their own access.
    plan.open_pages = pe.section_alignment < kPage;
    plan.page_access.assign(plan.mapped_size / kPage, kPeRead);
    for (const PeSection& section : pe.sections) {
        // A section's end is clipped to mapped_size, so its page loop never indexes past
        // page_access.
        const std::uint64_t end = std::min<std::uint64_t>(
            std::uint64_t{section.virtual_address} + round_up(section.virtual_size), plan.mapped_size);
        plan.sections.push_back({.name = section.name,
                                 .rva = section.virtual_address,
                                 .size = static_cast<std::uint32_t>(end - section.virtual_address),
                                 .access = access_of(section)});
        // Section starts are page aligned here unless open_pages, which
        // opens every page anyway.
        for (std::uint64_t page = section.virtual_address / kPage; page < end / kPage; ++page)
            plan.page_access[page] |= plan.sections.back().access;
    }
    // This runs after the per-section pass, so every page ends up with full access whatever the
    // sections asked for.
    if (plan.open_pages) std::fill(plan.page_access.begin(), plan.page_access.end(), kPeAll);
    return plan;
}

// A linear search that returns the first matching section. Testing rva - section.rva < size avoids
// the overflow that rva + size could hit.
const PePlannedSection* PeImagePlan::section_at(std::uint32_t rva) const
{
    for (const PePlannedSection& section : sections)
        if (rva >= section.rva && rva - section.rva < section.size) return &section;
    return nullptr;
}

// page_access {R, RX, RX, RW} gives three runs: 0x0000 of 0x1000 bytes, 0x1000 of 0x2000 bytes,
// and 0x3000 of 0x1000 bytes. The label comes from the run's first page. It is "the image" when
// open_pages is set, the section that holds that page, "the headers" below the first listed
// section, and otherwise the run's address.
std::vector<PePageRun> PeImagePlan::runs() const
{
    std::vector<PePageRun> runs;
    for (std::size_t page = 0; page < page_access.size();) {
        std::size_t next = page + 1;
        while (next < page_access.size() && page_access[next] == page_access[page]) ++next;
        const std::uint32_t rva = static_cast<std::uint32_t>(page * kPage);
        const PePlannedSection* section = section_at(rva);
        std::string what = open_pages                                       ? "the image"
                           : section                                        ? "section \"" + section->name + "\""
                           : sections.empty() || rva < sections.front().rva ? "the headers"
                                                                            : "the pages at " + hex(rva);
        runs.push_back({.rva = rva,
                        .size = static_cast<std::uint32_t>((next - page) * kPage),
                        .access = page_access[page],
                        .what = std::move(what)});
        page = next;
    }
    return runs;
}

// A base that differs from image_base is refused only when the image has no relocations. A size
// mismatch is a logic_error rather than a load error, because the plan itself fixed those sizes.
// Any memory beyond image_size is left untouched.
void PeImagePlan::place(std::span<const std::uint8_t> image, std::span<std::uint8_t> memory, std::uint32_t base,
                        const std::filesystem::path& file, std::string_view base_unavailable) const
{
    if (base != image_base && !relocatable)
        fail(LoadErrorCode::malformed_header, file,
             "no base relocations, and the image base " + hex(image_base) + " " + std::string(base_unavailable));
    if (image.size() != image_size || memory.size() < image_size)
        throw std::logic_error("the image or the memory for it is not the planned size");
    std::memcpy(memory.data(), image.data(), image_size);
    // Words move with the image, wrapping at 4 GiB as the addresses do.
    const std::uint32_t delta = base - image_base;
    // At the preferred base the copied bytes are already correct.
    if (delta == 0) return;
    for (std::uint32_t rva : fixups) {
        std::uint32_t word;
        // memcpy reads and writes the word without any alignment requirement, in host byte order,
        // which on x86 is PE's little-endian order.
        std::memcpy(&word, memory.data() + rva, 4);
        word += delta;
        std::memcpy(memory.data() + rva, &word, 4);
    }
}

}  // namespace qor::host
