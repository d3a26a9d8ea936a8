// Four float lanes, on SSE where the compiler targets it, on WebAssembly's
// SIMD128 where that is enabled, and as plain lanes otherwise. Every form
// does the same IEEE operations lane by lane in the same order, so a kernel
// written against this type gives bit-identical results on every build.
#ifndef TESSIVAR_ENGINE_SIMD4_H
#define TESSIVAR_ENGINE_SIMD4_H

#if !defined(TESSIVAR_SIMD4_SCALAR) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define TESSIVAR_SIMD4_SSE 1
#elif !defined(TESSIVAR_SIMD4_SCALAR) && defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define TESSIVAR_SIMD4_WASM 1
#endif

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tv {
namespace simd {

#if defined(TESSIVAR_SIMD4_SSE)

struct V4 {
    __m128 v;
};

inline V4 Load(const float *p) { return {_mm_loadu_ps(p)}; }
inline void Store(float *p, V4 a) { _mm_storeu_ps(p, a.v); }
inline V4 Splat(float x) { return {_mm_set1_ps(x)}; }
inline V4 Set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline V4 Zero() { return {_mm_setzero_ps()}; }
inline V4 operator+(V4 a, V4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline V4 operator*(V4 a, V4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// Correctly rounded, as every IEEE square root is.
inline V4 Sqrt(V4 a) { return {_mm_sqrt_ps(a.v)}; }
// (a0, a1, a2, a3) -> (a1, a0, a3, a2): real and imaginary parts swapped.
inline V4 SwapPairs(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 0, 1))}; }
// (a0, a1, a2, a3) -> (a2, a3, a0, a1): the two complex values swapped.
inline V4 SwapHalves(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 0, 3, 2))}; }
// (a0, a1, b0, b1) and (a2, a3, b2, b3).
inline V4 LowHalves(V4 a, V4 b) { return {_mm_movelh_ps(a.v, b.v)}; }
inline V4 HighHalves(V4 a, V4 b) { return {_mm_movehl_ps(b.v, a.v)}; }
// (a0, a2, b0, b2) and (a1, a3, b1, b3).
inline V4 Evens(V4 a, V4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))}; }
inline V4 Odds(V4 a, V4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))}; }
// Sign flip of the lanes whose mask lane is -0.0f.
inline V4 FlipSigns(V4 a, V4 mask) { return {_mm_xor_ps(a.v, mask.v)}; }
// (a3, a2, a1, a0)
inline V4 Reverse(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
// (a0, a1, a3, a2): the second complex value has its parts swapped.
inline V4 SwapUpperPair(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 1, 0))}; }
// Lane i in all four lanes.
template <int i>
inline V4 Lane(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(i, i, i, i))}; }
// Bit i set where lane i is below 0 (above 0): NaN is neither.
inline uint32_t BelowZero(V4 a) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(a.v, _mm_setzero_ps()))); }
inline uint32_t AboveZero(V4 a) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(a.v, _mm_setzero_ps()))); }
// (x, a0, a1, a2) and (a3, b0, b1, b2): lanes moved up by one, the lowest
// filled from below (a cascade's stages handing on their outputs).
inline V4 ShiftUp(V4 a, float x) {
    return {_mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a.v), 4)), _mm_set_ss(x))};
}
inline V4 ShiftUp(V4 b, V4 a) {
    return {_mm_castsi128_ps(_mm_or_si128(_mm_slli_si128(_mm_castps_si128(b.v), 4), _mm_srli_si128(_mm_castps_si128(a.v), 12)))};
}
inline float Top(V4 a) { return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 3, 3))); }

#elif defined(TESSIVAR_SIMD4_WASM)

struct V4 {
    v128_t v;
};

