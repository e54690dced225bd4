// Runs x86 encodings by the hundred thousand in libunicorn, set up as the
// host's executor sets it up (32-bit, the same hooks), and lists those that
// take the process down — an abort while the library translates, a signal
// in the code it generates, a hang — then asks the host's loader whether it
// refuses a module holding each of them. The evidence behind the sandbox's
// promise for this version of the library (docs/reliability.md); rerun it
// when libunicorn changes:
//
//   build/native/tests/loader/emulator_opcode_sweep [class...]
//
// Classes: one-byte, 0f, 0f38, 0f3a, 66-0f, f2-0f, f3-0f, 66-0f38, 66-0f3a,
// lock, lock-0f, vex2, vex3, evex, prefix-runs, page-crossing (all by
// default). Each class runs in child processes: one engine serves many
// encodings (its state restored and its translations flushed between them);
// when a child dies, the encoding it was running is run again alone in a
// fresh engine, and only a death there counts. Exit status 1 when an
// encoding kills the process and the loader lets it through.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/loader/module_image.h"
#include "host/loader/sandbox_hooks.h"
#include "tests/loader/pe_template.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each encoding in an engine has a page of code of its own, never run before
// (so that no translation need be thrown away), then a writable page that is
// not executable, as in a module's image: code at 0x10001000, data at
// 0x10002000, the next encoding's code at 0x10003000...
constexpr std::uint32_t kCode = 0x10001000;
constexpr std::uint32_t kPage = 0x1000;
constexpr int kCasesPerEngine = 32;
constexpr std::uint32_t kStackTop = 0x20000000;

Bytes le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Every general register points into the data page, so memory forms reach
// memory; after the encoding, bytes that make its displacement or immediate
// an address in the data page, then a return.
Bytes routine_for(const Bytes& encoding, bool at_page_end, std::uint32_t code_page)
{
    const std::uint32_t pointer = code_page + kPage + 0x800;
    Bytes code;
    for (std::uint8_t mov : {0xB8, 0xB9, 0xBA, 0xBB, 0xBD, 0xBE, 0xBF}) {  // mov reg, pointer (not esp)
        code.push_back(mov);
        const Bytes address = le32(pointer);
        code.insert(code.end(), address.begin(), address.end());
    }
    if (at_page_end) {
        // The encoding ends the page, its last byte the page's: jmp to it.
        const std::uint32_t at = 0x1000 - static_cast<std::uint32_t>(encoding.size());
        const std::uint32_t from = static_cast<std::uint32_t>(code.size()) + 5;
        code.push_back(0xE9);
        const Bytes rel = le32(at - from);
        code.insert(code.end(), rel.begin(), rel.end());
        code.resize(at, 0xCC);
        code.insert(code.end(), encoding.begin(), encoding.end());
        return code;
    }
    code.insert(code.end(), encoding.begin(), encoding.end());
    for (int i = 0; i < 4; ++i) {
        const Bytes address = le32(pointer);
        code.insert(code.end(), address.begin(), address.end());
    }
    code.push_back(0xC3);
    return code;
}

// ---- one engine, hooked as the executor hooks it ----

struct Engine {
    uc_engine* uc = nullptr;
    uc_context* fresh = nullptr;
    std::uint64_t blocks = 0;

    Engine()
    {
        if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) _exit(3);
        for (int slot = 0; slot < kCasesPerEngine; ++slot) {
            uc_mem_map(uc, code_page(slot), kPage, UC_PROT_READ | UC_PROT_EXEC);
            uc_mem_map(uc, code_page(slot) + kPage, kPage, UC_PROT_READ | UC_PROT_WRITE);
        }
        uc_mem_map(uc, kStackTop - 0x4000, 0x4000, UC_PROT_READ | UC_PROT_WRITE);
        qor::host::add_sandbox_hooks<Engine>(uc, this);
        const std::uint32_t esp = kStackTop - 0x100;
        uc_reg_write(uc, UC_X86_REG_ESP, &esp);
        uc_context_alloc(uc, &fresh);
        uc_context_save(uc, fresh);
    }
    ~Engine()
    {
        uc_context_free(fresh);
        uc_close(uc);
    }

    static std::uint32_t code_page(int slot) { return kCode + 2 * kPage * static_cast<std::uint32_t>(slot); }

    void run(int slot, const Bytes& routine)
    {
        uc_context_restore(uc, fresh);
        Bytes page(kPage, 0xCC);
        std::copy(routine.begin(), routine.end(), page.begin());
        uc_mem_write(uc, code_page(slot), page.data(), page.size());
        blocks = 0;
        uc_emu_start(uc, code_page(slot), 0, 0, 0);
    }

    static bool on_invalid_memory(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void*) { return false; }
    static void on_interrupt(uc_engine* uc, std::uint32_t, void*) { uc_emu_stop(uc); }
    static void on_block(uc_engine* uc, std::uint64_t, std::uint32_t, void* self)
    {
        if (++static_cast<Engine*>(self)->blocks > 1000) uc_emu_stop(uc);
    }
    static std::uint32_t on_in(uc_engine* uc, std::uint32_t, int, void*)
    {
        uc_emu_stop(uc);
        return 0;
    }
    static void on_out(uc_engine* uc, std::uint32_t, int, std::uint32_t, void*) { uc_emu_stop(uc); }
    static void on_system_call(uc_engine* uc, void*) { uc_emu_stop(uc); }
};

