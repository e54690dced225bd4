// The hooks every engine that runs module code carries: what the sandbox
// traps (a fault, an interrupt, port I/O, a system call) and the block hook
// that lets the watchdog stop a loop. The executor and the opcode sweep,
// which proves the library survives what the executor lets through, add the
// same set; `Handlers` names a class with the six static handlers.
#pragma once

#include <unicorn/unicorn.h>

namespace qor::host {

template <typename Handlers>
void add_sandbox_hooks(uc_engine* uc, void* user)
{
    const auto add = [&](int type, auto handler, auto... instruction) {
        uc_hook hook;
        uc_hook_add(uc, &hook, type, reinterpret_cast<void*>(handler), user, 1, 0, instruction...);
    };
    add(UC_HOOK_MEM_INVALID, &Handlers::on_invalid_memory);
    add(UC_HOOK_INTR, &Handlers::on_interrupt);
    add(UC_HOOK_BLOCK, &Handlers::on_block);
    add(UC_HOOK_INSN, &Handlers::on_in, UC_X86_INS_IN);
    add(UC_HOOK_INSN, &Handlers::on_out, UC_X86_INS_OUT);
    add(UC_HOOK_INSN, &Handlers::on_system_call, UC_X86_INS_SYSCALL);
    add(UC_HOOK_INSN, &Handlers::on_system_call, UC_X86_INS_SYSENTER);
}

}  // namespace qor::host
