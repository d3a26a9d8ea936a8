#include "engine/kit/nsp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/kit/biquad4.h"
#include "engine/kernels/kernel_set.h"
#include "engine/kernels/kernels_avx2.h"
#include "engine/kit/simd4.h"

using tv::simd::V4;
namespace sv = tv::simd;

// ---------------------------------------------------------------------------
// IIR filters
// ---------------------------------------------------------------------------

void nspsIirInit(int /*type*/, const float *taps, int order, NSPIirState *state) {
    const int count = 2 * (order + 1);
    float *own = new float[count];
    float *delay = nullptr;
    try {
        delay = new float[order > 0 ? order : 1];
    } catch (...) {
        delete[] own;
        throw;
    }
    state->order = order;
    state->taps = own;
    state->delay = delay;
    nspsIirReinit(taps, state);
}

void nspsIirReinit(const float *taps, NSPIirState *state) {
    const int order = state->order;
    const float a0 = taps[order + 1];
    for (int i = 0; i < 2 * (order + 1); ++i) state->taps[i] = taps[i] / a0;
    for (int i = 0; i < (order > 0 ? order : 1); ++i) state->delay[i] = 0.0f;
    // Callers that filter whole blocks at once (and need no sample-by-sample
    // equality across calls) run second-order states four samples a step.
    if (order == 2) tv::DeriveBiquadBlock(state->taps, state->block);
}

void nspIirCopy(const NSPIirState &from, NSPIirState *to) {
    *to = from;
    to->taps = nullptr;
    to->delay = nullptr;
    if (!from.taps) return;
    const int count = 2 * (from.order + 1);
    const int delays = from.order > 0 ? from.order : 1;
    std::unique_ptr<float[]> taps(new float[count]);
    std::unique_ptr<float[]> delay(new float[delays]);
    std::copy(from.taps, from.taps + count, taps.get());
    std::copy(from.delay, from.delay + delays, delay.get());
    to->taps = taps.release();
    to->delay = delay.release();
}

void nspIirFree(NSPIirState *state) {
    delete[] state->taps;
    delete[] state->delay;
    state->taps = nullptr;
    state->delay = nullptr;
    state->order = 0;
}

namespace {

// A memory that has decayed below the smallest normal float is set to zero
// at the end of each call. Under flush-to-zero it never gets there, so this
// only matters where the arithmetic keeps subnormals: a filter left ringing
// into silence then starts its next call from rest instead of grinding
// through subnormal arithmetic.
inline float FlushTiny(float v) { return std::fabs(v) < FLT_MIN ? 0.0f : v; }

}  // namespace

// Transposed direct form II: the delay line holds order partial sums.
void nspsbIir(NSPIirState *state, const float *src, float *dst, int n) {
    const float *t = state->taps;
    const int order = state->order;
    if (order == 2) {
        const float b0 = t[0], b1 = t[1], b2 = t[2], a1 = t[4], a2 = t[5];
        float d0 = state->delay[0], d1 = state->delay[1];
        for (int i = 0; i < n; ++i) {
            const float x = src[i];
            const float y = b0 * x + d0;
            d0 = b1 * x - a1 * y + d1;
            d1 = b2 * x - a2 * y;
            dst[i] = y;
        }
        state->delay[0] = FlushTiny(d0);
        state->delay[1] = FlushTiny(d1);
        return;
    }
    if (order <= 0) {
        const float b0 = t[0];
        for (int i = 0; i < n; ++i) dst[i] = b0 * src[i];
        return;
    }
    const float *b = t;
    const float *a = t + order + 1;
    float *d = state->delay;
    for (int i = 0; i < n; ++i) {
        const float x = src[i];
        const float y = b[0] * x + d[0];
        for (int k = 1; k < order; ++k) d[k - 1] = b[k] * x - a[k] * y + d[k];
        d[order - 1] = b[order] * x - a[order] * y;
        dst[i] = y;
    }
    for (int k = 0; k < order; ++k) d[k] = FlushTiny(d[k]);
}

// ---------------------------------------------------------------------------
// Autocorrelation and vector arithmetic
// ---------------------------------------------------------------------------

