// AVX-512 forms of the band cascade. This file alone is compiled for
// AVX-512 and, like the AVX2 one, uses intrinsics and code of its own only,
// so no inline function shared with other files is compiled here with wide
// instructions.
#include "engine/kernels_avx512.h"

#if defined(TESSIVAR_AVX512_FORMS)

// GCC 12's AVX-512 intrinsics start some results from an undefined vector,
// which its own flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstring>

#include "engine/biquad_layout.h"

namespace {

// --- Band cascade, two signals in one register ---------------------------
//
// Each lane pair (2k, 2k + 1) holds lane k of the AVX2 form's block state
// for x (even lane) and for y (odd lane): as 64-bit elements, the state is
// (n0, n1, y0, y1 | n0, n1, y2, y3), so one in-half permute spreads a delay
// pair to every element, and an input pair (x_t, y_t), stored side by side,
// reaches every element with one broadcast load. Lane by lane the sums are
// those of Biquad4::Block.
struct PairSection {
    __m512 column[6];  // inputs 0 .. 3, then delay values 0 and 1
    float taps[2][5];  // b0, b1, b2, a1, a2 of x's section, then of y's
};

PairSection MakePairSection(const float *xTaps, const float *xBlock, const float *yTaps, const float *yBlock) {
    PairSection s;
    const float *const blocks[2] = {xBlock, yBlock};
    for (int unit = 0; unit < 6; ++unit) {
        alignas(64) float lanes[16];
        for (int signal = 0; signal < 2; ++signal) {
            const float *block = blocks[signal];
            const float *out = block + 4 * (unit < 4 ? tv::kBiquadOut + unit : tv::kBiquadOutDelay + unit - 4);
            const float *next = block + 4 * (unit < 4 ? tv::kBiquadNext + unit : tv::kBiquadNextDelay + unit - 4);
            const float eight[8] = {next[0], next[1], out[0], out[1], next[0], next[1], out[2], out[3]};
            for (int k = 0; k < 8; ++k) lanes[2 * k + signal] = eight[k];
        }
        s.column[unit] = _mm512_load_ps(lanes);
    }
    const float *const taps[2] = {xTaps, yTaps};
    for (int signal = 0; signal < 2; ++signal) {
        s.taps[signal][0] = taps[signal][0];
        s.taps[signal][1] = taps[signal][1];
        s.taps[signal][2] = taps[signal][2];
        s.taps[signal][3] = taps[signal][4];
        s.taps[signal][4] = taps[signal][5];
    }
    return s;
}

inline __m512 Pair(const float *at) { return _mm512_castpd_ps(_mm512_broadcastsd_pd(_mm_load_sd(reinterpret_cast<const double *>(at)))); }

inline __m512 Spread(__m512 state, int element) {
    const __m512d s = _mm512_castps_pd(state);
    return _mm512_castpd_ps(element == 0 ? _mm512_permutex_pd(s, 0x00) : _mm512_permutex_pd(s, 0x55));
}

// One block of both signals; i0 .. i3: the input pairs in every element,
// oldest first.
inline __m512 PairBlock(const PairSection &s, __m512 i0, __m512 i1, __m512 i2, __m512 i3, __m512 state) {
    const __m512 *m = s.column;
    const __m512 d0 = Spread(state, 0), d1 = Spread(state, 1);
    const __m512 inputs = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(i0, m[0]), _mm512_mul_ps(i1, m[1])),
                                        _mm512_add_ps(_mm512_mul_ps(i2, m[2]), _mm512_mul_ps(i3, m[3])));
    return _mm512_add_ps(inputs, _mm512_add_ps(_mm512_mul_ps(d0, m[4]), _mm512_mul_ps(d1, m[5])));
}

// The second section of a block takes the first's outputs, oldest first
// in either direction (elements 2, 3, 6 and 7 of its state), each spread
// to every element by one permute.
inline __m512 Output(__m512 state, int element) {
    return _mm512_castpd_ps(_mm512_permutexvar_pd(_mm512_set1_epi64(element), _mm512_castps_pd(state)));
}
inline __m512 Second(const PairSection &s, __m512 first, __m512 state) {
    return PairBlock(s, Output(first, 2), Output(first, 3), Output(first, 6), Output(first, 7), state);
}

