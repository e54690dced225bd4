// The element kind rows at each pointer width a module can have.
#include "host/loader/element_kinds.h"

namespace qor::host {
namespace {

constexpr auto kRows32 = element_kind_rows(4);
constexpr auto kRows64 = element_kind_rows(8);

}  // namespace

std::span<const ElementKindRow> element_kinds(unsigned pointer_size)
{
    return pointer_size == 8 ? std::span<const ElementKindRow>(kRows64) : std::span<const ElementKindRow>(kRows32);
}

const ElementKindRow* element_kind(std::uint32_t kind, unsigned pointer_size)
{
    for (const ElementKindRow& row : element_kinds(pointer_size))
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace qor::host