namespace {

// Adds lag k ... k + 4V - 1 terms to their sums one by one, from t = start.
inline void AutoCorrTails(const float *x, int len, float *dst, int k, int lags, const float *sums, int start) {
    for (int j = 0; j < lags; ++j) {
        float s = sums[j];
        const int end = len - (k + j);
        for (int u = start; u < end; ++u) s += x[u] * x[u + k + j];
        dst[k + j] = s;
    }
}

// Lags k ... k + 15 (or k + 7) at once: every lag keeps its own running sum
// in t order; the t range all of them cover runs four lags to a vector, in
// independent vectors, and each lag's remaining terms follow one by one.
void AutoCorrBlock16(const float *x, int len, float *dst, int k) {
    const int common = len - (k + 15);
    V4 a0 = sv::Zero(), a1 = sv::Zero(), a2 = sv::Zero(), a3 = sv::Zero();
    const float *y = x + k;
    for (int t = 0; t < common; ++t) {
        const V4 xt = sv::Splat(x[t]);
        a0 = a0 + xt * sv::Load(y + t);
        a1 = a1 + xt * sv::Load(y + t + 4);
        a2 = a2 + xt * sv::Load(y + t + 8);
        a3 = a3 + xt * sv::Load(y + t + 12);
    }
    float sums[16];
    sv::Store(sums, a0);
    sv::Store(sums + 4, a1);
    sv::Store(sums + 8, a2);
    sv::Store(sums + 12, a3);
    AutoCorrTails(x, len, dst, k, 16, sums, common > 0 ? common : 0);
}

void AutoCorrBlock8(const float *x, int len, float *dst, int k) {
    const int common = len - (k + 7);
    V4 a0 = sv::Zero(), a1 = sv::Zero();
    const float *y = x + k;
    for (int t = 0; t < common; ++t) {
        const V4 xt = sv::Splat(x[t]);
        a0 = a0 + xt * sv::Load(y + t);
        a1 = a1 + xt * sv::Load(y + t + 4);
    }
    float sums[8];
    sv::Store(sums, a0);
    sv::Store(sums + 4, a1);
    AutoCorrTails(x, len, dst, k, 8, sums, common > 0 ? common : 0);
}

}  // namespace

void nspsAutoCorr(const float *x, int len, float *dst, int nLags, int /*type*/) {
    int k = 0;
    // Each lag's sum is the same whichever block it falls in (one running
    // sum in t order), so only the lags past the last multiple of 8, which
    // use four partial sums, depend on how the blocks are cut.
#if defined(TESSIVAR_AVX2_FORMS)
    if (tv::ActiveKernelSet() >= tv::KernelSet::Avx2) k = tv::avx2::AutoCorrBlocks(x, len, dst, nLags);
#endif
    for (; k + 16 <= nLags; k += 16) AutoCorrBlock16(x, len, dst, k);
    for (; k + 8 <= nLags; k += 8) AutoCorrBlock8(x, len, dst, k);
    for (; k < nLags; ++k) {
        const int end = len - k;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        int t = 0;
        for (; t + 4 <= end; t += 4) {
            s0 += x[t] * x[t + k];
            s1 += x[t + 1] * x[t + 1 + k];
            s2 += x[t + 2] * x[t + 2 + k];
            s3 += x[t + 3] * x[t + 3 + k];
        }
        for (; t < end; ++t) s0 += x[t] * x[t + k];
        dst[k] = (s0 + s1) + (s2 + s3);
    }
}

float nspsSum(const float *src, int n) {
    V4 acc = sv::Zero();
    int i = 0;
    for (; i + 4 <= n; i += 4) acc = acc + sv::Load(src + i);
    float lanes[4];
    sv::Store(lanes, acc);
    float s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) s += src[i];
    return s;
}

void nspsbSub2(const float *src, float *dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = dst[i] - src[i];
}

void nspsbMpy1(float value, float *dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = dst[i] * value;
}

void nspsbMpy2(const float *src, float *dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = dst[i] * src[i];
}

void nspsbMpy3(const float *a, const float *b, float *dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}

void nspsbSqr2(const float *src, float *dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i] * src[i];
}

