// The AVX2 forms of the engine's costliest inner loops (x86-64 Linux builds,
// TESSIVAR_AVX2_FORMS). Callers reach them through the kernels' own entry
// points, which choose the form (kernel_set.h); each gives exactly the bits
// of the four-lane form it stands for.
#ifndef TESSIVAR_ENGINE_KERNELS_AVX2_H
#define TESSIVAR_ENGINE_KERNELS_AVX2_H

#include <cstdint>

#include "engine/kernels/cascade_layout.h"

namespace tv {
namespace avx2 {

// tv::ZeroPhaseCascade (band_cascade.h).
void ZeroPhaseCascade(const float *firstTaps, const float *firstBlock, const float *secondTaps,
                      const float *secondBlock, float *samples, int32_t count, int32_t keepFrom);

// tv::ZeroPhaseCascadeLanes (band_cascade.h).
void ZeroPhaseCascadeLanes(const CascadeLanes &sections, float *lanes, int32_t count, int32_t keepFrom);

// nspsAutoCorr (nsp.h) for the lags in whole groups of eight, which are
// those it sums one running sum per lag; returns how many lags it did.
int AutoCorrBlocks(const float *x, int len, float *dst, int nLags);

// The LPC model's filters (lpc_model.cpp) up to this order: coefficients
// a1 .. ap, memory newest first, carried over.
constexpr int32_t kMaxFilterOrder = 256;
void InverseFilter(const float *a, float *memory, int32_t p, float *samples, int32_t count);
// With deEmphasised (else null), the synthesis filter's outputs also go
// through the de-emphasis into it: deEmphasised[i] = *state = keep * *state
// + samples[i], count of them.
void SynthesisFilter(const float *a, float *memory, int32_t p, float *samples, int32_t count, float *deEmphasised,
                     float keep, float *state);

// The FFT's (nsp.h) radix-4 stages from `span` (a multiple of 4) up, on n
// complex values, their twiddles from `twiddles` on; and the split of the
// real transform's bins and of the inverse's from bin k (odd) on, as far
// as four bins go at once; they return the bin reached.
void FftStages(float *data, int n, int span, const float *twiddles, bool inverse);
int RealFftSplit(float *b, int n, const float *splitPairs, int k);
int CcsFftSplit(float *b, int n, const float *splitPairs, float scale, int k);

}  // namespace avx2
}  // namespace tv

#endif
