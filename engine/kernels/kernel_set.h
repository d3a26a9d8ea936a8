// Which forms of the engine's inner loops run. Every build carries forms
// written against four float lanes (SSE2 on x86, plain lanes elsewhere).
// x86-64 builds for Linux also carry AVX2 forms of the costliest loops,
// taken when the processor has AVX2, and AVX-512 forms of some of them,
// taken when it has AVX-512F (the other loops keep their AVX2 forms). Each
// wide form does the same IEEE operations in the same order, lane by lane,
// as the four-lane form (no fused multiply-add), so the choice changes the
// speed and never a bit of the output.
#ifndef TESSIVAR_ENGINE_KERNEL_SET_H
#define TESSIVAR_ENGINE_KERNEL_SET_H

namespace tv {

// In order: each set runs every form of the ones before it.
enum class KernelSet { Baseline, Avx2, Avx512 };

// The widest set this build and this processor can run.
KernelSet BestKernelSet();
// The set the kernels use now: BestKernelSet() unless UseKernelSet said less.
KernelSet ActiveKernelSet();
// For tests and benchmarks that compare the forms: runs `set`, or
// BestKernelSet() where that is less. Any thread may call it; a kernel already running
// finishes in the form it started with.
void UseKernelSet(KernelSet set);

}  // namespace tv

#endif
