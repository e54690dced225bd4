// Parts of qorpanel built as libraries of their own and opened when a
// command needs them, so that a command which does not pays nothing for
// them at start.
#pragma once

namespace qor::host::cli {

// The address of `entry` in the part `file`, found beside the program (the
// build tree) or in the library folder it is installed with. Throws a
// std::runtime_error naming the file, `what` needs it, and why it failed.
void* open_program_part(const char* file, const char* entry, const char* what);

}  // namespace qor::host::cli
