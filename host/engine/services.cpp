// The panel service table: the offered slots that lead into the running
// gauge, a trap in every other slot, and the guard both jump back to.
#include "host/engine/services.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>

#include "host/engine/gauge.h"

namespace qor::host {

// The one way into GaugeInstance's service handlers. Arguments come as
// module addresses and words, however the module's code called.
struct ServiceDispatch {
    using A = const ModuleAddress*;

    template <class... P>
    static constexpr unsigned argument_count(void (GaugeInstance::*)(P...))
    {
        return sizeof...(P);
    }
    // Each argument narrowed to the handler's parameter: an address stays,
    // a word keeps its low 32 bits.
    template <class... P>
    static void run(void (GaugeInstance::*handler)(P...), GaugeInstance& g, A a)
    {
        run(handler, g, a, std::index_sequence_for<P...>());
    }
    template <class... P, std::size_t... I>
    static void run(void (GaugeInstance::*handler)(P...), GaugeInstance& g, A a, std::index_sequence<I...>)
    {
        (g.*handler)(static_cast<P>(a[I])...);
    }

    // The words the slot's handler takes; 0 for a slot not offered.
    static constexpr unsigned handler_arguments(unsigned slot)
    {
        switch (slot) {
#define QOR_X(slot, name, handler) \
    case slot: return argument_count(&GaugeInstance::handler);
            QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
        }
        return 0;
    }

    static const OfferedService kOffered[];

