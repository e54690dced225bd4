// A panel.cfg window as the preview shows it: its background bitmap behind
// the gauges (see-through where it is black, dimmed by night), a gauge line
// without a width taking the gauge's millimetres at the window's scale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/render/panel_renderer.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

// 400 x 200, 24 bits, bottom-up: (80, 96, 112) everywhere but the top ten
// rows, which are black.
std::string window_bitmap()
{
    const int width = 400, height = 200, stride = width * 3;
    std::string out = "BM";
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(54 + stride * height, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(24, 2);
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const bool black = row >= height - 10;
            out += black ? std::string(3, '\0') : std::string("\x70\x60\x50", 3);
        }
    return out;
}

TEST(PanelWindow, ShowsItsBitmapBehindGaugesSizedByTheWindowsMillimetres)
{
    const fs::path dir = fs::temp_directory_path() / ("qor_panel_window_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "panel.bmp", std::ios::binary) << window_bitmap();
    // 200 mm across 400 pixels: the airspeed indicator's 83 mm are 166 pixels.
    std::ofstream(dir / "panel.cfg") << "[Window00]\nfile=panel.bmp\nsize_mm=200\n"
                                        "gauge00=qorasp!QorAirspeed, 10, 20\n"
                                        "gauge01=qoraccl!qorAccelerator, 200, 20, 100, 40\n";
    SessionOptions options;
    options.gauge_dir = QOR_GAUGE_DIR;
    std::vector<std::string> notes;
    auto session = PanelSession::open_panel(dir / "panel.cfg", options, &notes);
    EXPECT_EQ(session->width(), 400);
    EXPECT_EQ(session->height(), 200);
    ASSERT_EQ(session->gauges().size(), 2u);
    EXPECT_EQ(session->gauges()[0].width, 166);
    // The g-meter is round: 40 pixels high would squash it, so it keeps its
    // shape and the line is noted.
    EXPECT_NEAR(session->gauges()[1].height, 100, 2);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("panel.cfg:5"), std::string::npos) << notes[0];

    session->panel().run_cycle();
    const RgbaFrame day =
        render_panel(session->placements(), session->width(), session->height(), session->render_options());
    EXPECT_EQ(day.at(395, 195), (Rgba8{80, 96, 112, 255})) << "the bitmap where no gauge stands";
    const Rgba8 colour = session->render_options().background;
    EXPECT_EQ(day.at(395, 5), colour) << "the panel colour through the bitmap's black";

    session->panel().set_night(true);
    const RgbaFrame night =
        render_panel(session->placements(), session->width(), session->height(), session->render_options());
    EXPECT_EQ(night.at(395, 195), (Rgba8{27, 27, 27, 255})) << "the flood light takes its warmth away";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qor::host