// The four output pairs of a block state, oldest first (forwards) or newest
// first (backwards), in the low half.
inline __m256 ForwardOutputs(__m512 state) {
    return _mm512_castps512_ps256(_mm512_shuffle_f32x4(state, state, _MM_SHUFFLE(3, 1, 3, 1)));
}
inline __m256 BackwardOutputs(__m512 state) {
    const __m512i order = _mm512_setr_epi64(7, 6, 3, 2, 7, 6, 3, 2);
    return _mm512_castps512_ps256(_mm512_castpd_ps(_mm512_permutexvar_pd(order, _mm512_castps_pd(state))));
}

// Biquad4::Step for one signal of a pair, from its delay pair in the state.
struct Scalar {
    Scalar(__m512 state, int signal) {
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, state);
        d0 = lanes[signal];
        d1 = lanes[2 + signal];
    }
    float Step(const float *t, float x) {
        const float y = t[0] * x + d0;
        d0 = t[1] * x - t[3] * y + d1;
        d1 = t[2] * x - t[4] * y;
        return y;
    }
    float d0, d1;
};

// Samples go through the loops in chunks, interleaved in a buffer on the
// stack.
constexpr int32_t kChunk = 512;

void Interleave(const float *x, const float *y, int32_t count, float *z) {
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    int32_t t = 0;
    for (; t + 16 <= count; t += 16) {
        const __m512 a = _mm512_loadu_ps(x + t), b = _mm512_loadu_ps(y + t);
        _mm512_store_ps(z + 2 * t, _mm512_permutex2var_ps(a, low, b));
        _mm512_store_ps(z + 2 * t + 16, _mm512_permutex2var_ps(a, high, b));
    }
    for (; t < count; ++t) {
        z[2 * t] = x[t];
        z[2 * t + 1] = y[t];
    }
}

// Back into x and y, x only from xFrom up and y from yFrom up (indices of
// the chunk).
void Deinterleave(const float *z, int32_t count, float *x, int32_t xFrom, float *y, int32_t yFrom) {
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const int32_t from = xFrom > yFrom ? xFrom : yFrom;
    int32_t t = xFrom < yFrom ? xFrom : yFrom;
    if (t < 0) t = 0;
    for (; t < count && (t < from || t % 16 != 0); ++t) {
        if (t >= xFrom) x[t] = z[2 * t];
        if (t >= yFrom) y[t] = z[2 * t + 1];
    }
    for (; t + 16 <= count; t += 16) {
        const __m512 a = _mm512_load_ps(z + 2 * t), b = _mm512_load_ps(z + 2 * t + 16);
        _mm512_storeu_ps(x + t, _mm512_permutex2var_ps(a, even, b));
        _mm512_storeu_ps(y + t, _mm512_permutex2var_ps(a, odd, b));
    }
    for (; t < count; ++t) {
        x[t] = z[2 * t];
        y[t] = z[2 * t + 1];
    }
}

// Whole blocks of the backward pass, and the samples it must do, for a
// signal that keeps its forward result below keepFrom.
struct BackwardSpan {
    BackwardSpan() = default;
    BackwardSpan(int32_t count, int32_t keepFrom) {
        needed = count - (keepFrom > 0 ? keepFrom : 0);
        const int32_t whole = count / 4;
        blocks = whole < (needed + 3) / 4 ? whole : (needed + 3) / 4;
    }
    int32_t needed = 0, blocks = 0;
};

