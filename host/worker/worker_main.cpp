// qorpanel-worker: one gauge of a panel, its .gau code run in the emulator,
// in a process of its own. The host starts it with its channel on
// descriptor 3 and its own pid as the only argument, and drives it over
// the channel (worker_protocol.h) until it sends close or goes away.
//
// The module file is read before the system-call allow-list is set; its
// code runs only after. Whatever the code does to this process (an abort
// inside the emulator library, memory without end) ends this process and
// the host names it; the host's own memory is never the emulator's.
#include <sys/socket.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "host/engine/gauge.h"
#include "host/engine/systems.h"
#include "host/engine/tokens.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/module_file.h"
#include "host/loader/module_emulator.h"
#include "host/worker/worker_confinement.h"
#include "host/worker/worker_protocol.h"

namespace qor::host::worker {
namespace {

constexpr int kChannel = 3;

std::uint64_t cpu_now()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

class Worker {
public:
    explicit Worker(int resident_fd) : resident_fd_(resident_fd) {}

    int serve()
    {
        std::vector<std::uint8_t> message(kMaxMessage);
        for (;;) {
            const ssize_t got = recv(kChannel, message.data(), message.size(), 0);
            if (got <= 0) return kExitBrokenChannel;
            WireReader in(message.data(), static_cast<std::size_t>(got));
            const auto request = static_cast<Request>(in.get<std::uint8_t>());
            const std::uint64_t cpu_before = cpu_now();
            WorkerReport report;
            switch (request) {
            case Request::cycle: {
                take(get_inputs(in));
                if (gauge_) gauge_->run_cycle();
                break;
            }
            case Request::click: {
                const auto x = in.get<std::int32_t>();
                const auto y = in.get<std::int32_t>();
                const auto flags = in.get<std::uint32_t>();
                take(get_inputs(in));
                if (gauge_) {
                    const ClickResult result = gauge_->click(x, y, flags);
                    report.hit = result.hit;
                    report.mouse_function_called = result.mouse_function_called;
                    report.mouse_function_result = result.mouse_function_result;
                }
                break;
            }
            case Request::close: gauge_.reset(); return kExitClosed;
            default: return kExitBrokenChannel;
            }
            if (!send_report(report, cpu_before)) return kExitBrokenChannel;
        }
    }

    // Reads the module file and starts the gauge; the report says how it went.
    bool open(const OpenRequest& request)
    {
        const std::uint64_t cpu_before = cpu_now();
        WorkerReport report;
        try {
            // Read here, run only once confined.
            PeFile pe = PeFile::parse(read_module_file(request.module_file), request.module_file);
            confine_worker(kChannel, resident_fd_);
            take(request.inputs);
            auto module = open_emulated_pe_module(request.module_file, std::move(pe), LoadScan::skip);
            for (const auto& [id, bitmap] : module->resources().bitmaps) bitmap_ids_[&bitmap] = id;
            std::string name = request.gauge_name;
            if (request.choice != GaugeChoice::named) {
                const std::vector<std::string> names = gauge_names(*module);
                if (request.choice == GaugeChoice::first_if_unnamed && name.empty() && !names.empty())
                    name = names.front();
                if (request.choice == GaugeChoice::only_if_renamed && names.size() == 1) name = names.front();
            }
            gauge_ = std::make_unique<GaugeInstance>(PanelView{tokens_, systems_, failures_, request.resource_handle},
                                                     std::move(module), name);
            gauge_->run_cycle();
            report.started = true;
        } catch (const LoadError& error) {
            report.error = EngineError::from_load_error(error, request.gauge_name);
        } catch (const EngineError& error) {
            report.error = error;
        }
        return send_report(report, cpu_before);
    }

private:
    void take(const PanelInputs& inputs)
    {
        tokens_.restore(inputs.tokens);
        failures_ = inputs.failures;
    }

