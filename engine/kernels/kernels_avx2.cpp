// AVX2 forms of the band cascade, the autocorrelation and the LPC filters.
// This file alone is compiled for AVX2. It uses intrinsics and code of its
// own only: an inline function or template shared with the other files
// would be compiled here with wide instructions too, and the linker could
// pick this copy for callers on processors without them.
#include "engine/kernels/kernels_avx2.h"

#if defined(TESSIVAR_AVX2_FORMS)

#include <immintrin.h>

#include <cstring>

#include "engine/kernels/biquad_layout.h"
#include "engine/kernels/cascade_lanes.h"

namespace {

// --- Band cascade ----------------------------------------------------------
//
// One section's block step in eight lanes: the four outputs and the next
// delay pair come out of one set of products. The lanes hold
// (n0, n1, y0, y1 | n0, n1, y2, y3): the next delay pair in lanes 0, 1 and
// again 4, 5, so each delay value reaches all lanes with one in-lane
// shuffle. Lane by lane the sums are those of Biquad4::Block.
struct Section8 {
    __m256 column[6];  // inputs 0 .. 3, then delay values 0 and 1
    float b0, b1, b2, a1, a2;
};

Section8 MakeSection8(const float *taps, const float *block) {
    Section8 s;
    for (int unit = 0; unit < 6; ++unit) {
        const float *out = block + 4 * (unit < 4 ? tv::kBiquadOut + unit : tv::kBiquadOutDelay + unit - 4);
        const float *next = block + 4 * (unit < 4 ? tv::kBiquadNext + unit : tv::kBiquadNextDelay + unit - 4);
        s.column[unit] = _mm256_setr_ps(next[0], next[1], out[0], out[1], next[0], next[1], out[2], out[3]);
    }
    s.b0 = taps[0];
    s.b1 = taps[1];
    s.b2 = taps[2];
    s.a1 = taps[4];
    s.a2 = taps[5];
    return s;
}

// x0 .. x3: the block's inputs in all lanes, oldest first.
inline __m256 Block8(const Section8 &s, __m256 x0, __m256 x1, __m256 x2, __m256 x3, __m256 state) {
    const __m256 d0 = _mm256_permute_ps(state, 0x00), d1 = _mm256_permute_ps(state, 0x55);
    const __m256 *m = s.column;
    const __m256 inputs = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x0, m[0]), _mm256_mul_ps(x1, m[1])),
                                        _mm256_add_ps(_mm256_mul_ps(x2, m[2]), _mm256_mul_ps(x3, m[3])));
    return _mm256_add_ps(inputs, _mm256_add_ps(_mm256_mul_ps(d0, m[4]), _mm256_mul_ps(d1, m[5])));
}

// The four outputs of a block state, oldest in lane 0.
inline __m128 Outputs(__m256 state) {
    const __m128 lo = _mm256_castps256_ps128(state), hi = _mm256_extractf128_ps(state, 1);
    return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2));
}

inline __m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Biquad4::Step from the delay pair in lanes 0 and 1.
struct Scalar {
    float d0, d1;
    explicit Scalar(__m256 state) {
        float lanes[8];
        _mm256_storeu_ps(lanes, state);
        d0 = lanes[0];
        d1 = lanes[1];
    }
    float Step(const Section8 &s, float x) {
        const float y = s.b0 * x + d0;
        d0 = s.b1 * x - s.a1 * y + d1;
        d1 = s.b2 * x - s.a2 * y;
        return y;
    }
};

