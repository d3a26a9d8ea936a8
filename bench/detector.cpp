// Period detection on one engine block (3N samples) and the LPC analysis of
// one period, on fixed synthetic vowels. The lag search and the
// autocorrelation are also timed against their plain definitions (products
// array, then nspsSum / a direct double loop) as a yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/lpc/lpc_model.h"
#include "engine/kit/nsp.h"
#include "engine/detection/tone_detector.h"
#include "engine/detection/tone_detector_ops.h"
#include "tests/support/signals.h"

namespace {

// The product is formed in 64 bits because rate * 1024 overflows int32_t for rates above about 2
// million. The division truncates: 44100 gives 1024, while 48000 gives 1114 (from 1114.55), so the
// detector sees 3072 and 3342 samples.
int32_t BlockLength(int32_t rate) { return static_cast<int32_t>(static_cast<int64_t>(rate) * 1024 / 44100); }

void BM_DetectPeriod(benchmark::State &state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const int32_t len = 3 * BlockLength(rate);
    const std::vector<float> x = tvtest::Voice(static_cast<size_t>(len), rate, 140.0);
    // Built and given its rate before the loop, so only DetectPeriod is timed.
    CToneDetector2 detector;
    detector.SetRate(rate);
    for (auto _ : state) benchmark::DoNotOptimize(detector.DetectPeriod(x.data(), len));
    state.SetLabel(std::to_string(len) + " samples");
}
BENCHMARK(BM_DetectPeriod)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

// The widest lag search of a 44100 Hz block: 65 lags around 1040.
void BM_RefineLag(benchmark::State &state) {
    const std::vector<float> x = tvtest::Voice(3072, 44100.0, 140.0);
    for (auto _ : state) benchmark::DoNotOptimize(tv::detail::RefineLag(x.data(), 3072, 1040.0f, 32));
}
BENCHMARK(BM_RefineLag)->Unit(benchmark::kMicrosecond);

void BM_RefineLagByDefinition(benchmark::State &state) {
    const std::vector<float> x = tvtest::Voice(3072, 44100.0, 140.0);
    // p needs one product per window sample, at most 536 here; scores has one slot per lag from
    // 1008 to 1072.
    std::vector<float> p(2048), scores(65);
    for (auto _ : state) {
        for (int32_t tau = 1008; tau <= 1072; ++tau) {
            // The window is half the lag, so it grows with tau and both energies must be summed
            // anew for each lag. At tau = 1072 the last sample read is 1072 + 535 = 1607, well
            // inside the 3072.
            const int32_t w = tau / 2;
            nspsbSqr2(x.data(), p.data(), w);
            const float e0 = nspsSum(p.data(), w);
            nspsbSqr2(x.data() + tau, p.data(), w);
            const float e1 = nspsSum(p.data(), w);
            nspsbMpy3(x.data(), x.data() + tau, p.data(), w);
            const float c = nspsSum(p.data(), w);
            const float product = e0 * e1;
            // Normalised correlation: dividing by the root of both energies makes the score
            // independent of level. A silent window scores 0 instead of the NaN that 0 / 0 would
            // give.
            scores[static_cast<size_t>(tau - 1008)] = product == 0.0f ? 0.0f : c / std::sqrt(product);
        }
        int index = 0;
        benchmark::DoNotOptimize(nspsMaxExt(scores.data(), 65, &index));
    }
}
BENCHMARK(BM_RefineLagByDefinition)->Unit(benchmark::kMicrosecond);

void BM_AnalysePeriod(benchmark::State &state) {
    const int32_t u = static_cast<int32_t>(state.range(0));
    // The pitch is chosen so that one period is u samples: u = 100 gives 441 Hz and a signal of
    // 201 samples, two periods and one more.
    const std::vector<float> x = tvtest::Voice(static_cast<size_t>(2 * u + 1), 44100.0, 44100.0 / u);
    for (auto _ : state) {
        // Model and residual are constructed anew in each iteration, so their setup cost is part
        // of the measured time.
        LpcModel model(55);
        vect<float> residual(u);
        AnalysePeriod(x.data(), &model, &residual);
        benchmark::DoNotOptimize(residual.data[0]);
    }
}
BENCHMARK(BM_AnalysePeriod)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

// The per-sample filters at order 55 over 400 samples: the inverse filter
// alone, and followed by the synthesis filter.
void FilterBench(benchmark::State &state, bool synthesise) {
    const std::vector<float> x = tvtest::Voice(800, 44100.0, 140.0);
    LpcModel model(55);
    model.Analyse(x.data(), 800);
    std::vector<float> y(400);
    for (auto _ : state) {
        // The filters overwrite y, so the input is restored before each pass. Both benchmarks pay
        // for this copy, and their difference is therefore the cost of the synthesis filter.
        std::copy(x.begin(), x.begin() + 400, y.begin());
        model.InverseFilter(y.data(), 400);
        if (synthesise) model.SynthesisFilter(y.data(), 400);
        benchmark::DoNotOptimize(y[0]);
    }
}
void BM_InverseFilter(benchmark::State &state) { FilterBench(state, false); }
void BM_InverseAndSynthesisFilter(benchmark::State &state) { FilterBench(state, true); }
BENCHMARK(BM_InverseFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseAndSynthesisFilter)->Unit(benchmark::kMicrosecond);

void BM_AutoCorr(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<float> x = tvtest::Voice(static_cast<size_t>(n), 44100.0, 140.0);
    std::vector<float> r(56);
    for (auto _ : state) {
        nspsAutoCorr(x.data(), n, r.data(), 56, 0);
        benchmark::DoNotOptimize(r[0]);
    }
}
BENCHMARK(BM_AutoCorr)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);

void BM_AutoCorrByDefinition(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<float> x = tvtest::Voice(static_cast<size_t>(n), 44100.0, 140.0);
    std::vector<float> r(56);
    for (auto _ : state) {
        // Lags 0 to 55, what an order 55 model needs. Lag k sums n - k products, not divided by
        // their count: with n = 200, lag 55 has 145 terms.
        for (int32_t k = 0; k < 56; ++k) {
            float s = 0.0f;
            for (int32_t t = 0; t + k < n; ++t) s += x[static_cast<size_t>(t)] * x[static_cast<size_t>(t + k)];
            r[static_cast<size_t>(k)] = s;
        }
        benchmark::DoNotOptimize(r[0]);
    }
}
BENCHMARK(BM_AutoCorrByDefinition)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