float nspsMaxExt(const float *src, int n, int *index) {
    float best = src[0];
    int at = 0;
    if (n >= 32 && best == best) {
        // The largest value first, in four running maxima that do not wait
        // on each other (a NaN never is one), then the first sample equal
        // to it: the sample one pass keeping the first of the largest
        // finds, with its bits.
        float m[4] = {best, best, best, best};
        int i = 1;
        for (; i + 4 <= n; i += 4)
            for (int l = 0; l < 4; ++l) m[l] = src[i + l] > m[l] ? src[i + l] : m[l];
        for (; i < n; ++i) m[0] = src[i] > m[0] ? src[i] : m[0];
        for (int l = 1; l < 4; ++l) m[0] = m[l] > m[0] ? m[l] : m[0];
        while (!(src[at] == m[0])) ++at;
        if (index) *index = at;
        return src[at];
    }
    for (int i = 1; i < n; ++i) {
        if (src[i] > best) {
            best = src[i];
            at = i;
        }
    }
    if (index) *index = at;
    return best;
}

void nspcbMag(const SCplx *src, float *dst, int n) {
    // Four at a time, each through the same multiplies, sum and square root.
    const float *x = &src[0].re;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const V4 a = sv::Load(x + 2 * i), b = sv::Load(x + 2 * i + 4);
        const V4 re = sv::Evens(a, b), im = sv::Odds(a, b);
        sv::Store(dst + i, sv::Sqrt(re * re + im * im));
    }
    for (; i < n; ++i) dst[i] = std::sqrt(src[i].re * src[i].re + src[i].im * src[i].im);
}

// ---------------------------------------------------------------------------
// Real FFT
//
// M real samples are read as N = M/2 complex values z[n] = x[2n] + i x[2n+1];
// a complex FFT of size N (bit reversal, then radix-4 stages, one radix-2
// stage first when log2 N is odd) and one split pass give the M/2 + 1 bins.
// The inverse runs the same steps backwards. Everything happens in the
// caller's buffer; the tables of each order are built once, on first use.
// ---------------------------------------------------------------------------

