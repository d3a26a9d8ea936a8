// The LPC filters written out plainly, one sample at a time, in the
// summation order the engine documents (engine/lpc/lpc_model.cpp): the yardstick
// the optimised filters are held to bit for bit.
#ifndef TESSIVAR_TESTS_REFERENCE_FILTERS_H
#define TESSIVAR_TESTS_REFERENCE_FILTERS_H

#include <algorithm>
#include <vector>

namespace tvtest {

// Reference filters: the sum over the memory in the filters' order, one term
// at a time. Term k (oldest first) is a_(p-k) times memory[p-1-k]; the oldest
// m terms (m = p - q, q = p below order 4, else 4 + (p - 4) mod 4) go into
// lane k mod 8 of eight lanes, combined as (l0 + l4) + (l1 + l5) and
// (l2 + l6) + (l3 + l7), then the two halves; the sample gains (or loses)
// that sum and then the q newest terms one by one, the newest last.
inline float ReferenceSum(const std::vector<float> &a, const std::vector<float> &memory, float x, float sign) {
    const int p = static_cast<int>(a.size());
    const int q = p < 4 ? p : 4 + (p - 4) % 4, m = p - q;
    float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < m; ++k) lane[k % 8] = lane[k % 8] + a[static_cast<size_t>(p - 1 - k)] * memory[static_cast<size_t>(p - 1 - k)];
    const float older = ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
    float y = sign > 0 ? x + older : x - older;
    for (int k = m; k < p; ++k) {
        const float term = a[static_cast<size_t>(p - 1 - k)] * memory[static_cast<size_t>(p - 1 - k)];
        y = sign > 0 ? y + term : y - term;
    }
    return y;
}

inline void ReferenceInverse(const std::vector<float> &a, std::vector<float> &memory, float *x, int n) {
    for (int t = 0; t < n; ++t) {
        const float e = ReferenceSum(a, memory, x[t], 1.0f);
        std::rotate(memory.rbegin(), memory.rbegin() + 1, memory.rend());
        memory[0] = x[t];
        x[t] = e;
    }
}

inline void ReferenceSynthesis(const std::vector<float> &a, std::vector<float> &memory, float *x, int n) {
    for (int t = 0; t < n; ++t) {
        const float y = ReferenceSum(a, memory, x[t], -1.0f);
        std::rotate(memory.rbegin(), memory.rbegin() + 1, memory.rend());
        memory[0] = y;
        x[t] = y;
    }
}

}  // namespace tvtest

#endif