// One signal through both sections, a block of four at a time. Forwards,
// the first section's outputs go to memory and come back as the second's
// inputs, broadcast by the loads themselves; backwards, the same over the
// samples read from the end.
struct Cascade {
    Cascade(const Section8 &first, const Section8 &second, float *samples, int32_t length, int32_t keepFrom)
        : a(first), b(second), x(samples), count(length) {
        const int32_t whole = count / 4;
        needed = count - (keepFrom > 0 ? keepFrom : 0);
        backBlocks = whole < (needed + 3) / 4 ? whole : (needed + 3) / 4;
    }
    void Rest() {
        sa = _mm256_setzero_ps();
        sb = _mm256_setzero_ps();
    }
    void Forward(int32_t i) {
        float *at = x + i;
        sa = Block8(a, _mm256_broadcast_ss(at), _mm256_broadcast_ss(at + 1), _mm256_broadcast_ss(at + 2),
                    _mm256_broadcast_ss(at + 3), sa);
        _mm_storeu_ps(at, Outputs(sa));
        sb = Block8(b, _mm256_broadcast_ss(at), _mm256_broadcast_ss(at + 1), _mm256_broadcast_ss(at + 2),
                    _mm256_broadcast_ss(at + 3), sb);
        _mm_storeu_ps(at, Outputs(sb));
    }
    void ForwardTail() {
        Scalar ta(sa), tb(sb);
        for (int32_t i = 4 * (count / 4); i < count; ++i) x[i] = tb.Step(b, ta.Step(a, x[i]));
    }
    // r counts from the last sample.
    void Backward(int32_t r) {
        float *at = x + count - 4 - r;
        sa = Block8(a, _mm256_broadcast_ss(at + 3), _mm256_broadcast_ss(at + 2), _mm256_broadcast_ss(at + 1),
                    _mm256_broadcast_ss(at), sa);
        _mm_storeu_ps(at, Reversed(Outputs(sa)));
        sb = Block8(b, _mm256_broadcast_ss(at + 3), _mm256_broadcast_ss(at + 2), _mm256_broadcast_ss(at + 1),
                    _mm256_broadcast_ss(at), sb);
        _mm_storeu_ps(at, Reversed(Outputs(sb)));
    }
    void BackwardTail() {
        Scalar ta(sa), tb(sb);
        for (int32_t r = 4 * backBlocks; r < needed; ++r) x[count - 1 - r] = tb.Step(b, ta.Step(a, x[count - 1 - r]));
    }

    const Section8 &a, &b;
    float *x;
    int32_t count, needed = 0, backBlocks = 0;
    __m256 sa = _mm256_setzero_ps(), sb = _mm256_setzero_ps();
};

void RunCascade(Cascade &c) {
    for (int32_t i = 0; i < 4 * (c.count / 4); i += 4) c.Forward(i);
    c.ForwardTail();
    c.Rest();
    for (int32_t r = 0; r < 4 * c.backBlocks; r += 4) c.Backward(r);
    c.BackwardTail();
}

// The lane form's operations on eight lanes.
struct EightLanes {
    using V = __m256;
    static constexpr int32_t kWidth = 8;
    static V Load(const float *p) { return _mm256_loadu_ps(p); }
    static void Store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V Zero() { return _mm256_setzero_ps(); }
};

// --- Autocorrelation -------------------------------------------------------
//
// Lags k .. k + 8W - 1 at once, each lag one running sum in t order (as in
// the four-lane form, whose blocks of 16 and 8 lags cut the same sums).
template <int W>
void AutoCorrBlock(const float *x, int len, float *dst, int k) {
    const int span = 8 * W;
    const int common = len - (k + span - 1);
    __m256 acc[W];
    // Unrolled, so the accumulators live in registers.
#pragma GCC unroll 8
    for (int w = 0; w < W; ++w) acc[w] = _mm256_setzero_ps();
    const float *y = x + k;
    for (int t = 0; t < common; ++t) {
        const __m256 xt = _mm256_broadcast_ss(x + t);
#pragma GCC unroll 8
        for (int w = 0; w < W; ++w) acc[w] = _mm256_add_ps(acc[w], _mm256_mul_ps(xt, _mm256_loadu_ps(y + t + 8 * w)));
    }
    float sums[8 * W];
#pragma GCC unroll 8
    for (int w = 0; w < W; ++w) _mm256_storeu_ps(sums + 8 * w, acc[w]);
    const int start = common > 0 ? common : 0;
    for (int j = 0; j < span; ++j) {
        float s = sums[j];
        const int end = len - (k + j);
        for (int u = start; u < end; ++u) s += x[u] * x[u + k + j];
        dst[k + j] = s;
    }
}

// --- LPC filters -------------------------------------------------------------
//
// The same order of summation as lpc_model.cpp's four-lane form, which
// documents it: the oldest m terms in eight lanes (term k in lane k mod 8),
// combined as ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)), then the
// q = p - m newest terms one by one.
constexpr int32_t kChunk = 256;

inline int32_t ScalarTerms(int32_t p) { return p < 4 ? p : 4 + (p - 4) % 4; }