namespace {

// cos and sin of 2 pi f for a dyadic fraction f in [0, 1), in double and
// without the C library: the reduction to the first octant is exact for
// dyadic f, and the series below needs only + * /, so every build produces
// the same tables.
void CosSinTurn(double f, double *c, double *s) {
    bool negS = false, negC = false, swap = false;
    if (f >= 0.5) {
        f = 1.0 - f;
        negS = true;
    }
    if (f > 0.25) {
        f = 0.5 - f;
        negC = true;
    }
    if (f > 0.125) {
        f = 0.25 - f;
        swap = true;
    }
    const double x = f * 6.283185307179586476925286766559;  // |x| <= pi/4
    const double x2 = x * x;
    // Terms to x^25 / 25!: below 1e-24 at pi/4, far under double's rounding.
    double sinSum = 0.0, cosSum = 0.0;
    double sinTerm = x, cosTerm = 1.0;
    for (int i = 1; i <= 13; ++i) {
        sinSum += sinTerm;
        cosSum += cosTerm;
        sinTerm *= -x2 / (double(2 * i) * double(2 * i + 1));
        cosTerm *= -x2 / (double(2 * i - 1) * double(2 * i));
    }
    double cv = cosSum, sn = sinSum;
    if (swap) {
        const double tmp = cv;
        cv = sn;
        sn = tmp;
    }
    *c = negC ? -cv : cv;
    *s = negS ? -sn : sn;
}

// Every order a buffer of M + 2 floats can have with M/2 complex values
// indexed by int; the tables of an order are made when it is first used.
constexpr int kLargestFftOrder = 30;
static_assert(kMaxFftOrder <= kLargestFftOrder, "the engine's orders must be covered");

struct FftTables {
    std::once_flag once;
    int order = 0;
    int n = 0;                    // complex size, M/2
    std::vector<uint32_t> swaps;  // bit-reversal pairs (i, j), i < j
    // Radix-4 twiddles of each stage with a span of 2 or more, 24 floats per
    // pair of butterflies: (re, re', im, im') in the form the complex
    // multiply below takes, for w^2j, w^j and w^3j.
    std::vector<float> stages;
    std::vector<float> split;  // cos and -sin of 2 pi k / M, k = 0 .. N/2
    // The same twiddles for k and k + 1 in the form Twiddle takes, 8 floats
    // per k.
    std::vector<float> splitPairs;
};

void BuildTables(FftTables *t, int order) {
    t->order = order;
    if (order < 1) return;
    const int n = 1 << (order - 1);
    t->n = n;
    const int bits = order - 1;
    for (int i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1u << (bits - 1 - b);
        if (uint32_t(i) < r) {
            t->swaps.push_back(uint32_t(i));
            t->swaps.push_back(r);
        }
    }
    int span = (bits % 2) ? 2 : 4;
    for (; 4 * span <= n; span *= 4) {
        const double full = 4.0 * span;
        for (int j = 0; j < span; j += 2) {
            const int powers[3] = {2, 1, 3};
            for (int p : powers) {
                double c0, s0, c1, s1;
                CosSinTurn(double(p * j) / full, &c0, &s0);
                CosSinTurn(double(p * (j + 1)) / full, &c1, &s1);
                // Forward twiddle c - i s.
                const float fc0 = float(c0), fc1 = float(c1), fs0 = float(-s0), fs1 = float(-s1);
                const float block[8] = {fc0, fc0, fc1, fc1, -fs0, fs0, -fs1, fs1};
                t->stages.insert(t->stages.end(), block, block + 8);
            }
        }
    }
    const double m = 2.0 * n;
    for (int k = 0; k <= n / 2; ++k) {
        double c, s;
        CosSinTurn(double(k) / m, &c, &s);
        t->split.push_back(float(c));
        t->split.push_back(float(-s));
    }
    for (int k = 0; k < n / 2; ++k) {
        const float c0 = t->split[2 * k], s0 = t->split[2 * k + 1];
        const float c1 = t->split[2 * k + 2], s1 = t->split[2 * k + 3];
        const float block[8] = {c0, c0, c1, c1, -s0, s0, -s1, s1};
        t->splitPairs.insert(t->splitPairs.end(), block, block + 8);
    }
}

const FftTables &TablesFor(int order) {
    static FftTables tables[kLargestFftOrder + 1];
    FftTables &t = tables[order];
    std::call_once(t.once, BuildTables, &t, order);
    return t;
}

}  // namespace

void nspsFftPrepare(int order) {
    for (int k = 1; k <= order && k <= kLargestFftOrder; ++k) TablesFor(k);
}

