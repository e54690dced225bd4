// Fixtures for the loader tests: module files written to a scratch
// directory, small DIBs and version resources, and the error a call throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/loader/module_image.h"

namespace qor::host {

inline std::ostream& operator<<(std::ostream& out, LoadErrorCode code)
{
    return out << describe(code);
}

}  // namespace qor::host

namespace qor::loader_test {

using Bytes = std::vector<std::uint8_t>;
using host::LoadErrorCode;

// The code of the LoadError that `call` throws, or nothing when it returns.
std::optional<LoadErrorCode> error_of(const std::function<void()>& call);

// A file of that name in a scratch directory of this test run.
std::filesystem::path write_file(const std::string& name, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& file);

void put16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t get32(const Bytes& bytes, std::size_t offset);

// An 8 bpp bottom-up DIB without file header whose image row y (top first)
// is filled with index y + 1; palette entry i is (i, 255 - i, i / 2) but for
// entry 0, which is black.
Bytes make_dib(std::int32_t width, std::int32_t height);

// Header field offsets inside a DIB.
inline constexpr std::size_t kDibWidth = 4;
inline constexpr std::size_t kDibHeight = 8;
inline constexpr std::size_t kDibBitCount = 14;
inline constexpr std::size_t kDibCompression = 16;

// VS_VERSIONINFO as the modules carry it: 1.0.0.0, string table "040904B0"
// with FileDescription, FileVersion, ProductVersion, translation 0x409/0x4B0.
Bytes make_version_resource();

}  // namespace qor::loader_test
