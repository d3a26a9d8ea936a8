// A second-order section in transposed direct form II, run four samples at a
// time. Over a block of four the outputs and the next two delay values are
// linear in the four inputs and the two delay values before the block, so
// they come from fixed matrices (derived from the section's taps in double
// precision) without waiting on each other: the only chain from block to
// block is the delay pair, one multiply and two adds deep, instead of four
// chained multiply-adds. The delay pair is the one the sample-by-sample form
// keeps, so blocks and single steps can follow each other in any mix.
#ifndef TESSIVAR_ENGINE_BIQUAD4_H
#define TESSIVAR_ENGINE_BIQUAD4_H

#include "engine/kernels/biquad_layout.h"
#include "engine/kit/simd4.h"

namespace tv {

// Fills the block matrices of the section with normalised taps
// b0, b1, b2, 1, a1, a2.
inline void DeriveBiquadBlock(const float *taps, float *block) {
    const double b0 = taps[0], b1 = taps[1], b2 = taps[2], a1 = taps[4], a2 = taps[5];
    // Each column is the block's answer to one unit input or delay value.
    for (int unit = 0; unit < 6; ++unit) {
        double d0 = unit == 4 ? 1.0 : 0.0, d1 = unit == 5 ? 1.0 : 0.0;
        double y[4];
        for (int t = 0; t < 4; ++t) {
            const double x = unit == t ? 1.0 : 0.0;
            y[t] = b0 * x + d0;
            d0 = b1 * x - a1 * y[t] + d1;
            d1 = b2 * x - a2 * y[t];
        }
        const int out = unit < 4 ? kBiquadOut + unit : kBiquadOutDelay + unit - 4;
        const int next = unit < 4 ? kBiquadNext + unit : kBiquadNextDelay + unit - 4;
        for (int t = 0; t < 4; ++t) block[4 * out + t] = static_cast<float>(y[t]);
        block[4 * next + 0] = static_cast<float>(d0);
        block[4 * next + 1] = static_cast<float>(d1);
        block[4 * next + 2] = 0.0f;
        block[4 * next + 3] = 0.0f;
    }
}

class Biquad4 {
public:
    // taps: b0, b1, b2, 1, a1, a2; block: from DeriveBiquadBlock.
    Biquad4(const float *taps, const float *block, float d0, float d1)
        : b0_(taps[0]), b1_(taps[1]), b2_(taps[2]), a1_(taps[4]), a2_(taps[5]), s_(simd::Set(d0, d1, 0.0f, 0.0f)) {
        for (int c = 0; c < kBiquadBlockFloats / 4; ++c) m_[c] = simd::Load(block + 4 * c);
    }

    // Four consecutive samples, oldest in lane 0.
    simd::V4 Block(simd::V4 x) {
        using simd::Lane;
        const simd::V4 x0 = Lane<0>(x), x1 = Lane<1>(x), x2 = Lane<2>(x), x3 = Lane<3>(x);
        const simd::V4 d0 = Lane<0>(s_), d1 = Lane<1>(s_);
        const simd::V4 *m = m_;
        const simd::V4 y = ((x0 * m[kBiquadOut] + x1 * m[kBiquadOut + 1]) + (x2 * m[kBiquadOut + 2] + x3 * m[kBiquadOut + 3])) +
                           (d0 * m[kBiquadOutDelay] + d1 * m[kBiquadOutDelay + 1]);
        s_ = ((x0 * m[kBiquadNext] + x1 * m[kBiquadNext + 1]) + (x2 * m[kBiquadNext + 2] + x3 * m[kBiquadNext + 3])) +
             (d0 * m[kBiquadNextDelay] + d1 * m[kBiquadNextDelay + 1]);
        return y;
    }

    // One sample, as the sample-by-sample form computes it.
    float Step(float x) {
        float d[4];
        simd::Store(d, s_);
        const float y = b0_ * x + d[0];
        const float n0 = b1_ * x - a1_ * y + d[1];
        const float n1 = b2_ * x - a2_ * y;
        s_ = simd::Set(n0, n1, 0.0f, 0.0f);
        return y;
    }

    void Delay(float *d0, float *d1) const {
        float d[4];
        simd::Store(d, s_);
        *d0 = d[0];
        *d1 = d[1];
    }

private:
    float b0_, b1_, b2_, a1_, a2_;
    simd::V4 s_;
    simd::V4 m_[kBiquadBlockFloats / 4];
};

}  // namespace tv

#endif
