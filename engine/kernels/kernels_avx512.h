// The AVX-512 forms of the engine's inner loops (x86-64 Linux builds,
// TESSIVAR_AVX512_FORMS). Callers reach them through the kernels' own entry
// points, which choose the form (kernel_set.h); each gives exactly the bits
// of the four-lane form it stands for.
#ifndef TESSIVAR_ENGINE_KERNELS_AVX512_H
#define TESSIVAR_ENGINE_KERNELS_AVX512_H

#include <cstdint>

#include "engine/kernels/cascade_layout.h"

namespace tv {
namespace avx512 {

// tv::ZeroPhaseCascadeLanes (band_cascade.h): all sixteen lanes in each
// instruction.
void ZeroPhaseCascadeLanes(const CascadeLanes &sections, float *lanes, int32_t count, int32_t keepFrom);

}  // namespace avx512
}  // namespace tv

#endif
