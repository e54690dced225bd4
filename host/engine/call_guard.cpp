// The guard around every call into module code: a fault, a trap or a call
// that never returns leaves the module code by longjmp to the call's guard,
// and the host runs on.
#include "host/engine/call_guard.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qor::host {
namespace {

constexpr int kWatchdogSignal = SIGALRM;

struct Guard {
    std::jmp_buf jump;
    Guard* outer;
    void* owner;
    int signal;  // the fault that ended the call, or 0
};

// Read by the signal handler on the same thread: volatile, and each store
// fenced, so that the compiler keeps them where the code puts them.
thread_local Guard* volatile innermost_guard = nullptr;
// True while module code runs on this thread and no service of ours is
// running inside it: a fault then is the module's.
thread_local volatile bool module_code_running = false;

void set_innermost_guard(Guard* guard)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    innermost_guard = guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// ---- module code that never returns ----------------------------------------------
// The outermost call into module code on each thread is timed; a watchdog
// thread marks a call that runs past the limit as expired and sends its
// thread kWatchdogSignal, and the handler leaves the module code like a
// fault. The signal is asynchronous: it may land after that call ended, in
// the host or in the next call, so the handler acts only when the call it
// interrupts is the one marked, and only inside module code. While a service
// of ours runs inside the call the signal is ignored and sent again later.
// A call's record is lock-free, so the signal never lands while the thread
// holds a lock that the way out needs.

std::atomic<double> call_limit{5.0};
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(50);

struct TimedCall {
    pthread_t thread = pthread_self();
    std::atomic<std::uint64_t> serial{0};  // of the running call, or of the last one
    std::atomic<bool> running{false};
    std::atomic<std::int64_t> started{0};   // steady clock, nanoseconds
    std::atomic<std::uint64_t> expired{0};  // serial of the call the watchdog stops, 0: none
};

// The threads that call module code. Never destroyed: the watchdog thread
// runs until the process ends, after static destruction too.
struct TimedCalls {
    std::mutex mutex;
    std::vector<TimedCall*> calls;
};
TimedCalls& timed_calls()
{
    static TimedCalls* calls = new TimedCalls;
    return *calls;
}

std::int64_t steady_nanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Registers this thread's record on first use and removes it when the thread ends.
struct ThreadTimedCall {
    TimedCall call;
    ThreadTimedCall()
    {
        const std::lock_guard lock(timed_calls().mutex);
        timed_calls().calls.push_back(&call);
    }
    ~ThreadTimedCall()
    {
        const std::lock_guard lock(timed_calls().mutex);
        std::erase(timed_calls().calls, &call);
    }
};

thread_local ThreadTimedCall this_thread_call;

void watch_module_calls()
{
    for (;;) {
        std::this_thread::sleep_for(kWatchdogPeriod);
        const std::int64_t now = steady_nanoseconds();
        const auto limit = static_cast<std::int64_t>(call_limit.load() * 1e9);
        const std::lock_guard lock(timed_calls().mutex);
        for (TimedCall* call : timed_calls().calls) {
            const std::uint64_t serial = call->serial.load();
            if (!call->running.load() || now - call->started.load() <= limit) continue;
            // Marked before it is sent; a call that ended meanwhile has
            // another serial or is no longer running, and the signal is ignored.
            call->expired.store(serial);
            if (call->serial.load() == serial && call->running.load()) pthread_kill(call->thread, kWatchdogSignal);
        }
    }
}

// Starts (a new serial) or ends the thread's outermost timed call.
void set_timed_call(bool running)
{
    TimedCall& call = this_thread_call.call;
    if (running) {
        call.serial.fetch_add(1);
        call.started.store(steady_nanoseconds());
    }
    call.running.store(running);
}

// True in the signal handler when the watchdog asked to stop the call running now.
bool this_call_expired()
{
    TimedCall& call = this_thread_call.call;
    return call.running.load() && call.expired.load() == call.serial.load();
}

// Module code that recurses without end faults on the stack's guard page;
// the handler then needs a stack of its own to run on. One per thread that
// calls module code (the web server's workers as well as the main thread),
// unregistered before it is freed when the thread ends.
constexpr std::size_t kFaultStackBytes = 64 * 1024;
struct FaultStack {
    std::unique_ptr<char[]> bytes;
    ~FaultStack()
    {
        if (!bytes) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
};
thread_local FaultStack fault_stack;

// The lowest address of this thread's stack that a service may still use;
// 0 when the thread's stack is not known.
thread_local std::uintptr_t stack_floor = 0;
// What a service needs at most below its caller's frame, with room to spare.
constexpr std::uintptr_t kServiceStackReserve = 128 * 1024;

void prepare_thread_for_module_code()
{
    if (fault_stack.bytes) return;
    (void)this_thread_call;  // registered now, outside any call
    fault_stack.bytes = std::make_unique<char[]>(kFaultStackBytes);
    stack_t alternate{};
    alternate.ss_sp = fault_stack.bytes.get();
    alternate.ss_size = kFaultStackBytes;
    sigaltstack(&alternate, nullptr);

    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0 && size > 2 * kServiceStackReserve)
            stack_floor = reinterpret_cast<std::uintptr_t>(low) + kServiceStackReserve;
        pthread_attr_destroy(&attributes);
    }
}

