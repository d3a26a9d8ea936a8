// The engine's numeric primitives: single-precision operations named after the
// signal-processing kit the engine was first written against. The callers rely
// on exactly what each comment states; summation order and inner structure are
// ours to choose.
#ifndef TESSIVAR_ENGINE_NSP_H
#define TESSIVAR_ENGINE_NSP_H

#include <cstdint>

// Flags of the transforms.
enum : int {
    NSP_Forw = 1,      // forward transform, unscaled
    NSP_Inv = 2,       // inverse transform, scaled by 1/M
    NSP_NoScale = 16,  // no scaling (forward transforms are never scaled)
};

// A complex value as the magnitude operation reads it: (re, im) pairs.
struct SCplx {
    float re;
    float im;
};

// State of one IIR filter: its own copy of the 2 x (order + 1) taps
// b0 ... b_order, a0 ... a_order, all divided by a0, and a delay line that
// carries over from call to call.
struct NSPIirState {
    int32_t order = 0;
    float *taps = nullptr;   // 2 * (order + 1) normalised taps
    float *delay = nullptr;  // order values of transposed direct form II
    // Second order only: the matrices that run four samples per step.
    float block[48] = {};
};

// type 1 only; taps: b0 ... b_order, a0 ... a_order with a0 != 0. The delay
// line starts at zero. Free a state before initialising it again.
void nspsIirInit(int type, const float *taps, int order, NSPIirState *state);
void nspIirFree(NSPIirState *state);
// `to` (not initialised, or freed) becomes a state of its own equal to
// `from`: taps, delay line and block matrices; an uninitialised `from`
// gives an uninitialised `to`.
void nspIirCopy(const NSPIirState &from, NSPIirState *to);
// A state already initialised at `order` takes new taps (same layout as for
// nspsIirInit) and starts at rest again, without allocating.
void nspsIirReinit(const float *taps, NSPIirState *state);
// y[t] = sum b_k x[t-k] - sum(k>=1) a_k y[t-k]; src and dst may be the same array.
void nspsbIir(NSPIirState *state, const float *src, float *dst, int n);

// dst[k] = sum(t = 0 .. len-1-k) x[t] x[t+k] for k = 0 .. nLags-1, not
// normalised; type 0 only; 1 <= nLags <= len.
void nspsAutoCorr(const float *src, int len, float *dst, int nLags, int type);

float nspsSum(const float *src, int n);
void nspsbSub2(const float *src, float *dst, int n);             // dst -= src
void nspsbMpy1(float value, float *dst, int n);                  // dst *= value
void nspsbMpy2(const float *src, float *dst, int n);             // dst *= src
void nspsbMpy3(const float *a, const float *b, float *dst, int n);  // dst = a * b
void nspsbSqr2(const float *src, float *dst, int n);             // dst = src^2
// The largest value; *index receives the index of its first occurrence.
float nspsMaxExt(const float *src, int n, int *index);
// dst[i] = sqrt(re^2 + im^2) of the i-th pair.
void nspcbMag(const SCplx *src, float *dst, int n);

// In place on M + 2 floats, M = 2^order: M real samples become the unscaled
// spectrum X[k], k = 0 .. M/2, in CCS packing (re of bin k at 2k, im at
// 2k + 1; entries 1 and M + 1 are 0). flags 1 or 17.
void nspsRealFft(float *buffer, int order, int flags);
// In place on M + 2 floats: a CCS spectrum becomes M real samples
// x[t] = (1/M) sum X[k] e^(+2 pi i k t / M) over the conjugate-symmetric
// completion. flags 2.
void nspsCcsFft(float *buffer, int order, int flags);

// Makes the tables of every transform order up to `order` now, so that later
// transforms of those orders allocate nothing. May throw std::bad_alloc.
void nspsFftPrepare(int order);

// Largest transform order the plug-in supports (precomputed tables cover
// every order up to it). The transforms also work up to order 30, memory
// permitting; a failed allocation of an order's tables throws std::bad_alloc.
constexpr int kMaxFftOrder = 16;

#endif
