// Helpers the targets share.
#pragma once

#include <filesystem>
#include <string>

#include "fuzz/fuzz_targets.h"

namespace qor::fuzz {

// The input as an anonymous in-memory file, for readers that take a path
// (and for dlopen). Closed when the object goes.
class MemoryFile {
public:
    explicit MemoryFile(Input input);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // "/proc/self/fd/<n>"
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

inline std::string as_text(Input input)
{
    return std::string(input.begin(), input.end());
}

}  // namespace qor::fuzz
