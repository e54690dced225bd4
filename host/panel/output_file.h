// Output files written whole or not at all.
//
// The bytes go to a hidden temporary file beside the target, which takes the
// target's name only once everything is written and flushed to disk. An
// error (a full disk, say) or an object destroyed before commit() removes
// the temporary file and leaves any earlier file of that name untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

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

private:
    [[noreturn]] void fail(const std::string& doing, int error);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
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
