// Every element kind in the host's kind table is bound, inspected and drawn:
// a kind added as a row reaches every layer without a branch of its own.
// Each element here is written as a module writes it, through the frame's
// record types, and what the host makes of it is stated per kind: a row
// whose offsets or names disagree with the records fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "frame/panel_ids.h"
#include "host/engine/panel.h"
#include "host/loader/element_kinds.h"
#include "host/loader/record_walker.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

constexpr std::uint32_t kElementBitmap = 0x2000;
constexpr PIXPOINT kPosition = {10, 20};

// Room for the largest record, zeroed as a module's static data is.
struct ElementRecord {
    template <class Record>
    Record& as()
    {
        static_assert(sizeof(Record) <= sizeof(bytes));
        return *new (bytes) Record{};
    }
    ELEMENT_HEADER& header() { return *std::launder(reinterpret_cast<ELEMENT_HEADER*>(bytes)); }

    alignas(8) unsigned char bytes[1024] = {};
};

double turn_of(const Affine& placement)
{
    return std::atan2(placement.yx, placement.xx) * 180 / std::numbers::pi;
}

struct KindCase {
    const char* name;  // the kind's name in the inspector and the live view
    std::uint32_t kind;
    // Each axis bound to the airspeed, with a scale of its own where the kind has one.
    void (*write)(ElementRecord&);
    std::vector<std::string> axes;
    std::vector<double> scales;  // empty for a kind without scales
    bool window;
    // With the airspeed at 5, where the bitmap is drawn.
    void (*expect_placed)(const DrawItem&);
};

std::ostream& operator<<(std::ostream& out, const KindCase& row)
{
    return out << row.name;
}

const KindCase kKinds[] = {
    {"static image",
     ELEMENT_STATIC_IMAGE,
     [](ElementRecord& e) { e.as<STATIC_IMAGE_ELEMENT>(); },
     {},
     {},
     false,
     [](const DrawItem& item) { EXPECT_EQ(item.placement, Affine::translation(10, 20)); }},
    {"needle",
     ELEMENT_NEEDLE,
     [](ElementRecord& e) { e.as<NEEDLE_ELEMENT>().source_var.id = TOKEN_AIRSPEED; },
     {"value"},
     {},
     false,
     // No table: the value is the angle, clockwise.
     [](const DrawItem& item) { EXPECT_NEAR(turn_of(item.placement), 5, 1e-9); }},
    {"slider",
     ELEMENT_SLIDER,
     [](ElementRecord& e) {
         auto& slider = e.as<SLIDER_ELEMENT>();
         slider.x_var.id = TOKEN_AIRSPEED;
         slider.x_scale = 1;
         slider.y_var.id = TOKEN_AIRSPEED;
         slider.y_scale = -2;
     },
     {"x", "y"},
     {1, -2},
     false,
     [](const DrawItem& item) { EXPECT_EQ(item.placement, Affine::translation(10 + 5, 20 - 10)); }},
    {"icon",
     ELEMENT_ICON,
     [](ElementRecord& e) {
         auto& icon = e.as<ICON_ELEMENT>();
         icon.source_var.id = TOKEN_AIRSPEED;
         icon.picture_count = 1;
     },
     {"value"},
     {},
     false,
     [](const DrawItem& item) { EXPECT_EQ(item.placement, Affine::translation(10, 20)); }},
    {"sprite",
     ELEMENT_SPRITE,
     [](ElementRecord& e) {
         auto& sprite = e.as<SPRITE_ELEMENT>();
         sprite.x_var.id = TOKEN_AIRSPEED;
         sprite.x_scale = 1;
         sprite.y_var.id = TOKEN_AIRSPEED;
         sprite.y_scale = -2;
         sprite.rotation_var.id = TOKEN_AIRSPEED;
         sprite.rotation_scale = 3;
         sprite.texture_scale_x = 1;
         sprite.texture_scale_y = 1;
     },
     {"x", "y", "rotation"},
     {1, -2, 3},
     true,
     [](const DrawItem& item) {
         // Turned by 5 x 3 degrees; the texture's centre (8, 4) moved off the
         // element's texture point (0, 0), pixel centre, by (5, -10) along the
         // turned axes; behind the window at the position.
         EXPECT_NEAR(turn_of(item.placement), 15, 1e-9);
         const double a = 15 * std::numbers::pi / 180;
         const Affine& p = item.placement;
         EXPECT_NEAR(p.xx * 8 + p.xy * 4 + p.x0, 0.5 + 5 * std::cos(a) + 10 * std::sin(a), 1e-9);
         EXPECT_NEAR(p.yx * 8 + p.yy * 4 + p.y0, 0.5 + 5 * std::sin(a) - 10 * std::cos(a), 1e-9);
         EXPECT_EQ(item.window_x, 10);
         EXPECT_EQ(item.window_y, 20);
     }},
};

class EveryElementKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryElementKind, IsBoundInspectedAndDrawnAsItsRecordSays)
{
    const KindCase& row = GetParam();
    FixtureGauge fixture;
    ElementRecord element;
    row.write(element);
    element.header().element_type = row.kind;
    element.header().resource_id = kElementBitmap;
    element.header().position = kPosition;
    element.header().image_flags = IMAGE_USE_TRANSPARENCY;
    fixture.add(element.header());
    fixture.bitmaps[kElementBitmap] = solid_bitmap(16, 8);
    if (row.window) fixture.bitmaps[kElementBitmap + kSpriteWindowIdOffset] = solid_bitmap(12, 6);
    std::unique_ptr<ModuleImage> module = fixture.module();

    // The inspector: named, every axis with its token and scale, and a clean
    // definition gives no note.
    const GaugeEntry inspected =
        RecordWalker(module->memory(), module->path(), module->resources(), WalkPolicy::inspect)
            .gauge(address_of(&fixture.header));
    ASSERT_EQ(inspected.elements.size(), 2u);
    const ElementEntry& entry = inspected.elements[1];
    EXPECT_STREQ(element_kind_name(entry.kind), row.name);
    ASSERT_EQ(entry.variables.size(), row.axes.size());
    for (std::size_t i = 0; i < row.axes.size(); ++i) {
        const VariableEntry& var = entry.variables[i];
        EXPECT_EQ(var.axis, row.axes[i]);
        EXPECT_EQ(var.token, TOKEN_AIRSPEED) << var.axis;
        EXPECT_EQ(var.scale, row.scales.empty() ? std::nullopt : std::optional<double>(row.scales[i])) << var.axis;
    }
    EXPECT_TRUE(entry.notes.empty()) << entry.notes.front();
    EXPECT_EQ(entry.window_bitmap.has_value(), row.window);

    // The engine: bound, each axis showing the airspeed, drawn where the
    // kind puts it (through its window where it has one), gone when hidden.
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(std::move(module), "fixture");
    panel.tokens().assign("airspeed=5");
    panel.run_cycle();
    const ElementStatus status = gauge.element_status().at(1);
    EXPECT_EQ(status.kind, row.kind);
    for (std::size_t axis = 0; axis < row.axes.size(); ++axis) EXPECT_EQ(status.values[axis], 5.0) << row.axes[axis];
    ASSERT_EQ(gauge.draw_list().items.size(), 2u);
    const DrawItem& item = gauge.draw_list().items[1];
    EXPECT_EQ(item.bitmap, &gauge.module().resources().bitmaps.at(kElementBitmap));
    EXPECT_EQ(item.window != nullptr, row.window);
    row.expect_placed(item);

    element.header().image_flags |= IMAGE_HIDDEN;
    panel.run_cycle();
    EXPECT_EQ(gauge.draw_list().items.size(), 1u) << "a hidden " << row.name << " is not drawn";
}

INSTANTIATE_TEST_SUITE_P(KindTable, EveryElementKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The table knows exactly the kinds above, once each at both pointer widths,
// each record as large as the frame's type for it.
TEST(KindTable, HoldsEveryKindAboveOnce)
{
    std::multiset<std::uint32_t> cases;
    for (const KindCase& row : kKinds) cases.insert(row.kind);
    for (unsigned pointer_size : {4u, 8u}) {
        std::multiset<std::uint32_t> rows;
        for (const ElementKindRow& row : element_kinds(pointer_size)) rows.insert(row.kind);
        EXPECT_EQ(rows, cases) << pointer_size << "-byte pointers";
    }
    const std::pair<std::uint32_t, std::size_t> sizes[] = {{ELEMENT_STATIC_IMAGE, sizeof(STATIC_IMAGE_ELEMENT)},
                                                           {ELEMENT_NEEDLE, sizeof(NEEDLE_ELEMENT)},
                                                           {ELEMENT_SLIDER, sizeof(SLIDER_ELEMENT)},
                                                           {ELEMENT_ICON, sizeof(ICON_ELEMENT)},
                                                           {ELEMENT_SPRITE, sizeof(SPRITE_ELEMENT)}};
    for (const auto& [kind, size] : sizes) EXPECT_EQ(element_record_size(kind, sizeof(void*)), size) << kind;
}

}  // namespace
}  // namespace qor::host::testing
