// libFuzzer's entry point for one target, chosen at build time by
// QOR_FUZZ_TARGET (e.g. qor::fuzz::elf_module).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QOR_FUZZ_TARGET(qor::fuzz::Input(data, size));
    return 0;
}