namespace {

void BitReverse(float *data, const std::vector<uint32_t> &swaps) {
    const uint32_t *p = swaps.data();
    const size_t count = swaps.size();
    for (size_t i = 0; i < count; i += 2) {
        float *a = data + 2 * size_t(p[i]);
        float *b = data + 2 * size_t(p[i + 1]);
        uint64_t va, vb;
        std::memcpy(&va, a, 8);
        std::memcpy(&vb, b, 8);
        std::memcpy(a, &vb, 8);
        std::memcpy(b, &va, 8);
    }
}

// Complex multiply of two interleaved values by (re, re', im, im') twiddles;
// the inverse multiplies by their conjugates.
template <bool kInverse>
inline V4 Twiddle(V4 a, V4 wr, V4 wi) {
    return kInverse ? a * wr - sv::SwapPairs(a) * wi : a * wr + sv::SwapPairs(a) * wi;
}

// Times -i (forward) or +i (inverse), on both complex values.
template <bool kInverse>
inline V4 Rotate(V4 a) {
    const V4 mask = kInverse ? sv::Set(-0.0f, 0.0f, -0.0f, 0.0f) : sv::Set(0.0f, -0.0f, 0.0f, -0.0f);
    return sv::FlipSigns(sv::SwapPairs(a), mask);
}

template <bool kInverse>
void ComplexFft(float *data, const FftTables &t) {
    const int n = t.n;
    if (n < 2) return;
    BitReverse(data, t.swaps);
    const int bits = t.order - 1;
    int span;
    if (bits % 2) {
        // Radix 2, span 1.
        if (n == 2) {
            const float ar = data[0], ai = data[1], br = data[2], bi = data[3];
            data[0] = ar + br;
            data[1] = ai + bi;
            data[2] = ar - br;
            data[3] = ai - bi;
            return;
        }
        for (int g = 0; g < n; g += 4) {
            float *x = data + 2 * g;
            const V4 a = sv::Load(x), b = sv::Load(x + 4);
            const V4 p = sv::LowHalves(a, b), q = sv::HighHalves(a, b);
            const V4 s = p + q, d = p - q;
            sv::Store(x, sv::LowHalves(s, d));
            sv::Store(x + 4, sv::HighHalves(s, d));
        }
        span = 2;
    } else {
        // Radix 4, span 1: the four values of each butterfly are adjacent.
        const V4 mask = kInverse ? sv::Set(0.0f, 0.0f, -0.0f, 0.0f) : sv::Set(0.0f, 0.0f, 0.0f, -0.0f);
        for (int g = 0; g < n; g += 4) {
            float *x = data + 2 * g;
            const V4 a = sv::Load(x), b = sv::Load(x + 4);
            const V4 p = sv::LowHalves(a, b), q = sv::HighHalves(a, b);
            const V4 s = p + q, d = p - q;                            // (t0, t2), (t1, t3)
            const V4 lo = sv::LowHalves(s, d), hi = sv::HighHalves(s, d);  // (t0, t1), (t2, t3)
            const V4 r = sv::FlipSigns(sv::SwapUpperPair(hi), mask);   // (t2, -+i t3)
            sv::Store(x, lo + r);
            sv::Store(x + 4, lo - r);
        }
        span = 4;
    }
    const float *tw = t.stages.data();
    for (; span <= n / 4; span *= 4) {
#if defined(TESSIVAR_AVX2_FORMS)
        if (span % 4 == 0 && tv::ActiveKernelSet() >= tv::KernelSet::Avx2) {
            tv::avx2::FftStages(data, n, span, tw, kInverse);
            return;
        }
#endif
        // Twiddles outer, butterfly groups inner: each twiddle is loaded once
        // per stage, and the data of a stage stays in the first-level cache
        // at the sizes the engine uses.
        const size_t step = 8 * size_t(span);  // floats between groups
        const size_t quarter = 2 * size_t(span);
        const size_t total = 2 * size_t(n);
        for (int j = 0; j < span; j += 2, tw += 24) {
            const V4 w1r = sv::Load(tw), w1i = sv::Load(tw + 4);
            const V4 w2r = sv::Load(tw + 8), w2i = sv::Load(tw + 12);
            const V4 w3r = sv::Load(tw + 16), w3i = sv::Load(tw + 20);
            for (size_t g = 2 * size_t(j); g < total; g += step) {
                float *x0 = data + g;
                float *x1 = x0 + quarter;
                float *x2 = x1 + quarter;
                float *x3 = x2 + quarter;
                const V4 a0 = sv::Load(x0);
                const V4 a1 = Twiddle<kInverse>(sv::Load(x1), w1r, w1i);
                const V4 a2 = Twiddle<kInverse>(sv::Load(x2), w2r, w2i);
                const V4 a3 = Twiddle<kInverse>(sv::Load(x3), w3r, w3i);
                const V4 t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3;
                const V4 t3 = Rotate<kInverse>(a2 - a3);
                sv::Store(x0, t0 + t2);
                sv::Store(x2, t0 - t2);
                sv::Store(x1, t1 + t3);
                sv::Store(x3, t1 - t3);
            }
        }
    }
}

// The conjugate of both complex values.
inline V4 Conj(V4 a) { return sv::FlipSigns(a, sv::Set(0.0f, -0.0f, 0.0f, -0.0f)); }

}  // namespace

