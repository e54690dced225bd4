/*
 * Paints two shared gauge parts onto a Canvas: evenly spaced tick marks between two bearings, and
 * a ball shaded pixel by pixel.
 */
#include "paint/parts.h"

#include <algorithm>
#include <cmath>

namespace qor::paint {

void fill_marks_between(Canvas& canvas, Point centre, double from_bearing, double to_bearing, int count, double inner,
                        double outer, double width, const Fill& fill)
{
    // Dividing by count + 1 leaves both end bearings unmarked; from 0 to 90 with count 2, the step
    // is 30 and the marks fall at 30 and 60.
    const double step = (to_bearing - from_bearing) / (count + 1);
    for (int i = 1; i <= count; ++i)
        canvas.fill(Shape::radial_bar(centre, from_bearing + i * step, inner, outer, width), fill);
}

void paint_ball(Canvas& canvas, const std::array<double, 3>& light,
                const std::function<Rgb(double lit, double down)>& shade)
{
    const int width = canvas.width(), height = canvas.height();
    const double cx = width / 2.0, cy = height / 2.0, rx = width / 2.0, ry = height / 2.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int inside = 0;
            for (int s = 0; s < 16; ++s) {
                // Samples a 4 x 4 grid at offsets 0.125, 0.375, 0.625 and 0.875 within the pixel,
                // scaled so that the inscribed ellipse is the unit circle.
                const double dx = (x + (s % 4 + 0.5) / 4 - cx) / rx, dy = (y + (s / 4 + 0.5) / 4 - cy) / ry;
                if (dx * dx + dy * dy <= 1) ++inside;
            }
            // Fewer than 8 of the 16 samples inside means the ellipse covers under half the pixel,
            // so the canvas keeps what it had there.
            if (inside < 8) continue;
            // Clamping and the max below keep the normal defined for edge pixels whose centre
            // falls just outside the ellipse.
            const double nx = std::clamp((x + 0.5 - cx) / rx, -1.0, 1.0);
            const double ny = std::clamp((y + 0.5 - cy) / ry, -1.0, 1.0);
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            const double lit = std::max(0.0, nx * light[0] + ny * light[1] + nz * light[2]);
            canvas.set_pixel(x, y, shade(lit, ny));
        }
    }
}

}  // namespace qor::paint