// P pairs of signals in one loop: the recursions of the pairs are
// independent, so each fills the others' waits. Signal 2k of `signal` is the
// even lanes of pair k, signal 2k + 1 the odd ones.
template <int P>
void RunPairCascades(const PairSection *a, const PairSection *b, float *const *signal, const int32_t *keepFrom,
                     int32_t count) {
    alignas(64) float z[P][2 * kChunk];
    const int32_t whole = count / 4;
    __m512 sa[P], sb[P];
#pragma GCC unroll 2
    for (int k = 0; k < P; ++k) sa[k] = sb[k] = _mm512_setzero_ps();
    for (int32_t start = 0; start < 4 * whole; start += kChunk) {
        const int32_t n = 4 * whole - start < kChunk ? 4 * whole - start : kChunk;
        for (int k = 0; k < P; ++k) Interleave(signal[2 * k] + start, signal[2 * k + 1] + start, n, z[k]);
        for (int32_t i = 0; i < 2 * n; i += 8) {
#pragma GCC unroll 2
            for (int k = 0; k < P; ++k) {
                float *at = z[k] + i;
                sa[k] = PairBlock(a[k], Pair(at), Pair(at + 2), Pair(at + 4), Pair(at + 6), sa[k]);
                sb[k] = Second(b[k], sa[k], sb[k]);
                _mm256_store_ps(at, ForwardOutputs(sb[k]));
            }
        }
        for (int k = 0; k < P; ++k) Deinterleave(z[k], n, signal[2 * k] + start, 0, signal[2 * k + 1] + start, 0);
    }
    for (int s = 0; s < 2 * P; ++s) {
        Scalar ta(sa[s / 2], s % 2), tb(sb[s / 2], s % 2);
        const float *at = a[s / 2].taps[s % 2], *bt = b[s / 2].taps[s % 2];
        float *v = signal[s];
        for (int32_t i = 4 * whole; i < count; ++i) v[i] = tb.Step(bt, ta.Step(at, v[i]));
    }

    BackwardSpan span[2 * P];
    int32_t blocks = 0;
    for (int s = 0; s < 2 * P; ++s) {
        span[s] = BackwardSpan(count, keepFrom[s]);
        if (span[s].blocks > blocks) blocks = span[s].blocks;
    }
#pragma GCC unroll 2
    for (int k = 0; k < P; ++k) sa[k] = sb[k] = _mm512_setzero_ps();
    // r counts from the last sample; the chunk is [count - r - n, count - r).
    for (int32_t r = 0; r < 4 * blocks; r += kChunk) {
        const int32_t n = 4 * blocks - r < kChunk ? 4 * blocks - r : kChunk;
        const int32_t low = count - r - n;
        for (int k = 0; k < P; ++k) Interleave(signal[2 * k] + low, signal[2 * k + 1] + low, n, z[k]);
        for (int32_t i = 2 * n - 8; i >= 0; i -= 8) {
#pragma GCC unroll 2
            for (int k = 0; k < P; ++k) {
                float *at = z[k] + i;
                sa[k] = PairBlock(a[k], Pair(at + 6), Pair(at + 4), Pair(at + 2), Pair(at), sa[k]);
                sb[k] = Second(b[k], sa[k], sb[k]);
                _mm256_store_ps(at, BackwardOutputs(sb[k]));
            }
        }
        // A signal with fewer blocks keeps the forward result below them.
        for (int k = 0; k < P; ++k)
            Deinterleave(z[k], n, signal[2 * k] + low, count - 4 * span[2 * k].blocks - low, signal[2 * k + 1] + low,
                         count - 4 * span[2 * k + 1].blocks - low);
    }
    for (int s = 0; s < 2 * P; ++s) {
        // Only a signal that did every whole block has samples left below
        // them, and the loop ended on its own last block.
        Scalar ta(sa[s / 2], s % 2), tb(sb[s / 2], s % 2);
        const float *at = a[s / 2].taps[s % 2], *bt = b[s / 2].taps[s % 2];
        float *v = signal[s];
        for (int32_t q = 4 * span[s].blocks; q < span[s].needed; ++q) v[count - 1 - q] = tb.Step(bt, ta.Step(at, v[count - 1 - q]));
    }
}

}  // namespace

namespace tv {
namespace avx512 {

void ZeroPhaseCascades(const float *const *taps, const float *const *blocks, float *const *signals,
                       const int32_t *keepFrom, int32_t signalCount, int32_t count) {
    PairSection a[2], b[2];
    for (int32_t k = 0; 2 * k < signalCount; ++k) {
        a[k] = MakePairSection(taps[4 * k], blocks[4 * k], taps[4 * k + 2], blocks[4 * k + 2]);
        b[k] = MakePairSection(taps[4 * k + 1], blocks[4 * k + 1], taps[4 * k + 3], blocks[4 * k + 3]);
    }
    if (signalCount == 4)
        RunPairCascades<2>(a, b, signals, keepFrom, count);
    else
        RunPairCascades<1>(a, b, signals, keepFrom, count);
    _mm256_zeroupper();
}

}  // namespace avx512
}  // namespace tv

#endif
