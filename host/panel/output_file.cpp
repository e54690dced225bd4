#include "host/panel/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace qor::host {
namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

// ".panel.png.partial-<pid>-<n>" beside "panel.png": unique within the
// directory, and hidden from a plain listing while it is being written.
std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::string name = "." + target.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++);
    return target.parent_path() / name;
}

}  // namespace

OutputFileError::OutputFileError(const std::filesystem::path& file, const std::string& what)
    : std::runtime_error(file.string() + ": " + what), file_(file)
{
}

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target))
{
    if (target_.filename().empty() || target_.filename() == "." || target_.filename() == "..")
        throw OutputFileError(target_, "not a file name");
    std::error_code ec;
    if (std::filesystem::is_directory(target_, ec)) throw OutputFileError(target_, "is a directory");
    temporary_ = temporary_beside(target_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int error = errno;
        temporary_.clear();
        throw OutputFileError(target_, "cannot create a file in " +
                                           (target_.parent_path().empty() ? std::string(".") : target_.parent_path().string()) +
                                           ": " + error_text(error));
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::fail(const std::string& doing, int error)
{
    discard();
    throw OutputFileError(target_, doing + ": " + error_text(error));
}

void OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0) throw OutputFileError(target_, "written after it was finished");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("writing", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    size_ = std::max<std::uint64_t>(size_, offset + bytes.size());
}

void OutputFile::write(std::span<const std::uint8_t> bytes) { write_at(size_, bytes); }

void OutputFile::commit()
{
    if (fd_ < 0) throw OutputFileError(target_, "finished twice");
    if (::fsync(fd_) != 0) fail("flushing to disk", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("closing", errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("renaming the finished file onto it", errno);
    temporary_.clear();
}

void write_whole_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes)
{
    OutputFile file(target);
    file.write(bytes);
    file.commit();
}

}  // namespace qor::host
