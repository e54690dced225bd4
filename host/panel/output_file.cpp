#include "host/panel/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace qor::host {
namespace {

std::string error_text(int error)
{
    return std::generic_category().message(error);
}

// ".panel.png.partial-<pid>-<n>" beside "panel.png": unique within the
// directory, and hidden from a plain listing while it is being written.
std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::string name =
        "." + target.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return target.parent_path() / name;
}

// The temporary files being written, where a signal handler can reach them:
// fixed slots holding a path, each marked free, being filled or ready.
// Only a ready slot is read by the handler, which may only unlink().
class UnfinishedFiles {
public:
    static constexpr int kFree = 0, kFilling = 1, kReady = 2;

    // The slot holding `path`, or -1 when all are taken (the file is then
    // written all the same, without the cleanup).
    int add(const std::filesystem::path& path)
    {
        const std::string& text = path.native();
        if (text.size() >= kPathBytes) return -1;
        for (int i = 0; i < kSlots; ++i) {
            int expected = kFree;
            if (!slots_[i].state.compare_exchange_strong(expected, kFilling)) continue;
            std::memcpy(slots_[i].path, text.c_str(), text.size() + 1);
            slots_[i].state.store(kReady);
            return i;
        }
        return -1;
    }

    void remove(int slot)
    {
        if (slot >= 0) slots_[slot].state.store(kFree);
    }

    // Async-signal-safe.
    void unlink_all()
    {
        for (Slot& slot : slots_)
            if (slot.state.load() == kReady) ::unlink(slot.path);
    }

private:
    static constexpr int kSlots = 16;
    static constexpr std::size_t kPathBytes = 4096;
    struct Slot {
        std::atomic<int> state{kFree};
        char path[kPathBytes] = {};
    };
    std::array<Slot, kSlots> slots_;
};

UnfinishedFiles& unfinished_files()
{
    static UnfinishedFiles files;
    return files;
}

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_unfinished_and_end(int signal_number)
{
    unfinished_files().unlink_all();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
}

}  // namespace

void remove_unfinished_files_on_interrupt()
{
    unfinished_files();  // made now, not inside the handler
    struct sigaction action {};
    action.sa_handler = remove_unfinished_and_end;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kInterruptSignals) ::sigaction(signal_number, &action, nullptr);
}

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
        throw OutputFileError(
            target_, "cannot create a file in " +
                         (target_.parent_path().empty() ? std::string(".") : target_.parent_path().string()) + ": " +
                         error_text(error));
    }
    unfinished_slot_ = unfinished_files().add(temporary_);
}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    unfinished_files().remove(unfinished_slot_);
    unfinished_slot_ = -1;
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

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    write_at(size_, bytes);
}

void OutputFile::commit()
{
    if (fd_ < 0) throw OutputFileError(target_, "finished twice");
    if (::fsync(fd_) != 0) fail("flushing to disk", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("closing", errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("renaming the finished file onto it", errno);
    temporary_.clear();
    unfinished_files().remove(unfinished_slot_);
    unfinished_slot_ = -1;
}

void write_whole_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes)
{
    OutputFile file(target);
    file.write(bytes);
    file.commit();
}

}  // namespace qor::host
