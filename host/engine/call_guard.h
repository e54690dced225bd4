// The guard around calls into module code run natively: signals (a fault
// in the module's code), a watchdog (a call that never returns) and the
// way back to the host by longjmp. It knows nothing of gauges: the caller
// passes an owner that the services running inside find again.
#pragma once

namespace qor::host {

struct GuardedCall {
    enum class End {
        returned,  // the code returned
        left,      // a service or trap inside left it (leave_guarded_call)
        hung,      // the watchdog stopped it (module_call_limit)
        faulted,   // it faulted (signal)
    } end;
    int signal;
};

// Runs `thunk(context)`, which must call into the module and hold nothing
// with a destructor. Calls nest (a service may call module code again).
GuardedCall run_guarded(void* owner, void (*thunk)(void*), void* context);

// The owner of the innermost guarded call on this thread; nullptr outside.
void* guarded_owner();
// Leaves the innermost guarded call; aborts the process when there is none
// (module code called back from a thread the host never entered it on).
[[noreturn]] void leave_guarded_call();

// Around a service of ours inside module code: a fault there is the host's,
// and the watchdog waits. Leaving module code does not return when the
// watchdog is stopping the call: the thread leaves it for the call's guard.
void set_module_code_running(bool running);
// True when the thread's stack is too low for a service to run safely.
bool stack_nearly_exhausted();

// How long module code may run in one call from the host before the
// watchdog interrupts it. 5 seconds unless set.
void set_module_call_limit(double seconds);
double module_call_limit();

}  // namespace qor::host