// ---- the classes ----

struct Case {
    Bytes encoding;
    bool at_page_end = false;
};

void opcode_by_modrm(std::vector<Case>& cases, const Bytes& lead)
{
    for (int op = 0; op < 256; ++op) {
        for (int modrm = 0; modrm < 256; ++modrm) {
            Bytes b = lead;
            b.push_back(std::uint8_t(op));
            b.push_back(std::uint8_t(modrm));
            cases.push_back({b});
        }
    }
}

std::vector<Case> cases_of(const std::string& name)
{
    std::vector<Case> cases;
    if (name == "one-byte") opcode_by_modrm(cases, {});
    if (name == "0f") opcode_by_modrm(cases, {0x0F});
    if (name == "0f38") opcode_by_modrm(cases, {0x0F, 0x38});
    if (name == "0f3a") opcode_by_modrm(cases, {0x0F, 0x3A});
    if (name == "66-0f") opcode_by_modrm(cases, {0x66, 0x0F});
    if (name == "f2-0f") opcode_by_modrm(cases, {0xF2, 0x0F});
    if (name == "f3-0f") opcode_by_modrm(cases, {0xF3, 0x0F});
    if (name == "66-0f38") opcode_by_modrm(cases, {0x66, 0x0F, 0x38});
    if (name == "66-0f3a") opcode_by_modrm(cases, {0x66, 0x0F, 0x3A});
    if (name == "lock") opcode_by_modrm(cases, {0xF0});
    if (name == "lock-0f") opcode_by_modrm(cases, {0xF0, 0x0F});
    if (name == "vex2") {
        // c5 [R vvvv L pp] opcode modrm: every second byte, every opcode of map 0f.
        for (int vex = 0; vex < 256; ++vex)
            for (int op = 0; op < 256; ++op) cases.push_back({{0xC5, std::uint8_t(vex), std::uint8_t(op), 0xC1}});
    }
    if (name == "vex3") {
        // c4 [R X B m-mmmm] [W vvvv L pp] opcode modrm: every map, eight of the second bytes.
        for (int map = 0; map < 32; ++map)
            for (std::uint8_t second : {0x78, 0x79, 0x7C, 0x7D, 0xF8, 0xF9, 0xFC, 0xFD})
                for (int op = 0; op < 256; ++op)
                    cases.push_back({{0xC4, std::uint8_t(0xE0 | map), second, std::uint8_t(op), 0xC1}});
    }
    if (name == "evex") {
        // 62 P0 P1 P2 opcode modrm: every map and prefix kind, four vector lengths and masks.
        for (int p0 = 0xF0; p0 < 0x100; ++p0)
            for (int pp = 0; pp < 4; ++pp)
                for (std::uint8_t p2 : {0x08, 0x28, 0x48, 0x69})
                    for (int op = 0; op < 256; ++op)
                        cases.push_back(
                            {{0x62, std::uint8_t(p0), std::uint8_t(0x7C | pp), p2, std::uint8_t(op), 0xC1}});
    }
    if (name == "prefix-runs") {
        // Up to 20 legacy prefixes, the same or mixed, before a few instructions.
        const std::uint8_t prefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65};
        const Bytes tails[] = {{0x90},       {0x01, 0x00}, {0x0F, 0x10, 0xC1}, {0x0F, 0x38, 0x00, 0xC1}, {0xFF, 0xD0},
                               {0x39, 0x00}, {0xA7},       {0xD9, 0xC0},       {0x0F, 0xC7, 0x08}};
        for (int count = 1; count <= 20; ++count)
            for (std::uint8_t p : prefixes)
                for (std::uint8_t q : prefixes)
                    for (const Bytes& tail : tails) {
                        Bytes b;
                        for (int i = 0; i < count; ++i) b.push_back(i % 2 ? q : p);
                        b.insert(b.end(), tail.begin(), tail.end());
                        cases.push_back({b});
                    }
    }
    if (name == "page-crossing") {
        // Each one-byte and 0f opcode with every ModRM, cut by the end of the
        // executable page: the rest would be fetched from the data page.
        for (int op = 0; op < 256; ++op)
            for (int modrm = 0; modrm < 256; ++modrm) {
                cases.push_back({{std::uint8_t(op), std::uint8_t(modrm)}, true});
                cases.push_back({{0x0F, std::uint8_t(op), std::uint8_t(modrm)}, true});
            }
    }
    return cases;
}

