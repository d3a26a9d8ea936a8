// The AVX-512 forms of the engine's inner loops (x86-64 Linux builds,
// TESSIVAR_AVX512_FORMS). Callers reach them through the kernels' own entry
// points, which choose the form (kernel_set.h); each gives exactly the bits
// of the four-lane form it stands for.
#ifndef TESSIVAR_ENGINE_KERNELS_AVX512_H
#define TESSIVAR_ENGINE_KERNELS_AVX512_H

#include <cstdint>

namespace tv {
namespace avx512 {

// tv::ZeroPhaseCascades (band_cascade.h) on two or four signals of one
// length (signalCount): signal s with sections taps/blocks[2s] and [2s + 1].
// Signals 2k and 2k + 1 share every register, one in the even lanes and the
// other in the odd ones, so each instruction does the work of two in the
// AVX2 form; the two pairs of four signals run in one loop.
void ZeroPhaseCascades(const float *const *taps, const float *const *blocks, float *const *signals,
                       const int32_t *keepFrom, int32_t signalCount, int32_t count);

}  // namespace avx512
}  // namespace tv

#endif
