#include "engine/api/pitch_contour.h"

#include <algorithm>
#include <cmath>

#include "engine/api/sample_rates.h"
#include "engine/detection/robust_detector.h"
#include "engine/detection/tone_detector.h"

namespace tv {

namespace {

constexpr double kSilence = 50.0;  // dB below the loudest window

}  // namespace

PitchContour MeasurePitchContour(const float *mono, size_t frames, int32_t sampleRate, Analysis analysis, double ratio) {
    const int32_t rate = CheckedSampleRate(sampleRate);
    const size_t n = static_cast<size_t>(BlockLengthAt(rate));
    const size_t window = 3 * n;
    CToneDetector2 detector;
    detector.SetRate(rate);
    // The tracker's range is a span of periods in samples: set up for the
    // rate divided by the ratio, it tracks its own range times the ratio.
    RobustPeriodTracker tracker;
    tracker.Setup(static_cast<int32_t>(std::lround(rate / (ratio > 0.0 ? ratio : 1.0))));
    std::vector<double> loudness;
    double loudest = 0.0;
    for (size_t at = 0; at + window <= frames; at += n) {
        double energy = 0.0;
        for (size_t i = at; i < at + window; ++i) energy += static_cast<double>(mono[i]) * mono[i];
        loudness.push_back(energy / static_cast<double>(window));
        loudest = std::max(loudest, loudness.back());
    }
    PitchContour out;
    out.seconds = static_cast<double>(frames) / rate;
    const double floor = loudest * std::pow(10.0, -kSilence / 10.0);
    // The tracker's frames come every half block, as in the engine, and each
    // window's period is read with as much of the voice after it in view.
    const size_t reach = static_cast<size_t>(tracker.Reach());
    size_t nextFrame = 0;
    for (size_t k = 0; k < loudness.size(); ++k) {
        const float *x = mono + k * n;
        double f0 = 0.0;
        const double centre = static_cast<double>(k * n) + 1.5 * static_cast<double>(n);
        if (analysis == Analysis::kRobust) {
            for (; nextFrame + reach <= frames && static_cast<double>(nextFrame) < centre + 3.0 * n; nextFrame += n / 2)
                tracker.Push(mono + nextFrame, static_cast<int64_t>(nextFrame));
        }
        if (loudness[k] > floor && loudness[k] > 0.0) {
            if (analysis == Analysis::kRobust) {
                const RobustPeriodTracker::Estimate e = tracker.At(centre);
                if (e.voiced) f0 = rate / e.period;
            } else {
                const int32_t period = detector.DetectPeriod(x, static_cast<int32_t>(window));
                if (period > 0) f0 = static_cast<double>(rate) / period;
            }
        }
        out.times.push_back(centre / rate);
        out.f0.push_back(f0);
    }
    return out;
}

}  // namespace tv
