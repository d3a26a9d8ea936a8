// The inner loops that have a form per kernel set, each in every set this
// processor runs (argument 0: baseline, 1: AVX2, 2: AVX-512), on the sizes the engine
// gives them at 44100 Hz: the band cascade over 8N = 8192 samples, the
// autocorrelation of an analysis (56 lags over two 300-sample periods) and
// the LPC filters of order 55 over one period.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/kit/band_cascade.h"
#include "engine/kit/biquad4.h"
#include "engine/kernels/kernel_set.h"
#include "engine/lpc/lpc_model.h"
#include "engine/kit/nsp.h"

namespace {

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float &v : x) v = u(rng);
    return x;
}

// Selects the set of the benchmark's argument; false if it is not available.
bool Select(benchmark::State &state) {
    const auto set = static_cast<tv::KernelSet>(state.range(0));
    tv::UseKernelSet(set);
    if (tv::ActiveKernelSet() != set) {
        state.SkipWithError("kernel set not available on this processor");
        return false;
    }
    state.SetLabel(set == tv::KernelSet::Baseline ? "baseline" : set == tv::KernelSet::Avx2 ? "avx2" : "avx512");
    return true;
}

// A band around 140 Hz at 44100 Hz, as the pitch band filter designs it.
struct Band {
    Band() {
        tv::DeriveBiquadBlock(high, highBlock);
        tv::DeriveBiquadBlock(low, lowBlock);
    }
    const float high[6] = {0.99294f, -1.98588f, 0.99294f, 1.0f, -1.98583f, 0.98593f};
    const float low[6] = {0.00094f, 0.00188f, 0.00094f, 1.0f, -1.91124f, 0.91500f};
    float highBlock[48], lowBlock[48];
    tv::Section First() const { return {high, highBlock}; }
    tv::Section Second() const { return {low, lowBlock}; }
};

void BM_BandCascade(benchmark::State &state) {
    if (!Select(state)) return;
    const Band band;
    const std::vector<float> input = Noise(8192, 1);
    std::vector<float> x(input.size());
    for (auto _ : state) {
        x = input;
        tv::ZeroPhaseCascade(band.First(), band.Second(), x.data(), 8192, 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8192);
}

// Sixteen signals side by side in one call, against the calls of
// BM_BandCascade: the work of the offline engine's groups of blocks.
void BM_BandCascadeLanes(benchmark::State &state) {
    if (!Select(state)) return;
    const Band band;
    tv::CascadeLanes sections;
    for (int32_t l = 0; l < tv::kCascadeLanes; ++l) sections.Set(l, band.First(), band.Second());
    const std::vector<float> input = Noise(8192 * tv::kCascadeLanes, 1);
    std::vector<float> lanes(input.size());
    for (auto _ : state) {
        lanes = input;
        tv::ZeroPhaseCascadeLanes(sections, lanes.data(), 8192, 0);
        benchmark::DoNotOptimize(lanes.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * tv::kCascadeLanes * 8192);
}

void BM_AutoCorr(benchmark::State &state) {
    if (!Select(state)) return;
    const std::vector<float> x = Noise(600, 2);
    std::vector<float> r(56);
    for (auto _ : state) {
        nspsAutoCorr(x.data(), 600, r.data(), 56, 0);
        benchmark::DoNotOptimize(r.data());
    }
}

void BM_LpcFilters(benchmark::State &state) {
    if (!Select(state)) return;
    const std::vector<float> fit = Noise(600, 3), period = Noise(300, 4);
    LpcModel model(55);
    model.Analyse(fit.data(), 600);
    std::vector<float> x(300);
    for (auto _ : state) {
        x = period;
        model.InverseFilter(x.data(), 300);
        model.SynthesisFilter(x.data(), 300);
        benchmark::DoNotOptimize(x.data());
    }
}

}  // namespace

BENCHMARK(BM_BandCascade)->Arg(0)->Arg(1);
BENCHMARK(BM_BandCascadeLanes)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_AutoCorr)->Arg(0)->Arg(1);
BENCHMARK(BM_LpcFilters)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
