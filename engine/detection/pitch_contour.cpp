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

// Samples are kept from the first one a later window or tracker frame still
// reads; what lies before is dropped once it is a good part of the buffer.
struct PitchContourMeter::State {
    int32_t rate;
    Analysis analysis;
    size_t n, window, reach;
    CToneDetector2 detector;
    RobustPeriodTracker tracker;
    std::vector<float> held;  // the signal from sample `first` on
    size_t first = 0;
    size_t received = 0;
    size_t nextFrame = 0;     // the tracker's next frame starts here
    size_t windows = 0;       // windows measured
    std::vector<double> loudness;
    PitchContour out;

    const float *At(size_t position) const { return held.data() + (position - first); }

    // Measures the windows the samples received so far allow; at the end
    // (`ended`) every window that fits, with the frames the signal holds.
    void Measure(bool ended) {
        for (; windows * n + window <= received; ++windows) {
            const size_t start = windows * n;
            const double centre = static_cast<double>(start) + 1.5 * static_cast<double>(n);
            if (analysis == Analysis::kRobust) {
                // Each window's period is read with as much of the voice
                // after it in view; its frames come every half block, as in
                // the engine.
                for (; nextFrame + reach <= received && static_cast<double>(nextFrame) < centre + 3.0 * n;
                     nextFrame += n / 2)
                    tracker.Push(At(nextFrame), static_cast<int64_t>(nextFrame));
                if (!ended && static_cast<double>(nextFrame) < centre + 3.0 * n) break;
            }
            const float *x = At(start);
            double energy = 0.0;
            for (size_t i = 0; i < window; ++i) energy += static_cast<double>(x[i]) * x[i];
            loudness.push_back(energy / static_cast<double>(window));
            // Measured wherever there is sound at all: which windows count
            // as silence is known only once the loudest is.
            double f0 = 0.0;
            if (loudness.back() > 0.0) {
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
        const size_t needed = std::min(windows * n, analysis == Analysis::kRobust ? nextFrame : windows * n);
        const size_t dead = std::min(needed, received) - first;
        if (dead > 65536 && dead * 2 > held.size()) {
            held.erase(held.begin(), held.begin() + static_cast<ptrdiff_t>(dead));
            first += dead;
        }
    }
};

PitchContourMeter::PitchContourMeter(int32_t sampleRate, Analysis analysis, double ratio) : state_(new State) {
    State &s = *state_;
    s.rate = CheckedSampleRate(sampleRate);
    s.analysis = analysis;
    s.n = static_cast<size_t>(BlockLengthAt(s.rate));
    s.window = 3 * s.n;
    s.detector.SetRate(s.rate);
    // The tracker's range is a span of periods in samples: set up for the
    // rate divided by the ratio, it tracks its own range times the ratio.
    s.tracker.Setup(static_cast<int32_t>(std::lround(s.rate / (ratio > 0.0 ? ratio : 1.0))));
    s.reach = static_cast<size_t>(s.tracker.Reach());
}

PitchContourMeter::~PitchContourMeter() = default;

void PitchContourMeter::Push(const float *mono, size_t frames) {
    State &s = *state_;
    s.held.insert(s.held.end(), mono, mono + frames);
    s.received += frames;
    s.Measure(false);
}

PitchContour PitchContourMeter::Finish() {
    State &s = *state_;
    s.Measure(true);
    double loudest = 0.0;
    for (double l : s.loudness) loudest = std::max(loudest, l);
    const double floor = loudest * std::pow(10.0, -kSilence / 10.0);
    for (size_t k = 0; k < s.loudness.size(); ++k)
        if (!(s.loudness[k] > floor && s.loudness[k] > 0.0)) s.out.f0[k] = 0.0;
    s.out.seconds = static_cast<double>(s.received) / s.rate;
    return std::move(s.out);
}

PitchContour MeasurePitchContour(const float *mono, size_t frames, int32_t sampleRate, Analysis analysis, double ratio) {
    PitchContourMeter meter(sampleRate, analysis, ratio);
    // In pieces, so the meter never holds a copy of the whole signal.
    constexpr size_t kPiece = 1 << 16;
    for (size_t at = 0; at < frames; at += kPiece) meter.Push(mono + at, std::min(kPiece, frames - at));
    return meter.Finish();
}

}  // namespace tv
