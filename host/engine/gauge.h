// One gauge on the panel: a module bound to the host, its gauge started, and
// the host's state for each of its elements.
//
// Lifecycle: the constructor writes the service table into the module's
// ImportTable, calls module init, finds the gauge by name and calls query,
// install (with a resource handle that identifies this module) and
// initialize. Each panel cycle calls update, generate (phase 0) and draw; the
// draw builds the gauge's GaugeDrawList. The destructor calls kill and module
// deinit, then releases the module (library detach / unload). A gauge that
// fails (a service refuses it, it calls a slot the host does not offer, its
// own code faults) is stopped: its error names the module file, the gauge
// and what went wrong, its module code is never entered again, and it keeps its last
// picture. The rest of the panel is not affected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/draw_list.h"
#include "host/engine/engine_error.h"
#include "host/engine/geometry.h"
#include "host/engine/systems.h"
#include "host/engine/tokens.h"
#include "host/loader/module_emulator.h"
#include "host/loader/module_image.h"

namespace qor::host {

class Panel;
struct ElementEntry;

// What the host shows of one element, in drawing order.
struct ElementStatus {
    ModuleAddress element = 0;         // the element record in the module's memory
    std::string label;                 // "element #1 (needle 0x2000)"
    std::uint32_t kind = 0;            // ElementKind
    int depth = 0;                     // 0 for the root
    // Shown values: a needle's or icon's value in [0]; a slider's x, y; a
    // sprite's x, y and rotation.
    double values[3] = {};
    double needle_degrees = 0;         // a needle's shown angle, clockwise from +x, unreduced
    bool visible = false;              // in the last picture
    FailureAction failure = FAIL_ACTION_NONE;   // acting now
};

// A mouse rectangle of the installed list, boxes in background pixels.
struct MouseArea {
    std::uint32_t type = 0;            // MOUSE_RECT_PARENT or MOUSE_RECT_CHILD
    int depth = 0;                     // 0 for the outermost parent
    PIXBOX box{};
    std::int32_t cursor = CURSOR_NONE;
    std::uint32_t help_id = 0;
    FLAGS mouse_flags = 0;
    std::uint32_t key_event = 0;
    bool has_mouse_function = false;
    std::size_t record_index = 0;      // position in the module's list
};

// What lies under a point: the child that answers (if any), and the help id
// and cursor shown there.
struct MouseHit {
    std::optional<MouseArea> child;    // the innermost child over the point that answers the flags
    std::uint32_t help_id = 0;         // of the innermost parent over the point with one
    std::int32_t cursor = CURSOR_NONE;
};

struct ClickResult {
    MouseHit hit;
    std::optional<EventOutcome> event;          // the key event sent, and what the systems did
    bool mouse_function_called = false;
    std::int32_t mouse_function_result = 0;
    std::vector<TokenChange> token_changes;     // made by the click itself
    std::optional<EngineError> error;           // the gauge stopped in its mouse function
};

// The packed first argument of a mouse function: the click's background
// pixel x in the low 16 bits, y in the high 16 bits.
inline std::uint32_t pack_click_position(int x, int y)
{
    return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFFu);
}

