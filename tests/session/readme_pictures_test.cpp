// The README shows the default panel by day and by night (docs/panel.png,
// docs/panel-night.png). Each is drawn again here as scripts/build.sh draws
// it, from this build's .gau files, and must match the shipped picture pixel
// for pixel: a change to the art, a gauge or the renderer that leaves the
// pictures stale fails until scripts/refresh-docs-pictures.sh is run.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/command_run.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    int width = 0, height = 0;
    std::string pixels;  // ARGB rows, no padding; empty when unreadable
};

Picture read_png(const fs::path& file)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(file.c_str()), cairo_surface_destroy);
    Picture picture;
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return picture;
    picture.width = cairo_image_surface_get_width(surface.get());
    picture.height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface.get()));
    for (int y = 0; y < picture.height; ++y) picture.pixels.append(data + y * stride, picture.width * 4);
    return picture;
}

struct ReadmePicture {
    const char* name;
    const char* file;     // under docs/
    const char* options;  // beside the panel and its gauge folder
};

std::ostream& operator<<(std::ostream& out, const ReadmePicture& picture)
{
    return out << picture.file;
}

class ReadmePictures : public ::testing::TestWithParam<ReadmePicture> {};

TEST_P(ReadmePictures, AreWhatTheBuildDraws)
{
    const fs::path drawn = fs::temp_directory_path() / ("qor_readme_" + std::to_string(::getpid()) + ".png");
    const qor::test::CommandRun run =
        qor::test::qorpanel(std::string("render ") + QOR_SOURCE_DIR + "/panels/default.ini --gauge-dir " + QOR_GAU_DIR +
                            " " + GetParam().options + " -o " + drawn.string());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Picture now = read_png(drawn);
    fs::remove(drawn);
    const fs::path shipped = fs::path(QOR_SOURCE_DIR) / "docs" / GetParam().file;
    const Picture shown = read_png(shipped);
    ASSERT_FALSE(shown.pixels.empty()) << shipped << " cannot be read";
    const std::string refresh = "; run scripts/build.sh, then scripts/refresh-docs-pictures.sh";
    ASSERT_EQ(now.width, shown.width) << shipped << " is stale" << refresh;
    ASSERT_EQ(now.height, shown.height) << shipped << " is stale" << refresh;
    long differing = 0, first = -1;
    for (std::size_t i = 0; i < now.pixels.size(); i += 4)
        if (std::memcmp(&now.pixels[i], &shown.pixels[i], 4) != 0) {
            if (first < 0) first = static_cast<long>(i / 4);
            ++differing;
        }
    EXPECT_EQ(differing, 0) << shipped << " is stale: " << differing << " pixels differ from what the build draws, "
                            << "the first at (" << first % now.width << ", " << first / now.width << ")" << refresh;
}

INSTANTIATE_TEST_SUITE_P(Docs, ReadmePictures,
                         ::testing::Values(ReadmePicture{"by_day", "panel.png", ""},
                                           ReadmePicture{"by_night", "panel-night.png", "--night"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
