/*
 * Checks a list of timed ratios once, when the curve is made, and later finds the ratio at a given
 * time from the two points around it. The lookup leans on that check: rising times make the binary
 * search valid and the division safe from zero, and positive ratios have a logarithm.
 */
#include "engine/api/pitch_curve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tv {

PitchCurve::PitchCurve(std::vector<Point> points, Interpolation interpolation)
    : points_(std::move(points)), interpolation_(interpolation) {
    for (size_t i = 0; i < points_.size(); ++i) {
        const Point &p = points_[i];
        const std::string which = "point " + std::to_string(i + 1);
        if (!std::isfinite(p.seconds)) throw std::invalid_argument(which + ": its time is not a finite number");
        if (!(p.ratio > 0.0f) || !std::isfinite(p.ratio))
            throw std::invalid_argument(which + ": its pitch is not a positive finite ratio");
        if (i > 0 && !(p.seconds > points_[i - 1].seconds))
            throw std::invalid_argument(which + ": its time is not later than the point before");
    }
}

float PitchCurve::RatioAt(double seconds) const {
    if (points_.empty()) return 1.0f;
    // Written negated so that a NaN time also ends here and gets the first ratio.
    if (!(seconds > points_.front().seconds)) return points_.front().ratio;
    if (!(seconds < points_.back().seconds)) return points_.back().ratio;
    // The time now lies strictly between the first and last points, so the result is neither begin
    // nor end and has a point before it.
    const auto after = std::upper_bound(points_.begin(), points_.end(), seconds,
                                        [](double t, const Point &p) { return t < p.seconds; });
    const Point &b = *after;
    const Point &a = *(after - 1);
    const double x = (seconds - a.seconds) / (b.seconds - a.seconds);
    // Halfway between ratios 1 and 4 this gives 2, the linear form 2.5.
    if (interpolation_ == Interpolation::kSemitones)
        return static_cast<float>(std::exp((1.0 - x) * std::log(static_cast<double>(a.ratio)) +
                                           x * std::log(static_cast<double>(b.ratio))));
    return static_cast<float>((1.0 - x) * a.ratio + x * b.ratio);
}

}  // namespace tv
