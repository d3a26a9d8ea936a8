// Period detector: a spectral estimate on the three coarsest levels of a
// decimation pyramid, each refined on the full-rate signal by normalised
// cross-correlation.
#ifndef TESSIVAR_ENGINE_TONE_DETECTOR_H
#define TESSIVAR_ENGINE_TONE_DETECTOR_H

#include <cstdint>

#include "engine/detection/tone_detector_ops.h"

class CToneDetector2 {
public:
    CToneDetector2() = default;
    virtual ~CToneDetector2();

    // Stores the rate and the number of halvings to reach 4000 Hz or less.
    void SetRate(int32_t rate);
    // Makes room for blocks of up to len samples at the current rate, so
    // that DetectPeriod on them allocates nothing. May throw std::bad_alloc.
    void Reserve(int32_t len);
    // The period, in samples at `rate`, of the len samples at x. Longer
    // blocks than reserved get room first.
    int32_t DetectPeriod(const float *x, int32_t len);

    int32_t rate;
    int32_t levelCount;

private:
    tv::detail::DetectorWorkspace work_;
};

#endif
