// The messages between the host and a gauge's worker process, one datagram
// each over a SOCK_SEQPACKET socket pair. The host asks, the worker answers
// every request with one report; a panel cycle is one round trip.
//
//   host -> worker   open   module file, gauge name, resource handle, tokens, failures
//                    cycle  tokens, failures
//                    click  x, y, mouse flags, tokens, failures
//                    close
//   worker -> host   report (see WorkerReport)
//
// Bitmaps travel as their resource ids: the host reads the bitmaps itself
// from the module file. Everything is read through WireReader, which checks
// every length against the message: a malformed message is an error, never
// a read past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/engine/draw_list.h"
#include "host/engine/engine_error.h"
#include "host/engine/gauge_elements.h"
#include "host/engine/gauge_lifecycle.h"
#include "host/engine/gauge_mouse.h"
#include "host/engine/tokens.h"

namespace qor::host::worker {

// The largest message either side sends or takes (a draw list of a few
// hundred elements fits many times over).
inline constexpr std::size_t kMaxMessage = 1 << 20;

enum class Request : std::uint8_t { open = 1, cycle, click, close };

// Exit statuses of a worker that ends itself.
inline constexpr int kExitClosed = 0;
inline constexpr int kExitBrokenChannel = 70;
inline constexpr int kExitOutOfMemory = 71;

class WireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WireWriter {
public:
    template <typename T>
    void put(const T& value) requires std::is_trivially_copyable_v<T>
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
    void put_string(const std::string& text);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class WireReader {
public:
    WireReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T get() requires std::is_trivially_copyable_v<T>
    {
        need(sizeof(T));
        T value;
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::string get_string();
    // A count of items of at least `item_bytes` each, checked against what is left.
    std::uint32_t get_count(std::size_t item_bytes);
    bool done() const { return at_ == size_; }

private:
    void need(std::size_t bytes) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What the host sends with every request that runs gauge code.
struct PanelInputs {
    TokenSnapshot tokens;
    std::set<std::uint32_t> failures;
};

// Which gauge of the module the worker starts.
enum class GaugeChoice : std::uint8_t {
    named = 0,         // the gauge of that name
    first_if_unnamed,  // with no name, the module's first gauge
    only_if_renamed,   // the module's one gauge, whatever its name now (a rebuild renamed it)
};

struct OpenRequest {
    std::string module_file;
    std::string gauge_name;
    GaugeChoice choice = GaugeChoice::named;
    std::uint32_t resource_handle = 0;
    PanelInputs inputs;
};

struct ClickRequest {
    std::int32_t x = 0, y = 0;
    std::uint32_t mouse_flags = 0;
    PanelInputs inputs;
};

void put_inputs(WireWriter& out, const PanelInputs& inputs);
PanelInputs get_inputs(WireReader& in);
void put_error(WireWriter& out, const EngineError& error);
EngineError get_error(WireReader& in);

// A draw item as it travels: bitmaps by resource id.
inline constexpr std::uint32_t kNoBitmap = 0xFFFFFFFFu;
struct WireDrawItem {
    DrawItem item;  // bitmap and window left null
    std::uint32_t bitmap_id = kNoBitmap;
    std::uint32_t window_id = kNoBitmap;
};

// The worker's answer to every request.
struct WorkerReport {
    bool started = false;  // the gauge stands (open: bound, installed, initialized)
    GaugeState state = GaugeState::unclaimed;
    std::optional<EngineError> error;  // why it stopped, or why it could not start
    std::uint32_t default_width_mm = 0;
    std::string gauge_name;
    int width = 0, height = 0;  // of the picture
    std::vector<WireDrawItem> items;
    std::vector<ElementStatus> elements;
    std::vector<MouseArea> areas;
    bool areas_live = false;  // registered: clicks and hovers find them
    // A click's answer (the key event is the host's to send).
    std::optional<MouseHit> hit;
    bool mouse_function_called = false;
    std::int32_t mouse_function_result = 0;
    // What the request cost the worker.
    std::uint64_t cpu_ns = 0;
    std::uint64_t resident_bytes = 0;
};

std::vector<std::uint8_t> encode(const WorkerReport& report);
WorkerReport decode_report(const std::uint8_t* data, std::size_t size);

}  // namespace qor::host::worker
