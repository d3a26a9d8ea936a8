// AVX-512 forms of the band cascade. This file alone is compiled for
// AVX-512 and, like the AVX2 one, uses intrinsics and code of its own only
// (the lane form's template is instantiated with operations declared here),
// so no inline function shared with other files is compiled here with wide
// instructions.
#include "engine/kernels/kernels_avx512.h"

#if defined(TESSIVAR_AVX512_FORMS)

// GCC 12's AVX-512 intrinsics start some results from an undefined vector,
// which its own flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "engine/kernels/cascade_lanes.h"

namespace {

// The lane form's operations on all sixteen lanes at once.
struct SixteenLanes {
    using V = __m512;
    static constexpr int32_t kWidth = 16;
    static V Load(const float *p) { return _mm512_loadu_ps(p); }
    static void Store(float *p, V v) { _mm512_storeu_ps(p, v); }
    static V Add(V a, V b) { return _mm512_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V Zero() { return _mm512_setzero_ps(); }
};

}  // namespace

namespace tv {
namespace avx512 {

void ZeroPhaseCascadeLanes(const CascadeLanes &sections, float *lanes, int32_t count, int32_t keepFrom) {
    tv::lanes::Cascade<SixteenLanes>::RunAll(sections, lanes, count, keepFrom);
    _mm256_zeroupper();
}

}  // namespace avx512
}  // namespace tv

#endif
