// The renderer's pixels at the places that matter: transparency, exact
// copies, needle tips, sprite windows, night lighting, scaling, and the
// errors for malformed draw lists.
#include "host/render/panel_renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "tests/render/render_test_support.h"

namespace qor::host {
namespace {

using namespace qor::host::testing;

// The panel colour for every test that uses kOptions; pixels outside any gauge must equal it
// exactly.
constexpr Rgba8 kPanel{10, 20, 30, 255};
// Only the background is set; every other option keeps its default.
const RenderOptions kOptions{.background = kPanel};

GaugeDrawList gauge_of(int width, int height, std::vector<DrawItem> items)
{
    // The width and height are the gauge's own size, the frame its items are drawn into before any
    // scaling; a height of 0 is refused as bad_draw_list below.
    return GaugeDrawList{.gauge_name = "test", .width = width, .height = height, .items = std::move(items)};
}

DrawItem item_at(const Bitmap& bitmap, Affine placement, bool transparent = true)
{
    // Items are see-through at pure black unless asked otherwise. Only the bitmap's address is
    // kept, so the bitmap must outlive the draw list.
    return DrawItem{.bitmap = &bitmap, .placement = placement, .transparent = transparent};
}

// Clockwise on the screen by `degrees`, with bitmap pixel `pivot` centred on
// background point `at`.
Affine turned(double degrees, double pivot_x, double pivot_y, double at_x, double at_y)
{
    const double a = degrees * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    // The pivot pixel's centre lies half a pixel in from its corner.
    const double px = pivot_x + 0.5, py = pivot_y + 0.5;
    // The matrix is in xx, yx, xy, yy, x0, y0 order, as cairo_matrix_init takes it in
    // painted_straight, and the shift lands the pivot centre on (at_x, at_y). For 90 degrees about
    // pivot (2, 2) at (40.5, 40.5): c = 0, s = 1, x0 = 43 and y0 = 38, so bitmap point (19.5, 2.5)
    // goes to (40.5, 57.5), 17 pixels below the pivot.
    return {c, s, -s, c, at_x - (c * px - s * py), at_y - (s * px + c * py)};
}

bool close_to(Rgba8 pixel, Rgb colour, int tolerance)
{
    // A pixel counts as close only when it is fully opaque and each colour channel is within the
    // tolerance; alpha gets no slack.
    return pixel.a == 255 && std::abs(pixel.r - colour.r) <= tolerance && std::abs(pixel.g - colour.g) <= tolerance &&
           std::abs(pixel.b - colour.b) <= tolerance;
}

// ---------------------------------------------------------------------------

TEST(RenderTransparency, OnlyPureBlackIsSeeThroughAndOnlyWhenAsked)
{
    // The '.' pixel is pure black and the 'n' pixel near black: only the first may go see-through,
    // and the second must stay as it is either way.
    const Bitmap bitmap = picture({".n"}, {{'n', kNearBlack}});
    const struct {
        const char* name;
        bool transparent;
        Rgba8 black_pixel;
    } rows[] = {
        {"transparent item shows the panel through black", true, kPanel},
        {"opaque item paints black", false, opaque(kBlack)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GaugeDrawList gauge = gauge_of(2, 1, {item_at(bitmap, {}, row.transparent)});
        const RgbaFrame frame = render_gauge(gauge, 0, kOptions);
        EXPECT_EQ(frame.at(0, 0), row.black_pixel);
        EXPECT_EQ(frame.at(1, 0), opaque(kNearBlack));
    }
}

TEST(RenderPlacement, WholePixelShiftCopiesEveryPixelExactly)
{
    const std::map<char, Rgb> legend{{'r', kRed}, {'g', kGreen}, {'b', kBlue}, {'w', kWhite}, {'n', kNearBlack}};
    const Bitmap background = filled(12, 10, kGrey);
    const Bitmap art = picture({"rgbwn", "nwbgr", "grn.w"}, legend);
    // The art's '.' at (3, 2) has index 0 and shows the grey background through it; the near-black
    // 'n' pixels stay.
    const GaugeDrawList gauge = gauge_of(12, 10, {item_at(background, {}), item_at(art, Affine::translation(4, 3))});
    // Placed at its natural width, so the gauge only moves on the panel.
    const RgbaFrame frame = render_panel({{.gauge = &gauge, .x = 7, .y = 5, .width = 12}}, 30, 20, kOptions);

    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // The expected pixel is worked out by hand: the panel colour outside the gauge's 12 x
            // 10 rectangle at (7, 5), grey inside it, and the art's colour where the art, shifted
            // by (4, 3), has a non-zero index. Panel pixel (11, 8), for instance, is gauge (4, 3)
            // and art (0, 0), so red.
            Rgba8 expected = kPanel;
            const int gx = x - 7, gy = y - 5;
            if (gx >= 0 && gx < 12 && gy >= 0 && gy < 10) {
                expected = opaque(kGrey);
                const int bx = gx - 4, by = gy - 3;
                if (bx >= 0 && bx < art.width && by >= 0 && by < art.height && art.index_at(bx, by) != 0)
                    expected = opaque(art.colour_at(bx, by));
            }
            // ASSERT stops at the first wrong pixel instead of reporting hundreds.
            ASSERT_EQ(frame.at(x, y), expected) << "at " << x << ", " << y;
        }
}

// A needle pointing right with a 3 x 3 red tip, turned about its pivot.
TEST(RenderPlacement, TurnedNeedleTipLandsWhereTheTransformPutsIt)
{
    // The shaft is the white middle row from x 0 to 17; the red block fills columns 18 to 20.
    const Bitmap needle = picture({"..................rrr", "..................rrr", "wwwwwwwwwwwwwwwwwwrrr",
                                   "..................rrr", "..................rrr"},
                                  {{'w', kWhite}, {'r', kRed}});
    const Bitmap background = filled(81, 81, kGrey);
    // Pivot pixel (2, 2) has its centre at 2.5 and the red columns have theirs at 19.5, so 19.5 -
    // 2.5 = 17.
    const double pivot_x = 2, pivot_y = 2, tip_distance = 17;  // pivot pixel centre to tip block centre
    for (double degrees : {0.0, 90.0, 180.0, 270.0, 30.0, 135.0}) {
        SCOPED_TRACE(degrees);
        const GaugeDrawList gauge =
            gauge_of(81, 81, {item_at(background, {}), item_at(needle, turned(degrees, pivot_x, pivot_y, 40.5, 40.5))});
        const RgbaFrame frame = render_gauge(gauge, 0, kOptions);

        const double a = degrees * std::numbers::pi / 180;
        // This is where the tip's centre should fall, floored to a pixel: 0 degrees gives (57,
        // 40), 90 gives (40, 57) and 30 gives (55, 49).
        const int tip_x = static_cast<int>(std::floor(40.5 + tip_distance * std::cos(a)));
        const int tip_y = static_cast<int>(std::floor(40.5 + tip_distance * std::sin(a)));
        // Bilinear sampling in fixed point may be a step off at odd angles.
        EXPECT_PRED3(close_to, frame.at(tip_x, tip_y), kRed, 2);
        // The pivot centre sits at (40.5, 40.5), inside pixel (40, 40), which stays white at every
        // angle.
        EXPECT_PRED3(close_to, frame.at(40, 40), kWhite, 2) << "pivot";
        if (degrees != 0) {
            // At 0 degrees, (57, 40) is the tip itself, so only turned needles must leave that
            // pixel grey.
            EXPECT_EQ(frame.at(57, 40), opaque(kGrey)) << "unturned tip position";
        }
    }
}

// Plain bilinear sampling at a quarter size skips most rows of a thin needle
// and breaks it into dashes; averaged levels keep a continuous faint line.
TEST(RenderPlacement, ThinNeedleStaysContinuousAtQuarterSize)
{
    // A 64 x 1 white line over an opaque black 96 x 96 background, rendered at width 24.
    const Bitmap needle = picture({std::string(64, 'w')}, {{'w', kWhite}});
    const Bitmap background = filled(96, 96, kBlack);
    for (double degrees : {0.0, 17.0, 30.0, 45.0, 71.0}) {
        SCOPED_TRACE(degrees);
        const GaugeDrawList gauge =
            gauge_of(96, 96, {item_at(background, {}, false), item_at(needle, turned(degrees, 0, 0, 16.5, 16.5))});
        const RgbaFrame frame = render_gauge(gauge, 24, kOptions);
        const double a = degrees * std::numbers::pi / 180;
        // The needle is walked in half-pixel steps of the output. The output distance times 4 is
        // the distance in gauge pixels from the pivot at (16.5, 16.5), and dividing by 4 gives the
        // output pixel. At 0 degrees and along = 1 that is (20.5 / 4, 16.5 / 4), pixel (5, 4).
        for (double along = 1; along < 15; along += 0.5) {
            const int x = static_cast<int>((16.5 + 4 * along * std::cos(a)) / 4);
            const int y = static_cast<int>((16.5 + 4 * along * std::sin(a)) / 4);
            int brightest = 0;
            // Taking the brightest green in the 3 x 3 block lets the faint line fall on a
            // neighbouring pixel. White gives 255 green and black gives 0, so a value above 30
            // means part of the line survived there.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) brightest = std::max<int>(brightest, frame.at(x + dx, y + dy).g);
            EXPECT_GT(brightest, 30) << "gap at " << along << " px along the needle";
        }
    }
}

TEST(RenderScale, GaugeAtHalfWidthAveragesAndKeepsItsAspect)
{
    const std::map<char, Rgb> legend{{'r', kRed}, {'g', kGreen}, {'b', kBlue}, {'w', kWhite}};
    // The top six rows are red then green and the bottom six blue then white, each colour a 4 x 6
    // block, so every 2 x 2 block averaged at half size is a single colour.
    std::vector<std::string> rows(6, "rrrrgggg");
    rows.resize(12, "bbbbwwww");
    const Bitmap background = picture(rows, legend, 0x1000);
    // At x 6 and 4 wide, it covers gauge columns 6 to 9, two past the gauge's width of 8.
    const Bitmap overhang = filled(4, 2, kWhite, 0x2000);  // reaches 2 pixels past the right edge
    const GaugeDrawList gauge =
        gauge_of(8, 12, {item_at(background, {}), item_at(overhang, Affine::translation(6, 0))});

    // Half of 8 wide gives 4, and 12 tall scales by the same half to 6.
    const RgbaFrame alone = render_gauge(gauge, 4, kOptions);
    EXPECT_EQ(alone.width, 4);
    EXPECT_EQ(alone.height, 6);

    const RgbaFrame panel = render_panel({{.gauge = &gauge, .x = 3, .y = 4, .width = 4}}, 10, 12, kOptions);
    // On the panel the gauge covers x 3 to 6 and y 4 to 9. Panel pixel (x, y) takes bitmap block
    // ((x - 3) * 2, (y - 4) * 2), so (5, 5) reads columns 4 and 5, which are green, and (6, 9)
    // reads (6, 10), which is white.
    EXPECT_EQ(panel.at(3, 4), opaque(kRed));
    EXPECT_EQ(panel.at(4, 6), opaque(kRed));
    EXPECT_EQ(panel.at(5, 5), opaque(kGreen));
    EXPECT_EQ(panel.at(3, 7), opaque(kBlue));
    EXPECT_EQ(panel.at(6, 9), opaque(kWhite));
    EXPECT_EQ(panel.at(6, 4), opaque(kWhite)) << "overhang inside the gauge";
    EXPECT_EQ(panel.at(7, 4), kPanel) << "overhang clipped at the gauge's edge";
    EXPECT_EQ(panel.at(3, 10), kPanel) << "below the gauge";
}

// The texture is larger than the window and shows only in the (1, 1, 1)
// opening; pure black in the window shows what lies below, not the texture.
TEST(RenderSprite, TextureShowsOnlyThroughTheWindowOpening)
{
    const Bitmap background = filled(10, 10, kBlue, 0x1000);
    const Bitmap texture = filled(8, 8, kGreen, 0x2000);
    const Bitmap window = picture({"rrrrrr", "r1111r", "r1..1r", "r1111r", "r1111r", "rrrrrr"},
                                  {{'r', kRed}, {'1', kWindowColour}}, 0x2003);
    // The 8 x 8 texture spans gauge pixels 1 to 8 and the 6 x 6 window at (2, 2) spans pixels 2 to
    // 7, so the texture reaches one pixel past the window on every side.
    DrawItem sprite = item_at(texture, Affine::translation(1, 1));
    sprite.window = &window;
    sprite.window_x = 2;
    sprite.window_y = 2;
    const GaugeDrawList gauge = gauge_of(10, 10, {item_at(background, {}), sprite});
    const RgbaFrame frame = render_gauge(gauge, 0, kOptions);

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            Rgb expected = kBlue;
            const int wx = x - 2, wy = y - 2;
            if (wx >= 0 && wx < 6 && wy >= 0 && wy < 6) {
                const Rgb w = window.colour_at(wx, wy);
                // The red frame paints red, the opening shows the texture's green, and the
                // pure-black '.' pixels show the blue background. Pixel (4, 4), for instance, is
                // window (2, 2), a '.', so it is blue.
                expected = w == kWindowColour ? kGreen : w == kBlack ? kBlue : w;
            }
            ASSERT_EQ(frame.at(x, y), opaque(expected)) << "at " << x << ", " << y;
        }
}

// Where the opening shows the texture's pure black, a transparent sprite lets
// what lies behind it through; an opaque one paints the black.
TEST(RenderSprite, TextureBlackIsSeeThroughOnlyWhenAsked)
{
    const Bitmap background = filled(10, 10, kBlue, 0x1000);
    const Bitmap texture =
        picture({"gggggggg", "gggggggg", "gg.ggggg", "gggggggg", "gggggggg", "gggggggg", "gggggggg", "gggggggg"},
                {{'g', kGreen}}, 0x2000);
    const Bitmap window = picture({"rrrrrr", "r1111r", "r1111r", "r1111r", "r1111r", "rrrrrr"},
                                  {{'r', kRed}, {'1', kWindowColour}}, 0x2003);
    for (const bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        DrawItem sprite = item_at(texture, Affine::translation(1, 1), transparent);
        sprite.window = &window;
        sprite.window_x = 2;
        sprite.window_y = 2;
        const RgbaFrame frame = render_gauge(gauge_of(10, 10, {item_at(background, {}), sprite}), 0, kOptions);
        // Texture pixel (2, 2), the only black one, lands at gauge (3, 3) after the (1, 1) shift,
        // and window pixel (1, 1) there is part of the opening.
        EXPECT_EQ(frame.at(3, 3), opaque(transparent ? kBlue : kBlack)) << "texture pixel (2, 2) in the opening";
        EXPECT_EQ(frame.at(4, 3), opaque(kGreen));
    }
}

TEST(RenderNight, DimsEverythingButBrightItems)
{
    // A grey of 200, so dimming and the tint show in every channel.
    const Bitmap lamp = filled(2, 2, {200, 200, 200});
    const struct {
        const char* name;
        bool night;
        bool bright;
        bool dimmed;
    } rows[] = {
        {"day, plain", false, false, false},
        {"day, bright", false, true, false},
        {"night, plain", true, false, true},
        {"night, bright", true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DrawItem item = item_at(lamp, {});
        item.bright = row.bright;
        const GaugeDrawList gauge = gauge_of(2, 2, {item});
        // The panel's own colour beside the gauge is the lamp's grey: it is
        // lit by the same flood light as an unlit item.
        const RenderOptions options{.background = {200, 200, 200, 255}, .night = row.night};
        const RgbaFrame frame = render_panel({{.gauge = &gauge, .x = 0, .y = 0, .width = 2}}, 4, 2, options);
        const Rgba8 pixel = frame.at(1, 1);
        // Skipped for bright items: at night the lamp stays at 200 while the panel beside it is
        // dimmed.
        if (!row.bright) EXPECT_EQ(frame.at(3, 1), pixel) << "the panel colour, lit as an unlit item is";
        if (!row.dimmed) {
            EXPECT_EQ(pixel, (Rgba8{200, 200, 200, 255}));
            continue;
        }
        // Dimmed channels must fall between 40 and 80, a fifth to two fifths of 200.
        for (int channel : {pixel.r, pixel.g, pixel.b}) {
            EXPECT_GE(channel, 200 * 0.2);
            EXPECT_LE(channel, 200 * 0.4);
        }
        EXPECT_GT(pixel.r, pixel.b) << "warm tint";
    }
}

// ---------------------------------------------------------------------------
// Against Cairo painting the panel straight

// The panel as Cairo paints it in one pass, without the renderer's kept
// pictures or footprints: the panel colour, then each gauge in the panel's
// order, clipped to its rectangle and scaled to its width, each item's bitmap
// (pure black see-through where asked) placed and filtered as a turned or
// scaled bitmap is. For gauges drawn at least as large as their bitmaps,
// where no reduced level is used.
RgbaFrame painted_straight(const std::vector<PanelPlacement>& gauges, int width, int height)
{
    // An ARGB32 surface holds premultiplied colour as native 32-bit words; painting kPanel first
    // leaves every pixel opaque.
    cairo_surface_t* panel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(panel);
    cairo_set_source_rgba(cr, kPanel.r / 255.0, kPanel.g / 255.0, kPanel.b / 255.0, 1);
    cairo_paint(cr);
    for (const PanelPlacement& placed : gauges) {
        const GaugeDrawList& gauge = *placed.gauge;
        const double scale = static_cast<double>(placed.width) / gauge.width;
        // Save and restore bound each gauge's clip and scale, so the next gauge starts again from
        // the panel's own coordinates.
        cairo_save(cr);
        // The clip is the placed rectangle, so items reaching past the gauge are cut at its edge.
        cairo_rectangle(cr, placed.x, placed.y, placed.width, placed_height(gauge, placed.width));
        cairo_clip(cr);
        cairo_translate(cr, placed.x, placed.y);
        cairo_scale(cr, scale, scale);
        for (const DrawItem& item : gauge.items) {
            const Bitmap& b = *item.bitmap;
            // Each bitmap is copied into a Cairo surface. Index 0 in a transparent item becomes 0,
            // with alpha and colour both zero; every other pixel is opaque, where premultiplied
            // and straight colour are the same.
            cairo_surface_t* art = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
            auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(art));
            // The stride is in bytes and may exceed 4 x width, so rows are indexed in stride / 4
            // words.
            const int stride = cairo_image_surface_get_stride(art) / 4;
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    const Rgb c = b.colour_at(x, y);
                    pixels[y * stride + x] =
                        item.transparent && b.index_at(x, y) == 0
                            ? 0
                            : 0xFF000000u | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
                }
            // Required after writing to the data directly and before Cairo reads the surface.
            cairo_surface_mark_dirty(art);
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(art);
            const Affine& a = item.placement;
            cairo_matrix_t to_bitmap;
            cairo_matrix_init(&to_bitmap, a.xx, a.yx, a.xy, a.yy, a.x0, a.y0);
            // A pattern matrix maps user space to pattern space. That is the reverse of the
            // placement, which takes bitmap pixels to gauge pixels, so the placement is inverted.
            cairo_matrix_invert(&to_bitmap);
            cairo_pattern_set_matrix(pattern, &to_bitmap);
            // GOOD filtering is applied to every bitmap, whether it is turned, scaled or only
            // shifted.
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
            cairo_set_source(cr, pattern);
            cairo_paint(cr);
            cairo_pattern_destroy(pattern);
            cairo_surface_destroy(art);
        }
        cairo_restore(cr);
    }
    // Flush before reading the pixel data directly.
    cairo_surface_flush(panel);
    RgbaFrame frame;
    frame.width = width;
    frame.height = height;
    const auto* data = cairo_image_surface_get_data(panel);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t p;
            // memcpy reads the native-endian word whatever its alignment, with red in bits 16 to
            // 23. Alpha is written as 255 because the panel is opaque throughout.
            std::memcpy(&p, data + y * cairo_image_surface_get_stride(panel) + 4 * x, 4);
            frame.rgba.insert(frame.rgba.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 255});
        }
    cairo_destroy(cr);
    cairo_surface_destroy(panel);
    return frame;
}

