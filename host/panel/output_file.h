// Output files written whole or not at all.
//
// The bytes go to a hidden temporary file beside the target, which takes the
// target's name only once everything is written and flushed to disk. An
// error (a full disk, say) or an object destroyed before commit() removes
// the temporary file and leaves any earlier file of that name untouched.
//
// A symlink is followed and the file it ends at is replaced, the link kept.
// Only a regular file (or nothing) is replaced: a directory, a device, a
// FIFO or a socket of that name is refused, since replacing it by a plain
// file would lose it to whoever uses it. "-" is standard output: the bytes
// are kept in memory and written there by commit().
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::host {

// Names the target file and what went wrong.
class OutputFileError : public std::runtime_error {
public:
    OutputFileError(const std::filesystem::path& file, const std::string& what);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

class OutputFile {
public:
    explicit OutputFile(std::filesystem::path target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends at the end of what is written so far.
    void write(std::span<const std::uint8_t> bytes);
    // Overwrites bytes already written (a header filled in at the end).
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return size_; }

    // Flushes, closes and renames onto the target; afterwards nothing more
    // can be written.
    void commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // The name that means standard output.
    static constexpr const char* kStandardOutput = "-";

private:
    [[noreturn]] void fail(const std::string& doing, int error);
    void discard();
    void commit_to_standard_output();

    std::filesystem::path target_;
    std::filesystem::path replaced_;  // target_ with its symlinks followed
    std::filesystem::path temporary_;
    bool to_standard_output_ = false;
    std::vector<std::uint8_t> held_;  // what goes to standard output
    int fd_ = -1;
    std::uint64_t size_ = 0;
    int unfinished_slot_ = -1;  // where an interrupt finds the temporary file
};

// From this call on, a process ended by SIGINT, SIGTERM or SIGHUP (Ctrl-C)
// while output files are being written first removes their temporary files,
// then ends as the signal would have ended it. Call before starting threads.
void remove_unfinished_files_on_interrupt();

// The whole file in one go.
void write_whole_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace qor::host