void nspsRealFft(float *b, int order, int /*flags*/) {
    if (order < 0 || order > kLargestFftOrder) return;
    if (order == 0) {
        b[1] = 0.0f;
        b[2] = 0.0f;  // M + 1
        return;
    }
    const FftTables &t = TablesFor(order);
    const int n = t.n;
    ComplexFft<false>(b, t);
    const float zr = b[0], zi = b[1];
    b[0] = zr + zi;
    b[1] = 0.0f;
    b[2 * n] = zr - zi;
    b[2 * n + 1] = 0.0f;
    const float *w = t.split.data();
    int k = 1;
#if defined(TESSIVAR_AVX2_FORMS)
    if (tv::ActiveKernelSet() >= tv::KernelSet::Avx2) k = tv::avx2::RealFftSplit(b, n, t.splitPairs.data(), k);
#endif
    const V4 half = sv::Splat(0.5f);
    for (; 2 * k + 2 < n; k += 2) {
        // Bins k, k + 1 and their mirrors n - k, n - k - 1.
        float *p = b + 2 * k;
        float *q = b + 2 * (n - k - 1);
        const V4 zp = sv::Load(p);
        const V4 zq = Conj(sv::SwapHalves(sv::Load(q)));
        const V4 e = half * (zp + zq);
        const float *wk = t.splitPairs.data() + 8 * size_t(k);
        const V4 f = half * Rotate<false>(Twiddle<false>(zp - zq, sv::Load(wk), sv::Load(wk + 4)));
        sv::Store(p, e + f);
        sv::Store(q, sv::SwapHalves(Conj(e - f)));
    }
    for (; k <= n / 2; ++k) {
        float *p = b + 2 * k;
        float *q = b + 2 * (n - k);
        const float pr = p[0], pi = p[1], qr = q[0], qi = q[1];
        const float er = 0.5f * (pr + qr), ei = 0.5f * (pi - qi);
        const float dr = pr - qr, di = pi + qi;
        const float c = 0.5f * w[2 * k], s = 0.5f * w[2 * k + 1];
        // f = -i w d / 2
        const float fr = c * di + s * dr;
        const float fi = -(c * dr - s * di);
        p[0] = er + fr;
        p[1] = ei + fi;
        q[0] = er - fr;
        q[1] = -(ei - fi);
    }
}

void nspsCcsFft(float *b, int order, int /*flags*/) {
    if (order <= 0 || order > kLargestFftOrder) return;
    const FftTables &t = TablesFor(order);
    const int n = t.n;
    const float scale = 1.0f / float(2 * n);
    const float x0 = b[0], xn = b[2 * n];
    b[0] = scale * (x0 + xn);
    b[1] = scale * (x0 - xn);
    const float *w = t.split.data();
    int k = 1;
#if defined(TESSIVAR_AVX2_FORMS)
    if (tv::ActiveKernelSet() >= tv::KernelSet::Avx2) k = tv::avx2::CcsFftSplit(b, n, t.splitPairs.data(), scale, k);
#endif
    const V4 vscale = sv::Splat(scale);
    for (; 2 * k + 2 < n; k += 2) {
        float *p = b + 2 * k;
        float *q = b + 2 * (n - k - 1);
        const V4 xp = sv::Load(p);
        const V4 xq = Conj(sv::SwapHalves(sv::Load(q)));
        const V4 e = xp + xq;
        const float *wk = t.splitPairs.data() + 8 * size_t(k);
        const V4 g = Rotate<true>(Twiddle<true>(xp - xq, sv::Load(wk), sv::Load(wk + 4)));
        sv::Store(p, vscale * (e + g));
        sv::Store(q, sv::SwapHalves(Conj(vscale * (e - g))));
    }
    for (; k <= n / 2; ++k) {
        float *p = b + 2 * k;
        float *q = b + 2 * (n - k);
        const float pr = p[0], pi = p[1], qr = q[0], qi = q[1];
        const float er = pr + qr, ei = pi - qi;
        const float fr = pr - qr, fi = pi + qi;
        const float c = w[2 * k], s = w[2 * k + 1];
        // g = i conj(w) f
        const float gr = -(c * fi - s * fr);
        const float gi = c * fr + s * fi;
        p[0] = scale * (er + gr);
        p[1] = scale * (ei + gi);
        q[0] = scale * (er - gr);
        q[1] = -(scale * (ei - gi));
    }
    ComplexFft<true>(b, t);
}
