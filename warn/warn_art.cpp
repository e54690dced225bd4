// Bitmaps of the warning-light panel: the panel with its eight windows unlit,
// and the lit plate of each window, painted to lie exactly over the window's
// dim plate at the lamp position.
#include <algorithm>
#include <array>
#include <cmath>

#include "paint/paint.h"
#include "warn/warn_layout.h"

namespace qor::warn_art {
namespace {

using namespace qor::paint;
using namespace qor::warn_layout;

constexpr int kPanelWidth = kPanelSize.width;
constexpr int kPanelHeight = kPanelSize.height;

constexpr Rgb kCaptionGrey{40, 40, 40};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGapGrey{22, 22, 24};

// Colour runs from the top of a plate to its bottom.
using Run = std::vector<Rgb>;
const Run kDimRed = {{85, 20, 20}, {125, 28, 28}, {145, 32, 32}, {170, 40, 40}, {190, 44, 44}};
const Run kDimOrange = {{85, 40, 0}, {113, 56, 0}, {141, 68, 0}, {170, 85, 0}, {198, 97, 0}};
const Run kDimBlue = {{27, 63, 84}, {45, 102, 126}, {54, 122, 148}, {63, 142, 169}, {72, 161, 190}};
const Run kLitRed = {{170, 40, 40}, {190, 44, 44}, {210, 48, 48}, {230, 52, 52}, {255, 60, 60}};
constexpr Rgb kLitOrangeTop{198, 97, 0};
constexpr Rgb kLitOrange{255, 125, 0};
constexpr Rgb kLitBlue{99, 221, 255};
constexpr Rgb kBlueCaption{8, 8, 8};

enum class Hue { red, orange, blue };

// One window: its plate (the lit plate's id and size and the lamp position,
// where the dim plate is painted too, so a lit plate always covers it), its
// colour and its caption.
struct Window {
    Plate plate;
    Hue hue;
    const char8_t* line1;
    const char8_t* line2;
};

constexpr std::array<Window, 8> kWindows = {{
    {kStallingSpeed, Hue::red, u8"Stalling", u8"Speed"},
    {kApproachStall, Hue::orange, u8"Approach", u8"Stall"},
    {kChipDetector, Hue::orange, u8"Chip", u8"Detector"},
    {kGeneratorFailure, Hue::red, u8"Generator", u8"Failure"},
    {kMaxLoadLimit, Hue::red, u8"Max. Load", u8"Limit (G)"},
    {kGyrocompUncoupled, Hue::orange, u8"Gyrocomp", u8"Uncoupled"},
    {kStallWarnHeating, Hue::blue, u8"Stall Warn", u8"Heating"},
    {kPitotHeating, Hue::blue, u8"Pitot", u8"Heating"},
}};

// ---- plates ----------------------------------------------------------------------

// A run painted as flat bands, one per colour, with a short blend between
// neighbours: the named colours fill most of each band.
Rgb run_colour(const Run& run, int row, int height)
{
    const double band = static_cast<double>(height) / run.size();
    const double position = (row + 0.5) / band - 0.5;
    if (position <= 0) return run.front();
    const auto lower = static_cast<std::size_t>(position);
    if (lower + 1 >= run.size()) return run.back();
    const double t = std::clamp((position - lower - 0.3) / 0.4, 0.0, 1.0);
    return mix(run[lower], run[lower + 1], t);
}

Rgb lit_colour(Hue hue, int row, int height)
{
    switch (hue) {
    case Hue::red: return run_colour(kLitRed, row, height);
    case Hue::orange: return row < height / 3 ? kLitOrangeTop : kLitOrange;
    case Hue::blue: return kLitBlue;
    }
    return kLitBlue;
}

Rgb dim_colour(Hue hue, int row, int height)
{
    switch (hue) {
    case Hue::red: return run_colour(kDimRed, row, height);
    case Hue::orange: return run_colour(kDimOrange, row, height);
    case Hue::blue: return run_colour(kDimBlue, row, height);
    }
    return kDimBlue.back();
}

constexpr Font kCaptionFont = Font::SansCondensedBold;
constexpr double kCaptionSize = 15.0;
constexpr double kCaptionMaxWidth = 88.0;

// Ink extent of a caption line set at the caption size, left and right of its
// origin, measured at eight times the size for sub-pixel centring.
struct InkSpan {
    double left = 0;
    double right = 0;
};

InkSpan measure_line(std::u8string_view text)
{
    constexpr int kScale = 8;
    constexpr double kOriginX = 40;
    Canvas scratch(1200, 200);
    scratch.text_baseline(text, kCaptionFont, {kOriginX, 150}, kCaptionSize * kScale, kWhite);
    const RgbaImage image = scratch.image();
    int first = image.width, last = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y).a > 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {(first - kOriginX) / kScale, (last + 1 - kOriginX) / kScale};
}

// The two caption lines, centred across the plate and squeezed sideways if a
// line would reach the plate's edges.
void paint_caption(Canvas& canvas, const Window& window, double left, double top, Rgb ink)
{
    const double centre_x = left + window.plate.size.width / 2.0;
    const double middle_y = top + window.plate.size.height / 2.0;
    const double baselines[2] = {middle_y - 4.0, middle_y + 14.5};
    const char8_t* lines[2] = {window.line1, window.line2};
    for (int i = 0; i < 2; ++i) {
        const InkSpan span = measure_line(lines[i]);
        const double width = span.right - span.left;
        const double squeeze = std::min(1.0, kCaptionMaxWidth / width);
        cairo_t* cr = canvas.cairo();
        cairo_save(cr);
        cairo_translate(cr, centre_x, baselines[i]);
        cairo_scale(cr, squeeze, 1.0);
        canvas.text_baseline(lines[i], kCaptionFont, {-(span.left + span.right) / 2, 0}, kCaptionSize, ink);
        cairo_restore(cr);
    }
}

void paint_plate(Canvas& canvas, const Window& window, int left, int top, bool lit)
{
    const auto [width, height] = window.plate.size;
    for (int row = 0; row < height; ++row) {
        const Rgb colour = lit ? lit_colour(window.hue, row, height) : dim_colour(window.hue, row, height);
        canvas.fill_row(top + row, left, left + width - 1, colour);
    }
    const Rgb ink = lit && window.hue == Hue::blue ? kBlueCaption : kCaptionGrey;
    paint_caption(canvas, window, left, top, ink);
}

IndexedBitmap paint_lit_plate(const Window& window)
{
    Canvas canvas(window.plate.size.width, window.plate.size.height);
    paint_plate(canvas, window, 0, 0, true);
    return quantise(window.plate.bitmap, canvas.image(),
                    {.exact_colours = {kLitRed[0], kLitRed[1], kLitRed[2], kLitRed[3], kLitRed[4], kLitOrangeTop,
                                       kLitOrange, kLitBlue, kCaptionGrey, kBlueCaption}});
}

// ---- the panel ---------------------------------------------------------------------

// Housings are 134 x 74 on a 137 x 76 pitch; the plate sits 19 pixels in from
// the sides and 15 down from the top, leaving room below for the rim.
constexpr int kHousingMarginX = 19;
constexpr int kHousingMarginTop = 15;
constexpr int kHousingWidth = 134;
constexpr int kHousingHeight = 74;

Box housing_box(const Window& window)
{
    const double x0 = window.plate.position.x - kHousingMarginX;
    const double y0 = window.plate.position.y - kHousingMarginTop;
    return {x0, y0, std::min<double>(x0 + kHousingWidth, kPanelWidth), y0 + kHousingHeight};
}

Box inset(Box box, double by)
{
    return {box.x0 + by, box.y0 + by, box.x1 - by, box.y1 - by};
}

void paint_screw(Canvas& canvas, Point centre, double slot_bearing)
{
    canvas.fill(Shape::disc(centre, 4.2),
                Fill::linear({centre.x - 3, centre.y - 3}, {centre.x + 3, centre.y + 3}, {{0, grey(96)}, {1, kWhite}}));
    canvas.fill(Shape::disc(centre, 3.3), Fill::radial({centre.x - 1.2, centre.y - 1.2}, 0.5, centre, 3.6,
                                                       {{0, grey(220)}, {0.7, grey(160)}, {1, grey(110)}}));
    canvas.fill(Shape::radial_bar(centre, slot_bearing, -3.0, 3.0, 1.1), grey(70));
}

void paint_housing(Canvas& canvas, const Window& window, int index)
{
    const Box outer = housing_box(window);
    const Shape body = Shape::rounded_box(outer, 9);

    // Brushed light-grey metal, lit from the top left.
    canvas.fill(body, Fill::linear({outer.x0, outer.y0}, {outer.x0 + 30, outer.y1},
                                   {{0, grey(186)}, {0.55, grey(165)}, {1, grey(140)}}));
    canvas.brush(body, {outer.x0 + 67, outer.y0 - 4000},
                 Brush{.amplitude = 9, .streak_length = 60, .streak_width = 0.7, .seed = 41u + index});
    canvas.mottle(body, Mottle{.amplitude = 4, .grain = 9, .seed = 77u + index, .octaves = 2});

    // The raised rim: bright on its upper left edge, dark on its lower right.
    canvas.stroke(Shape::rounded_box(inset(outer, 0.75), 8.3), 1.5,
                  Fill::linear({outer.x0, outer.y0}, {outer.x1, outer.y1},
                               {{0, kWhite}, {0.45, grey(200)}, {0.55, grey(120)}, {1, grey(80)}}));
    canvas.stroke(Shape::rounded_box(inset(outer, 4.5), 5.5), 1.0,
                  Fill::linear({outer.x0, outer.y0}, {outer.x1, outer.y1},
                               {{0, grey(112)}, {0.45, grey(140)}, {0.55, grey(200)}, {1, kWhite}}));

    // The recess the plate sits in: a shadowed lip, deepest at the top left.
    const auto [x, y] = window.plate.position;
    const auto [width, height] = window.plate.size;
    const Box plate = {double(x), double(y), double(x + width), double(y + height)};
    const Box lip = {plate.x0 - 3, plate.y0 - 3, plate.x1 + 3, plate.y1 + 3};
    canvas.fill(Shape::rounded_box(lip, 3),
                Fill::linear({lip.x0, lip.y0}, {lip.x1, lip.y1}, {{0, grey(58)}, {0.5, grey(80)}, {1, grey(150)}}));
    canvas.stroke(Shape::rounded_box(inset(lip, -0.5), 3.5), 1.0,
                  Fill::linear({lip.x0, lip.y0}, {lip.x1, lip.y1}, {{0, grey(96)}, {0.5, grey(150)}, {1, kWhite}}));

    const double screw_y = (plate.y0 + plate.y1) / 2;
    paint_screw(canvas, {outer.x0 + 9.5, screw_y}, 30 + 23 * index);
    paint_screw(canvas, {outer.x1 - 9.5, screw_y}, 75 + 41 * index);
}

IndexedBitmap paint_panel()
{
    Canvas canvas(kPanelWidth, kPanelHeight);
    const Shape everything = Shape::box({0, 0, double(kPanelWidth), double(kPanelHeight)});
    canvas.fill(everything, kGapGrey);
    canvas.mottle(everything, Mottle{.amplitude = 5, .grain = 3, .seed = 5, .octaves = 2});
    for (std::size_t i = 0; i < kWindows.size(); ++i) paint_housing(canvas, kWindows[i], static_cast<int>(i));

    // The plates last, on whole pixels, so each lit plate covers one exactly.
    for (const Window& window : kWindows)
        paint_plate(canvas, window, window.plate.position.x, window.plate.position.y, false);

    std::vector<Rgb> exact = {kCaptionGrey, kWhite, kGapGrey};
    for (const Run* run : {&kDimRed, &kDimOrange, &kDimBlue}) exact.insert(exact.end(), run->begin(), run->end());
    return quantise(kPanelBitmap, canvas.image(), {.exact_colours = exact});
}

std::vector<IndexedBitmap> paint_warning_panel()
{
    std::vector<IndexedBitmap> bitmaps = {paint_panel()};
    for (const Window& window : kWindows) bitmaps.push_back(paint_lit_plate(window));
    return bitmaps;
}

const ArtRegistrar registrar{"qorwarn", paint_warning_panel};

}  // namespace
}  // namespace qor::warn_art
