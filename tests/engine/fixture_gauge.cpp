// The fixture gauge's records and its standard routines.
#include "tests/engine/fixture_gauge.h"

#include <stdexcept>

namespace qor::host::testing {
namespace {

// Each of the two routine sets finds its fixture through one slot here. The host calls the static
// routines with no fixture argument, so the constructor claims a slot and the destructor clears
// it.
FixtureGauge* active[2] = {};

// The seven routines every module carries, here finding their records
// through the routine set's active fixture.
template <int Set>
struct Routines {
    // There is no null check. A routine called while its slot is empty, before construction or
    // after destruction, dereferences a null pointer.
    static FixtureGauge& gauge() { return *active[Set]; }
    // The services table is read from the import table on every call, so each routine uses
    // whatever pointer is stored there at the moment the host runs it.
    static PANEL_SERVICES* host() { return gauge().imports.services; }
    static ELEMENT_HEADER* root() { return gauge().root_cell; }

    static void QOR_CALL query() { host()->element_list_query(root()); }
    // Installs the element list first, then installs the mouse list against the root image's
    // dimensions and registers it. The arguments are the mouse records and this gauge's header.
    static void QOR_CALL install(std::uint32_t resource_handle)
    {
        host()->element_list_install(root(), resource_handle);
        // The cast holds because the constructor makes the root the background static image.
        // Pointing root_cell at another element kind would break it. The image pointer is read
        // only after element_list_install has run on the root.
        IMAGE* image = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root())->image;
        host()->mouse_list_install(gauge().mouse.data(), &gauge().header, &image->dim);
        host()->mouse_list_register(gauge().mouse.data(), &gauge().header);
    }
    static void QOR_CALL initialize()
    {
        // A startup variable is optional. When a test sets one, it is initialized before the
        // element list.
        if (gauge().startup_var) host()->initialize_var(gauge().startup_var);
        host()->element_list_initialize(root());
    }
    static void QOR_CALL update() { host()->element_list_update(root()); }
    static void QOR_CALL generate(std::uint32_t phase) { host()->element_list_generate(root(), phase); }
    static void QOR_CALL draw() { host()->element_list_plot(root()); }
    // Kill undoes install in reverse order: the mouse list is unregistered before the elements are
    // killed. The lifecycle test expects a kill while mouse areas are live to be refused.
    static void QOR_CALL kill()
    {
        host()->mouse_list_unregister(gauge().mouse.data(), &gauge().header);
        host()->element_list_kill(root());
    }
    static void QOR_CALL nothing() {}

    // Points the header's seven routines and both linkage hooks at this set's functions. The
    // module init and deinit hooks have nothing to do.
    static void fill(GAUGEHDR& header, LINKAGE& linkage)
    {
        header.query_routine = query;
        header.install_routine = install;
        header.initialize_routine = initialize;
        header.update_routine = update;
        header.generate_routine = generate;
        header.draw_routine = draw;
        header.kill_routine = kill;
        linkage.module_init = nothing;
        linkage.module_deinit = nothing;
    }
};

}  // namespace

// Only palette entry 1 is set, and every pixel refers to it. The size is multiplied in size_t, so
// 100 x 100 gives 10000 pixels without int arithmetic.
Bitmap solid_bitmap(int width, int height)
{
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.palette[1] = {255, 255, 255};
    bitmap.pixels.assign(static_cast<std::size_t>(width) * height, 1);
    return bitmap;
}

FixtureGauge::FixtureGauge(int routine_set, const char* gauge_name) : routine_set_(routine_set)
{
    // The range is checked before active is indexed. A set already held by a live fixture is
    // refused, since two fixtures on one set would share the same routines.
    if (routine_set < 0 || routine_set > 1 || active[routine_set]) throw std::logic_error("fixture routine set in use");
    active[routine_set] = this;

    // The root is the background image. Its gauge_header points back at this header, and its next
    // list is the background_next array that add() fills.
    background.header = {
        .element_type = ELEMENT_STATIC_IMAGE,
        .resource_id = kBackgroundBitmap,
        .gauge_header = &header,
        .next_elements = background_next,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    };
    root_cell = &background.header;

    header.gauge_header_version = kGaugeHeaderVersion;
    header.gauge_name = gauge_name;
    // The header holds the address of root_cell, not of the background, so the list is reached
    // through one more pointer.
    header.elements_list = &root_cell;
    header.default_width_mm = 57;
    linkage.module_id = kModuleId;
    linkage.gauge_list[0] = &header;
    imports.import_id = kImportTableId;
    if (routine_set == 0)
        Routines<0>::fill(header, linkage);
    else
        Routines<1>::fill(header, linkage);

    // The default mouse list is one outermost parent with help id 0x100 and no children, closed
    // and then ended.
    set_mouse_list({
        {.rect_type = MOUSE_RECT_PARENT, .cursor = CURSOR_NONE, .help_id = 0x100},
        {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE},
        {.rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE},
    });
    bitmaps[kBackgroundBitmap] = solid_bitmap(kBackgroundSize, kBackgroundSize);
}

FixtureGauge::~FixtureGauge()
{
    // Frees the set's slot so another fixture may take it. The routines must not run after this.
    active[routine_set_] = nullptr;
}

// Gives the element this gauge's header without linking it anywhere. This is for elements the test
// chains into its own deeper lists.
void FixtureGauge::own(ELEMENT_HEADER& element)
{
    element.gauge_header = &header;
}

void FixtureGauge::add(ELEMENT_HEADER& element)
{
    own(element);
    // children_ counts the elements added so far, so it is also the next free slot in the root's
    // next list.
    background_next[children_++] = &element;
}

void FixtureGauge::set_mouse_list(std::vector<MOUSERECT> rects)
{
    mouse = std::move(rects);
}

// The tests call this after adding their elements, bitmaps and mouse list, so the module is built
// from the finished records.
std::unique_ptr<ModuleImage> FixtureGauge::module()
{
    return in_process_module(header.gauge_name, linkage, imports, bitmaps);
}

NEEDLE_ELEMENT make_needle(std::uint32_t bitmap, PIXPOINT pivot, PIXPOINT offset, std::uint32_t token,
                           ValueCallback callback)
{
    // Needle, icon and slider all draw with transparency and erase. The token goes into the source
    // variable's id, and a null callback is allowed.
    return {
        .header =
            {
                .element_type = ELEMENT_NEEDLE,
                .resource_id = bitmap,
                .position = pivot,
                .offset = offset,
                .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
            },
        .source_var = {.id = token},
        .source_callback = callback,
    };
}

ICON_ELEMENT make_icon(std::uint32_t bitmap, PIXPOINT position, std::uint32_t token, ValueCallback callback)
{
    return {
        .header =
            {
                .element_type = ELEMENT_ICON,
                .resource_id = bitmap,
                .position = position,
                .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
            },
        .source_var = {.id = token},
        .source_callback = callback,
        .picture_count = 1,
    };
}

// One token drives both axes, and each axis has its own scale.
SLIDER_ELEMENT make_slider(std::uint32_t bitmap, PIXPOINT position, std::uint32_t token, double x_scale, double y_scale)
{
    return {
        .header =
            {
                .element_type = ELEMENT_SLIDER,
                .resource_id = bitmap,
                .position = position,
                .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
            },
        .x_var = {.id = token},
        .x_scale = x_scale,
        .y_var = {.id = token},
        .y_scale = y_scale,
    };
}

}  // namespace qor::host::testing
