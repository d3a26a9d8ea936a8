// The Butterworth filter and the sibilance gate, fed one sample at a time as
// the engine feeds its gate, on voice-like input and on input that decays
// into silence (where subnormal numbers would appear if they were not
// flushed). Each run processes one second at 44100 Hz per iteration, starting
// from the filter's state after the previous second, so the silent input
// keeps the filter memories decaying through the subnormal range.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/api/denormals.h"
#include "engine/kit/effects.h"
#include "tests/support/signals.h"

namespace {

constexpr uint32_t kRate = 44100;

enum Input { kVoice, kDecay };

// kDecay: a vowel fading at 60 dB per 40 ms, so the samples themselves pass
// through the subnormal range (about 0.5 s in) to exact zeros, followed by
// silence; every iteration restarts the fade, so the filters ring out into
// silence once per second.
std::vector<float> Signal(Input which) {
    std::vector<float> x = tvtest::Voice(kRate, kRate, 120.0);
    if (which == kDecay) {
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(x[i] * std::exp(-double(i) * 6.9 / (0.04 * kRate)));
    }
    return x;
}

template <typename Filter>
void Run(benchmark::State &state, Filter &filter, Input which, bool perSample, bool flush) {
    const std::vector<float> x = Signal(which);
    std::vector<float> buf(x.size());
    auto body = [&] {
        for (auto _ : state) {
            buf = x;
            if (perSample) {
                for (size_t i = 0; i < buf.size(); ++i) filter.ProcessMono(&buf[i], 1);
            } else {
                for (size_t i = 0; i < buf.size(); i += 1024)
                    filter.ProcessMono(&buf[i], uint32_t(std::min<size_t>(1024, buf.size() - i)));
            }
            benchmark::DoNotOptimize(buf.data());
        }
    };
    if (flush) {
        tv::DenormalScope ftz;
        body();
    } else {
        body();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(x.size()));
    int64_t subnormal = 0;
    for (float v : x) subnormal += std::fpclassify(v) == FP_SUBNORMAL;
    state.counters["subnormal_inputs"] = double(subnormal);
}

void Butterworth(benchmark::State &state, Input which, bool perSample, bool flush) {
    CEffectBWHighPass hp;
    hp.cutoff = 150;
    hp.Setup(kRate);
    Run(state, hp, which, perSample, flush);
}

void Gate(benchmark::State &state, Input which, bool perSample, bool flush) {
    CEffectShh gate;
    gate.Setup(kRate);
    Run(state, gate, which, perSample, flush);
}

}  // namespace

// With flush-to-zero, as the stream driver runs them.
BENCHMARK_CAPTURE(Butterworth, voice_per_sample, kVoice, true, true);
BENCHMARK_CAPTURE(Butterworth, decay_per_sample, kDecay, true, true);
BENCHMARK_CAPTURE(Butterworth, voice_blocks, kVoice, false, true);
BENCHMARK_CAPTURE(Butterworth, decay_blocks, kDecay, false, true);
BENCHMARK_CAPTURE(Gate, voice_per_sample, kVoice, true, true);
BENCHMARK_CAPTURE(Gate, decay_per_sample, kDecay, true, true);
BENCHMARK_CAPTURE(Gate, voice_blocks, kVoice, false, true);
BENCHMARK_CAPTURE(Gate, decay_blocks, kDecay, false, true);
// Without it: what a caller outside the stream driver gets.
BENCHMARK_CAPTURE(Butterworth, decay_per_sample_no_ftz, kDecay, true, false);
BENCHMARK_CAPTURE(Butterworth, decay_blocks_no_ftz, kDecay, false, false);
BENCHMARK_CAPTURE(Gate, decay_per_sample_no_ftz, kDecay, true, false);
BENCHMARK_CAPTURE(Gate, decay_blocks_no_ftz, kDecay, false, false);

BENCHMARK_MAIN();
