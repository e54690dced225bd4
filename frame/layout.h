// What a gauge's records and its art both need to know: bitmap ids, sizes,
// positions and pivots. Each gauge keeps these in one <gauge>_layout.h that
// its module file and its art file include, so the painted lamp, needle or
// window always sits where the records place it.
#pragma once

#include "gauge_records.h"

namespace qor {

// A bitmap's size in pixels, as painted and as the host sizes the element.
struct BitmapSize {
    std::int32_t width;
    std::int32_t height;
};

// A printed graduation of a needle's scale, as the art paints it and as a
// reader takes it: the figure it stands for, in the dial's own unit, and the
// mark, a radial bar about (centre_x, centre_y) (pixel coordinates of the
// dial, the centre of pixel (x, y) being x + 0.5, y + 0.5) at `bearing`
// degrees clockwise from straight up, from radius `inner` to `outer`.
struct Graduation {
    double figure;
    double centre_x, centre_y;
    double bearing;
    double inner, outer;
};

}  // namespace qor
