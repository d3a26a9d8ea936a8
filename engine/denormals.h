// Keeps subnormal numbers out of the arithmetic while audio is processed: a
// filter ringing out into silence would otherwise run many times slower.
#ifndef TESSIVAR_ENGINE_DENORMALS_H
#define TESSIVAR_ENGINE_DENORMALS_H

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
#define TESSIVAR_HAVE_MXCSR 1
#endif

namespace tv {

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// caller's control word afterwards, so the host's own arithmetic is untouched.
class DenormalScope {
public:
#if defined(TESSIVAR_HAVE_MXCSR)
    DenormalScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~DenormalScope() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#else
    DenormalScope() {}
#endif
public:
    DenormalScope(const DenormalScope &) = delete;
    DenormalScope &operator=(const DenormalScope &) = delete;
};

}  // namespace tv

#endif