// Pixels further apart than `tolerance` in a channel (fixed-point steps of
// the filter where the picture is composed differently), and the first.
std::string differences(const RgbaFrame& frame, const RgbaFrame& expected, int tolerance)
{
    // Alpha must match exactly, and only the colour channels get the tolerance. The count and the
    // first differing pixel form one message, such as "12 pixels differ, the first at (40, 33):
    // ...", so a failing EXPECT_EQ against "" shows both.
    long count = 0;
    std::string first;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const Rgba8 p = frame.at(x, y), q = expected.at(x, y);
            if (std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
                std::abs(p.b - q.b) <= tolerance && p.a == q.a)
                continue;
            if (count++ == 0)
                first = " pixels differ, the first at (" + std::to_string(x) + ", " + std::to_string(y) +
                        "): " + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) +
                        " against " + std::to_string(q.r) + "," + std::to_string(q.g) + "," + std::to_string(q.b);
        }
    return count == 0 ? std::string() : std::to_string(count) + first;
}

// Two gauges, the second over a corner of the first, drawn larger and
// smaller than their bitmaps (but not below half, where reduced levels take
// over). The first gauge's needle turns under the second one, a new version
// each frame: every frame the kept renderer makes is the panel Cairo paints
// straight, the needle's filtered edge included, the later gauge on top, and
// nothing of a needle left where it was.
TEST(RenderAgainstStraightPainting, TurningNeedleUnderAnOverlappingGauge)
{
    const Bitmap dial = filled(40, 40, kGrey, 0x1000);
    const Bitmap needle = picture({"wwwwwwwwwwwwwwwwrr", "wwwwwwwwwwwwwwwwrr", "wwwwwwwwwwwwwwwwrr"},
                                  {{'w', kWhite}, {'r', kRed}}, 0x2000);
    const Bitmap cover = filled(20, 20, kBlue, 0x1000);
    for (const double scale : {2.425, 0.675, 0.55}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        GaugeDrawList below = gauge_of(40, 40, {item_at(dial, {}, false), item_at(needle, {})});
        below.items[0].version = 1;
        below.items[1].element = 1;
        GaugeDrawList above = gauge_of(20, 20, {item_at(cover, {}, false)});
        above.items[0].version = 2;
        // Gauge sides are 97, 27 and 22 for the three scales, from 40 x scale rounded.
        const int side = static_cast<int>(std::lround(40 * scale));
        // For side 97 the cover sits at (70, 66) and is 53 wide, over the lower right corner of
        // the dial, which spans x 3 to 99; the panel is 148 x 147.
        const std::vector<PanelPlacement> panel = {
            {.gauge = &below, .x = 3, .y = 2, .width = side},
            {.gauge = &above, .x = 3 + side * 7 / 10, .y = 2 + side * 2 / 3, .width = side * 11 / 20}};
        const int width = 3 + side + side / 2, height = 2 + side + side / 2;

        // One renderer serves all twelve steps, so each frame after the first comes from a
        // renderer that has already drawn this panel.
        PanelRenderer renderer(kOptions);
        for (int step = 0; step < 12; ++step) {
            // Angles run from 7 to 133.5 degrees in steps of 11.5.
            const double degrees = 7 + 11.5 * step;
            SCOPED_TRACE(std::to_string(degrees) + " degrees");
            // The needle turns about bitmap pixel (0, 1), the first pixel of its middle row,
            // centred at gauge point (20.3, 19.6), off the pixel grid.
            below.items[1].placement = turned(degrees, 0, 1, 20.3, 19.6);
            // Only the needle's version changes from frame to frame, from 10 upward; the dial and
            // the cover keep theirs.
            below.items[1].version = 10 + step;
            // The frame is taken by reference and checked within this step.
            const RgbaFrame& frame = renderer.render(panel, width, height);
            EXPECT_EQ(differences(frame, painted_straight(panel, width, height), 3), "");
            // For side 97 this is (75, 74), inside both gauges.
            const int overlap_x = 3 + side * 3 / 4, overlap_y = 2 + side * 3 / 4;
            EXPECT_EQ(frame.at(overlap_x, overlap_y), opaque(kBlue)) << "the later gauge is on top where they overlap";
        }
    }
}

