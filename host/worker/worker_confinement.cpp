// The worker's limits and its seccomp allow-list (libseccomp).
#include "host/worker/worker_confinement.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qor::host::worker {
namespace {

[[noreturn]] void fail(const std::string& step, int error)
{
    throw std::runtime_error(step + ": " + std::strerror(error));
}

void set_limit(int resource, std::uint64_t value, const char* name)
{
    if (value == 0) return;
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) fail(std::string("setrlimit ") + name, errno);
}

}  // namespace

void prepare_worker_process(int channel, int host_pid, const WorkerLimits& limits)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("PR_SET_NO_NEW_PRIVS", errno);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail("PR_SET_PDEATHSIG", errno);
    // The host may have ended before the line above took effect.
    if (getppid() != host_pid) _exit(1);
    if (getpgrp() != getpid() && setpgid(0, 0) != 0) fail("setpgid", errno);
    set_limit(RLIMIT_AS, limits.address_space_bytes, "RLIMIT_AS");
    set_limit(RLIMIT_CPU, limits.cpu_seconds, "RLIMIT_CPU");
    // No core files: a gauge that kills its worker is reported, not dumped.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != channel) close(fd);
}

void confine_worker(int channel, int resident_fd)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) throw std::runtime_error("seccomp_init failed");
    int error = 0;
    auto allow = [&](int call) {
        if (error == 0) error = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    };
    auto allow_on = [&](int call, int fd) {
        if (error == 0)
            error =
                seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)));
    };
    // The channel, and diagnostics on standard error.
    for (int call : {SCMP_SYS(sendto), SCMP_SYS(recvfrom), SCMP_SYS(sendmsg), SCMP_SYS(recvmsg), SCMP_SYS(read),
                     SCMP_SYS(write), SCMP_SYS(poll), SCMP_SYS(ppoll)})
        allow_on(call, channel);
    allow_on(SCMP_SYS(write), STDERR_FILENO);
    allow_on(SCMP_SYS(pread64), resident_fd);
    // Memory, within RLIMIT_AS.
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(mremap), SCMP_SYS(madvise),
                     SCMP_SYS(brk), SCMP_SYS(futex)})
        allow(call);
    // Clocks (the CPU clocks are not in the vDSO), and an orderly end or
    // abort, so that the host is told which signal.
    for (int call : {SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep), SCMP_SYS(exit),
                     SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                     SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(tgkill), SCMP_SYS(close)})
        allow(call);
    // What libraries ask of the system on the way (the number of processors,
    // a file of /proc or /sys) is refused with an error, which they take in
    // their stride; the files stay closed all the same.
    for (int call :
         {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(newfstatat), SCMP_SYS(fstat), SCMP_SYS(statx), SCMP_SYS(readlink),
          SCMP_SYS(readlinkat), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(ioctl),
          SCMP_SYS(socket), SCMP_SYS(sched_getaffinity), SCMP_SYS(prctl)})
        if (error == 0) error = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
    allow(SCMP_SYS(getrandom));
    if (error == 0) error = seccomp_load(filter);
    seccomp_release(filter);
    if (error != 0) fail("seccomp", -error);
}

}  // namespace qor::host::worker
