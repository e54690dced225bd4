// The main panel window's background bitmap: the plain dark-grey panel the
// gauges stand on, painted at build time like the gauges' art.
#pragma once

#include "paint/indexed_bitmap.h"

namespace qor::panel_art {

// The bitmap's size is the panel's: panel.cfg places the gauges in its pixels.
inline constexpr int kPanelWidth = 1660;
inline constexpr int kPanelHeight = 920;

qor::paint::IndexedBitmap paint_panel_background();

}  // namespace qor::panel_art
