#include "engine/band_cascade.h"

#include <algorithm>

#include "engine/biquad4.h"
#include "engine/kernel_set.h"
#include "engine/kernels_avx2.h"

namespace tv {

namespace {

// Both sections interleaved block by block; the backward pass walks the
// samples from the end instead of reversing them twice, which is the same
// as filtering the reversed copy (whose blocks start at the last sample).
void ZeroPhaseCascadeBaseline(Section first, Section second, float *samples, int32_t count, int32_t keepFrom) {
    namespace sv = simd;
    const int32_t whole = count / 4;
    {
        Biquad4 a(first.taps, first.block, 0.0f, 0.0f), b(second.taps, second.block, 0.0f, 0.0f);
        int32_t i = 0;
        for (; i < 4 * whole; i += 4) sv::Store(samples + i, b.Block(a.Block(sv::Load(samples + i))));
        for (; i < count; ++i) samples[i] = b.Step(a.Step(samples[i]));
    }
    {
        Biquad4 a(first.taps, first.block, 0.0f, 0.0f), b(second.taps, second.block, 0.0f, 0.0f);
        // r counts from the last sample.
        const int32_t needed = count - std::max(keepFrom, 0);
        const int32_t blocks = std::min(whole, (needed + 3) / 4);
        int32_t r = 0;
        for (; r < 4 * blocks; r += 4) {
            float *at = samples + count - 4 - r;
            sv::Store(at, sv::Reverse(b.Block(a.Block(sv::Reverse(sv::Load(at))))));
        }
        for (; r < needed; ++r) samples[count - 1 - r] = b.Step(a.Step(samples[count - 1 - r]));
    }
}

}  // namespace

void ZeroPhaseCascade(Section first, Section second, float *samples, int32_t count, int32_t keepFrom) {
#if defined(TESSIVAR_AVX2_FORMS)
    if (ActiveKernelSet() == KernelSet::Avx2) {
        avx2::ZeroPhaseCascade(first.taps, first.block, second.taps, second.block, samples, count, keepFrom);
        return;
    }
#endif
    ZeroPhaseCascadeBaseline(first, second, samples, count, keepFrom);
}

void ZeroPhaseCascades(Section xFirst, Section xSecond, float *x, int32_t xKeepFrom, Section yFirst,
                       Section ySecond, float *y, int32_t yKeepFrom, int32_t count) {
#if defined(TESSIVAR_AVX2_FORMS)
    if (ActiveKernelSet() == KernelSet::Avx2) {
        const float *const taps[4] = {xFirst.taps, xSecond.taps, yFirst.taps, ySecond.taps};
        const float *const blocks[4] = {xFirst.block, xSecond.block, yFirst.block, ySecond.block};
        avx2::ZeroPhaseCascades(taps, blocks, x, xKeepFrom, y, yKeepFrom, count);
        return;
    }
#endif
    ZeroPhaseCascadeBaseline(xFirst, xSecond, x, count, xKeepFrom);
    ZeroPhaseCascadeBaseline(yFirst, ySecond, y, count, yKeepFrom);
}

}  // namespace tv
