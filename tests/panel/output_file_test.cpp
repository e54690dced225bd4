// Output files appear whole or not at all, whatever stops the writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

// A header filled in afterwards leaves the end where it was: what is written
// next goes after everything written so far.
TEST(OutputFile, AppearsOnlyWhenCommitted)
{
    Scratch scratch;
    const fs::path target = scratch.dir / "panel.png";
    OutputFile file(target);
    file.write(bytes("header-"));
    file.write(bytes("body"));
    file.write_at(0, bytes("HEADER"));
    EXPECT_EQ(file.size(), 11u);
    file.write(bytes("-end"));
    EXPECT_FALSE(fs::exists(target));
    file.commit();
    EXPECT_EQ(content(target), "HEADER-body-end");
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

// A node like /dev/null in the scratch folder where the test may make one
// (as root), so that a regression replaces nothing outside it; /dev/null
// itself otherwise, which a user who is not root cannot replace.
fs::path null_device(const fs::path& dir)
{
    const fs::path node = dir / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return node;
    return "/dev/null";
}

// What an output name may stand for. A regular file, or a symlink's end, is
// replaced; anything else keeps what it is and the error names its kind.
struct TargetCase {
    const char* name;
    // Makes the target in `dir`; returns the name given to -o.
    fs::path (*make)(const fs::path& dir);
    // The file whose content must be the new bytes, or nullptr when refused.
    const char* written;
    const char* refusal;  // in the error, when refused
};

const TargetCase kTargets[] = {
    {"RegularFileIsReplaced",
     [](const fs::path& dir) {
         put(dir / "panel.png", "earlier");
         return dir / "panel.png";
     },
     "panel.png", nullptr},
    {"NewFileIsCreated", [](const fs::path& dir) { return dir / "panel.png"; }, "panel.png", nullptr},
    {"SymlinkIsFollowedAndKept",
     [](const fs::path& dir) {
         fs::create_directory(dir / "real");
         put(dir / "real" / "shot.png", "earlier");
         fs::create_symlink("real/shot.png", dir / "panel.png");
         return dir / "panel.png";
     },
     "real/shot.png", nullptr},
    {"SymlinkToAFileNotYetThere",
     [](const fs::path& dir) {
         fs::create_symlink("shot.png", dir / "panel.png");
         return dir / "panel.png";
     },
     "shot.png", nullptr},
    {"CharacterDevice", [](const fs::path& dir) { return null_device(dir); }, nullptr, "character device"},
    {"SymlinkToADevice",
     [](const fs::path& dir) {
         fs::create_symlink(null_device(dir), dir / "panel.png");
         return dir / "panel.png";
     },
     nullptr, "character device"},
    {"Fifo",
     [](const fs::path& dir) {
         ::mkfifo((dir / "panel.png").c_str(), 0600);
         return dir / "panel.png";
     },
     nullptr, "FIFO"},
    {"Directory",
     [](const fs::path& dir) {
         fs::create_directory(dir / "panel.png");
         return dir / "panel.png";
     },
     nullptr, "directory"},
    {"MissingFolder", [](const fs::path& dir) { return dir / "missing-folder" / "panel.png"; }, nullptr,
     "missing-folder"},
};

class OutputTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputTarget, IsReplacedOrRefusedByKind)
{
    const TargetCase& row = GetParam();
    Scratch scratch;
    const fs::path target = row.make(scratch.dir);
    const auto kind_before = fs::symlink_status(target).type();
    try {
        write_whole_file(target, bytes("new picture"));
        ASSERT_NE(row.written, nullptr) << "written to " << target;
        EXPECT_EQ(content(scratch.dir / row.written), "new picture");
    } catch (const OutputFileError& error) {
        ASSERT_NE(row.refusal, nullptr) << error.what();
        EXPECT_EQ(error.file(), target);
        EXPECT_NE(std::string(error.what()).find(row.refusal), std::string::npos) << error.what();
    }
    const bool created = kind_before == fs::file_type::not_found && row.written;
    EXPECT_EQ(fs::symlink_status(target).type(), created ? fs::file_type::regular : kind_before)
        << "the name keeps its kind";
    for (const std::string& name : scratch.names()) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(OutputFile, OutputTarget, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// "-" writes the bytes to standard output, header filled in included, and
// only at commit.
TEST(OutputFile, DashIsStandardOutput)
{
    Scratch scratch;
    const fs::path captured = scratch.dir / "stdout";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int into = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(into, 0);
    ::dup2(into, STDOUT_FILENO);
    ::close(into);
    std::string before_commit;
    {
        OutputFile file("-");
        file.write(bytes("header-body"));
        file.write_at(0, bytes("HEADER"));
        before_commit = content(captured);
        file.commit();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(before_commit, "");
    EXPECT_EQ(content(captured), "HEADER-body");
    EXPECT_FALSE(fs::exists("-"));
}

}  // namespace
}  // namespace qor::host
