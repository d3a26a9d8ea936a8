// Sums of products without a products array, in exactly the order of
// summation nspsSum uses, so that a fused loop gives the value nspsSum would
// give over the products formed one by one. That order: four lanes over the
// whole groups of four (term i into lane i mod 4), the lanes combined as
// (l0 + l1) + (l2 + l3), then the remaining terms one by one. Change these
// together with nspsSum; the unit tests compare them.
#ifndef TESSIVAR_ENGINE_SUM_ORDER_H
#define TESSIVAR_ENGINE_SUM_ORDER_H

#include <cstdint>

#include "engine/kit/simd4.h"

namespace tv {

// A sum that grows by one term at a time; Value() equals nspsSum over the
// terms added so far.
class RunningSum {
public:
    void Add(float term) {
        pending_[waiting_++] = term;
        if (waiting_ == 4) {
            for (int j = 0; j < 4; ++j) lanes_[j] = lanes_[j] + pending_[j];
            waiting_ = 0;
        }
    }
    float Value() const {
        float s = (lanes_[0] + lanes_[1]) + (lanes_[2] + lanes_[3]);
        for (int j = 0; j < waiting_; ++j) s = s + pending_[j];
        return s;
    }

private:
    float lanes_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float pending_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int waiting_ = 0;
};

// nspsSum of a[i] * b[i], i = 0 .. n - 1.
inline float SumOfProducts(const float *a, const float *b, int32_t n) {
    simd::V4 acc = simd::Zero();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) acc = acc + simd::Load(a + i) * simd::Load(b + i);
    float lanes[4];
    simd::Store(lanes, acc);
    float s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) s = s + a[i] * b[i];
    return s;
}

// nspsSum of a[i]^2 into *squares and of a[i] * b[i] into *products.
inline void SumSquaresAndProducts(const float *a, const float *b, int32_t n, float *squares, float *products) {
    simd::V4 sq = simd::Zero(), pr = simd::Zero();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const simd::V4 va = simd::Load(a + i);
        sq = sq + va * va;
        pr = pr + va * simd::Load(b + i);
    }
    float ls[4], lp[4];
    simd::Store(ls, sq);
    simd::Store(lp, pr);
    float s = (ls[0] + ls[1]) + (ls[2] + ls[3]);
    float p = (lp[0] + lp[1]) + (lp[2] + lp[3]);
    for (; i < n; ++i) {
        s = s + a[i] * a[i];
        p = p + a[i] * b[i];
    }
    *squares = s;
    *products = p;
}

// nspsSum of a[j] * h[-1 - j], j = 0 .. n - 1: a history read backwards
// from just before h, newest first, without copying it into order.
inline float SumOfProductsBackwards(const float *a, const float *h, int32_t n) {
    simd::V4 acc = simd::Zero();
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) acc = acc + simd::Load(a + j) * simd::Reverse(simd::Load(h - j - 4));
    float lanes[4];
    simd::Store(lanes, acc);
    float s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; j < n; ++j) s = s + a[j] * h[-1 - j];
    return s;
}

// SumSquaresAndProducts for a and for a + 1 against the same b, in one pass:
// the two lags' sums are independent chains, so they overlap in time.
inline void SumSquaresAndProductsPair(const float *a, const float *b, int32_t n, float squares[2],
                                      float products[2]) {
    simd::V4 sq0 = simd::Zero(), pr0 = simd::Zero(), sq1 = simd::Zero(), pr1 = simd::Zero();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const simd::V4 vb = simd::Load(b + i);
        const simd::V4 v0 = simd::Load(a + i), v1 = simd::Load(a + i + 1);
        sq0 = sq0 + v0 * v0;
        pr0 = pr0 + v0 * vb;
        sq1 = sq1 + v1 * v1;
        pr1 = pr1 + v1 * vb;
    }
    float l[4][4];
    simd::Store(l[0], sq0);
    simd::Store(l[1], pr0);
    simd::Store(l[2], sq1);
    simd::Store(l[3], pr1);
    float s0 = (l[0][0] + l[0][1]) + (l[0][2] + l[0][3]), p0 = (l[1][0] + l[1][1]) + (l[1][2] + l[1][3]);
    float s1 = (l[2][0] + l[2][1]) + (l[2][2] + l[2][3]), p1 = (l[3][0] + l[3][1]) + (l[3][2] + l[3][3]);
    for (; i < n; ++i) {
        s0 = s0 + a[i] * a[i];
        p0 = p0 + a[i] * b[i];
        s1 = s1 + a[i + 1] * a[i + 1];
        p1 = p1 + a[i + 1] * b[i];
    }
    squares[0] = s0;
    squares[1] = s1;
    products[0] = p0;
    products[1] = p1;
}

}  // namespace tv

#endif
