// Output files appear whole or not at all, whatever stops the writing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/panel/output_file.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch()
    {
        dir = fs::temp_directory_path() / ("qor-output-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
        return found;
    }

    fs::path dir;
};

std::string content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST(OutputFile, AppearsOnlyWhenCommitted)
{
    Scratch scratch;
    const fs::path target = scratch.dir / "panel.png";
    OutputFile file(target);
    file.write(bytes("header-"));
    file.write(bytes("body"));
    file.write_at(0, bytes("HEADER"));
    EXPECT_FALSE(fs::exists(target));
    file.commit();
    EXPECT_EQ(content(target), "HEADER-body");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"panel.png"}) << "no temporary file is left";
}

TEST(OutputFile, AbandonedWriteLeavesTheEarlierFileAndNoTrace)
{
    Scratch scratch;
    const fs::path target = scratch.dir / "panel.png";
    put(target, "earlier");
    {
        OutputFile file(target);
        file.write(bytes("half of a new pic"));
    }
    EXPECT_EQ(content(target), "earlier");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"panel.png"});
}

// A file size limit fails the write the way a full disk does.
TEST(OutputFile, FailedWriteIsAnErrorNamingTheFileAndLeavesNoTrace)
{
    Scratch scratch;
    const fs::path target = scratch.dir / "panel.png";
    put(target, "earlier");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        write_whole_file(target, std::vector<std::uint8_t>(5000, 7));
        ADD_FAILURE() << "a write beyond the limit succeeded";
    } catch (const OutputFileError& error) {
        EXPECT_EQ(error.file(), target);
        EXPECT_NE(std::string(error.what()).find("panel.png"), std::string::npos) << error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(content(target), "earlier");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"panel.png"});
}

TEST(OutputFile, RefusesTargetsThatCannotBeFiles)
{
    Scratch scratch;
    for (const fs::path& target : {scratch.dir, scratch.dir / "missing-folder" / "panel.png"}) {
        SCOPED_TRACE(target.string());
        EXPECT_THROW(write_whole_file(target, bytes("x")), OutputFileError);
    }
    EXPECT_TRUE(scratch.names().empty());
}

}  // namespace
}  // namespace qor::host