inline float HorizontalSum(__m128 t) {
    float l[4];
    _mm_storeu_ps(l, t);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

// One sample's older part: lanes 0 .. 3 of the eight-float accumulator are
// the four-lane form's "lo", lanes 4 .. 7 its "hi".
inline float OlderOne(const float *c, const float *w, int32_t m) {
    __m256 acc = _mm256_setzero_ps();
    int32_t k = 0;
    for (; k + 8 <= m; k += 8) acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(c + k), _mm256_loadu_ps(w + k)));
    __m128 lo = _mm256_castps256_ps128(acc);
    const __m128 hi = _mm256_extractf128_ps(acc, 1);
    if (k < m) lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(c + k), _mm_loadu_ps(w + k)));
    return HorizontalSum(_mm_add_ps(lo, hi));
}

// The older parts of eight consecutive samples (sample j in lane j), for the
// inverse filter, whose history is all input.
inline __m256 OlderEight(const float *c, const float *w, int32_t m) {
    __m256 l[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) l[r] = _mm256_setzero_ps();
    int32_t k = 0;
    for (; k + 8 <= m; k += 8)
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            l[r] = _mm256_add_ps(l[r], _mm256_mul_ps(_mm256_broadcast_ss(c + k + r), _mm256_loadu_ps(w + k + r)));
    if (k < m)
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r)
            l[r] = _mm256_add_ps(l[r], _mm256_mul_ps(_mm256_broadcast_ss(c + k + r), _mm256_loadu_ps(w + k + r)));
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(l[0], l[4]), _mm256_add_ps(l[1], l[5])),
                         _mm256_add_ps(_mm256_add_ps(l[2], l[6]), _mm256_add_ps(l[3], l[7])));
}

// The same for four samples: lanes r and r + 1 of the four-lane form share
// one register (r in the low half), with coefficient pairs from `pairs`
// (c_k in the low half, c_(k+1) in the high half, for even k).
inline __m128 OlderFour(const __m256 *pairs, const float *w, int32_t m) {
    __m256 l01 = _mm256_setzero_ps(), l23 = _mm256_setzero_ps(), l45 = _mm256_setzero_ps(), l67 = _mm256_setzero_ps();
    auto load2 = [w](int32_t k) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + k)), _mm_loadu_ps(w + k + 1), 1);
    };
    int32_t k = 0;
    for (; k + 8 <= m; k += 8) {
        l01 = _mm256_add_ps(l01, _mm256_mul_ps(pairs[k / 2], load2(k)));
        l23 = _mm256_add_ps(l23, _mm256_mul_ps(pairs[k / 2 + 1], load2(k + 2)));
        l45 = _mm256_add_ps(l45, _mm256_mul_ps(pairs[k / 2 + 2], load2(k + 4)));
        l67 = _mm256_add_ps(l67, _mm256_mul_ps(pairs[k / 2 + 3], load2(k + 6)));
    }
    if (k < m) {  // m is a multiple of four
        l01 = _mm256_add_ps(l01, _mm256_mul_ps(pairs[k / 2], load2(k)));
        l23 = _mm256_add_ps(l23, _mm256_mul_ps(pairs[k / 2 + 1], load2(k + 2)));
    }
    const __m256 t0 = _mm256_add_ps(l01, l45), t1 = _mm256_add_ps(l23, l67);
    const __m128 e = _mm_add_ps(_mm256_castps256_ps128(t0), _mm256_extractf128_ps(t0, 1));
    const __m128 f = _mm_add_ps(_mm256_castps256_ps128(t1), _mm256_extractf128_ps(t1, 1));
    return _mm_add_ps(e, f);
}

enum class Feed { Input, Output };

// The de-emphasis run on the synthesis filter's output: out[i] = state =
// keep * state + y[i]; none where out is null.
struct DeEmphasis {
    float *out;
    float keep;
    float state;
};

// The synthesis filter's newest Q terms (Q = p - m, 4 to 7) for four
// samples, after their older sums: each sample subtracts its terms one by
// one, oldest first, in the order of the four-lane form. The four outputs
// stay in registers for the terms of the samples after them, so a sample
// waits on the one before for a multiply and a subtraction only, not for a
// store and a load. newest: c_m .. c_(p-1); h, s: the first of the four.
// With a de-emphasis (out not null), each output also goes through it into
// out, a chain of its own that overlaps the filter's; returns its state.
template <int Q>
inline float NewestFour(const float *newest, float *h, float *s, __m128 olderSums, float *out, float keep, float state) {
    float older[4], y[4];
    _mm_storeu_ps(older, olderSums);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        float v = s[j] - older[j];
#pragma GCC unroll 8
        for (int t = 0; t < Q; ++t) {
            const int lag = Q - t;
            v = v - newest[t] * (lag <= j ? y[j - lag] : h[j - lag]);
        }
        y[j] = v;
        if (out) out[j] = state = keep * state + v;
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) h[j] = s[j] = y[j];
    return state;
}