// ---------------------------------------------------------------------------

struct Scene {
    // A valid 4 x 4 gauge with one grey item, placed at its own width on an 8 x 8 panel; each bad
    // input changes one part of it. The window is attached only by the cases that need it.
    Bitmap bitmap = filled(4, 4, kGrey);
    Bitmap window = filled(4, 4, kWindowColour, 0x2003);
    GaugeDrawList gauge = gauge_of(4, 4, {});
    PanelPlacement placement{.gauge = nullptr, .x = 0, .y = 0, .width = 4};
    int panel_width = 8, panel_height = 8;

    Scene()
    {
        gauge.items = {item_at(bitmap, {})};
        // The draw list and the placement point at this object's own members, so a copied Scene
        // would still point at the original's.
        placement.gauge = &gauge;
    }
};

struct BadInput {
    const char* name;
    // Spoils one part of a fresh Scene.
    std::function<void(Scene&)> spoil;
    RenderErrorCode code;
};

class RenderErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(RenderErrors, RefusedWithTheirCode)
{
    // A fresh Scene for each case, so only the one spoiled part is wrong.
    Scene scene;
    GetParam().spoil(scene);
    try {
        // No options are passed, so the defaults apply; the refusal must come as a RenderError
        // carrying the case's code.
        render_panel({scene.placement}, scene.panel_width, scene.panel_height);
        FAIL() << "rendered";
    } catch (const RenderError& error) {
        EXPECT_EQ(error.code(), GetParam().code) << error.what();
    }
}