class GaugeInstance : private ServiceHandler {
public:
    // Throws EngineError; on failure nothing of the gauge remains bound.
    // When `service_log` is given, every service call the module makes is
    // appended to it as its slot number, from module init to unload.
    GaugeInstance(Panel& panel, std::unique_ptr<ModuleImage> module, std::string_view gauge_name,
                  std::vector<unsigned>* service_log = nullptr);
    ~GaugeInstance();
    GaugeInstance(const GaugeInstance&) = delete;
    GaugeInstance& operator=(const GaugeInstance&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& module_path() const { return module_->path(); }
    ModuleAddress header_address() const { return header_; }
    const ModuleImage& module() const { return *module_; }

    // One panel cycle: update, generate, draw. A failure stops the gauge.
    void run_cycle();

    bool stopped() const { return error_.has_value(); }
    const std::optional<EngineError>& error() const { return error_; }

    // The picture of the last draw (empty before the first).
    const GaugeDrawList& draw_list() const { return picture_; }
    std::vector<ElementStatus> element_status() const;

    std::vector<MouseArea> mouse_areas() const { return areas_; }
    // mouse_flags 0 lets any child answer (what the pointer hovers over).
    MouseHit hit_test(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE) const;
    // Sends the answering child's key event to the systems and calls its
    // mouse function (guarded; arguments pack_click_position(x, y) and
    // `mouse_flags`).
    ClickResult click(int x, int y, FLAGS mouse_flags = MOUSE_LEFTSINGLE);

private:
    friend struct ServiceDispatch;

    enum class Stage { bound, installed, initialized, killed };

    struct ElementState {
        ModuleAddress address = 0;
        std::uint32_t kind = 0;
        int depth = 0;
        std::string label;
        const Bitmap* bitmap = nullptr;
        const Bitmap* window = nullptr;        // a sprite's window bitmap
        std::optional<NeedleSweep> sweep;      // a needle with a calibration table
        std::vector<FAILURE_RECORD> failures;  // the failure list as installed
        double values[3] = {};
        double degrees = 0;
        bool shown_once = false;               // has had its first update
        FailureAction failure = FAIL_ACTION_NONE;
        std::optional<DrawItem> picture;       // as last drawn; empty when hidden
        bool drawn_once = false;
    };

    // One axis of an element: its variable record, callback field and scale
    // field (0 for none), as offsets in the element record.
    struct Axis {
        unsigned variable = 0;
        unsigned callback = 0;
        unsigned scale = 0;
    };
    int element_axes(std::uint32_t kind, Axis (&axes)[3]) const;

    // Stage by stage; each throws EngineError.
    void bind(std::string_view gauge_name);
    void start();
    void finish();

    // Module code, in this process or in the emulator. False when the gauge
    // stopped inside (the error is then the gauge's).
    enum class CodeKind { routine, routine_with_word, value_callback, mouse_function };
    struct CodeResult {
        std::uint32_t word = 0;    // a mouse function's result
        double value = 0;          // a value callback's result
    };
    bool run_code(ModuleAddress code, CodeKind kind, std::uint64_t first = 0, std::uint64_t second = 0, CodeResult* result = nullptr);
    bool run_routine(unsigned index, std::uint64_t argument = 0);   // in the gauge header's order

    // ServiceHandler: the emulator's way into the services.
    std::optional<unsigned> service_arguments(unsigned slot) const override;
    bool serve(unsigned slot, std::span<const std::uint32_t> arguments) override;

    // The services, called from services.cpp with the gauge's module code on
    // the stack; they throw EngineError.
    void check_root(ModuleAddress root, unsigned slot) const;
    void check_gauge_header(ModuleAddress gauge, unsigned slot) const;
    void check_stage(Stage at_least, unsigned slot) const;
    void query_elements(ModuleAddress root);
    void install_elements(ModuleAddress root, std::uint32_t resource_handle);
    void initialize_elements(ModuleAddress root);
    void update_elements(ModuleAddress root);
    void generate_elements(ModuleAddress root, std::uint32_t phase);
    void plot_elements(ModuleAddress root);
    void kill_elements(ModuleAddress root);
    void install_mouse_list(ModuleAddress list, ModuleAddress gauge, ModuleAddress background_size);
    void register_mouse_list(ModuleAddress list, ModuleAddress gauge);
    void unregister_mouse_list(ModuleAddress list, ModuleAddress gauge);
    void initialize_variable(ModuleAddress var);
    void look_up_variable(ModuleAddress var);

    void add_element(const ElementEntry& element);
    void check_token(std::uint32_t token, const std::string& where) const;
    void store_token(ModuleAddress var) const;
    double read_axis(ModuleAddress var, ModuleAddress callback);
    FailureAction active_failure(const ElementState& state) const;
    void update_element(ElementState& state);
    DrawItem draw_item(const ElementState& state) const;
    void set_root_image(ModuleAddress image);

    [[noreturn]] void fail(EngineErrorCode code, const std::string& detail) const;
    void stop(const EngineError& error);
    void log_service(unsigned slot);

    Panel& panel_;
    std::unique_ptr<ModuleImage> module_;
    ModuleMemory& memory_;
    ModuleEmulator* emulator_;
    unsigned p_;                               // the module's pointer size
    std::string name_;
    ModuleAddress header_ = 0;
    ModuleAddress root_ = 0;
    std::uint32_t resource_handle_ = 0;
    bool module_initialized_ = false;
    bool holds_module_ = false;        // this gauge is the one its module's records drive
    Stage stage_ = Stage::bound;
    bool updating_ = false;
    std::vector<unsigned>* service_log_ = nullptr;
    std::optional<EngineError> error_;

    IMAGE background_{};                       // the host's image record, in-process modules
    ModuleAddress image_record_ = 0;           // where the module sees it
    std::vector<ElementState> elements_;       // drawing order
    GaugeDrawList picture_;

    ModuleAddress mouse_list_ = 0;
    std::vector<MouseArea> areas_;
    bool mouse_live_ = false;
};

}  // namespace qor::host
