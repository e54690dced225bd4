// One function per reader of outside input, each taking whatever bytes it
// is given. A target catches the errors its reader is made to give (a
// LoadError for a module file, a PanelFileError for a panel file, ...);
// anything else it lets through, so a crash, a sanitizer report or an
// unexpected exception is a finding.
//
// The same functions serve libFuzzer (the fuzz preset builds one
// executable per target with libfuzzer_entry.cpp) and the corpus replay
// in the test suite (tests/fuzz/), which runs every file kept under
// fuzz/corpus/<target>/ through its target.
#pragma once

#include <cstdint>
#include <span>

namespace qor::fuzz {

using Input = std::span<const std::uint8_t>;

// A .so as the host opens it: section headers and resources, the dynamic
// tables, the checks made before dlopen, and then dlopen itself for a file
// of this machine that passed them (a finding if it kills the process).
void elf_module(Input input);
// A .gau: DOS and PE headers, sections, relocations, exports, resources
// and the version resource.
void pe_module(Input input);
// A .gau run by the emulated 32-bit executor: mapped, relocated, DllMain
// run, its first gauge bound and started, three panel cycles, a click at
// every child area and its end. Whatever the code does, the gauge may only
// be refused or stopped.
void emulated_gau(Input input);
// An 8-bit DIB as a module's bitmap resource carries it.
void bitmap(Input input);
// A version resource (VS_VERSIONINFO).
void version_resource(Input input);
// The inspector's static walk of a module file's records, printed as text
// and as JSON.
void module_inspect(Input input);
// A panel file, and the token settings in it.
void panel_file(Input input);
// A scenario file, and the token settings and key events in it.
void scenario_file(Input input);
// The simulator's panel.cfg, and the choice of each of its windows.
void panel_config(Input input);
// A BMP file as a panel window's background.
void panel_background(Input input);
// One HTTP request to the live view (request line, headers, query, body),
// answered by a server over the altimeter module.
void web_request(Input input);

struct Target {
    const char* name;
    void (*run)(Input input);
};

inline constexpr Target kTargets[] = {
    {"elf_module", elf_module},
    {"pe_module", pe_module},
    {"emulated_gau", emulated_gau},
    {"bitmap", bitmap},
    {"version_resource", version_resource},
    {"module_inspect", module_inspect},
    {"panel_file", panel_file},
    {"scenario_file", scenario_file},
    {"panel_config", panel_config},
    {"panel_background", panel_background},
    {"web_request", web_request},
};

}  // namespace qor::fuzz
