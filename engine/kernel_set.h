// Which forms of the engine's inner loops run. Every build carries forms
// written against four float lanes (SSE2 on x86, plain lanes elsewhere).
// x86-64 builds for Linux also carry AVX2 forms of the costliest loops,
// taken when the processor has AVX2. Each AVX2 form does the same IEEE
// operations in the same order, lane by lane, as the four-lane form (no
// fused multiply-add), so the choice changes the speed and never a bit of
// the output.
#ifndef TESSIVAR_ENGINE_KERNEL_SET_H
#define TESSIVAR_ENGINE_KERNEL_SET_H

namespace tv {

enum class KernelSet { Baseline, Avx2 };

// The widest set this build and this processor can run.
KernelSet BestKernelSet();
// The set the kernels use now: BestKernelSet() unless UseKernelSet said less.
KernelSet ActiveKernelSet();
// For tests and benchmarks that compare the forms: runs `set`, held to
// BestKernelSet(). Any thread may call it; a kernel already running
// finishes in the form it started with.
void UseKernelSet(KernelSet set);

}  // namespace tv

#endif
