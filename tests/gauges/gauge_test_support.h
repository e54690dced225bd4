// What the gauge tests share: the module files a test drives through the host
// engine, each named for the test that runs on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qor::host {

// This build's .so of `module` and, where its 32-bit code can run here, the
// shipped .gau.
inline std::vector<std::filesystem::path> module_files(const std::string& module)
{
    std::vector<std::filesystem::path> files = {std::filesystem::path(QOR_GAUGE_DIR) / (module + ".so")};
    if (sizeof(void*) == 4) files.push_back(std::filesystem::path(QOR_GAU_DIR) / (module + ".gau"));
    return files;
}

// "shipped_gau" or "this_builds_so".
inline std::string module_file_kind(const std::filesystem::path& file)
{
    return file.extension() == ".gau" ? "shipped_gau" : "this_builds_so";
}

inline std::string module_file_name(const ::testing::TestParamInfo<std::filesystem::path>& info)
{
    return module_file_kind(info.param);
}

}  // namespace qor::host
