/*
 * Picks at run time the form of the zero-phase cascade: a wide one if the build contains it and
 * the active kernel set allows it, else the four-lane code here. One entry point filters a single
 * signal, four consecutive samples per step; the other filters kCascadeLanes signals side by side,
 * from the row layout that GatherLanes builds.
 */
#include "engine/kit/band_cascade.h"

#include <algorithm>

#include "engine/kit/biquad4.h"
#include "engine/kernels/biquad_layout.h"
#include "engine/kernels/cascade_lanes.h"
#include "engine/kernels/kernel_set.h"
#include "engine/kernels/kernels_avx2.h"
#include "engine/kernels/kernels_avx512.h"

namespace tv {

namespace {

// Both sections interleaved block by block; the backward pass walks the
// samples from the end instead of reversing them twice, which is the same
// as filtering the reversed copy (whose blocks start at the last sample).
void ZeroPhaseCascadeBaseline(Section first, Section second, float *samples, int32_t count, int32_t keepFrom) {
    namespace sv = simd;
    // With count = 10 this is 2: samples 0 to 7 go through as blocks, and 8 and 9 through Step,
    // which carries on from the blocks' delay pair.
    const int32_t whole = count / 4;
    {
        Biquad4 a(first.taps, first.block, 0.0f, 0.0f), b(second.taps, second.block, 0.0f, 0.0f);
        int32_t i = 0;
        for (; i < 4 * whole; i += 4) sv::Store(samples + i, b.Block(a.Block(sv::Load(samples + i))));
        for (; i < count; ++i) samples[i] = b.Step(a.Step(samples[i]));
    }
    {
        // New sections, so that the forward pass's last delay values do not leak into this one.
        Biquad4 a(first.taps, first.block, 0.0f, 0.0f), b(second.taps, second.block, 0.0f, 0.0f);
        // r counts from the last sample.
        const int32_t needed = count - std::max(keepFrom, 0);
        // For count = 10 and keepFrom = 3, needed is 7 and blocks 2, so samples 2 to 9 are done
        // and no single steps follow. With keepFrom = 0 the limit of whole leaves samples 1 and 0
        // to Step.
        const int32_t blocks = std::min(whole, (needed + 3) / 4);
        int32_t r = 0;
        for (; r < 4 * blocks; r += 4) {
            float *at = samples + count - 4 - r;
            // Block takes lane 0 as the earliest sample, so the latest one is moved there first
            // and the outputs are turned back to memory order.
            sv::Store(at, sv::Reverse(b.Block(a.Block(sv::Reverse(sv::Load(at))))));
        }
        for (; r < needed; ++r) samples[count - 1 - r] = b.Step(a.Step(samples[count - 1 - r]));
    }
}

// The lane form's operations on four lanes.
struct FourLanes {
    using V = simd::V4;
    static constexpr int32_t kWidth = 4;
    static V Load(const float *p) { return simd::Load(p); }
    static void Store(float *p, V v) { simd::Store(p, v); }
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Mul(V a, V b) { return a * b; }
    static V Zero() { return simd::Zero(); }
};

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

void ZeroPhaseCascadeLanes(const CascadeLanes &sections, float *lanes, int32_t count, int32_t keepFrom) {
#if defined(TESSIVAR_AVX2_FORMS)
    const KernelSet set = ActiveKernelSet();
#if defined(TESSIVAR_AVX512_FORMS)
    if (set == KernelSet::Avx512) {
        avx512::ZeroPhaseCascadeLanes(sections, lanes, count, keepFrom);
        return;
    }
#endif
    // Also taken for the Avx512 set when the build has no AVX-512 forms.
    if (set >= KernelSet::Avx2) {
        avx2::ZeroPhaseCascadeLanes(sections, lanes, count, keepFrom);
        return;
    }
#endif
    lanes::Cascade<FourLanes>::RunAll(sections, lanes, count, keepFrom);
}

// Sample t of signal l lands at lanes[t * kCascadeLanes + l], so lanes needs room for count *
// kCascadeLanes floats.
void GatherLanes(const float *first, size_t stride, int32_t signals, int32_t count, float *lanes) {
    namespace sv = simd;
    // Four signals by four samples at a time, turned round in registers.
    const int32_t quads = count / 4;
    for (int32_t group = 0; group < kCascadeLanes; group += 4) {
        const float *from[4];
        // Null marks a lane without a signal; both loops below write zeros there instead of
        // reading.
        for (int32_t k = 0; k < 4; ++k) from[k] = group + k < signals ? first + static_cast<size_t>(group + k) * stride : nullptr;
        float *to = lanes + group;
        for (int32_t q = 0; q < quads; ++q) {
            const int32_t t = 4 * q;
            sv::V4 r[4];
            for (int32_t k = 0; k < 4; ++k) r[k] = from[k] ? sv::Load(from[k] + t) : sv::Zero();
            const sv::V4 lo01 = sv::LowHalves(r[0], r[1]), lo23 = sv::LowHalves(r[2], r[3]);
            const sv::V4 hi01 = sv::HighHalves(r[0], r[1]), hi23 = sv::HighHalves(r[2], r[3]);
            // lo01 = (a0, a1, b0, b1), lo23 = (c0, c1, d0, d1), ...
            sv::Store(to + (t + 0) * kCascadeLanes, sv::Evens(lo01, lo23));
            sv::Store(to + (t + 1) * kCascadeLanes, sv::Odds(lo01, lo23));
            sv::Store(to + (t + 2) * kCascadeLanes, sv::Evens(hi01, hi23));
            sv::Store(to + (t + 3) * kCascadeLanes, sv::Odds(hi01, hi23));
        }
        // The last count % 4 samples go singly, as a load of four would read past the signal's
        // end.
        for (int32_t t = 4 * quads; t < count; ++t)
            for (int32_t k = 0; k < 4; ++k) to[t * kCascadeLanes + k] = from[k] ? from[k][t] : 0.0f;
    }
}

}  // namespace tv
