// How ChannelShifter's two channel policies treat stereo voice, one
// benchmark per {scene, policy} at a fifth up. Besides the time, each
// reports what a listener hears:
//   cents_L, cents_R   pitch error of each output channel against its
//                      source's pitch times the ratio (0 is right);
//   coherence_in, coherence_out
//                      the inter-channel correlation (largest over lags
//                      of +-1.5 ms) of the input and of the output;
//   mono_sum_dB        how much quieter the mono sum (L + R) is, relative to
//                      the channels' levels, than the input's: 0 loses
//                      nothing, negative is cancellation;
//   image_dB           the output's level difference L/R minus the input's:
//                      0 keeps the image where it was.
// Scenes: one voice panned (level difference), one voice on a spaced pair
// (time and level difference), one voice in a room (a different reflection
// pattern per channel), and a duet (a different voice on each side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/api/channel_shifter.h"
#include "tests/support/signals.h"

namespace {

using Policy = tv::ChannelShifter::Policy;
using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 44100.0;
constexpr float kRatio = 1.5f;
constexpr size_t kFrames = 3 * 44100;
constexpr double kF0 = 140.0, kDuetF0 = 205.0;

// Sparse reflections, 5 to 120 ms late, decaying, from a seed per channel.
std::vector<float> Room(const std::vector<float> &x, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> delay(220, 5300);
    std::uniform_real_distribution<float> sign(-1.0f, 1.0f);
    std::vector<float> y = x;
    for (int k = 0; k < 120; ++k) {
        const size_t d = delay(rng);
        const float g = 0.35f * sign(rng) * std::exp(-static_cast<float>(d) / 2500.0f);
        for (size_t i = d; i < x.size(); ++i) y[i] += g * x[i - d];
    }
    return y;
}

struct Scene {
    const char *name;
    Channels in;
    double f0[2];
};

const std::vector<Scene> &Scenes() {
    static const std::vector<Scene> scenes = [] {
        const std::vector<float> v = tvtest::Voice(kFrames, kRate, kF0);
        std::vector<float> quiet(v.size()), spaced(v.size(), 0.0f);
        for (size_t i = 0; i < v.size(); ++i) quiet[i] = 0.5f * v[i];
        for (size_t i = 15; i < v.size(); ++i) spaced[i] = 0.8f * v[i - 15];  // 0.34 ms later
        return std::vector<Scene>{
            {"panned", {v, quiet}, {kF0, kF0}},
            {"spaced_pair", {v, spaced}, {kF0, kF0}},
            {"room", {Room(v, 1), Room(v, 2)}, {kF0, kF0}},
            {"duet", {v, tvtest::Voice(kFrames, kRate, kDuetF0, {500.0, 1500.0, 2500.0}, 9)}, {kF0, kDuetF0}},
        };
    }();
    return scenes;
}

double Energy(const std::vector<float> &x, size_t from) {
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

double Coherence(const Channels &c, size_t from) {
    const double el = Energy(c[0], from), er = Energy(c[1], from);
    double best = 0.0;
    for (int lag = -66; lag <= 66; ++lag) {
        double s = 0.0;
        for (size_t i = from + 66; i + 66 < c[0].size(); ++i) s += double(c[0][i]) * c[1][static_cast<size_t>(static_cast<long>(i) + lag)];
        best = std::max(best, s / std::sqrt(el * er));
    }
    return best;
}

double MonoSumDb(const Channels &c, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < c[0].size(); ++i) {
        const double m = double(c[0][i]) + c[1][i];
        sum += m * m;
    }
    const double full = std::sqrt(Energy(c[0], from)) + std::sqrt(Energy(c[1], from));
    return 10.0 * std::log10(sum / (full * full));
}

double ImageDb(const Channels &c, size_t from) { return 10.0 * std::log10(Energy(c[0], from) / Energy(c[1], from)); }

Channels Shift(const Scene &scene, Policy policy) {
    Channels out(2, std::vector<float>(kFrames));
    tv::ChannelShifter shifter(static_cast<int32_t>(kRate), kRatio, 2, policy);
    const float *in[] = {scene.in[0].data(), scene.in[1].data()};
    float *o[] = {out[0].data(), out[1].data()};
    shifter.Process(in, o, kFrames);
    return out;
}

void BM_ChannelPolicy(benchmark::State &state) {
    const Scene &scene = Scenes()[static_cast<size_t>(state.range(0))];
    const Policy policy = static_cast<Policy>(state.range(1));
    state.SetLabel(std::string(scene.name) + (policy == Policy::kPerChannel ? " per-channel" : " mono-mix"));
    Channels out;
    for (auto _ : state) {
        out = Shift(scene, policy);
        benchmark::DoNotOptimize(out[0].data());
    }
    const size_t latency = static_cast<size_t>(tv::VoiceShifter(static_cast<int32_t>(kRate), 1.0f).Latency());
    for (int c = 0; c < 2; ++c) {
        const double want = scene.f0[c] * kRatio;
        const double got = tvtest::MeasureF0(out[static_cast<size_t>(c)], kRate, want);
        state.counters[c == 0 ? "cents_L" : "cents_R"] = got > 0 ? 1200.0 * std::log2(got / want) : NAN;
    }
    state.counters["coherence_in"] = Coherence(scene.in, 0);
    state.counters["coherence_out"] = Coherence(out, latency);
    state.counters["mono_sum_dB"] = MonoSumDb(out, latency) - MonoSumDb(scene.in, 0);
    state.counters["image_dB"] = ImageDb(out, latency) - ImageDb(scene.in, 0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

BENCHMARK(BM_ChannelPolicy)
    ->ArgsProduct({{0, 1, 2, 3}, {static_cast<int>(Policy::kPerChannel), static_cast<int>(Policy::kMonoMix)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