template <Feed feed>
inline float FilterSample(const float *c, const float *w, int32_t p, int32_t m, float x) {
    const float older = OlderOne(c, w, m);
    float y = feed == Feed::Input ? x + older : x - older;
    for (int32_t k = m; k < p; ++k) y = feed == Feed::Input ? y + c[k] * w[k] : y - c[k] * w[k];
    return y;
}

// Returns the de-emphasis's state after the last sample, which goes from
// call to call by value, so that it stays in a register.
template <Feed feed>
float RunFilter(const float *a, float *memory, int32_t p, float *samples, int32_t count, DeEmphasis de) {
    float state = de.state;
    const float keep = de.keep;
    if (p <= 0) {
        for (int32_t i = 0; de.out && i < count; ++i) de.out[i] = state = keep * state + samples[i];
        return state;
    }
    constexpr int32_t kMax = tv::avx2::kMaxFilterOrder;
    alignas(32) float window[kMax + kChunk];
    alignas(32) float c[kMax + 8];
    __m256 pairs[kMax / 2 + 1];
    const int32_t m = p - ScalarTerms(p);
    for (int32_t k = 0; k < p; ++k) c[k] = a[p - 1 - k];
    for (int32_t k = 0; k + 1 < p; k += 2)
        pairs[k / 2] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(c[k])), _mm_set1_ps(c[k + 1]), 1);
    for (int32_t j = 0; j < p; ++j) window[p - 1 - j] = memory[j];
    for (int32_t start = 0; start < count; start += kChunk) {
        const int32_t n = count - start < kChunk ? count - start : kChunk;
        float *s = samples + start;
        float *out = de.out ? de.out + start : nullptr;
        float *h = window + p;  // h[i] is the history entry of sample i
        int32_t i = 0;
        if (feed == Feed::Input) {
            std::memcpy(h, s, sizeof(float) * static_cast<size_t>(n));
            for (; i + 8 <= n; i += 8) {
                const float *w = h + i - p;
                __m256 y = _mm256_add_ps(_mm256_loadu_ps(h + i), OlderEight(c, w, m));
                for (int32_t k = m; k < p; ++k) y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_broadcast_ss(c + k), _mm256_loadu_ps(w + k)));
                _mm256_storeu_ps(s + i, y);
            }
            for (; i + 4 <= n; i += 4) {
                const float *w = h + i - p;
                __m128 y = _mm_add_ps(_mm_loadu_ps(h + i), _mm256_castps256_ps128(OlderEight(c, w, m)));
                for (int32_t k = m; k < p; ++k) y = _mm_add_ps(y, _mm_mul_ps(_mm_broadcast_ss(c + k), _mm_loadu_ps(w + k)));
                _mm_storeu_ps(s + i, y);
            }
            for (; i < n; ++i) s[i] = FilterSample<feed>(c, h + i - p, p, m, h[i]);
        } else {
            // Inlined, so that the de-emphasis's chain overlaps the
            // filter's across groups of four, not only within one.
            auto newest = [&](int32_t at, __m128 olderSums, float carried) __attribute__((always_inline)) {
                float *o = out ? out + at : nullptr;
                switch (p - m) {
                    case 4: return NewestFour<4>(c + m, h + at, s + at, olderSums, o, keep, carried);
                    case 5: return NewestFour<5>(c + m, h + at, s + at, olderSums, o, keep, carried);
                    case 6: return NewestFour<6>(c + m, h + at, s + at, olderSums, o, keep, carried);
                    default: return NewestFour<7>(c + m, h + at, s + at, olderSums, o, keep, carried);
                }
            };
            if (p - m >= 7 && n >= 8) {
                __m128 ahead = OlderFour(pairs, h - p, m);
                for (; i + 8 <= n; i += 4) {
                    const __m128 now = ahead;
                    ahead = OlderFour(pairs, h + i + 4 - p, m);
                    state = newest(i, now, state);
                }
                state = newest(i, ahead, state);
                i += 4;
            } else if (p >= 4) {
                for (; i + 4 <= n; i += 4) state = newest(i, OlderFour(pairs, h + i - p, m), state);
            }
            for (; i < n; ++i) {
                h[i] = s[i] = FilterSample<feed>(c, h + i - p, p, m, s[i]);
                if (out) out[i] = state = keep * state + s[i];
            }
        }
        std::memmove(window, window + n, sizeof(float) * static_cast<size_t>(p));
    }
    for (int32_t j = 0; j < p; ++j) memory[j] = window[p - 1 - j];
    return state;
}

}  // namespace

