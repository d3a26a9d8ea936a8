/*
 * Turns a tracked pitch contour into a curve of ratios. The median of the voiced frames is the
 * pivot: a voiced frame's wanted pitch comes from scaling around it or from the target contour,
 * and is divided by the frame's own pitch and clamped before it becomes a curve point.
 */
#include "engine/api/intonation.h"

#include <algorithm>
#include <cmath>

#include "tessivar/tessivar.h"

namespace tv {

namespace {

double HeldRatioOf(double ratio) {
    return std::min(std::max(ratio, TESSIVAR_PITCH_MIN / 100.0), TESSIVAR_PITCH_MAX / 100.0);
}

double TargetAt(const std::vector<std::pair<double, double>> &target, double seconds) {
    if (seconds <= target.front().first) return target.front().second;
    if (seconds >= target.back().first) return target.back().second;
    // Finds the first point strictly later than `seconds`, so the divisor below is above zero even
    // with repeated times; the points must be sorted by time. Between (0, 100) and (2, 200), 0.5 s
    // gives 125.
    const auto after = std::upper_bound(target.begin(), target.end(), seconds,
                                        [](double t, const std::pair<double, double> &p) { return t < p.first; });
    const auto before = after - 1;
    const double x = (seconds - before->first) / (after->first - before->first);
    return (1.0 - x) * before->second + x * after->second;
}

}  // namespace

double VoiceMedian(const PitchContour &voice) {
    std::vector<double> voiced;
    for (double f : voice.f0)
        if (f > 0.0) voiced.push_back(f);
    if (voiced.empty()) return 0.0;
    // With an even count this picks the upper of the two middle values: 100, 110, 120 and 130 give
    // 120.
    const size_t middle = voiced.size() / 2;
    std::nth_element(voiced.begin(), voiced.begin() + static_cast<std::ptrdiff_t>(middle), voiced.end());
    return voiced[middle];
}

PitchCurve IntonationCurve(const PitchContour &voice, const Intonation &asked) {
    const double median = VoiceMedian(voice);
    const bool following = !asked.target.empty();
    if (median <= 0.0)
        return PitchCurve({{0.0, static_cast<float>(following ? 1.0 : HeldRatioOf(asked.ratio))}});
    const double newMedian = asked.median > 0.0 ? asked.median : median * asked.ratio;
    std::vector<PitchCurve::Point> points;
    for (size_t i = 0; i < voice.f0.size() && i < voice.times.size(); ++i) {
        const double f = voice.f0[i];
        if (!(f > 0.0)) continue;
        // With median 100, range 2 and ratio 1, a frame at 120 Hz wants 100 x 1.2^2 = 144 Hz, so
        // its ratio is 1.2.
        const double wanted = following ? TargetAt(asked.target, voice.times[i])
                                        : newMedian * std::pow(f / median, asked.range);
        points.push_back({voice.times[i], static_cast<float>(HeldRatioOf(wanted / f))});
    }
    return PitchCurve(std::move(points));
}

}  // namespace tv
