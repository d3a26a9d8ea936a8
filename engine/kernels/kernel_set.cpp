#include "engine/kernels/kernel_set.h"

#include <atomic>

namespace tv {

namespace {

KernelSet Detect() {
#if defined(TESSIVAR_AVX2_FORMS) && (defined(__GNUC__) || defined(__clang__))
    // The operating system must save the wide registers too; the compiler's
    // check asks the processor and the system both.
    __builtin_cpu_init();
#if defined(TESSIVAR_AVX512_FORMS)
    if (__builtin_cpu_supports("avx512f")) return KernelSet::Avx512;
#endif
    if (__builtin_cpu_supports("avx2")) return KernelSet::Avx2;
#endif
    return KernelSet::Baseline;
}

std::atomic<int> &Chosen() {
    static std::atomic<int> chosen{static_cast<int>(BestKernelSet())};
    return chosen;
}

}  // namespace

KernelSet BestKernelSet() {
    static const KernelSet best = Detect();
    return best;
}

KernelSet ActiveKernelSet() { return static_cast<KernelSet>(Chosen().load(std::memory_order_relaxed)); }

void UseKernelSet(KernelSet set) {
    const KernelSet best = BestKernelSet();
    Chosen().store(static_cast<int>(set < best ? set : best), std::memory_order_relaxed);
}

}  // namespace tv
