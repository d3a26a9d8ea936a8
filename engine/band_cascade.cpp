/*
 * Filters signals in place, forwards and then backwards, so that the phase shift of one pass
 * cancels that of the other. The baseline form does this with four-sample blocks and single steps;
 * the public functions choose between it and the wide forms by the active kernel set. Groups are
 * split into pairs for the wide forms, with an odd signal filtered alone. All forms must give the
 * same bits, so a change to the arithmetic here has to be matched in the others.
 */
#include "engine/band_cascade.h"

#include <algorithm>

#include "engine/biquad4.h"
#include "engine/kernel_set.h"
#include "engine/kernels_avx2.h"
#include "engine/kernels_avx512.h"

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
        // The last count % 4 samples go singly through the same two filters, carrying on from the
        // state the blocks left.
        for (; i < count; ++i) samples[i] = b.Step(a.Step(samples[i]));
    }
    {
        Biquad4 a(first.taps, first.block, 0.0f, 0.0f), b(second.taps, second.block, 0.0f, 0.0f);
        // r counts from the last sample.
        const int32_t needed = count - std::max(keepFrom, 0);
        // With count 10 and keepFrom 3, needed is 7 and two blocks run, covering samples 9 down to
        // 2, one below keepFrom. A keepFrom at or past count leaves nothing to do backwards.
        const int32_t blocks = std::min(whole, (needed + 3) / 4);
        int32_t r = 0;
        for (; r < 4 * blocks; r += 4) {
            float *at = samples + count - 4 - r;
            // Reversed after loading so that the latest sample enters the filters first, and again
            // before storing to restore time order.
            sv::Store(at, sv::Reverse(b.Block(a.Block(sv::Reverse(sv::Load(at))))));
        }
        // Has work only when needed reaches into the first count % 4 samples, which no whole block
        // covers.
        for (; r < needed; ++r) samples[count - 1 - r] = b.Step(a.Step(samples[count - 1 - r]));
    }
}

}  // namespace

void ZeroPhaseCascade(Section first, Section second, float *samples, int32_t count, int32_t keepFrom) {
#if defined(TESSIVAR_AVX2_FORMS)
    if (ActiveKernelSet() >= KernelSet::Avx2) {
        avx2::ZeroPhaseCascade(first.taps, first.block, second.taps, second.block, samples, count, keepFrom);
        return;
    }
#endif
    ZeroPhaseCascadeBaseline(first, second, samples, count, keepFrom);
}

void ZeroPhaseCascades(const CascadeSignal *signals, int32_t signalCount, int32_t count) {
#if defined(TESSIVAR_AVX2_FORMS)
    const KernelSet set = ActiveKernelSet();
    // Whole pairs go to the wide forms, the one left over (if any) alone.
    const int32_t paired = signalCount & ~1;
    if (set >= KernelSet::Avx2 && paired > 0) {
        // Room for kMostCascades signals, so signalCount must not exceed it. Signal s has its two
        // sections at 2s and 2s + 1.
        const float *taps[2 * kMostCascades], *blocks[2 * kMostCascades];
        float *samples[kMostCascades];
        int32_t keepFrom[kMostCascades];
        for (int32_t s = 0; s < paired; ++s) {
            taps[2 * s] = signals[s].first.taps;
            taps[2 * s + 1] = signals[s].second.taps;
            blocks[2 * s] = signals[s].first.block;
            blocks[2 * s + 1] = signals[s].second.block;
            samples[s] = signals[s].samples;
            keepFrom[s] = signals[s].keepFrom;
        }
#if defined(TESSIVAR_AVX512_FORMS)
        if (set == KernelSet::Avx512)
            avx512::ZeroPhaseCascades(taps, blocks, samples, keepFrom, paired, count);
        else
#endif
            for (int32_t s = 0; s < paired; s += 2)
                avx2::ZeroPhaseCascades(taps + 2 * s, blocks + 2 * s, samples[s], keepFrom[s], samples[s + 1],
                                        keepFrom[s + 1], count);
        for (int32_t s = paired; s < signalCount; ++s)
            ZeroPhaseCascade(signals[s].first, signals[s].second, signals[s].samples, count, signals[s].keepFrom);
        return;
    }
#endif
    for (int32_t s = 0; s < signalCount; ++s)
        ZeroPhaseCascadeBaseline(signals[s].first, signals[s].second, signals[s].samples, count, signals[s].keepFrom);
}

}  // namespace tv
