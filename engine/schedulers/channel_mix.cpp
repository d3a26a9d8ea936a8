#include "engine/api/channel_mix.h"

#include <cmath>
#include <cstring>

#include "engine/api/denormals.h"

namespace tv {

namespace {

// One bad channel leaves the others' share of the average.
inline float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void MixToMono(const float *const *channels, int32_t count, size_t offset, size_t frames, float *mono) {
    if (count == 1) {
        // Copied, not averaged: arithmetic would turn -0 into +0 and, where
        // the processor flushes them, subnormal samples into 0.
        std::memcpy(mono, channels[0] + offset, sizeof(float) * frames);
        return;
    }
    // The average is arithmetic: with subnormal numbers flushed, as the
    // engine computes, whoever calls and whatever the caller's mode.
    DenormalScope denormals;
    const float divisor = static_cast<float>(count);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int32_t c = 0; c < count; ++c) sum += Finite(channels[c][offset + i]);
        if (std::isfinite(sum)) {
            mono[i] = sum / divisor;
            continue;
        }
        // Channels near the largest float overflow their float sum; in
        // double it is exact, and its average rounds back into range.
        double total = 0.0;
        for (int32_t c = 0; c < count; ++c) total += Finite(channels[c][offset + i]);
        mono[i] = static_cast<float>(total / count);
    }
}

}  // namespace tv