    static void log(GaugeInstance& g, unsigned slot)
    {
        g.log_service(slot);
    }
    static bool stopped(const GaugeInstance& g)
    {
        return g.stopped();
    }
    static void stop(GaugeInstance& g, const EngineError& error)
    {
        g.stop(error);
    }
    static void stop_unoffered(GaugeInstance& g, unsigned slot)
    {
        g.stop(EngineError::unoffered_slot(g.module_path().string(), g.name(), slot));
    }
    static void stop_hung(GaugeInstance& g, double seconds)
    {
        g.stop(EngineError(EngineErrorCode::gauge_hung, g.module_path().string(), g.name(),
                           "its code ran for more than " + std::to_string(seconds) + " s in one call"));
    }
    static void stop_crashed(GaugeInstance& g, int signal)
    {
        g.stop(EngineError(EngineErrorCode::gauge_crashed, g.module_path().string(), g.name(),
                           std::string(strsignal(signal)) + " in the module's code"));
    }
    static void stop_stack_exhausted(GaugeInstance& g)
    {
        g.stop(EngineError(EngineErrorCode::gauge_crashed, g.module_path().string(), g.name(),
                           "the module's code used up the stack (it calls itself without end?)"));
    }
    static void stop_failed(GaugeInstance& g, const char* what)
    {
        g.stop(EngineError(EngineErrorCode::records_malformed, g.module_path().string(), g.name(), what));
    }
};

// The offered slots: how many words each takes and what it runs.
const OfferedService ServiceDispatch::kOffered[] = {
#define QOR_X(slot, name, handler) \
    {slot, handler_arguments(slot), #name, [](GaugeInstance& g, A a) { run(&GaugeInstance::handler, g, a); }},
    QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
};

namespace {

// Every C++ object a service creates lives and dies in here.
bool dispatch(GaugeInstance& gauge, const OfferedService& service, const ModuleAddress* arguments)
{
    try {
        ServiceDispatch::log(gauge, service.slot);
        service.run(gauge, arguments);
        return !ServiceDispatch::stopped(gauge);
    } catch (const EngineError& error) {
        ServiceDispatch::stop(gauge, error);
    } catch (const std::exception& error) {
        ServiceDispatch::stop_failed(gauge, error.what());
    } catch (...) {
        ServiceDispatch::stop_failed(gauge, "unknown failure in a service");
    }
    return false;
}

}  // namespace

const OfferedService* offered_service(unsigned slot)
{
    for (const OfferedService& service : ServiceDispatch::kOffered)
        if (service.slot == slot) return &service;
    return nullptr;
}

std::string service_label(Service service)
{
    const unsigned slot = static_cast<unsigned>(service);
    return "service slot " + std::to_string(slot) + " (" + offered_service(slot)->name + ")";
}

bool run_offered_service(GaugeInstance& gauge, unsigned slot, const ModuleAddress* arguments)
{
    const OfferedService* service = offered_service(slot);
    if (!service) {
        ServiceDispatch::stop_unoffered(gauge, slot);
        return false;
    }
    if (ServiceDispatch::stopped(gauge)) return false;
    return dispatch(gauge, *service, arguments);
}

namespace {

constexpr int kWatchdogSignal = SIGALRM;

struct Guard {
    std::jmp_buf jump;
    Guard* outer;
    GaugeInstance* gauge;
    int signal;  // the fault that ended the call, or 0
};

// Read by the signal handler on the same thread: volatile, and each store
// fenced, so that the compiler keeps them where the code puts them.
thread_local Guard* volatile innermost_guard = nullptr;
// True while module code runs on this thread and no service of ours is
// running inside it: a fault then is the module's.
thread_local volatile bool module_code_running = false;

void set_module_code_running(bool running)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    module_code_running = running;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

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

std::atomic<double> module_call_limit{5.0};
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
        const auto limit = static_cast<std::int64_t>(module_call_limit.load() * 1e9);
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

// A stack a little lower than this is left for a service to run on.
bool stack_nearly_exhausted()
{
    const char here = 0;
    return stack_floor != 0 && reinterpret_cast<std::uintptr_t>(&here) < stack_floor;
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

[[noreturn]] void no_guard(unsigned slot)
{
    std::fprintf(stderr, "qorpanel: module code called service slot %u outside any call from the host\n", slot);
    std::abort();
}

[[noreturn]] void jump_to_guard()
{
    Guard* guard = innermost_guard;
    if (!guard) no_guard(0);
    std::longjmp(guard->jump, 1);
}

// Nothing with a destructor is alive in the service's own frame when it jumps.
bool run_service(unsigned slot, const ModuleAddress* arguments)
{
    Guard* guard = innermost_guard;
    if (!guard) no_guard(slot);
    GaugeInstance& gauge = *guard->gauge;
    if (ServiceDispatch::stopped(gauge)) return false;
    if (stack_nearly_exhausted()) {
        ServiceDispatch::stop_stack_exhausted(gauge);
        return false;
    }
    set_module_code_running(false);
    const bool served = dispatch(gauge, *offered_service(slot), arguments);
    set_module_code_running(true);
    return served;
}

template <class T>
ModuleAddress as_argument(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return address_of(value);
    else
        return ModuleAddress{value};
}

template <unsigned Slot, class... Args>
QOR_HOST_ENTRY ServiceResult QOR_CALL offered(Args... args)
{
    static_assert(sizeof...(Args) == ServiceDispatch::handler_arguments(Slot),
                  "the module calls the slot with as many arguments as its handler takes");
    const ModuleAddress arguments[] = {as_argument(args)...};
    if (!run_service(Slot, arguments)) jump_to_guard();
    return 0;
}

[[noreturn]] void stop_for_unoffered_slot(unsigned slot)
{
    Guard* guard = innermost_guard;
    if (!guard) no_guard(slot);
    ServiceDispatch::stop_unoffered(*guard->gauge, slot);
    std::longjmp(guard->jump, 1);
}

// One trap per slot, so the slot is known however the module called it.
template <unsigned Slot>
QOR_HOST_ENTRY void QOR_CALL unoffered()
{
    stop_for_unoffered_slot(Slot);
}

template <std::size_t... Slot>
PANEL_SERVICES make_table(std::index_sequence<Slot...>)
{
    const ServiceSlot traps[] = {&unoffered<Slot>...};
    static_assert(sizeof traps == sizeof(PANEL_SERVICES));
    PANEL_SERVICES table;
    std::memcpy(&table, traps, sizeof table);

#define QOR_X(slot, name, handler) table.name = &offered<slot>;
    QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
    return table;
}

}  // namespace

void set_module_call_limit(double seconds)
{
    module_call_limit.store(seconds);
}

PANEL_SERVICES* panel_services()
{
    static PANEL_SERVICES table = make_table(std::make_index_sequence<kServiceSlotCount>());
    return &table;
}

bool call_guarded(GaugeInstance& gauge, void (*thunk)(void*), void* context)
{
    catch_module_faults();
    Guard guard;
    guard.outer = innermost_guard;
    guard.gauge = &gauge;
    guard.signal = 0;
    const bool outer_module_code = module_code_running;
    const bool outermost = guard.outer == nullptr;
    if (outermost) set_timed_call(true);
    set_innermost_guard(&guard);
    if (setjmp(guard.jump) != 0) {
        set_module_code_running(outer_module_code);
        set_innermost_guard(guard.outer);
        if (outermost) set_timed_call(false);
        if (guard.signal == kWatchdogSignal)
            ServiceDispatch::stop_hung(gauge, module_call_limit.load());
        else if (guard.signal != 0)
            ServiceDispatch::stop_crashed(gauge, guard.signal);
        return false;
    }
    set_module_code_running(true);
    thunk(context);
    set_module_code_running(outer_module_code);
    set_innermost_guard(guard.outer);
    if (outermost) set_timed_call(false);
    return true;
}

}  // namespace qor::host
