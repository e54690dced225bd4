// Every element kind in the host's kind table is bound, inspected and drawn:
// a kind added as a row reaches every layer without a branch of its own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "host/engine/panel.h"
#include "host/loader/element_kinds.h"
#include "host/loader/record_walker.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

constexpr std::uint32_t kTokenAirspeed = 61;
constexpr std::uint32_t kElementBitmap = 0x2000;

// One element of the row's kind built from the row alone: each axis bound to
// the airspeed with scale 1, a texture at its own size where the kind has
// one, nothing else set.
struct RowElement {
    explicit RowElement(const ElementKindRow& row)
    {
        header().element_type = row.kind;
        header().resource_id = kElementBitmap;
        header().position = {10, 20};
        header().image_flags = IMAGE_USE_TRANSPARENCY;
        for (const ElementAxis& axis : row.axis_list()) {
            put(axis.variable, kTokenAirspeed);
            if (axis.scale) put(axis.scale, 1.0);
        }
        if (row.texture_scale) {
            put(row.texture_scale, 1.0f);
            put(row.texture_scale + 4, 1.0f);
        }
    }
    ELEMENT_HEADER& header() { return *reinterpret_cast<ELEMENT_HEADER*>(bytes.data()); }
    template <class T>
    void put(unsigned offset, T value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }

    alignas(8) std::array<unsigned char, 1024> bytes{};
};

class EveryElementKind : public ::testing::TestWithParam<ElementKindRow> {};

TEST_P(EveryElementKind, IsBoundInspectedAndDrawnFromItsRow)
{
    const ElementKindRow& row = GetParam();
    ASSERT_LE(row.record_size, sizeof(RowElement::bytes));
    FixtureGauge fixture;
    RowElement element(row);
    fixture.add(element.header());
    fixture.bitmaps[kElementBitmap] = solid_bitmap(16, 8);
    if (row.window_bitmap) fixture.bitmaps[kElementBitmap + kSpriteWindowIdOffset] = solid_bitmap(12, 6);
    std::unique_ptr<ModuleImage> module = fixture.module();

    // The inspector: named, every axis with its token, and a clean
    // definition gives no note (the row's reserved and host-written fields
    // lie where the record has zeros).
    const GaugeEntry inspected =
        RecordWalker(module->memory(), module->path(), module->resources(), WalkPolicy::inspect)
            .gauge(address_of(&fixture.header));
    ASSERT_EQ(inspected.elements.size(), 2u);
    const ElementEntry& entry = inspected.elements[1];
    EXPECT_STREQ(element_kind_name(entry.kind), row.name);
    ASSERT_EQ(entry.variables.size(), row.axis_count);
    for (const VariableEntry& var : entry.variables) EXPECT_EQ(var.token, kTokenAirspeed) << var.axis;
    EXPECT_TRUE(entry.notes.empty()) << entry.notes.front();
    EXPECT_EQ(entry.window_bitmap.has_value(), row.window_bitmap);

    // The engine: bound, each axis showing the airspeed, drawn at a finite
    // place (through its window where it has one), and gone when hidden.
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(std::move(module), "fixture");
    panel.tokens().assign("airspeed=5");
    panel.run_cycle();
    const ElementStatus status = gauge.element_status().at(1);
    EXPECT_EQ(status.kind, row.kind);
    for (std::size_t axis = 0; axis < row.axis_count; ++axis)
        EXPECT_EQ(status.values[axis], 5.0) << row.axes[axis].name;
    ASSERT_EQ(gauge.draw_list().items.size(), 2u);
    const DrawItem& item = gauge.draw_list().items[1];
    EXPECT_EQ(item.bitmap, &gauge.module().resources().bitmaps.at(kElementBitmap));
    EXPECT_EQ(item.window != nullptr, row.window_bitmap);
    for (double field : {item.placement.xx, item.placement.xy, item.placement.yx, item.placement.yy, item.placement.x0,
                         item.placement.y0})
        EXPECT_TRUE(std::isfinite(field));

    element.header().image_flags |= IMAGE_HIDDEN;
    panel.run_cycle();
    EXPECT_EQ(gauge.draw_list().items.size(), 1u) << "a hidden " << row.name << " is not drawn";
}

INSTANTIATE_TEST_SUITE_P(KindTable, EveryElementKind,
                         ::testing::ValuesIn(element_kinds(sizeof(void*)).begin(), element_kinds(sizeof(void*)).end()),
                         [](const ::testing::TestParamInfo<ElementKindRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace qor::host::testing