namespace tv {
namespace avx2 {

void ZeroPhaseCascade(const float *firstTaps, const float *firstBlock, const float *secondTaps,
                      const float *secondBlock, float *samples, int32_t count, int32_t keepFrom) {
    const Section8 a = MakeSection8(firstTaps, firstBlock), b = MakeSection8(secondTaps, secondBlock);
    Cascade c(a, b, samples, count, keepFrom);
    RunCascade(c);
    _mm256_zeroupper();
}

void ZeroPhaseCascadeLanes(const CascadeLanes &sections, float *lanes, int32_t count, int32_t keepFrom) {
    tv::lanes::Cascade<EightLanes>::RunAll(sections, lanes, count, keepFrom);
    _mm256_zeroupper();
}

int AutoCorrBlocks(const float *x, int len, float *dst, int nLags) {
    int k = 0;
    while (nLags - k >= 8) {
        switch ((nLags - k) / 8) {
            case 1: AutoCorrBlock<1>(x, len, dst, k); k += 8; break;
            case 2: AutoCorrBlock<2>(x, len, dst, k); k += 16; break;
            case 3: AutoCorrBlock<3>(x, len, dst, k); k += 24; break;
            case 4: AutoCorrBlock<4>(x, len, dst, k); k += 32; break;
            case 5: AutoCorrBlock<5>(x, len, dst, k); k += 40; break;
            case 6: AutoCorrBlock<6>(x, len, dst, k); k += 48; break;
            default: AutoCorrBlock<7>(x, len, dst, k); k += 56; break;
        }
    }
    _mm256_zeroupper();
    return k;
}

void InverseFilter(const float *a, float *memory, int32_t p, float *samples, int32_t count) {
    RunFilter<Feed::Input>(a, memory, p, samples, count, DeEmphasis{nullptr, 0.0f, 0.0f});
    _mm256_zeroupper();
}

void SynthesisFilter(const float *a, float *memory, int32_t p, float *samples, int32_t count, float *deEmphasised,
                     float keep, float *state) {
    const float last = RunFilter<Feed::Output>(a, memory, p, samples, count, DeEmphasis{deEmphasised, keep, state ? *state : 0.0f});
    if (state) *state = last;
    _mm256_zeroupper();
}


// The FFT's pieces (nsp.cpp): eight lanes hold four complex values, two
// pairs of the four-lane form's, each with that pair's twiddles, so every
// value goes through the same operations.
namespace {

inline __m256 Halves(const float *low, const float *high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}
inline __m256 SwapPairs8(__m256 a) { return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
// The four complex values in reverse order.
inline __m256 ReverseComplex(__m256 a) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(a), _MM_SHUFFLE(0, 1, 2, 3)));
}
inline __m256 Conj8(__m256 a) { return _mm256_xor_ps(a, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f)); }

template <bool kInverse>
inline __m256 Twiddle8(__m256 a, __m256 wr, __m256 wi) {
    const __m256 p = _mm256_mul_ps(a, wr), q = _mm256_mul_ps(SwapPairs8(a), wi);
    return kInverse ? _mm256_sub_ps(p, q) : _mm256_add_ps(p, q);
}

template <bool kInverse>
inline __m256 Rotate8(__m256 a) {
    const __m256 mask = kInverse ? _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f)
                                 : _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    return _mm256_xor_ps(SwapPairs8(a), mask);
}