inline V4 Load(const float *p) { return {wasm_v128_load(p)}; }
inline void Store(float *p, V4 a) { wasm_v128_store(p, a.v); }
inline V4 Splat(float x) { return {wasm_f32x4_splat(x)}; }
inline V4 Set(float a, float b, float c, float d) { return {wasm_f32x4_make(a, b, c, d)}; }
inline V4 Zero() { return {wasm_f32x4_splat(0.0f)}; }
inline V4 operator+(V4 a, V4 b) { return {wasm_f32x4_add(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {wasm_f32x4_sub(a.v, b.v)}; }
inline V4 operator*(V4 a, V4 b) { return {wasm_f32x4_mul(a.v, b.v)}; }
inline V4 Sqrt(V4 a) { return {wasm_f32x4_sqrt(a.v)}; }
inline V4 SwapPairs(V4 a) { return {wasm_i32x4_shuffle(a.v, a.v, 1, 0, 3, 2)}; }
inline V4 SwapHalves(V4 a) { return {wasm_i32x4_shuffle(a.v, a.v, 2, 3, 0, 1)}; }
inline V4 LowHalves(V4 a, V4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 0, 1, 4, 5)}; }
inline V4 HighHalves(V4 a, V4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 2, 3, 6, 7)}; }
inline V4 Evens(V4 a, V4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 0, 2, 4, 6)}; }
inline V4 Odds(V4 a, V4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 1, 3, 5, 7)}; }
inline V4 FlipSigns(V4 a, V4 mask) { return {wasm_v128_xor(a.v, wasm_v128_and(mask.v, wasm_f32x4_splat(-0.0f)))}; }
inline V4 Reverse(V4 a) { return {wasm_i32x4_shuffle(a.v, a.v, 3, 2, 1, 0)}; }
inline V4 SwapUpperPair(V4 a) { return {wasm_i32x4_shuffle(a.v, a.v, 0, 1, 3, 2)}; }
template <int i>
inline V4 Lane(V4 a) { return {wasm_i32x4_shuffle(a.v, a.v, i, i, i, i)}; }
inline uint32_t BelowZero(V4 a) { return wasm_i32x4_bitmask(wasm_f32x4_lt(a.v, wasm_f32x4_splat(0.0f))); }
inline uint32_t AboveZero(V4 a) { return wasm_i32x4_bitmask(wasm_f32x4_gt(a.v, wasm_f32x4_splat(0.0f))); }
inline V4 ShiftUp(V4 a, float x) { return {wasm_i32x4_shuffle(a.v, wasm_f32x4_splat(x), 4, 0, 1, 2)}; }
inline V4 ShiftUp(V4 b, V4 a) { return {wasm_i32x4_shuffle(b.v, a.v, 7, 0, 1, 2)}; }
inline float Top(V4 a) { return wasm_f32x4_extract_lane(a.v, 3); }

#else

struct V4 {
    float v[4];
};

inline V4 Load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void Store(float *p, V4 a) {
    p[0] = a.v[0];
    p[1] = a.v[1];
    p[2] = a.v[2];
    p[3] = a.v[3];
}
inline V4 Splat(float x) { return {{x, x, x, x}}; }
inline V4 Set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline V4 Zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
inline V4 operator+(V4 a, V4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline V4 operator-(V4 a, V4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline V4 operator*(V4 a, V4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline V4 Sqrt(V4 a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}}; }
inline V4 SwapPairs(V4 a) { return {{a.v[1], a.v[0], a.v[3], a.v[2]}}; }
inline V4 SwapHalves(V4 a) { return {{a.v[2], a.v[3], a.v[0], a.v[1]}}; }
inline V4 LowHalves(V4 a, V4 b) { return {{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
inline V4 HighHalves(V4 a, V4 b) { return {{a.v[2], a.v[3], b.v[2], b.v[3]}}; }
inline V4 Evens(V4 a, V4 b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
inline V4 Odds(V4 a, V4 b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
inline V4 FlipSigns(V4 a, V4 mask) {
    V4 r;
    for (int i = 0; i < 4; ++i) {
        uint32_t x, m;
        std::memcpy(&x, &a.v[i], 4);
        std::memcpy(&m, &mask.v[i], 4);
        x ^= m & 0x80000000u;
        std::memcpy(&r.v[i], &x, 4);
    }
    return r;
}
inline V4 Reverse(V4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline V4 SwapUpperPair(V4 a) { return {{a.v[0], a.v[1], a.v[3], a.v[2]}}; }
template <int i>
inline V4 Lane(V4 a) { return {{a.v[i], a.v[i], a.v[i], a.v[i]}}; }
inline uint32_t BelowZero(V4 a) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= a.v[i] < 0.0f ? 1u << i : 0u;
    return bits;
}
inline uint32_t AboveZero(V4 a) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= a.v[i] > 0.0f ? 1u << i : 0u;
    return bits;
}
inline V4 ShiftUp(V4 a, float x) { return {{x, a.v[0], a.v[1], a.v[2]}}; }
inline V4 ShiftUp(V4 b, V4 a) { return {{a.v[3], b.v[0], b.v[1], b.v[2]}}; }
inline float Top(V4 a) { return a.v[3]; }

#endif

}  // namespace simd
}  // namespace tv

#endif
