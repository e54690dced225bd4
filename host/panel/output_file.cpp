/*
 * Writes an output file all or nothing. The constructor follows the target's symlinks, refuses an
 * existing file that is not regular, creates a temporary file beside the resolved file and
 * registers it in a table of fixed slots. Writes go to the temporary file with pwrite; commit()
 * flushes it, closes it and renames it onto the resolved file, while discard(), run by any failure
 * and by the destructor, unlinks it. For "-" the bytes are held in memory until commit(). A
 * handler installed for SIGINT, SIGTERM and SIGHUP unlinks every registered temporary file, then
 * lets the signal end the process.
 */
#include "host/panel/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/panel/file_kind.h"

namespace qor::host {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on following links

std::string error_text(int error)
{
    return std::generic_category().message(error);
}

// ".panel.png.partial-<pid>-<n>" beside "panel.png": unique within the
// directory, and hidden from a plain listing while it is being written.
std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    // The process id plus a per-process counter keep two writers, even to the same target, from
    // choosing the same name; O_EXCL at open still refuses a name that is already taken.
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
        // The slot needs a byte for the terminator: a 4095-byte path fits in 4096, a 4096-byte one
        // does not.
        if (text.size() >= kPathBytes) return -1;
        for (int i = 0; i < kSlots; ++i) {
            int expected = kFree;
            // Claiming the slot with a compare-exchange keeps two threads from filling the same
            // slot.
            if (!slots_[i].state.compare_exchange_strong(expected, kFilling)) continue;
            std::memcpy(slots_[i].path, text.c_str(), text.size() + 1);
            // The path is marked ready only after it is fully copied, so the handler never reads
            // half a path.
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

// The file a write to `target` replaces: `target` with its symlinks
// followed, each relative link read from the link's own directory.
std::filesystem::path follow_links(const std::filesystem::path& target)
{
    std::filesystem::path current = target;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        // The walk stops at a name that does not exist or is not a link; for a dangling link, the
        // missing file it names is the one created.
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(current, ec);
        if (ec)
            throw OutputFileError(target, "cannot read the symbolic link " + current.string() + ": " + ec.message());
        // Example: the link "out/a.png" holding "../b.png" leads to "out/../b.png".
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    throw OutputFileError(target, "more than " + std::to_string(kMaxLinkHops) + " symbolic links in a row");
}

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
    // The static table is built here, because building it first inside a signal handler would not
    // be async-signal-safe.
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
    if (target_ == kStandardOutput) {
        to_standard_output_ = true;
        target_ = "standard output";
        return;
    }
    replaced_ = follow_links(target_);
    // Both the given and the resolved name are checked, so an empty name (a path ending in "/"),
    // "." and ".." are refused before any file is created.
    for (const std::filesystem::path& name : {target_, replaced_})
        if (name.filename().empty() || name.filename() == "." || name.filename() == "..")
            throw OutputFileError(target_, "not a file name");
    struct stat status {};
    // When stat fails, nothing of that name exists yet and the rename will create it.
    if (::stat(replaced_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw OutputFileError(target_, std::string("is ") + file_kind_name(status.st_mode) +
                                           ": only a regular file is replaced (- writes to standard output)");
    // The temporary file sits in the resolved file's directory, so the rename stays in one
    // directory and replaces the file in a single step.
    temporary_ = temporary_beside(replaced_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int error = errno;
        // No file was created, so nothing is left to unlink.
        temporary_.clear();
        throw OutputFileError(
            target_, "cannot create a file in " +
                         (replaced_.parent_path().empty() ? std::string(".") : replaced_.parent_path().string()) +
                         ": " + error_text(error));
    }
    // A slot of -1 still writes the file, only without cleanup on interrupt.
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
    if (to_standard_output_) {
        // Writing past the end zero-fills the gap: with 10 bytes held, 4 bytes at offset 20 make
        // 24 bytes, with bytes 10 to 19 zero.
        if (held_.size() < offset + bytes.size()) held_.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
        size_ = held_.size();
        return;
    }
    if (fd_ < 0) throw OutputFileError(target_, "written after it was finished");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A write that stores nothing is reported as a full disk.
        if (n <= 0) fail("writing", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // The maximum keeps a write_at back into a header from shrinking the size.
    size_ = std::max<std::uint64_t>(size_, offset + bytes.size());
}

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    write_at(size_, bytes);
}

void OutputFile::commit_to_standard_output()
{
    std::size_t done = 0;
    while (done < held_.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, held_.data() + done, held_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw OutputFileError(target_, "writing: " + error_text(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    held_.clear();
    to_standard_output_ = false;  // finished: a later write or commit is refused
}

void OutputFile::commit()
{
    if (to_standard_output_) return commit_to_standard_output();
    if (fd_ < 0) throw OutputFileError(target_, "finished twice");
    // The data is flushed before the rename, so the target never names a file whose bytes are not
    // yet on disk.
    if (::fsync(fd_) != 0) fail("flushing to disk", errno);
    const int fd = fd_;
    // fd_ is cleared before close, so the discard() inside a failure does not close the descriptor
    // a second time.
    fd_ = -1;
    if (::close(fd) != 0) fail("closing", errno);
    if (::rename(temporary_.c_str(), replaced_.c_str()) != 0) fail("renaming the finished file onto it", errno);
    // The temporary file now bears the target's name; clearing this path keeps the destructor's
    // discard() from unlinking anything.
    temporary_.clear();
    unfinished_files().remove(unfinished_slot_);
    unfinished_slot_ = -1;
}

void write_whole_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes)
{
    // If write or commit throws, the destructor removes the temporary file and leaves the target
    // as it was.
    OutputFile file(target);
    file.write(bytes);
    file.commit();
}

}  // namespace qor::host
