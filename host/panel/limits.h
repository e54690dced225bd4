// How large and how long the host lets a picture, a gauge or a run be. One
// table, which the help texts, the panel and scenario readers, the command
// line and the renderer all check and quote, so a limit that is promised is
// the limit that is kept.
#pragma once

#include <string>

namespace qor::host::limits {

// A panel picture (or a module drawn on its own): each side, and in all.
inline constexpr int kPanelSide = 8192;
inline constexpr long kPanelPixels = 4096L * 4096;
// A gauge placed on a panel: its width and its height follow the background.
inline constexpr int kGaugeSide = 8192;
// The gauges of one panel together, in placed pixels: each gauge is drawn
// at its placed size, so this bounds what drawing a panel holds (4 bytes a
// pixel, twice over: 2 GiB). 256 gauges each 8192 wide would need 70 GB.
inline constexpr long kPlacedGaugePixels = 4 * kPanelPixels;
// Where a gauge or a click may stand, either side of the panel's origin.
inline constexpr int kPosition = 16384;
// Animations: their length, frames a second, and frames in all.
inline constexpr double kAnimationSeconds = 600;
inline constexpr int kFramesPerSecond = 60;
inline constexpr int kAnimationFrames = 36000;
// How long a preview may run before its picture, and a scenario's last step.
inline constexpr double kRunSeconds = 3600;
inline constexpr double kScenarioSeconds = 86400;

// "at most 8192 x 8192 pixels and 16777216 pixels in all"
inline std::string panel_limit_text()
{
    return "at most " + std::to_string(kPanelSide) + " x " + std::to_string(kPanelSide) + " pixels and " +
           std::to_string(kPanelPixels) + " pixels in all";
}

// "the gauges of a panel may cover at most 67108864 placed pixels in all"
inline std::string placed_gauges_limit_text()
{
    return "the gauges of a panel may cover at most " + std::to_string(kPlacedGaugePixels) + " placed pixels in all";
}

inline bool panel_fits(long width, long height)
{
    return width >= 1 && height >= 1 && width <= kPanelSide && height <= kPanelSide && width * height <= kPanelPixels;
}

}  // namespace qor::host::limits
