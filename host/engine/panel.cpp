// The panel and its cycle.
#include "host/engine/panel.h"

#include <cmath>

namespace qor::host {
namespace {

// More simulated time than this in one call is refused rather than run.
constexpr double kMaxAdvanceSeconds = 3600;

}  // namespace

Panel::Panel() = default;

// Popping from the back fixes the removal order. std::vector itself does not specify the order in
// which it destroys its elements.
Panel::~Panel()
{
    while (!gauges_.empty()) gauges_.pop_back();
}

GaugeInstance& Panel::add_gauge(const std::filesystem::path& module_file, std::string_view gauge_name,
                                std::vector<unsigned>* service_log)
{
    std::unique_ptr<ModuleImage> module;
    try {
        // Only the open is inside the try. The load error gains the gauge name here, while errors
        // from starting the gauge pass through unchanged.
        module = ModuleImage::open(module_file);
    } catch (const LoadError& error) {
        throw EngineError::from_load_error(error, std::string(gauge_name));
    }
    return add_gauge(std::move(module), gauge_name, service_log);
}

GaugeInstance& Panel::add_gauge(std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                                std::vector<unsigned>* service_log)
{
    // next_view runs before construction, so a gauge that throws while starting still uses up a
    // resource handle.
    auto gauge = std::make_unique<GaugeInstance>(next_view(), std::move(module), gauge_name, service_log);
    // The first cycle runs before push_back. If it throws, the unique_ptr deletes the gauge and
    // gauges_ is untouched.
    gauge->run_cycle();
    // The reference is taken before the move; the heap object it names does not move with the
    // pointer.
    GaugeInstance& added = *gauge;
    gauges_.push_back(std::move(gauge));
    return added;
}

Gauge& Panel::add_gauge(std::unique_ptr<Gauge> gauge)
{
    gauges_.push_back(std::move(gauge));
    return *gauges_.back();
}

PanelView Panel::next_view()
{
    return PanelView{tokens_, systems_, failures_, next_resource_handle_++};
}

void Panel::remove_gauge(Gauge& gauge)
{
    for (auto it = gauges_.begin(); it != gauges_.end(); ++it) {
        if (it->get() != &gauge) continue;
        // erase destroys the gauge through its unique_ptr. The match is by object address, not by
        // name.
        gauges_.erase(it);
        return;
    }
    throw EngineError(EngineErrorCode::no_such_gauge, "", gauge.name(), "it is not on this panel");
}

std::vector<Gauge*> Panel::gauges() const
{
    std::vector<Gauge*> list;
    for (const auto& gauge : gauges_) list.push_back(gauge.get());
    return list;
}

Gauge* Panel::find_gauge(std::string_view gauge_name) const
{
    // With duplicate names, the earliest added gauge is returned.
    for (const auto& gauge : gauges_)
        if (gauge->name() == gauge_name) return gauge.get();
    return nullptr;
}

void Panel::run_cycle()
{
    // Systems step first, so every gauge in this cycle reads tokens already moved by one cycle's
    // time.
    systems_.step(1.0 / kCycleRate);
    for (const auto& gauge : gauges_) gauge->begin_cycle();
    for (const auto& gauge : gauges_) gauge->run_cycle();
    ++cycles_;
}

int Panel::advance(double seconds)
{
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(seconds >= 0) || seconds > kMaxAdvanceSeconds)
        throw EngineError(EngineErrorCode::bad_request, "", "",
                          "advance by " + std::to_string(seconds) + " s: give 0 to " +
                              std::to_string(static_cast<int>(kMaxAdvanceSeconds)) + " seconds");
    unrun_seconds_ += seconds;
    // A hair of tolerance, so 1/18 s asked for is one cycle run.
    const int cycles = static_cast<int>(std::floor(unrun_seconds_ * kCycleRate + 1e-6));
    // The clamp keeps rounding from leaving a tiny negative remainder when the tolerance rounded
    // up.
    unrun_seconds_ = std::max(0.0, unrun_seconds_ - cycles / kCycleRate);
    for (int i = 0; i < cycles; ++i) run_cycle();
    return cycles;
}

void Panel::set_failure(std::uint32_t key, bool active)
{
    // Activating a key twice or clearing one not set leaves the set as it was.
    if (active)
        failures_.insert(key);
    else
        failures_.erase(key);
}

}  // namespace qor::host
