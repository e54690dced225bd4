// What a gauge's worker process may do once its module file is read: talk
// on its channel, manage its own memory within its limits, read its own
// memory figure and end. Everything else ends it (SIGSYS).
#pragma once

#include <cstdint>
#include <string>

namespace qor::host::worker {

struct WorkerLimits {
    // RLIMIT_AS: the emulator library reserves its translation buffer (about
    // 1 GiB) at start, so the address-space limit sits above it; 0 leaves it
    // (sanitizer builds reserve terabytes of shadow memory).
    std::uint64_t address_space_bytes = 0;
    // RLIMIT_CPU, seconds of CPU over the worker's life.
    std::uint64_t cpu_seconds = 0;
};

// Before the module file is read: no new privileges, its own process
// group, the end of the host ends it, the limits set, and every inherited
// descriptor but the standard ones and the channel closed. Throws
// std::runtime_error naming the step that failed.
void prepare_worker_process(int channel, int host_pid, const WorkerLimits& limits);

// After: the system-call allow-list. Throws std::runtime_error.
void confine_worker(int channel, int resident_fd);

}  // namespace qor::host::worker
