// Reading a module file and telling the two formats apart.
#include "host/loader/module_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/loader/byte_reader.h"
#include "host/loader/elf_file.h"
#include "host/loader/pe_file.h"
#include "host/panel/file_kind.h"

namespace qor::host {
namespace {

constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kMzMagic[] = {'M', 'Z'};

// 0: the bytes do not start with `magic`; 1: they do; -1: they end inside it.
template <std::size_t N>
int match_magic(std::span<const std::uint8_t> bytes, const std::uint8_t (&magic)[N])
{
    // Compares only as many bytes as both have: a two-byte file "\x7F" "E" against the four-byte
    // ELF magic gives n = 2, the prefix matches, and the result is -1 (ends inside it).
    const std::size_t n = std::min(bytes.size(), N);
    if (!std::equal(bytes.begin(), bytes.begin() + n, magic)) return 0;
    return n == N ? 1 : -1;
}

}  // namespace

std::vector<std::uint8_t> read_module_file(const std::filesystem::path& file)
{
    // A FIFO would block the open, a device read as empty or without end.
    if (const auto why = not_a_readable_file(file)) fail(LoadErrorCode::file_unreadable, file, *why);
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(LoadErrorCode::file_unreadable, file, std::strerror(errno));
    // The size comes from seeking to the end, then the stream is rewound before reading.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) fail(LoadErrorCode::file_unreadable, file, "cannot tell its size");
    // Checked before the vector is allocated, so an oversized file never costs its size in memory.
    if (std::uint64_t(size) > kMaxModuleFileSize)
        fail(LoadErrorCode::not_a_module, file,
             std::to_string(size) + " bytes is larger than any gauge module (" + std::to_string(kMaxModuleFileSize) +
                 ")");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        fail(LoadErrorCode::file_unreadable, file, "read failed");
    return bytes;
}

ModuleFormat identify_module(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    if (bytes.empty()) fail(LoadErrorCode::truncated, file, "the file is empty");
    // Both magics are matched first so that a short file is told apart from a foreign one: a
    // one-byte file "M" gives elf 0 and mz -1, and so is truncated rather than not_a_module.
    const int elf = match_magic(bytes, kElfMagic);
    const int mz = match_magic(bytes, kMzMagic);
    if (elf == 1) return ModuleFormat::elf_shared_object;
    if (mz == 1) return ModuleFormat::pe_dll;
    if (elf < 0 || mz < 0) fail(LoadErrorCode::truncated, file, "the file ends inside the ELF or MZ magic");
    // Reached only when neither magic matches and the file is not shorter than either; the first
    // byte is safe to read because empty input was refused above.
    fail(LoadErrorCode::not_a_module, file,
         "neither an ELF shared object nor a PE DLL (first byte " + hex(bytes[0]) + ")");
}

ModuleResources read_module_resources(const std::filesystem::path& file)
{
    std::vector<std::uint8_t> bytes = read_module_file(file);
    if (identify_module(bytes, file) == ModuleFormat::elf_shared_object)
        return ElfFile::parse(std::move(bytes), file).resources;
    return PeFile::parse(bytes, file).resources;
}

}  // namespace qor::host
