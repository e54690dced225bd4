// The simulator's panel.cfg as the preview reads it: every window with its
// background bitmap and gauges, what it passes over noted once, every
// malformed line refused with its file and line; and the panel backgrounds
// it reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/panel/panel_file.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

// A BMP file of `width` x `height` pixels, 8 bits with a 2-entry palette
// (black, then `colour`) or 24 bits, bottom-up or top-down. Pixel (x, y) is
// black where `black(x, y)`, else `colour`.
std::string bmp(
    int width, int height, int bits, bool top_down, std::uint32_t colour = 0x203040,
    bool (*black)(int, int) = [](int x, int y) { return x == 0 && y == 0; })
{
    // Only the 8-bit form carries a palette, of two entries: index 0 black and index 1 the colour;
    // 24-bit pixels hold their colour directly.
    const int palette = bits == 8 ? 2 : 0;
    // Each row is padded up to a whole number of 4-byte words: width 5 at 24 bits gives (120 + 31)
    // / 32 * 4 = 16 bytes, and at 8 bits (40 + 31) / 32 * 4 = 8 bytes.
    const int stride = ((width * bits + 31) / 32) * 4;
    // The pixels start after the 14-byte file header, the 40-byte info header and 4 bytes per
    // palette entry, so at 62 for 8 bits and 54 for 24 bits.
    const std::uint32_t offset = 14 + 40 + 4 * palette;
    std::string out;
    // Writes `value` low byte first, as BMP fields are little-endian; a negative int such as
    // -height wraps to its two's-complement bytes, which is how the top-down flag is stored.
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    // File header: signature, total file size, a reserved zero and the pixel offset. The info
    // header follows at byte 14 with width at 18, height at 22, planes at 26, bit count at 28 and
    // compression at 30; the refusal test below patches bytes at exactly these offsets.
    out += "BM";
    put(offset + stride * height, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(width, 4);
    // A negative height marks the rows as stored top row first.
    put(top_down ? -height : height, 4);
    put(1, 2);
    put(bits, 2);
    // Compression 0, uncompressed; then the pixel byte count, the resolution pair and the count of
    // palette colours.
    put(0, 4);
    put(stride * height, 4);
    put(2835, 4);
    put(2835, 4);
    put(palette, 4);
    put(0, 4);
    if (palette) {
        put(0, 4);
        put(colour, 4);  // b, g, r, 0 in the file: 0x00rrggbb little-endian
    }
    for (int row = 0; row < height; ++row) {
        // In bottom-up files the first stored row is the picture's last, so `y` runs from height -
        // 1 down to 0.
        const int y = top_down ? row : height - 1 - row;
        std::string line;
        for (int x = 0; x < width; ++x) {
            const bool dark = black(x, y);
            if (bits == 8) {
                line.push_back(dark ? 0 : 1);
            } else {
                const std::uint32_t c = dark ? 0 : colour;
                // Stored blue, green, red: 0x203040 gives the bytes 0x40, 0x30, 0x20, which decode
                // to red 0x20, green 0x30, blue 0x40.
                line.push_back(static_cast<char>(c));
                line.push_back(static_cast<char>(c >> 8));
                line.push_back(static_cast<char>(c >> 16));
            }
        }
        // Pads the row with zero bytes to the stride worked out above.
        line.resize(stride, '\0');
        out += line;
    }
    return out;
}

class TempDir {
public:
    TempDir()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the test's name and the process id, and any directory already there is
        // removed, so each test starts in an empty folder of its own.
        path_ = fs::temp_directory_path() / (std::string("qor-cfg-") + test->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Overwrites any file of the same name, which lets one test write p.ini again for each row;
    // returns the full path.
    fs::path write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return path_ / name;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const char* const kTwoWindows = R"(// two windows and what a real file carries besides
[Window Titles]
Window00=Main Panel
Window01=Engine

[Window00]
file=main.bmp
size_mm=640
position=7
visible=1
ident=MAIN_PANEL
sizing=1            ; not used by the preview
gauge00=qorasp!QorAirspeed, 10, 20, 30
gauge01=qoralti!qorAlti, 40, 5

[Window01]
file=engine.bmp
ident=10050
visible=0
sizing=0
gauge00=qoroil!qoroil, 1, 2, 3, 4

[Views]
VIEW_FORWARD_DIR=0, 0, 0
)";

TEST(PanelConfig, ReadsEveryWindowItsBitmapAndGauges)
{
    const PanelConfig config = parse_panel_config(kTwoWindows, "panel.cfg");
    ASSERT_EQ(config.windows.size(), 2u);
    const PanelWindow& main = config.windows[0];
    EXPECT_EQ(main.title, "Main Panel");
    EXPECT_EQ(main.ident, "MAIN_PANEL");
    EXPECT_EQ(main.bitmap_file, "main.bmp");
    EXPECT_EQ(main.size_mm, 640);
    EXPECT_EQ(main.position, 7);
    ASSERT_EQ(main.gauges.size(), 2u);
    EXPECT_EQ(main.gauges[0].module, "qorasp");
    EXPECT_EQ(main.gauges[0].gauge, "QorAirspeed");
    EXPECT_EQ(main.gauges[0].width, 30);
    EXPECT_EQ(main.gauges[0].source.line, 13);
    // gauge01 gives only x and y, so width stays 0; the engine gauge below gives x, y, width and
    // height, so its height is 4.
    EXPECT_EQ(main.gauges[1].width, 0) << "no width: the gauge's own";
    const PanelWindow& engine = config.windows[1];
    EXPECT_EQ(engine.title, "Engine");
    EXPECT_FALSE(engine.visible);
    EXPECT_EQ(engine.gauges.at(0).height, 4);

    // sizing twice and [Views] with its key: two notes, each naming its line.
    ASSERT_EQ(config.notes.size(), 2u);
    EXPECT_NE(config.notes[0].find("panel.cfg:12"), std::string::npos) << config.notes[0];
    EXPECT_NE(config.notes[0].find("sizing"), std::string::npos);
    // The section name appears lower-cased in its note, though the file writes it as [Views].
    EXPECT_NE(config.notes[1].find("[views]"), std::string::npos) << config.notes[1];
}

TEST(PanelConfig, WindowIsChosenByNumberNameIdentOrTitle)
{
    const PanelConfig config = parse_panel_config(kTwoWindows, "panel.cfg");
    // Matching ignores case, and an empty selector gives the first window. "10050" is Window01's
    // ident, not a window number; a selector that matches nothing fails with a message listing the
    // windows there are.
    for (const char* selector : {"", "0", "00", "window00", "MAIN_PANEL", "main panel"})
        EXPECT_EQ(select_window(config, selector, "panel.cfg").number, 0) << selector;
    for (const char* selector : {"1", "Window01", "10050", "ENGINE"})
        EXPECT_EQ(select_window(config, selector, "panel.cfg").number, 1) << selector;
    try {
        select_window(config, "radio", "panel.cfg");
        FAIL() << "found";
    } catch (const PanelFileError& error) {
        EXPECT_NE(std::string(error.what()).find("Window01 'Engine'"), std::string::npos) << error.what();
    }
}

// Files as editors and the simulator's own tools leave them: the main
// window (the one chosen when none is named) and what it holds.
TEST(PanelConfig, EditedFilesGiveTheSameMainWindow)
{
    // Each row holds the same two windows, once with a UTF-8 byte order mark, with CRLF line ends,
    // with the sections out of order or with titles after the windows; every one must parse
    // without notes.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"plain", "[Window00]\nfile=main.bmp\ngauge00=a!b, 1, 2\n[Window01]\nfile=other.bmp\n"},
        {"byte_order_mark", "\xEF\xBB\xBF[Window00]\nfile=main.bmp\ngauge00=a!b, 1, 2\n[Window01]\nfile=other.bmp\n"},
        {"byte_order_mark_and_dos_line_endings",
         "\xEF\xBB\xBF[Window00]\r\nfile=main.bmp\r\ngauge00=a!b, 1, 2\r\n[Window01]\r\nfile=other.bmp\r\n"},
        {"window01_before_window00", "[Window01]\nfile=other.bmp\n[Window00]\nfile=main.bmp\ngauge00=a!b, 1, 2\n"},
        {"titles_after_the_windows",
         "[Window01]\nfile=other.bmp\n[Window00]\nfile=main.bmp\ngauge00=a!b, 1, 2\n[Window Titles]\nWindow00=Main\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PanelConfig config;
        try {
            config = parse_panel_config(row.text, "panel.cfg");
        } catch (const PanelFileError& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        const PanelWindow& main = select_window(config, "", "panel.cfg");
        EXPECT_EQ(main.number, 0);
        EXPECT_EQ(main.bitmap_file, "main.bmp");
        ASSERT_EQ(main.gauges.size(), 1u);
        EXPECT_EQ(main.gauges[0].module, "a");
        EXPECT_EQ(select_window(config, "1", "panel.cfg").bitmap_file, "other.bmp");
        EXPECT_TRUE(config.notes.empty()) << config.notes.front();
    }
    // The mark is no line of its own: errors still name the right one.
    try {
        parse_panel_config("\xEF\xBB\xBF[Window00]\nfile=a.bmp\ngauge00=a!b\n", "panel.cfg");
        ADD_FAILURE() << "accepted";
    } catch (const PanelFileError& error) {
        EXPECT_EQ(error.line(), 3) << error.what();
    }
}

TEST(PanelConfig, PanelFileTakesTheWindowsBitmapAndGauges)
{
    TempDir dir;
    dir.write("panel.cfg", kTwoWindows);
    dir.write("main.bmp", bmp(64, 32, 8, false));
    dir.write("engine.bmp", bmp(20, 10, 24, false));
    // The INI names panel.cfg and the window by its title, sets the colour behind the see-through
    // pixels and gives one token.
    dir.write("cruise.ini", "[panel]\nwindow = panel.cfg, Engine\nbackground = 10, 20, 30\n[tokens]\nairspeed = 110\n");

    // Read directly, panel.cfg gives its first window: the 64 x 32 8-bit bitmap and both of its
    // gauges and notes.
    const PanelFile main = load_panel_file(dir.path() / "panel.cfg");
    EXPECT_EQ(main.width, 64);
    EXPECT_EQ(main.height, 32);
    ASSERT_TRUE(main.picture);
    EXPECT_EQ(main.window_size_mm, 640);
    EXPECT_EQ(main.gauges.size(), 2u);
    EXPECT_EQ(main.notes.size(), 2u);

    // Through the INI the Engine window is taken, with its 20-pixel-wide 24-bit bitmap and its
    // single qoroil gauge.
    const PanelFile engine = load_panel_file(dir.path() / "cruise.ini");
    EXPECT_EQ(engine.width, 20);
    ASSERT_EQ(engine.gauges.size(), 1u);
    EXPECT_EQ(engine.gauges[0].module, "qoroil");
    ASSERT_EQ(engine.tokens.size(), 1u);
    EXPECT_EQ(engine.tokens[0].value, "110");
    // The colour behind the bitmap's see-through pixels is the INI's.
    const std::vector<int> background = {engine.background.r, engine.background.g, engine.background.b};
    EXPECT_EQ(background, (std::vector<int>{10, 20, 30}));
    // A window chosen on the command line goes before the file's own.
    EXPECT_EQ(load_panel_file(dir.path() / "cruise.ini", "0").gauges.size(), 2u);
}

TEST(PanelConfig, MissingOrBrokenBackgroundIsNamedAtItsFileLine)
{
    TempDir dir;
    dir.write("panel.cfg", "[Window00]\nfile=gone.bmp\ngauge00=a!b, 1, 2\n");
    try {
        load_panel_file(dir.path() / "panel.cfg");
        FAIL() << "accepted";
    } catch (const PanelFileError& error) {
        EXPECT_EQ(error.line(), 2);
        EXPECT_NE(std::string(error.what()).find("gone.bmp"), std::string::npos) << error.what();
    }
    dir.write("gone.bmp", "BM not really");
    try {
        load_panel_file(dir.path() / "panel.cfg");
        FAIL() << "accepted";
    } catch (const PanelFileError& error) {
        EXPECT_EQ(error.line(), 2) << error.what();
    }
}

struct BrokenConfig {
    const char* name;
    const char* text;
    // Expected error line; 0 where no single line is at fault, as when no window is defined at
    // all.
    int line;
};

class BrokenPanelConfig : public ::testing::TestWithParam<BrokenConfig> {};

TEST_P(BrokenPanelConfig, IsRefusedAtItsLine)
{
    try {
        parse_panel_config(GetParam().text, "Panel/panel.cfg");
        FAIL() << "accepted";
    } catch (const PanelFileError& error) {
        // The file in the error is the path as given, not resolved.
        EXPECT_EQ(error.line(), GetParam().line) << error.what();
        EXPECT_EQ(error.file(), "Panel/panel.cfg");
    }
}

// Window errors point at the window's section line, or at the title line naming a window that does
// not exist; gauge and key errors point at their own lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPanelConfig,
    ::testing::Values(BrokenConfig{"unclosed_section", "[Window00\nfile=a.bmp\n", 1},
                      BrokenConfig{"key_before_any_section", "file=a.bmp\n[Window00]\nfile=a.bmp\n", 1},
                      BrokenConfig{"line_without_equals", "[Window00]\nfile=a.bmp\ngauge00 qorasp!QorAirspeed\n", 3},
                      BrokenConfig{"gauge_without_bang", "[Window00]\nfile=a.bmp\ngauge00=qorasp, 1, 2\n", 3},
                      BrokenConfig{"gauge_without_y", "[Window00]\nfile=a.bmp\ngauge00=qorasp!QorAirspeed, 1\n", 3},
                      BrokenConfig{"gauge_with_six_fields", "[Window00]\nfile=a.bmp\ngauge00=a!b, 1, 2, 3, 4, 5\n", 3},
                      BrokenConfig{"gauge_x_not_a_number", "[Window00]\nfile=a.bmp\ngauge00=a!b, left, 2\n", 3},
                      BrokenConfig{"gauge_width_zero", "[Window00]\nfile=a.bmp\ngauge00=a!b, 1, 2, 0\n", 3},
                      BrokenConfig{"gauge_module_a_path", "[Window00]\nfile=a.bmp\ngauge00=..\\\\x!b, 1, 2\n", 3},
                      BrokenConfig{"gauge_line_without_number", "[Window00]\nfile=a.bmp\ngaugeXY=a!b, 1, 2\n", 3},
                      BrokenConfig{"gauge_number_twice",
                                   "[Window00]\nfile=a.bmp\ngauge00=a!b, 1, 2\ngauge00=a!c, 1, 2\n", 4},
                      BrokenConfig{"bitmap_a_path", "[Window00]\nfile=..\\\\other\\\\panel.bmp\n", 2},
                      BrokenConfig{"size_mm_not_a_number", "[Window00]\nfile=a.bmp\nsize_mm=wide\n", 3},
                      BrokenConfig{"position_off_the_screen", "[Window00]\nfile=a.bmp\nposition=9\n", 3},
                      BrokenConfig{"visible_neither_0_nor_1", "[Window00]\nfile=a.bmp\nvisible=yes\n", 3},
                      BrokenConfig{"window_number_not_two_digits", "[Window007]\nfile=a.bmp\n", 1},
                      BrokenConfig{"window_twice", "[Window00]\nfile=a.bmp\n[Window00]\nfile=b.bmp\n", 3},
                      BrokenConfig{"window_without_bitmap", "[Window00]\nfile=a.bmp\n[Window01]\nvisible=1\n", 3},
                      BrokenConfig{"title_of_no_window",
                                   "[Window Titles]\nWindow00=Main\nWindow02=Radio\n[Window00]\nfile=a.bmp\n", 3},
                      BrokenConfig{"no_window_at_all", "[Window Titles]\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelBitmap, EightAndTwentyFourBitsEitherWayUpGiveOnePicture)
{
    // The reference picture: 5 x 3, 8 bits, stored bottom-up.
    const PanelPicture reference = decode_panel_bitmap(bmp(5, 3, 8, false), "a.bmp");
    EXPECT_EQ(reference.width, 5);
    EXPECT_EQ(reference.height, 3);
    // The top-left pixel is black, so see-through; the rest the colour.
    EXPECT_EQ(reference.rgba[3], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(reference.rgba.begin() + 4, reference.rgba.begin() + 8),
              (std::vector<std::uint8_t>{0x20, 0x30, 0x40, 255}));
    // The last row's first pixel: the bottom-up order is undone.
    EXPECT_EQ(reference.rgba[(2 * 5) * 4 + 3], 255);
    for (const auto& [bits, top_down] : {std::pair{8, true}, std::pair{24, false}, std::pair{24, true}}) {
        SCOPED_TRACE(std::to_string(bits) + (top_down ? " top-down" : " bottom-up"));
        // Each of the three other layouts must decode to the reference byte for byte.
        EXPECT_EQ(decode_panel_bitmap(bmp(5, 3, bits, top_down), "a.bmp").rgba, reference.rgba);
    }
}

TEST(PanelBitmap, WhatTheSimulatorCannotReadIsRefused)
{
    // 4 x 2 at 8 bits: 4-byte rows, pixels from byte 62, 70 bytes in all, so size - 8 is the first
    // pixel of the first stored row.
    const std::string good = bmp(4, 2, 8, false);
    const auto with = [&good](std::size_t at, std::string bytes) {
        std::string broken = good;
        broken.replace(at, bytes.size(), bytes);
        return broken;
    };
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"not_a_bmp", "GIF89a" + good.substr(6)},
        {"sixteen_bits", with(28, std::string("\x10\x00", 2))},
        {"run_length_compressed", with(30, std::string("\x01\x00\x00\x00", 4))},
        {"core_header", with(14, std::string("\x0c\x00\x00\x00", 4))},
        {"zero_width", with(18, std::string(4, '\0'))},
        {"pixels_cut_short", good.substr(0, good.size() - 3)},
        {"palette_entry_beyond_the_two_given", with(good.size() - 8, std::string("\x05", 1))},
        {"palette_entry_just_past_the_two_given", with(good.size() - 8, std::string("\x02", 1))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(decode_panel_bitmap(row.bytes, "a.bmp"), PanelFileError);
    }
}

TEST(PanelFile, WindowAndItsOwnGaugesOrSizeDoNotMix)
{
    TempDir dir;
    // The shared panel.cfg has one window, Window00, with its own bitmap and one gauge.
    dir.write("panel.cfg", "[Window00]\nfile=a.bmp\ngauge00=a!b, 1, 2\n");
    dir.write("a.bmp", bmp(4, 4, 24, false));
    const struct {
        const char* name;
        const char* text;
        int line;
    } rows[] = {
        {"gauges_beside_the_window", "[panel]\nwindow = panel.cfg\n[gauges]\ng = a!b, 1, 2, 3\n", 4},
        {"size_beside_the_window", "[panel]\nsize = 10, 10\nwindow = panel.cfg\n", 2},
        {"window_not_there", "[panel]\nwindow = panel.cfg, 3\n", 2},
        {"panel_cfg_not_there", "[panel]\nwindow = other.cfg\n", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rewrites the same p.ini, overwriting the previous row's text.
        const fs::path ini = dir.write("p.ini", row.text);
        try {
            load_panel_file(ini);
            ADD_FAILURE() << "accepted";
        } catch (const PanelFileError& error) {
            EXPECT_EQ(error.line(), row.line) << error.what();
        }
    }
}

}  // namespace
}  // namespace qor::host