template <bool kInverse>
void Stages(float *data, int n, int span, const float *tw) {
    for (; span <= n / 4; span *= 4) {
        const size_t step = 8 * size_t(span);
        const size_t quarter = 2 * size_t(span);
        const size_t total = 2 * size_t(n);
        // Values j .. j + 3: the pairs j and j + 2, whose twiddles are 24
        // floats apart.
        for (int j = 0; j < span; j += 4, tw += 48) {
            const __m256 w1r = Halves(tw, tw + 24), w1i = Halves(tw + 4, tw + 28);
            const __m256 w2r = Halves(tw + 8, tw + 32), w2i = Halves(tw + 12, tw + 36);
            const __m256 w3r = Halves(tw + 16, tw + 40), w3i = Halves(tw + 20, tw + 44);
            for (size_t g = 2 * size_t(j); g < total; g += step) {
                float *x0 = data + g;
                float *x1 = x0 + quarter;
                float *x2 = x1 + quarter;
                float *x3 = x2 + quarter;
                const __m256 a0 = _mm256_loadu_ps(x0);
                const __m256 a1 = Twiddle8<kInverse>(_mm256_loadu_ps(x1), w1r, w1i);
                const __m256 a2 = Twiddle8<kInverse>(_mm256_loadu_ps(x2), w2r, w2i);
                const __m256 a3 = Twiddle8<kInverse>(_mm256_loadu_ps(x3), w3r, w3i);
                const __m256 t0 = _mm256_add_ps(a0, a1), t1 = _mm256_sub_ps(a0, a1), t2 = _mm256_add_ps(a2, a3);
                const __m256 t3 = Rotate8<kInverse>(_mm256_sub_ps(a2, a3));
                _mm256_storeu_ps(x0, _mm256_add_ps(t0, t2));
                _mm256_storeu_ps(x2, _mm256_sub_ps(t0, t2));
                _mm256_storeu_ps(x1, _mm256_add_ps(t1, t3));
                _mm256_storeu_ps(x3, _mm256_sub_ps(t1, t3));
            }
        }
    }
}

}  // namespace

void FftStages(float *data, int n, int span, const float *twiddles, bool inverse) {
    if (inverse)
        Stages<true>(data, n, span, twiddles);
    else
        Stages<false>(data, n, span, twiddles);
}

int RealFftSplit(float *b, int n, const float *splitPairs, int k) {
    const __m256 half = _mm256_set1_ps(0.5f);
    // Bins k .. k + 3 and their mirrors n - k - 3 .. n - k.
    for (; 2 * (k + 2) + 2 < n; k += 4) {
        float *p = b + 2 * k;
        float *q = b + 2 * (n - k - 3);
        const __m256 zp = _mm256_loadu_ps(p);
        const __m256 zq = Conj8(ReverseComplex(_mm256_loadu_ps(q)));
        const __m256 e = _mm256_mul_ps(half, _mm256_add_ps(zp, zq));
        const float *wk = splitPairs + 8 * size_t(k);
        const __m256 f = _mm256_mul_ps(
            half, Rotate8<false>(Twiddle8<false>(_mm256_sub_ps(zp, zq), Halves(wk, wk + 16), Halves(wk + 4, wk + 20))));
        _mm256_storeu_ps(p, _mm256_add_ps(e, f));
        _mm256_storeu_ps(q, ReverseComplex(Conj8(_mm256_sub_ps(e, f))));
    }
    return k;
}

int CcsFftSplit(float *b, int n, const float *splitPairs, float scale, int k) {
    const __m256 vscale = _mm256_set1_ps(scale);
    for (; 2 * (k + 2) + 2 < n; k += 4) {
        float *p = b + 2 * k;
        float *q = b + 2 * (n - k - 3);
        const __m256 xp = _mm256_loadu_ps(p);
        const __m256 xq = Conj8(ReverseComplex(_mm256_loadu_ps(q)));
        const __m256 e = _mm256_add_ps(xp, xq);
        const float *wk = splitPairs + 8 * size_t(k);
        const __m256 g =
            Rotate8<true>(Twiddle8<true>(_mm256_sub_ps(xp, xq), Halves(wk, wk + 16), Halves(wk + 4, wk + 20)));
        _mm256_storeu_ps(p, _mm256_mul_ps(vscale, _mm256_add_ps(e, g)));
        _mm256_storeu_ps(q, ReverseComplex(Conj8(_mm256_mul_ps(vscale, _mm256_sub_ps(e, g)))));
    }
    return k;
}

}  // namespace avx2
}  // namespace tv

#endif