// ---- running them in children ----

std::string hex(const Bytes& b)
{
    std::string s;
    char part[4];
    for (std::uint8_t x : b) {
        std::snprintf(part, sizeof part, "%02x ", x);
        s += part;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGALRM) return "hangs";
        return std::string("killed by ") + strsignal(signal);
    }
    return "exits with status " + std::to_string(WEXITSTATUS(status));
}

// Runs cases [from, to) in a child; the shared counter says which one it was
// on when it died. Returns the child's wait status.
int run_in_child(const std::vector<Case>& cases, std::size_t from, std::size_t to, volatile std::size_t* at)
{
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        _exit(3);
    }
    if (child == 0) {
        Engine* engine = nullptr;
        for (std::size_t i = from; i < to; ++i) {
            if (!engine || (i - from) % kCasesPerEngine == 0) {
                delete engine;
                engine = new Engine;
            }
            *at = i;
            if (i % 16384 == 0) std::fprintf(stderr, "... %zu of %zu\n", i, cases.size());
            alarm(20);
            const int slot = static_cast<int>((i - from) % kCasesPerEngine);
            engine->run(slot, routine_for(cases[i].encoding, cases[i].at_page_end, Engine::code_page(slot)));
        }
        delete engine;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Whether the loader refuses a module whose code holds `encoding`.
std::string loader_verdict(const Case& c, int index)
{
    qor::loader_test::PeTemplate t;
    t.code.resize(32, 0xCC);
    const Bytes routine = routine_for(c.encoding, c.at_page_end, kCode);  // the template's .text, then .data
    t.code.insert(t.code.end(), routine.begin(), routine.end());
    const auto file = std::filesystem::temp_directory_path() /
                      ("qor_sweep_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".gau");
    FILE* out = std::fopen(file.c_str(), "wb");
    const Bytes bytes = t.bytes();
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    std::string verdict;
    const pid_t child = fork();
    if (child == 0) {
        try {
            qor::host::ModuleImage::open(file);
            _exit(10);
        } catch (const qor::host::LoadError& error) {
            _exit(error.code() == qor::host::LoadErrorCode::code_refused ? 11 : 12);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove(file);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 11) return "refused by the loader";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 12) return "refused by the loader for another reason";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 10) return "LOADED: NOT REFUSED";
    return "the loader itself " + how_it_ended(status);
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> classes(argv + 1, argv + argc);
    if (classes.empty())
        classes = {"one-byte", "0f",   "0f38",    "0f3a", "66-0f", "f2-0f", "f3-0f",       "66-0f38",
                   "66-0f3a",  "lock", "lock-0f", "vex2", "vex3",  "evex",  "prefix-runs", "page-crossing"};
    auto* at = static_cast<volatile std::size_t*>(
        mmap(nullptr, sizeof(std::size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int holes = 0;
    for (const std::string& name : classes) {
        const std::vector<Case> cases = cases_of(name);
        if (cases.empty()) {
            std::fprintf(stderr, "emulator_opcode_sweep: no class \"%s\"\n", name.c_str());
            return 2;
        }
        std::map<std::string, int> killers;
        std::size_t from = 0;
        while (from < cases.size()) {
            const int status = run_in_child(cases, from, cases.size(), at);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
            const std::size_t dead = *at;
            // Again alone, in a fresh engine: only that counts.
            const int alone = run_in_child(cases, dead, dead + 1, at);
            if (!(WIFEXITED(alone) && WEXITSTATUS(alone) == 0)) {
                const std::string verdict = loader_verdict(cases[dead], static_cast<int>(dead));
                if (verdict != "refused by the loader") ++holes;
                std::printf("%s: %s%s: %s; %s\n", name.c_str(), hex(cases[dead].encoding).c_str(),
                            cases[dead].at_page_end ? " (at the end of the page)" : "", how_it_ended(alone).c_str(),
                            verdict.c_str());
                ++killers[how_it_ended(alone)];
            }
            from = dead + 1;
        }
        std::printf("%s: %zu encodings run", name.c_str(), cases.size());
        for (const auto& [how, count] : killers) std::printf("; %d %s", count, how.c_str());
        std::printf("\n");
        std::fflush(stdout);
    }
    return holes == 0 ? 0 : 1;
}