// With the rest of the identity placement, yy = 0 gives a zero determinant and flattens the bitmap
// onto a line. The malformed window claims a height of 5 over 4 x 4 pixels. kMaxFrameSide + 1 is
// one past the widest panel accepted.
const BadInput kBadInputs[] = {
    {"missing_bitmap", [](Scene& s) { s.gauge.items[0].bitmap = nullptr; }, RenderErrorCode::bad_draw_list},
    {"pixel_count_short", [](Scene& s) { s.bitmap.pixels.pop_back(); }, RenderErrorCode::bad_bitmap},
    {"empty_bitmap", [](Scene& s) { s.bitmap.width = 0; }, RenderErrorCode::bad_bitmap},
    {"flattening_placement", [](Scene& s) { s.gauge.items[0].placement.yy = 0; }, RenderErrorCode::bad_transform},
    {"nan_placement", [](Scene& s) { s.gauge.items[0].placement.x0 = NAN; }, RenderErrorCode::bad_transform},
    {"runaway_shift", [](Scene& s) { s.gauge.items[0].placement.y0 = -1e9; }, RenderErrorCode::bad_transform},
    {"malformed_window",
     [](Scene& s) {
         s.window.height = 5;
         s.gauge.items[0].window = &s.window;
     },
     RenderErrorCode::bad_bitmap},
    {"infinite_window_position",
     [](Scene& s) {
         s.gauge.items[0].window = &s.window;
         s.gauge.items[0].window_x = INFINITY;
     },
     RenderErrorCode::bad_transform},
    {"empty_background", [](Scene& s) { s.gauge.height = 0; }, RenderErrorCode::bad_draw_list},
    {"zero_width_placement", [](Scene& s) { s.placement.width = 0; }, RenderErrorCode::bad_placement},
    {"no_draw_list", [](Scene& s) { s.placement.gauge = nullptr; }, RenderErrorCode::bad_placement},
    {"empty_panel", [](Scene& s) { s.panel_height = 0; }, RenderErrorCode::bad_panel_size},
    {"huge_panel", [](Scene& s) { s.panel_width = kMaxFrameSide + 1; }, RenderErrorCode::bad_panel_size},
};

// The case name becomes the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Render, RenderErrors, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
