// The sample rates the engine processes, and the one way of saying that a
// rate is not among them.
#ifndef TESSIVAR_ENGINE_API_SAMPLE_RATES_H
#define TESSIVAR_ENGINE_API_SAMPLE_RATES_H

#include <cstdint>
#include <string>

#include "engine/api/export.h"

namespace tv {

// In Hz. The C stream records hold blocks of at most 2048 frames and stop
// lower (TESSIVAR_MAX_RATE); the plug-in formats take a range of their own
// within this one.
constexpr int32_t kMinSampleRate = 4000;
constexpr int32_t kMaxSampleRate = 192000;

constexpr bool SampleRateSupported(int32_t rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

// "sample rate 3000 Hz is outside 4000 to 192000 Hz".
TESSIVAR_ENGINE_API std::string SampleRateProblem(int32_t rate);

// `rate`, or std::invalid_argument with SampleRateProblem(rate).
TESSIVAR_ENGINE_API int32_t CheckedSampleRate(int32_t rate);

// Frames per engine block at a supported rate: floor(rate x 1024 / 44100),
// the granularity of every pitch change and of the latency.
constexpr int32_t BlockLengthAt(int32_t rate) { return static_cast<int32_t>(int64_t{rate} * 1024 / 44100); }

}  // namespace tv

#endif
