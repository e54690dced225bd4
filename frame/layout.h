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

}  // namespace qor
