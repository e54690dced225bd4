// Art of qorvolt, the tutorial's voltmeter: the dial (0x1000) and the needle
// (0x2000). The marks stand at the bearings of the layout's scale, which the
// calibration table aims the needle at.
#include <string>

#include "examples/voltmeter/voltmeter_layout.h"
#include "paint/paint.h"

namespace qor::voltmeter_art {
namespace {

using namespace qor::paint;
using namespace qor::voltmeter_layout;

constexpr Rgb kWhite{240, 240, 240};
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kFace = grey(28);
constexpr Rgb kBezel = grey(60);

constexpr Point kCentre = pixel_centre(kNeedlePivot.x, kNeedlePivot.y);

// [art]
IndexedBitmap paint_dial()
{
    Canvas canvas(kDialSize.width, kDialSize.height);
    canvas.fill(Shape::disc(kCentre, 79), kBezel);
    canvas.fill(Shape::disc(kCentre, 72), kFace);
    for (const ScaleMark& mark : kMarks) {
        canvas.fill(Shape::radial_bar(kCentre, mark.bearing, 56, 68, 2.4), mark.volts == 28 ? kRed : kWhite);
        const std::string figures = std::to_string(mark.volts);
        canvas.text_at(std::u8string(figures.begin(), figures.end()), Font::SansCondensedBold,
                       at_bearing(kCentre, mark.bearing, 45), 10, kWhite);
    }
    canvas.text_at(u8"V", Font::SansBold, {kCentre.x, kCentre.y + 30}, 12, kWhite);
    // The press-to-test button.
    const Point button = pixel_centre(kTestButtonCentre.x, kTestButtonCentre.y);
    canvas.fill(Shape::disc(button, kTestButtonRadius), grey(90));
    canvas.fill(Shape::disc(button, kTestButtonRadius - 3), grey(50));
    return quantise(kDialBitmap, canvas.image(), {.exact_colours = {kWhite, kRed}});
}
// [art]

IndexedBitmap paint_needle()
{
    Canvas canvas(kNeedleSize.width, kNeedleSize.height);
    const Point hub = pixel_centre(kNeedlePivotInBitmap.x, kNeedlePivotInBitmap.y);
    canvas.fill(Shape::disc(hub, 4.5), grey(80));
    // The pointer, one pixel narrower every few pixels to the tip at the right.
    const int row = kNeedlePivotInBitmap.y;
    for (int half = 0; half <= 1; ++half) {
        const int end = kNeedleSize.width - 1 - 12 * half;
        canvas.fill_row(row - half, kNeedlePivotInBitmap.x, end, kWhite);
        canvas.fill_row(row + half, kNeedlePivotInBitmap.x, end, kWhite);
    }
    return quantise(kNeedleBitmap, canvas.image(), {.exact_colours = {kWhite}});
}

std::vector<IndexedBitmap> paint_voltmeter()
{
    return {paint_dial(), paint_needle()};
}

// [register]
const ArtRegistrar registrar{"qorvolt", paint_voltmeter};
// [register]

}  // namespace
}  // namespace qor::voltmeter_art