    std::uint32_t id_of(const Bitmap* bitmap) const
    {
        if (!bitmap) return kNoBitmap;
        const auto found = bitmap_ids_.find(bitmap);
        return found == bitmap_ids_.end() ? kNoBitmap : found->second;
    }

    std::uint64_t resident_bytes() const
    {
        char text[128] = {};
        const ssize_t got = pread(resident_fd_, text, sizeof text - 1, 0);
        if (got <= 0) return 0;
        unsigned long size = 0, resident = 0;
        if (std::sscanf(text, "%lu %lu", &size, &resident) != 2) return 0;
        return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }

    bool send_report(WorkerReport& report, std::uint64_t cpu_before)
    {
        if (gauge_) {
            report.state = gauge_->state();
            if (gauge_->error()) report.error = gauge_->error();
            report.default_width_mm = gauge_->default_width_mm();
            const GaugeDrawList& picture = gauge_->draw_list();
            report.gauge_name = picture.gauge_name;
            report.width = picture.width;
            report.height = picture.height;
            for (const DrawItem& item : picture.items) {
                WireDrawItem wire{item, id_of(item.bitmap), id_of(item.window)};
                wire.item.bitmap = wire.item.window = nullptr;
                report.items.push_back(std::move(wire));
            }
            report.elements = gauge_->element_status();
            report.areas = gauge_->mouse_areas();
            report.areas_live = gauge_->mouse_areas_live();
        } else {
            report.state = GaugeState::stopped;
        }
        report.cpu_ns = cpu_now() - cpu_before;
        // Read at the start and then about once a second of panel time: the
        // host's memory check needs no finer grain than a worker can grow.
        if (reports_++ % 16 == 0) resident_ = resident_bytes();
        report.resident_bytes = resident_;
        const std::vector<std::uint8_t> bytes = encode(report);
        return send(kChannel, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    int resident_fd_;
    std::uint64_t reports_ = 0;
    std::uint64_t resident_ = 0;
    TokenStore tokens_;
    SystemsModel systems_{tokens_};
    std::set<std::uint32_t> failures_;
    std::map<const Bitmap*, std::uint32_t> bitmap_ids_;
    std::unique_ptr<GaugeInstance> gauge_;
};

int run(int host_pid)
{
    WorkerLimits limits;
#if !defined(QOR_SANITIZED)
    limits.address_space_bytes = 1536ull << 20;
#endif
    limits.cpu_seconds = 3600;
    prepare_worker_process(kChannel, host_pid, limits);
    const int resident_fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);

    std::vector<std::uint8_t> message(kMaxMessage);
    const ssize_t got = recv(kChannel, message.data(), message.size(), 0);
    if (got <= 0) return kExitBrokenChannel;
    OpenRequest request;
    try {
        WireReader in(message.data(), static_cast<std::size_t>(got));
        if (static_cast<Request>(in.get<std::uint8_t>()) != Request::open) return kExitBrokenChannel;
        request.module_file = in.get_string();
        request.gauge_name = in.get_string();
        request.choice = static_cast<GaugeChoice>(in.get<std::uint8_t>());
        request.resource_handle = in.get<std::uint32_t>();
        request.inputs = get_inputs(in);
    } catch (const WireError&) {
        return kExitBrokenChannel;
    }
    Worker worker(resident_fd);
    if (!worker.open(request)) return kExitBrokenChannel;
    return worker.serve();
}

}  // namespace
}  // namespace qor::host::worker

#if defined(QOR_SANITIZED)
// The leak check at exit runs a tracer the allow-list refuses; what leaks
// here ends with the process anyway.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "qorpanel-worker: started by qorpanel, not by hand\n");
        return 2;
    }
    try {
        return qor::host::worker::run(std::atoi(argv[1]));
    } catch (const std::bad_alloc&) {
        return qor::host::worker::kExitOutOfMemory;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorpanel-worker: %s\n", error.what());
        return qor::host::worker::kExitBrokenChannel;
    }
}