// A module that faults is stopped like one that calls a missing service;
// a fault in the host's own code is left to crash the process as usual.
void on_fault(int signal, siginfo_t*, void*)
{
    Guard* guard = innermost_guard;
    const bool in_module_code = guard && module_code_running;
    if (signal == kWatchdogSignal) {
        // Late, or for a call that is over, or inside a service: not for now.
        if (!in_module_code || !this_call_expired()) return;
    } else if (!in_module_code) {
        std::signal(signal, SIG_DFL);
        return;
    }
    guard->signal = signal;
    std::longjmp(guard->jump, 1);
}

void catch_module_faults()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        // The handler leaves by longjmp, and runs on the alternate stack. A
        // watchdog signal that lands in the host's own code returns, and
        // the system call it interrupted is restarted.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, kWatchdogSignal}) sigaction(signal, &action, nullptr);
        std::thread(watch_module_calls).detach();
    });
    prepare_thread_for_module_code();
}

}  // namespace

void set_module_code_running(bool running)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    module_code_running = running;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool stack_nearly_exhausted()
{
    const char here = 0;
    return stack_floor != 0 && reinterpret_cast<std::uintptr_t>(&here) < stack_floor;
}

void* guarded_owner()
{
    Guard* guard = innermost_guard;
    return guard ? guard->owner : nullptr;
}

void leave_guarded_call()
{
    Guard* guard = innermost_guard;
    if (!guard) {
        std::fprintf(stderr, "qorpanel: module code left a call the host never made\n");
        std::abort();
    }
    std::longjmp(guard->jump, 1);
}

void set_module_call_limit(double seconds)
{
    call_limit.store(seconds);
}

double module_call_limit()
{
    return call_limit.load();
}

GuardedCall run_guarded(void* owner, void (*thunk)(void*), void* context)
{
    catch_module_faults();
    Guard guard;
    guard.outer = innermost_guard;
    guard.owner = owner;
    guard.signal = 0;
    const bool outer_module_code = module_code_running;
    const bool outermost = guard.outer == nullptr;
    if (outermost) set_timed_call(true);
    set_innermost_guard(&guard);
    if (setjmp(guard.jump) != 0) {
        set_module_code_running(outer_module_code);
        set_innermost_guard(guard.outer);
        if (outermost) set_timed_call(false);
        if (guard.signal == kWatchdogSignal) return {GuardedCall::End::hung, guard.signal};
        if (guard.signal != 0) return {GuardedCall::End::faulted, guard.signal};
        return {GuardedCall::End::left, 0};
    }
    set_module_code_running(true);
    thunk(context);
    set_module_code_running(outer_module_code);
    set_innermost_guard(guard.outer);
    if (outermost) set_timed_call(false);
    return {GuardedCall::End::returned, 0};
}

}  // namespace qor::host
