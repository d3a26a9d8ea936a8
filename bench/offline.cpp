// The offline engine on a whole recording (20 s of voice at 44100 Hz, pitch
// 150 %) over thread counts, with the design's and the robust analysis,
// against the streaming engine object on the same input as the yardstick;
// and the gate's two ways, one call per sample and a block with the levels.
// Wall-clock time (the threads' own time is not the point).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/kit/effects.h"
#include "engine/api/offline_shifter.h"
#include "engine/api/voice_shifter.h"
#include "engine/schedulers/work_pool.h"
#include "tests/support/signals.h"

namespace {

constexpr int32_t kRate = 44100;

const std::vector<float> &Recording() {
    static const std::vector<float> voice = tvtest::Voice(20 * kRate, kRate, 120.0);
    return voice;
}

tv::Analysis AnalysisOf(benchmark::State &state, int arg) {
    const bool robust = state.range(arg) == 1;
    state.SetLabel(robust ? "robust" : "design");
    return robust ? tv::Analysis::kRobust : tv::Analysis::kDesign;
}

void BM_Streaming(benchmark::State &state) {
    const std::vector<float> &in = Recording();
    std::vector<float> out(in.size());
    const tv::Analysis analysis = AnalysisOf(state, 0);
    for (auto _ : state) {
        tv::VoiceShifter shifter(kRate, 1.5f, analysis);
        shifter.Process(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] = benchmark::Counter(20.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Offline(benchmark::State &state) {
    const std::vector<float> &in = Recording();
    std::vector<float> out(in.size());
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const tv::Analysis analysis = AnalysisOf(state, 1);
    for (auto _ : state) {
        tv::Shift(in.data(), out.data(), in.size(), kRate, 1.5f, threads, analysis);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] = benchmark::Counter(20.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Gate(benchmark::State &state) {
    const std::vector<float> &in = Recording();
    std::vector<float> x(in.size()), levels(in.size());
    StreamFormat format{};
    format.wFormatTag = 3;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    CEffectShh gate;
    gate.Setup(&format);
    const bool block = state.range(0) == 1;
    state.SetLabel(block ? "block with levels" : "one call per sample");
    for (auto _ : state) {
        x = in;
        if (block) {
            gate.ProcessWithLevels(static_cast<uint32_t>(x.size()), x.data(), levels.data());
        } else {
            for (size_t i = 0; i < x.size(); ++i) {
                gate.ProcessMono(&x[i], 1);
                levels[i] = gate.level;
            }
        }
        benchmark::DoNotOptimize(levels.data());
    }
}

void Threads(benchmark::internal::Benchmark *b) {
    const int most = tv::UsableCores();
    for (int analysis : {0, 1}) {
        for (int t = 1; t < most; t *= 2) b->Args({t, analysis});
        b->Args({most, analysis});
    }
}

}  // namespace

BENCHMARK(BM_Streaming)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Offline)->Apply(Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
