// Every gauge module the build makes, as it found them in their folders: the
// tables of tests that run over all modules come from here, so a new gauge
// folder is tested without a row written by hand.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qor::test {

struct BuiltModule {
    const char* file;                  // <file>.so in this build, <file>.gau in the win32 build
    const char* folder;                // under the build: "gauges" shipped, "examples" the tutorial's
    const char* picture;               // qorpanel settings that show what the gauge does
    std::vector<std::size_t> unbound;  // elements bound to no variable: they stand still by design

    std::filesystem::path so() const
    {
        return std::filesystem::path(QOR_BINARY_DIR) / folder / (file + std::string(".so"));
    }
    // The win32 build's file beside the shipped ones.
    std::filesystem::path gau() const
    {
        return std::filesystem::path(QOR_GAU_DIR).parent_path() / folder / (file + std::string(".gau"));
    }
    bool shipped() const { return std::string(folder) == "gauges"; }
};

inline std::ostream& operator<<(std::ostream& out, const BuiltModule& module)
{
    return out << module.file;
}

inline const std::vector<BuiltModule> kBuiltModules = {
#include "built_modules.inc"
};

}  // namespace qor::test
