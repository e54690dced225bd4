// serve --watch: a gauge whose module file a rebuild replaced is loaded
// again, the panel's tokens, failures and clock carrying on. Each reload
// says so in one line (`say`); a failed one names the author's module file
// and keeps the last good module running.
//
// Threads: one of its own, which looks at the files four times a second
// and copies a new one without the session's lock; it takes the lock only
// to start the new module in the gauge's place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/session/live_runner.h"
#include "host/web/picture_history.h"

namespace qor::host::web {

class ModuleWatcher {
public:
    ModuleWatcher(LiveRunner& runner, PictureHistory& pictures, std::function<void(const std::string&)> say);
    ~ModuleWatcher();

    void start();
    void stop();

    std::uint64_t reloads() const;
    // Why the last reload failed; empty after a good one.
    std::string reload_error() const;

private:
    void run();
    void reload(std::size_t gauge, const std::filesystem::path& module_file, const std::filesystem::path& copy);

    LiveRunner& runner_;
    PictureHistory& pictures_;
    std::function<void(const std::string&)> say_;
    std::filesystem::path copies_;  // a folder of its own for the copies

    mutable std::mutex mutex_;  // the fields below
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t reloads_ = 0;
    std::string reload_error_;
    std::thread thread_;
};

}  // namespace qor::host::web
