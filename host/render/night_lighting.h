// Night lighting, decided here and nowhere else: a dim, slightly warm flood
// light on everything not lit from within. Gauges mark which of their items
// are lamps (DrawItem::bright); the renderer dims the rest, the panel's
// colour and its picture by the same measure.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/render/render_types.h"

namespace qor::host {

inline constexpr double kNightRed = 0.34;
inline constexpr double kNightGreen = 0.28;
inline constexpr double kNightBlue = 0.24;

inline std::uint8_t night_channel(std::uint8_t channel, double share)
{
    return static_cast<std::uint8_t>(std::lround(channel * share));
}

// A colour as the flood light shows it; alpha kept.
inline Rgba8 under_night_light(Rgba8 colour)
{
    return {night_channel(colour.r, kNightRed), night_channel(colour.g, kNightGreen),
            night_channel(colour.b, kNightBlue), colour.a};
}

}  // namespace qor::host
