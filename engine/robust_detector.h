// Period tracker for the robust analysis: the YIN method (de Cheveigné and
// Kawahara, "YIN, a fundamental frequency estimator for speech and music",
// JASA 111(4), 2002) with a voicing decision and continuity from one call to
// the next.
//
// YIN measures how far a window of the signal differs from itself one lag
// later; the difference, divided by its running mean over the shorter lags,
// dips towards 0 at the period and its multiples whatever the balance of the
// harmonics, so a weak or missing fundamental (telephone speech, low voices)
// does not move it. Of the dips, the first clearly deep one is the period;
// while the voice goes on, a dip near the last period is preferred over a
// slightly deeper one an octave away, so one ambiguous window does not jump.
//
// Set up once per rate (which allocates); Track then allocates nothing.
// Track is Measure, which depends on the window alone (so many windows may
// be measured at once, each by a tracker of its own), then Decide, which
// carries the continuity from window to window and is cheap.
#ifndef TESSIVAR_ENGINE_ROBUST_DETECTOR_H
#define TESSIVAR_ENGINE_ROBUST_DETECTOR_H

#include <cstdint>
#include <vector>

namespace tv {

class RobustPeriodTracker {
public:
    struct Estimate {
        float period;        // samples at the rate, fractional; 0 when unvoiced
        float aperiodicity;  // the normalised difference at the period, 0 (periodic) .. about 1
        bool voiced;
    };

    // Periods from rate / 600 to rate / 55 samples (600 down to 55 Hz), a
    // window of at least 25 ms. rate >= 1000.
    void Setup(int32_t rate);
    // What Decide needs of one window: its dips (the local minima of the
    // normalised difference below the dip limit, shortest lag first), each
    // with its neighbours, for the parabola through its bottom.
    static constexpr int kMaxDips = 32;
    struct Dips {
        int32_t count;  // 0: silent, or no dip at all
        int32_t lag[kMaxDips];
        float before[kMaxDips], value[kMaxDips], after[kMaxDips];
    };

    // Forgets the previous period (a new stream).
    void Reset();
    // Samples Track reads from x.
    int32_t Reach() const { return window_ + longest_ + 2; }
    // The period of the Reach() samples from x, centred on the middle of
    // the window and the longest lag after it.
    Estimate Track(const float *x) { return Decide(Measure(x)); }
    // The dips of the Reach() samples from x. Changes no state but scratch.
    Dips Measure(const float *x);
    // The estimate for the next window from its dips, after the windows
    // decided before it.
    Estimate Decide(const Dips &dips);

    int32_t ShortestLag() const { return shortest_; }
    int32_t LongestLag() const { return longest_; }

private:
    int32_t rate_ = 0;
    int32_t shortest_ = 0;
    int32_t longest_ = 0;
    int32_t window_ = 0;
    int32_t order_ = 0;  // transform size 2^order_ >= window_ + longest_ + 2
    std::vector<float> spectrumA_, spectrumB_;
    std::vector<double> energy_;      // prefix sums of x^2
    std::vector<float> difference_;   // cumulative-mean-normalised difference, lags 0 .. longest_ + 1
    float previous_ = 0.0f;           // last voiced period
    int32_t sinceVoiced_ = 1000;      // calls since the last voiced one
};

}  // namespace tv

#endif
