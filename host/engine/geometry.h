// How the host turns element values into positions: a needle's sweep through
// its calibration table, the maximum-rate limit, and the affine placements of
// needles, sliders and sprites. Angles are degrees clockwise on the screen
// from +x (y grows downwards).
#pragma once

#include <span>
#include <stdexcept>
#include <vector>

#include "frame/gauge_records.h"
#include "host/engine/draw_list.h"

namespace qor::host {

// A calibration table seen from its needle's pivot. Each entry's angle is
// the direction from the pivot to its point; consecutive entries are joined
// the short way round, a half-turn step (or a table that starts and ends on
// one point without turning) going the way the rest of the table sweeps,
// clockwise when nothing says otherwise. The angles are unwrapped along the
// sweep, so a full-turn table ends 360 degrees after it starts.
class NeedleSweep {
public:
    // Throws std::invalid_argument when an entry's point is the pivot or a
    // value is not a number.
    NeedleSweep(std::span<const NONLINEARITY> table, PIXPOINT pivot);

    // Linear in value between the two entries that bracket it; values beyond
    // the first or last entry stay on that entry; works for tables listed in
    // rising or in falling value. NaN stays on the first entry.
    double angle_for(double value) const;

    const std::vector<double>& entry_angles() const { return angles_; }
    bool clockwise() const { return clockwise_; }

private:
    std::vector<double> values_;
    std::vector<double> angles_;
    bool clockwise_ = true;
};

// The needle's new angle: towards `target` by at most `max_degrees` (0 or
// less: no limit).
double step_toward(double shown, double target, int max_degrees);

// The bitmap turned by `degrees` about its pixel `offset`, whose centre lands
// on the centre of background pixel `pivot`.
Affine needle_placement(PIXPOINT pivot, PIXPOINT offset, double degrees);

// A sprite's texture: its centre on the centre of background pixel
// `texture_centre`, one background pixel spanning `texture_scale` texture
// pixels, shifted by `shift` background pixels along the texture's own axes
// and then turned by `degrees` about the texture centre.
Affine sprite_placement(int texture_width, int texture_height, PIXPOINT texture_centre, double texture_scale_x,
                        double texture_scale_y, double shift_x, double shift_y, double degrees);

}  // namespace qor::host
