// Period tracker for the robust analysis: the YIN method (de Cheveigné and
// Kawahara, "YIN, a fundamental frequency estimator for speech and music",
// JASA 111(4), 2002) with the candidate weighting and the most likely course
// through time of its probabilistic form (Mauch and Dixon, "pYIN: a
// fundamental frequency estimator using probabilistic threshold
// distributions", ICASSP 2014).
//
// YIN measures how far a window of the signal differs from itself one lag
// later; the difference, divided by its running mean over the shorter lags,
// dips towards 0 at the period and its multiples whatever the balance of the
// harmonics, so a weak or missing fundamental (telephone speech, low voices)
// does not move it. Each dip is a candidate, weighted by how often it would
// be the first dip below a threshold drawn from a prior (the shortest clearly
// deep dip is the period); a frame is voiced by how deep its best dip is.
// Frames come one after another into a short ring, and the course through
// their candidates that costs least (weak candidates, jumps in pitch,
// changes of voicing) decides each frame: a frame is decided with the frames
// after it in view, so a voice's onset is not taken at the octave its first
// ambiguous frame suggests, and one ambiguous frame does not jump.
//
// Set up once per rate (which allocates); nothing allocates after that.
// Measure depends on the frame's samples alone, so many frames may be
// measured at once, each by a tracker of its own; Add and the course carry
// from frame to frame and are cheap.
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

    // Frames the ring holds, and candidates a frame keeps.
    static constexpr int kFrames = 16;
    static constexpr int kCandidates = 6;

    // Periods from rate / 600 to rate / 55 samples (600 down to 55 Hz), a
    // window of 22.5 ms or more (25 ms, or less where that keeps the frame's
    // transforms at half the size). At 32 kHz and above the frames are
    // measured at a half, a quarter or an eighth of the rate (so at 16 to
    // 32 kHz), after a triangular low-pass: the voice's periods lie far
    // below that rate's half, and the transforms shrink by the factor.
    // rate >= 1000.
    void Setup(int32_t rate);
    // Forgets every frame (a new stream).
    void Reset();
    // Samples a frame spans, at the rate.
    int32_t Reach() const { return factor_ * span_ + factor_ - 1; }
    // The periods measured, samples at the rate.
    int32_t ShortestLag() const { return factor_ * shortest_; }
    int32_t LongestLag() const { return factor_ * longest_; }

    // What the course needs of one frame: its candidate periods (in the
    // order of their lags) with their costs, and the cost of its being
    // unvoiced, in nats.
    struct Frame {
        int32_t count;
        float lag[kCandidates];           // refined, samples
        float aperiodicity[kCandidates];  // the normalised difference at the dip
        float cost[kCandidates];
        float unvoicedCost;
    };
    // The frame of Reach() samples from x. Changes no state but scratch.
    Frame Measure(const float *x);
    // The frame measured from the stream's samples from `start` on. Frames
    // come in the order of their starts, each at most Reach() after the one
    // before (farther apart, the course starts afresh); the ring holds the
    // last kFrames.
    void Add(const Frame &frame, int64_t start);
    void Push(const float *x, int64_t start) { Add(Measure(x), start); }

    // The course through the frames added so far, as it stands: each
    // frame's decided period and where in the stream its evidence lies,
    // oldest first. A copy keeps answering as it did.
    struct Course {
        int32_t count = 0;
        double centre[kFrames];
        float period[kFrames];  // 0: unvoiced
        float aperiodicity[kFrames];
        // The period at the stream's sample `position`: between two voiced
        // frames, interpolated between their periods; else the nearer
        // frame's (0 and unvoiced when it is unvoiced). Before the oldest
        // frame, the oldest; after the newest, the newest. Unvoiced when
        // there is no frame.
        Estimate At(double position) const;
    };
    const Course &Decided();
    Estimate At(double position) { return Decided().At(position); }

private:
    struct Held {
        int64_t start;
        Frame frame;
        float cost[kCandidates + 1];  // of the cheapest course ending here; the last entry unvoiced
        int8_t back[kCandidates + 1];  // the state of the frame before on that course
    };
    Held &Slot(int32_t age) { return held_[(newest_ - age + kFrames) % kFrames]; }

    int32_t rate_ = 0;
    int32_t factor_ = 1;  // the rate over the rate frames are measured at
    // At the measuring rate: the periods, the window and the frame's span.
    int32_t shortest_ = 0;
    int32_t longest_ = 0;
    int32_t window_ = 0;
    int32_t span_ = 0;   // window_ + longest_ + 2
    int32_t order_ = 0;  // transform size 2^order_ >= span_
    std::vector<float> measured_;  // the frame at the measuring rate
    std::vector<float> spectrumA_, spectrumB_;
    std::vector<double> energy_;      // prefix sums of x^2
    std::vector<float> raw_;          // the difference, lags 0 .. longest_ + 1
    std::vector<float> difference_;   // cumulative-mean-normalised, lags 0 .. longest_ + 1
    Held held_[kFrames];
    int32_t newest_ = 0;
    int32_t count_ = 0;  // frames in the ring
    Course course_;
    bool decided_ = true;
};

}  // namespace tv

#endif
