// Instrument parts that several gauges paint the same way.
#pragma once

#include <array>
#include <functional>

#include "paint/canvas.h"

namespace qor::paint {

// `count` marks spaced evenly between two bearings about `centre`, neither
// bearing itself marked: the short marks between two long ones. Each mark is a
// radial bar from `inner` to `outer` radius, `width` wide.
void fill_marks_between(Canvas& canvas, Point centre, double from_bearing, double to_bearing, int count, double inner,
                        double outer, double width, const Fill& fill);

// A ball filling the whole canvas, shaded pixel by pixel: every pixel that the
// ellipse inscribed in the canvas covers at least half of (16 samples) gets
// the colour `shade` gives it. `shade` is handed the light on the ball's
// surface at the pixel's centre, the cosine between the surface normal and the
// unit vector `light` (x right, y down, z towards the viewer), never below 0,
// and how far down the ball the pixel lies, -1 at the top to 1 at the bottom.
void paint_ball(Canvas& canvas, const std::array<double, 3>& light,
                const std::function<Rgb(double lit, double down)>& shade);

}  // namespace qor::paint
