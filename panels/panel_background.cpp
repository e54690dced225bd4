// The main panel: slightly mottled dark-grey crackle paint, a faint bevel at
// its edges, and slotted screw heads at the corners and along the bottom,
// where no gauge stands.
#include "panels/panel_background.h"

#include "paint/paint.h"

namespace qor::panel_art {
namespace {

using namespace qor::paint;

constexpr Rgb kPanelGrey{38, 40, 42};

struct Screw {
    Point centre;
    double slot_bearing;
};

// Slots at no common angle, as a fitter leaves them.
constexpr Screw kScrews[] = {
    {{22.5, 22.5}, 35},    {{1637.5, 22.5}, 110}, {{22.5, 897.5}, 160},
    {{1637.5, 897.5}, 75}, {{560.5, 897.5}, 20},  {{1100.5, 897.5}, 130},
};

void paint_screw(Canvas& canvas, const Screw& screw)
{
    const Point c = screw.centre;
    // The countersink, a shade darker than the paint, then the domed head lit
    // from the top left, then its slot.
    canvas.fill(Shape::disc(c, 8.5),
                Fill::linear({c.x - 6, c.y - 6}, {c.x + 6, c.y + 6}, {{0, grey(22)}, {1, grey(58)}}));
    canvas.fill(Shape::disc(c, 6.8),
                Fill::radial({c.x - 2.2, c.y - 2.2}, 0.8, c, 7.2, {{0, grey(150)}, {0.6, grey(96)}, {1, grey(52)}}));
    canvas.fill(Shape::radial_bar(c, screw.slot_bearing, -5.6, 5.6, 1.6), grey(24));
}

}  // namespace

IndexedBitmap paint_panel_background()
{
    Canvas canvas(kPanelWidth, kPanelHeight);
    const Shape panel = Shape::box(Box{0, 0, kPanelWidth, kPanelHeight});
    canvas.fill(panel, kPanelGrey);
    canvas.mottle(panel, Mottle{.amplitude = 3, .grain = 40, .seed = 0x9A7E1, .octaves = 4});
    // Edges: lit along the top and left, shaded along the bottom and right.
    canvas.stroke(Shape::box(Box{1.5, 1.5, kPanelWidth - 1.5, kPanelHeight - 1.5}), 3, Fill(grey(64), 0.5));
    canvas.fill(Shape::box(Box{0, kPanelHeight - 3, kPanelWidth, kPanelHeight}), Fill(grey(16), 0.6));
    canvas.fill(Shape::box(Box{kPanelWidth - 3, 0, kPanelWidth, kPanelHeight}), Fill(grey(16), 0.6));
    for (const Screw& screw : kScrews) paint_screw(canvas, screw);
    return quantise(0x1000, canvas.image(), {.exact_colours = {kPanelGrey}});
}

}  // namespace qor::panel_art
