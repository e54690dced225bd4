#include "host/web/module_watcher.h"

#include <chrono>

#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace qor::host::web {
namespace {

namespace fs = std::filesystem;

constexpr auto kWatchPeriod = std::chrono::milliseconds(250);

// What tells a rebuilt module file from the one loaded: a rebuild writes a
// new file (a new inode) or rewrites it (a new time or size).
struct FileStamp {
    std::uint64_t inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool exists = false;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {info.st_ino, static_cast<std::uint64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec, true};
}

// The loader's message speaks of the copy it read: the author knows the file
// they built.
std::string naming_the_module(std::string text, const fs::path& copy, const fs::path& module_file)
{
    for (const std::string& said : {copy.string(), copy.filename().string()})
        for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at))
            text.replace(at, said.size(), module_file.string());
    return text;
}

}  // namespace

ModuleWatcher::ModuleWatcher(LiveRunner& runner, PictureHistory& pictures, std::function<void(const std::string&)> say)
    : runner_(runner), pictures_(pictures), say_(std::move(say))
{
}

ModuleWatcher::~ModuleWatcher()
{
    stop();
}

void ModuleWatcher::start()
{
    // Each version is loaded from a copy of its own: the dynamic loader would
    // hand back the library already loaded from the same path, and a build
    // may rewrite the file while it is read.
    std::string pattern = (fs::temp_directory_path() / "qorpanel-watch-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("serve --watch: cannot make a folder for module copies");
    copies_ = pattern;
    thread_ = std::thread([this] { run(); });
}

void ModuleWatcher::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!copies_.empty()) {
        std::error_code ignored;
        fs::remove_all(copies_, ignored);
        copies_.clear();
    }
}

std::uint64_t ModuleWatcher::reloads() const
{
    std::lock_guard lock(mutex_);
    return reloads_;
}

std::string ModuleWatcher::reload_error() const
{
    std::lock_guard lock(mutex_);
    return reload_error_;
}

void ModuleWatcher::run()
{
    // The gauges and their files stay put for the session's life.
    const std::vector<fs::path> files = runner_.read([](PanelSession& session) {
        std::vector<fs::path> files;
        for (const PlacedGauge& gauge : session.gauges()) files.push_back(gauge.module_file);
        return files;
    });
    std::vector<FileStamp> loaded, seen;
    for (const fs::path& file : files) loaded.push_back(stamp_of(file));
    seen = loaded;
    std::uint64_t version = 0;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kWatchPeriod, [&] { return stopping_; })) {
        lock.unlock();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const FileStamp now = stamp_of(files[i]);
            // Changed, and the same as a moment ago: the build has finished writing it.
            const bool settled = now == seen[i];
            seen[i] = now;
            if (!now.exists || now == loaded[i] || !settled) continue;
            loaded[i] = now;
            reload(
                i, files[i],
                copies_ / fmt::format("{}-{}{}", files[i].stem().string(), ++version, files[i].extension().string()));
        }
        lock.lock();
    }
}

void ModuleWatcher::reload(std::size_t gauge, const fs::path& module_file, const fs::path& copy)
{
    std::string reference, error;
    try {
        fs::copy_file(module_file, copy);
        reference = runner_.change([&](PanelSession& session) {
            PlacedGauge& placed = session.gauges()[gauge];
            pictures_.forget_bitmaps();
            session.reload(placed, copy);
            return placed.reference;
        });
    } catch (const std::exception& failed) {
        reference = runner_.read([&](PanelSession& session) { return session.gauges()[gauge].reference; });
        error = fmt::format("{}: kept the last good module: {}", reference,
                            naming_the_module(failed.what(), copy, module_file));
    }
    {
        std::lock_guard lock(mutex_);
        if (error.empty()) ++reloads_;
        reload_error_ = error;
    }
    if (say_)
        say_(error.empty() ? fmt::format("reloaded {} from {}", reference, module_file.string())
                           : fmt::format("reload failed: {}", error));
}

}  // namespace qor::host::web
