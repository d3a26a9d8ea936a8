// The engine's block routine on a voiced signal, per rate and pitch, and the
// parts of it that cost the most. The counter "realtime" says how many times
// faster than real time the engine runs; "analysis" 0 is the design's, 1 the
// robust one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/kit/dimensions.h"
#include "engine/lpc/lpc_model.h"
#include "engine/lpc/period_analysis.h"
#include "engine/detection/pitch_band_filter.h"
#include "engine/pipeline/resynthesis.h"
#include "engine/detection/tone_detector.h"
#include "engine/api/voice_shifter.h"

namespace {

// A vowel-like voice at f0 Hz: a glottal pulse train through three formant
// resonators, with a slow vibrato so the periods vary as in speech.
std::vector<float> Voice(size_t n, double rate, double f0) {
    const double pi = 3.14159265358979323846;
    // The fixed seed gives the same signal on every run, so timings stay comparable.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.002);
    std::vector<double> x(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        // The vibrato swings the pitch by 3 % five times a second: 140 Hz moves between 135.8 and
        // 144.2 Hz.
        const double f = f0 * (1.0 + 0.03 * std::sin(2 * pi * 5.0 * double(i) / rate));
        // Phase is counted in cycles and accumulated, so it stays continuous while f changes; the
        // next line wraps it into [0, 1).
        phase += f / rate;
        phase -= std::floor(phase);
        // One pulse per cycle: a raised cosine climbs from 0 to 1 over the first 40 %, a quarter
        // cosine falls back to 0 by 56 %, and the rest is closed. The pieces meet without a step,
        // since (0.56 - 0.4) / 0.32 = 0.5 and cos(pi / 2) = 0.
        const double g = phase < 0.4 ? 0.5 * (1 - std::cos(pi * phase / 0.4)) : (phase < 0.56 ? std::cos(pi * (phase - 0.4) / 0.32) : 0.0);
        x[i] = g + noise(rng);
    }
    // First difference in place. It runs from the end backwards so that x[i - 1] still holds its
    // original value when it is subtracted; x[0] is left as it is.
    for (size_t i = n; i-- > 1;) x[i] -= x[i - 1];
    for (double fr : {730.0, 1090.0, 2440.0}) {
        // Pole radius from a bandwidth that widens with frequency: 730 Hz gets 116.5 Hz, so r is
        // about 0.992 at 44100 Hz. It stays below 1, which keeps the resonator stable.
        const double r = std::exp(-pi * (80.0 + 0.05 * fr) / rate);
        const double a1 = -2 * r * std::cos(2 * pi * fr / rate), a2 = r * r;
        double y1 = 0, y2 = 0;
        for (auto &v : x) {
            // The factor 1 + a1 + a2 gives unit gain at 0 Hz. Each resonator filters the previous
            // one's output, so the three act in cascade.
            const double y = (1 + a1 + a2) * v - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    // The tiny starting value prevents a division by zero when the signal is all zeros. The output
    // is scaled to a peak of 0.5.
    double peak = 1e-12;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * x[i] / peak);
    return out;
}

void BM_ProcessBlock(benchmark::State &state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const int32_t pitch = static_cast<int32_t>(state.range(1));
    const std::vector<float> voice = Voice(static_cast<size_t>(rate) * 10, rate, 140.0);
    // The pitch argument is a percentage, as benchmark arguments are integers: 150 becomes a ratio
    // of 1.5.
    tv::VoiceShifter engine(rate, static_cast<float>(pitch / 100.0), static_cast<tv::Analysis>(state.range(2)));
    const size_t n = static_cast<size_t>(engine.BlockLength());
    std::vector<float> block(n);
    size_t pos = 0;
    // Warm the histories so every measured block does the full work.
    for (int k = 0; k < 8; ++k, pos += n) {
        std::copy(voice.begin() + static_cast<long>(pos), voice.begin() + static_cast<long>(pos + n), block.begin());
        engine.ProcessBlock(block.data());
    }
    for (auto _ : state) {
        // Starts over when a whole block no longer fits, so the copy never reads past the ten
        // seconds of voice.
        if (pos + n > voice.size()) pos = 0;
        // ProcessBlock works in place, so each pass needs fresh input; the copy is included in the
        // time.
        std::copy(voice.begin() + static_cast<long>(pos), voice.begin() + static_cast<long>(pos + n), block.begin());
        engine.ProcessBlock(block.data());
        benchmark::DoNotOptimize(block.data());
        pos += n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    // Seconds of audio processed, which kIsRate divides by the measured time. For example, 1000
    // blocks of 1024 samples at 44100 Hz are 23.2 s of audio; done in 0.1 s, they report 232.
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * double(n) / rate,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessBlock)
    ->ArgNames({"rate", "pitch", "analysis"})
    ->ArgsProduct({{44100, 48000}, {50, 150, 250}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_PitchBandFilter(benchmark::State &state) {
    tv::PitchBandFilter filter(44100);
    std::vector<float> x = Voice(8 * 1024, 44100, 140.0);
    for (auto _ : state) {
        // 315 is the period of 140 Hz at 44100 Hz, matching the voice made above.
        filter.Apply(x.data(), 8 * 1024, 315);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_PitchBandFilter)->Unit(benchmark::kMicrosecond);

void BM_SynthesizePeriod(benchmark::State &state) {
    const int32_t target = static_cast<int32_t>(state.range(0));
    const tv::Dimensions sizes(44100);
    tv::Resynthesis resynthesis(sizes.lpcOrder, sizes.longestAnalysed, sizes.longestSynthesised,
                                sizes.largestTransformOrder);
    std::vector<float> x = Voice(4000, 44100, 140.0);
    tv::PeriodAnalysis analysis(sizes.lpcOrder, sizes.longestAnalysed);
    // The analysis runs once, outside the timing, and every iteration resynthesises from the same
    // model and residual. Starting 1000 samples in skips the onset, where the resonators are still
    // building up.
    analysis.Analyse(x.data() + 1000, 315, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(resynthesis.SynthesizePeriod(target, analysis.Model(), analysis.Residual()).samples);
}
// The source period is 315 samples, so 210 is a shift up by 1.5 and 630 a shift down by 2.
BENCHMARK(BM_SynthesizePeriod)->Arg(210)->Arg(630)->Arg(2224)->Unit(benchmark::kMicrosecond);

void BM_AnalysePeriod(benchmark::State &state) {
    std::vector<float> x = Voice(4000, 44100, 140.0);
    // Model and residual storage are created once and reused, so construction is not timed, unlike
    // in the benchmark of the same name in bench/detector.cpp.
    LpcModel model(55);
    std::vector<float> res(315);
    vect<float> r(res.data(), 315);
    for (auto _ : state) {
        AnalysePeriod(x.data() + 1000, &model, &r);
        benchmark::DoNotOptimize(res.data());
    }
}
BENCHMARK(BM_AnalysePeriod)->Unit(benchmark::kMicrosecond);

void BM_DetectPeriod(benchmark::State &state) {
    std::vector<float> x = Voice(3072, 44100, 140.0);
    CToneDetector2 detector;
    detector.SetRate(44100);
    for (auto _ : state) benchmark::DoNotOptimize(detector.DetectPeriod(x.data(), 3072));
}
BENCHMARK(BM_DetectPeriod)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
