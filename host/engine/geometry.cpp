// Needle sweeps, rate limit and placements.
#include "host/engine/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace qor::host {
namespace {

// Multiplying radians by this gives degrees; dividing degrees by it gives radians.
constexpr double kDegrees = 180.0 / std::numbers::pi;

// Into (-180, 180].
double short_way(double degrees)
{
    // For example, 270 becomes -90, -180 becomes 180, and 540 becomes 180.
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180.0) wrapped -= 360.0;
    if (wrapped <= -180.0) wrapped += 360.0;
    return wrapped;
}

bool is_half_turn(double step)
{
    // True for a step within 1e-9 of +180 or -180.
    return std::fabs(std::fabs(step) - 180.0) < 1e-9;
}

// Exact on the quarter turns, so an upright needle stays pixel-upright.
void sin_cos_degrees(double degrees, double& sine, double& cosine)
{
    // Reduced into [0, 360), so -90 is handled as 270 and gets sine -1, cosine 0 exactly.
    double reduced = std::fmod(degrees, 360.0);
    if (reduced < 0) reduced += 360.0;
    if (reduced == 0.0) {
        sine = 0;
        cosine = 1;
        return;
    }
    if (reduced == 90.0) {
        sine = 1;
        cosine = 0;
        return;
    }
    if (reduced == 180.0) {
        sine = 0;
        cosine = -1;
        return;
    }
    if (reduced == 270.0) {
        sine = -1;
        cosine = 0;
        return;
    }
    sine = std::sin(reduced / kDegrees);
    cosine = std::cos(reduced / kDegrees);
}

}  // namespace

NeedleSweep::NeedleSweep(std::span<const NONLINEARITY> table, PIXPOINT pivot)
{
    // values_ is never empty after construction, which angle_for relies on when it takes size() -
    // 1.
    if (table.empty()) throw std::invalid_argument("the calibration table is empty");
    std::vector<double> directions;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const NONLINEARITY& entry = table[i];
        if (std::isnan(entry.value))
            throw std::invalid_argument("calibration entry " + std::to_string(i) + " has no value (NaN)");
        const double dx = double(entry.pt.x) - pivot.x;
        const double dy = double(entry.pt.y) - pivot.y;
        if (dx == 0 && dy == 0)
            throw std::invalid_argument("calibration entry " + std::to_string(i) + " lies on the needle's pivot");
        // atan2 with y growing downwards gives angles that grow clockwise on the screen.
        directions.push_back(std::atan2(dy, dx) * kDegrees);
        values_.push_back(entry.value);
    }

    std::vector<double> steps;
    double decided = 0;
    for (std::size_t i = 1; i < directions.size(); ++i) {
        steps.push_back(short_way(directions[i] - directions[i - 1]));
        // Half-turn steps are left out of the sum because short_way gives +180 for both senses; a
        // sum of 0, or only half turns, gives clockwise.
        if (!is_half_turn(steps.back())) decided += steps.back();
    }
    clockwise_ = decided >= 0;
    const double sense = clockwise_ ? 1.0 : -1.0;

    double total = 0;
    for (double& step : steps) {
        // Half turns take the sign of the sense just decided.
        if (is_half_turn(step)) step = 180.0 * sense;
        total += step;
    }
    const bool closed =
        table.size() >= 2 && table.front().pt.x == table.back().pt.x && table.front().pt.y == table.back().pt.y;
    // A table that starts and ends on one point with no net turn but different values is a full
    // sweep. For example, two entries on the same point valued 0 and 100 give steps [0], which
    // becomes [360].
    if (closed && total == 0 && table.front().value != table.back().value) steps.back() += 360.0 * sense;

    angles_.push_back(directions.front());
    // Angles are summed step by step, so they are unwrapped and may pass 360 or go below -180.
    for (double step : steps) angles_.push_back(angles_.back() + step);
}

double NeedleSweep::angle_for(double value) const
{
    const std::size_t last = values_.size() - 1;
    // A NaN value is returned unchanged as the angle.
    if (std::isnan(value)) return value;
    if (last == 0) return angles_.front();
    // The direction is judged from the first and last values only.
    const bool rising = values_[last] >= values_[0];
    if (rising ? value <= values_[0] : value >= values_[0]) return angles_.front();
    if (rising ? value >= values_[last] : value <= values_[last]) return angles_[last];

    for (std::size_t i = 0; i < last; ++i) {
        const double low = std::min(values_[i], values_[i + 1]);
        const double high = std::max(values_[i], values_[i + 1]);
        if (value < low || value > high) continue;
        // On a flat segment, where both values are equal, the first entry's angle is returned.
        if (values_[i + 1] == values_[i]) return angles_[i];
        // For example, values 0 and 100 at angles 0 and 90: value 25 gives t = 0.25 and angle
        // 22.5.
        const double t = (value - values_[i]) / (values_[i + 1] - values_[i]);
        return angles_[i] + t * (angles_[i + 1] - angles_[i]);
    }
    // Only a table whose values double back can miss: take the nearest entry.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i <= last; ++i)
        if (std::fabs(values_[i] - value) < std::fabs(values_[nearest] - value)) nearest = i;
    return angles_[nearest];
}

double step_toward(double shown, double target, int max_degrees)
{
    // For example, shown 10, target 50 and max 15 gives 25; a target within 15 of shown is
    // returned as it is.
    if (max_degrees <= 0) return target;
    const double limit = max_degrees;
    if (target > shown + limit) return shown + limit;
    if (target < shown - limit) return shown - limit;
    return target;
}

Affine needle_placement(PIXPOINT pivot, PIXPOINT offset, double degrees)
{
    double sine, cosine;
    sin_cos_degrees(degrees, sine, cosine);
    // The +0.5 puts the turn at the centre of the offset pixel rather than its corner.
    const double ox = offset.x + 0.5, oy = offset.y + 0.5;
    Affine placement;
    placement.xx = cosine;
    placement.xy = -sine;
    placement.yx = sine;
    placement.yy = cosine;
    // x0 and y0 are chosen so that the turned centre of the offset pixel lands exactly on pivot +
    // 0.5.
    placement.x0 = pivot.x + 0.5 - (cosine * ox - sine * oy);
    placement.y0 = pivot.y + 0.5 - (sine * ox + cosine * oy);
    return placement;
}

Affine sprite_placement(int texture_width, int texture_height, PIXPOINT texture_centre, double texture_scale_x,
                        double texture_scale_y, double shift_x, double shift_y, double degrees)
{
    double sine, cosine;
    sin_cos_degrees(degrees, sine, cosine);
    // Texture pixels to background pixels before the turn, texture centre at 0.
    const double ux = -texture_width / 2.0 / texture_scale_x + shift_x;
    const double uy = -texture_height / 2.0 / texture_scale_y + shift_y;
    const double tx = texture_centre.x + 0.5, ty = texture_centre.y + 0.5;
    Affine placement;
    placement.xx = cosine / texture_scale_x;
    placement.xy = -sine / texture_scale_y;
    placement.yx = sine / texture_scale_x;
    placement.yy = cosine / texture_scale_y;
    // The texture centre thus lands at texture_centre + 0.5 plus the shift turned by degrees.
    placement.x0 = tx + cosine * ux - sine * uy;
    placement.y0 = ty + sine * ux + cosine * uy;
    return placement;
}

}  // namespace qor::host
