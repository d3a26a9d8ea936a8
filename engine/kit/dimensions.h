// Every size the engine derives from its sample rate, in one place: the block
// length, the LPC order, the range of periods it resynthesises and the room
// its buffers need. Integer arithmetic with truncation throughout.
#ifndef TESSIVAR_ENGINE_DIMENSIONS_H
#define TESSIVAR_ENGINE_DIMENSIONS_H

#include <cstdint>

#include "tessivar/tessivar.h"

namespace tv {

// The ratios periods are resynthesised at: the pitch range of the public
// header, as factors.
constexpr float kShortestRatio = static_cast<float>(TESSIVAR_PITCH_MIN / 100.0);
constexpr float kLongestRatio = static_cast<float>(TESSIVAR_PITCH_MAX / 100.0);

// `ratio` held to kShortestRatio .. kLongestRatio; NaN (and anything not
// above the low bound) gives the low bound, so a period always has a usable
// length.
float HeldRatio(float ratio);

// The length a period of target length P is synthesised at: above 64
// samples it is raised to the next multiple of 4.
int32_t SynthesisLength(int32_t target);

struct Dimensions {
    // For a rate of 4000 Hz or more.
    explicit Dimensions(int32_t sampleRate);

    int32_t rate;
    // N: samples per engine block, rate x 1024 / 44100.
    int32_t blockLength;
    // p: LPC order, rate x 10 / 8000.
    int32_t lpcOrder;
    // Periods strictly between these are resynthesised (fundamentals from
    // 60 to 600 Hz): rate / 600 and rate / 60.
    int32_t shortestPeriodBound;
    int32_t longestPeriodBound;
    // The longest period that is analysed, and the longest a period is ever
    // synthesised at (the longest analysed at the lowest ratio).
    int32_t longestAnalysed;
    int32_t longestSynthesised;
    // Samples the input history and its band-limited copy hold: 8N at least,
    // and as far as an analysis of the longest period from the last period
    // step of a block can read.
    int32_t historyLength;
    // Samples the output track holds: the block being emitted and what the
    // longest synthesised period can reach beyond it.
    int32_t outputLength;
    // The largest transform order a period's shaping uses.
    int32_t largestTransformOrder;
};

}  // namespace tv

#endif
