// Sums of products without a products array, in exactly the order of
// summation nspsSum uses, so that a fused loop gives the value nspsSum would
// give over the products formed one by one. That order: four lanes over the
// whole groups of four (term i into lane i mod 4), the lanes combined as
// (l0 + l1) + (l2 + l3), then the remaining terms one by one. Change these
// together with nspsSum; the unit tests compare them.
#ifndef TESSIVAR_ENGINE_SUM_ORDER_H
#define TESSIVAR_ENGINE_SUM_ORDER_H

#include <cstdint>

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
    float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f, l3 = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        l0 = l0 + a[i] * b[i];
        l1 = l1 + a[i + 1] * b[i + 1];
        l2 = l2 + a[i + 2] * b[i + 2];
        l3 = l3 + a[i + 3] * b[i + 3];
    }
    float s = (l0 + l1) + (l2 + l3);
    for (; i < n; ++i) s = s + a[i] * b[i];
    return s;
}

// nspsSum of a[i]^2 into *squares and of a[i] * b[i] into *products.
inline void SumSquaresAndProducts(const float *a, const float *b, int32_t n, float *squares, float *products) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 = s0 + a[i] * a[i];
        s1 = s1 + a[i + 1] * a[i + 1];
        s2 = s2 + a[i + 2] * a[i + 2];
        s3 = s3 + a[i + 3] * a[i + 3];
        p0 = p0 + a[i] * b[i];
        p1 = p1 + a[i + 1] * b[i + 1];
        p2 = p2 + a[i + 2] * b[i + 2];
        p3 = p3 + a[i + 3] * b[i + 3];
    }
    float s = (s0 + s1) + (s2 + s3);
    float p = (p0 + p1) + (p2 + p3);
    for (; i < n; ++i) {
        s = s + a[i] * a[i];
        p = p + a[i] * b[i];
    }
    *squares = s;
    *products = p;
}

}  // namespace tv

#endif
