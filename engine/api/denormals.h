// Keeps subnormal numbers out of the arithmetic while audio is processed: a
// filter ringing out into silence would otherwise run many times slower.
#ifndef TESSIVAR_ENGINE_DENORMALS_H
#define TESSIVAR_ENGINE_DENORMALS_H

// TESSIVAR_KEEP_SUBNORMALS leaves the processor's mode alone: the arithmetic
// of WebAssembly, which has no flushing mode, for the build that checks the
// web engine's samples against native ones (web/reference/).
#if defined(TESSIVAR_KEEP_SUBNORMALS)
#elif defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define TESSIVAR_HAVE_MXCSR 1
#elif defined(__aarch64__) && defined(__GNUC__)
#define TESSIVAR_HAVE_FPCR 1
#endif

namespace tv {

// Sets flush-to-zero (and, on SSE, denormals-are-zero) for its lifetime and
// restores the caller's control word afterwards, so the host's own
// arithmetic is untouched. Where the processor offers neither, the filters
// still set memories that have decayed below the normal range to zero at
// the end of each call, so silence costs no more than sound.
class DenormalScope {
public:
#if defined(TESSIVAR_HAVE_MXCSR)
    DenormalScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
    ~DenormalScope() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#elif defined(TESSIVAR_HAVE_FPCR)
    DenormalScope() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const unsigned long long flushing = saved_ | (1ull << 24);  // FZ
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushing));
    }
    ~DenormalScope() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_)); }

private:
    unsigned long long saved_;
#else
    DenormalScope() {}
#endif
public:
    DenormalScope(const DenormalScope &) = delete;
    DenormalScope &operator=(const DenormalScope &) = delete;
};

}  // namespace tv

#endif
