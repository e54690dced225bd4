// The guard around every call into module code: a fault, a trap or a call
// that never returns leaves the module code by longjmp to the call's guard,
// and the host runs on.
#include "host/engine/call_guard.h"

#include <pthread.h>
#include <unistd.h>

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

void set_innermost_guard(Guard* guard)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    innermost_guard = guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// ---- module code that never returns ----------------------------------------------
// The outermost call into module code on each thread is timed. The thread's
// place says which call runs (its serial) and where: in the host's code or
// in module code, and whether the watchdog is stopping it. The watchdog
// stops an expired call in module code by moving it to `stopping` and only
// then sending the thread kWatchdogSignal, once; a thread that would leave
// module code while its call is being stopped waits there for the signal
// instead. An expired call in the host's code is moved to `held`, and stops
// itself, without a signal, where it would enter module code again. So the
// signal always lands in module code of the call it was sent for, never in
// the host's code or the next call, and the handler always leaves by
// longjmp. It never returns: under qemu-user's i386 emulation a return from
// a handler reloads the thread's TLS segment from a descriptor table every
// thread shares, and the thread runs on with the last started thread's TLS.

std::atomic<double> call_limit{5.0};
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(50);

// A thread's place: serial << kPlaceBits | where.
enum Where : std::uint32_t { in_host = 0, in_module = 1, stopping = 2, held = 3 };
constexpr unsigned kPlaceBits = 2;
constexpr std::uint32_t kWhereMask = (1u << kPlaceBits) - 1;

constexpr Where where(std::uint32_t place)
{
    return static_cast<Where>(place & kWhereMask);
}
constexpr std::uint32_t moved(std::uint32_t place, Where to)
{
    return (place & ~kWhereMask) | to;
}

struct TimedCall {
    pthread_t thread = pthread_self();
    std::atomic<std::uint32_t> place{in_host};
    std::atomic<std::int64_t> started{0};  // of the outermost call, steady clock nanoseconds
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
            // A call's start time is stored before its serial: `started`
            // read after `place` is that call's or a later one's, and the
            // exchange fails for a call that has moved on meanwhile.
            const std::uint32_t place = call->place.load();
            if (now - call->started.load() <= limit) continue;
            std::uint32_t expected = place;
            if (where(place) == in_module) {
                if (call->place.compare_exchange_strong(expected, moved(place, stopping)))
                    pthread_kill(call->thread, kWatchdogSignal);
            } else if (where(place) == in_host) {
                call->place.compare_exchange_strong(expected, moved(place, held));
            }
        }
    }
}

// A new serial for the thread's outermost call, from the host's code.
void start_timed_call()
{
    TimedCall& call = this_thread_call.call;
    const std::uint32_t serial = (call.place.load() >> kPlaceBits) + 1;
    call.started.store(steady_nanoseconds());
    call.place.store(serial << kPlaceBits | in_host);
}

[[noreturn]] void leave_for_guard(Guard* guard, int signal)
{
    // A fault and the watchdog may both end the call: the first one names it.
    if (guard->signal == 0) guard->signal = signal;
    std::longjmp(guard->jump, 1);
}

// From the host's code; a call the watchdog holds leaves for its guard instead.
void enter_module_code()
{
    TimedCall& call = this_thread_call.call;
    std::uint32_t place = call.place.load();
    if (where(place) == in_host && call.place.compare_exchange_strong(place, moved(place, in_module))) return;
    leave_for_guard(innermost_guard, kWatchdogSignal);
}

// Into the host's code; a call the watchdog is stopping leaves from here by
// the signal's longjmp instead.
void leave_module_code()
{
    TimedCall& call = this_thread_call.call;
    std::uint32_t place = call.place.load();
    if (where(place) == in_host || where(place) == held) return;
    if (where(place) == in_module && call.place.compare_exchange_strong(place, moved(place, in_host))) return;
    for (;;) pause();  // the watchdog's signal is on its way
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
    // Only a thread inside a call has a record to read.
    const std::uint32_t place = guard ? this_thread_call.call.place.load() : in_host;
    if (signal == kWatchdogSignal) {
        // Not sent by the watchdog: nothing to stop.
        if (where(place) != stopping) return;
        this_thread_call.call.place.store(moved(place, in_module));
    } else if (where(place) != in_module && where(place) != stopping) {
        std::signal(signal, SIG_DFL);
        return;
    }
    leave_for_guard(guard, signal);
}

void catch_module_faults()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        // The handler leaves by longjmp, and runs on the alternate stack.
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
    if (running)
        enter_module_code();
    else
        leave_module_code();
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
    // Called from the host's code: the outermost call, or a service's call back.
    if (!guard.outer) start_timed_call();
    set_innermost_guard(&guard);
    if (setjmp(guard.jump) != 0) {
        set_module_code_running(false);
        set_innermost_guard(guard.outer);
        if (guard.signal == kWatchdogSignal) return {GuardedCall::End::hung, guard.signal};
        if (guard.signal != 0) return {GuardedCall::End::faulted, guard.signal};
        return {GuardedCall::End::left, 0};
    }
    set_module_code_running(true);
    thunk(context);
    set_module_code_running(false);
    set_innermost_guard(guard.outer);
    return {GuardedCall::End::returned, 0};
}

}  // namespace qor::host
