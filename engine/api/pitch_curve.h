// A pitch that moves through a recording: the ratio each period is
// synthesised at, asked of a source by the time of the input it stands for.
//
// Time is in seconds of input, from the first sample given to the shifter
// (its construction or last Reset); the engine asks for the ratio at the
// middle of every output period, in order, from the thread that drives the
// shifter. So the pitch moves smoothly within an engine block rather than
// from block to block.
#ifndef TESSIVAR_ENGINE_PITCH_CURVE_H
#define TESSIVAR_ENGINE_PITCH_CURVE_H

#include <cstddef>
#include <vector>

#include "engine/api/export.h"

namespace tv {

// What a host implements to compute the pitch itself. RatioAt is called
// from the audio thread: it must not block or allocate where the shifter
// runs in real time. Ratios are held to the pitch range (TESSIVAR_PITCH_MIN
// .. TESSIVAR_PITCH_MAX percent); a ratio of 1 is synthesised like any
// other (a moving pitch never passes the input through).
class TESSIVAR_ENGINE_API RatioSource {
public:
    virtual ~RatioSource() = default;
    virtual float RatioAt(double seconds) const = 0;
};

// Points of time and ratio, linear in between and constant beyond the
// ends: linear in the ratio itself, or in its logarithm (semitones), as the
// points were written.
class TESSIVAR_ENGINE_API PitchCurve : public RatioSource {
public:
    struct Point {
        double seconds;
        float ratio;
    };
    enum class Interpolation { kRatio, kSemitones };

    // No points: the ratio 1 everywhere.
    PitchCurve() = default;
    // Points in time order, each time finite and later than the one before,
    // each ratio finite and positive; else std::invalid_argument naming the
    // point. May throw std::bad_alloc.
    explicit PitchCurve(std::vector<Point> points, Interpolation interpolation = Interpolation::kRatio);

    float RatioAt(double seconds) const override;

    bool Empty() const { return points_.empty(); }
    const std::vector<Point> &Points() const { return points_; }
    Interpolation Interpolated() const { return interpolation_; }

private:
    std::vector<Point> points_;
    Interpolation interpolation_ = Interpolation::kRatio;
};

}  // namespace tv

#endif
