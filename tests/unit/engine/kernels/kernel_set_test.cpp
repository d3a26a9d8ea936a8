// Every kernel gives the same bits in every kernel set: the wide forms run
// against the four-lane forms on long seeded random inputs, at the lengths,
// orders and lag counts where the forms cut their work differently.
#include "engine/kernels/kernel_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/kit/band_cascade.h"
#include "engine/kit/biquad4.h"
#include "engine/lpc/lpc_model.h"
#include "engine/kit/nsp.h"

namespace {

std::vector<float> Noise(size_t n, uint32_t seed, float scale = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> x(n);
    for (float &v : x) v = u(rng);
    return x;
}

const tv::KernelSet kWideSets[] = {tv::KernelSet::Avx2, tv::KernelSet::Avx512};

const char *Name(tv::KernelSet set) {
    return set == tv::KernelSet::Baseline ? "baseline" : set == tv::KernelSet::Avx2 ? "AVX2" : "AVX-512";
}

// The outputs of `run` in the baseline set and in each wider one this
// processor runs, compared bit for bit; `what` names the case on failure.
void ExpectSameInEverySet(const std::function<std::vector<float>()> &run, const std::string &what) {
    tv::UseKernelSet(tv::KernelSet::Baseline);
    const std::vector<float> narrow = run();
    for (tv::KernelSet set : kWideSets) {
        if (set > tv::BestKernelSet()) break;
        tv::UseKernelSet(set);
        const std::vector<float> wide = run();
        ASSERT_EQ(narrow.size(), wide.size()) << what;
        for (size_t i = 0; i < narrow.size(); ++i)
            ASSERT_EQ(std::memcmp(&narrow[i], &wide[i], sizeof(float)), 0)
                << what << ": value " << i << " is " << wide[i] << " in the " << Name(set) << " form, " << narrow[i]
                << " in the baseline";
    }
}

class KernelSets : public ::testing::Test {
protected:
    void SetUp() override {
        if (tv::BestKernelSet() == tv::KernelSet::Baseline) GTEST_SKIP() << "this build or processor has only the baseline set";
    }
    void TearDown() override { tv::UseKernelSet(tv::BestKernelSet()); }
};

TEST_F(KernelSets, ChoiceIsHeldToWhatTheProcessorRuns) {
    for (tv::KernelSet set : {tv::KernelSet::Baseline, tv::KernelSet::Avx2, tv::KernelSet::Avx512}) {
        tv::UseKernelSet(set);
        EXPECT_EQ(tv::ActiveKernelSet(), set <= tv::BestKernelSet() ? set : tv::BestKernelSet()) << Name(set);
    }
}

TEST_F(KernelSets, BandCascade) {
    // Sections from real designs: a high-pass near z = 1 and low-passes from
    // wide to narrow; counts that are and are not multiples of four.
    const float sections[][6] = {{0.9993f, -1.9986f, 0.9993f, 1.0f, -1.9986f, 0.99861f},
                                 {0.0106f, 0.0212f, 0.0106f, 1.0f, -1.6952f, 0.7377f},
                                 {0.2929f, 0.5858f, 0.2929f, 1.0f, 0.0f, 0.1716f},
                                 {0.000023f, 0.000046f, 0.000023f, 1.0f, -1.9864f, 0.98649f}};
    const struct {
        int first, second;
        int32_t count, keepFrom;
    } cases[] = {{0, 1, 8192, 0},  {0, 1, 8192, 3000}, {0, 3, 16384, 9001}, {2, 1, 4095, 0},
                 {2, 3, 7, 0},     {0, 1, 3, 1},       {0, 1, 8189, 8188},  {2, 1, 1001, -5}};
    for (const auto &c : cases) {
        float blocks[2][48];
        tv::DeriveBiquadBlock(sections[c.first], blocks[0]);
        tv::DeriveBiquadBlock(sections[c.second], blocks[1]);
        const std::vector<float> input = Noise(static_cast<size_t>(c.count), static_cast<uint32_t>(c.count + c.keepFrom));
        const std::string what = "cascade of " + std::to_string(c.count) + " samples from " + std::to_string(c.keepFrom);
        ExpectSameInEverySet(
            [&] {
                std::vector<float> x = input;
                tv::ZeroPhaseCascade({sections[c.first], blocks[0]}, {sections[c.second], blocks[1]}, x.data(), c.count,
                                     c.keepFrom);
                return x;
            },
            what);
        // Sixteen side by side, each with sections and a signal of its own:
        // as a call for each, in every set.
        const tv::Section first{sections[c.first], blocks[0]}, second{sections[c.second], blocks[1]};
        ExpectSameInEverySet(
            [&] {
                const size_t count = input.size(), width = tv::kCascadeLanes;
                tv::CascadeLanes lanes;
                std::vector<float> together(count * width);
                std::vector<std::vector<float>> alone;
                for (size_t l = 0; l < width; ++l) {
                    alone.push_back(l % 2 ? std::vector<float>(input.rbegin(), input.rend()) : input);
                    for (float &v : alone.back()) v *= static_cast<float>(l + 1);
                    for (size_t t = 0; t < count; ++t) together[t * width + l] = alone[l][t];
                    const tv::Section a = l % 2 ? second : first, b = l % 2 ? first : second;
                    lanes.Set(static_cast<int32_t>(l), a, b);
                    tv::ZeroPhaseCascade(a, b, alone[l].data(), c.count, c.keepFrom);
                }
                tv::ZeroPhaseCascadeLanes(lanes, together.data(), c.count, c.keepFrom);
                for (size_t l = 0; l < width; ++l)
                    for (size_t t = 0; t < count; ++t)
                        if (std::memcmp(&together[t * width + l], &alone[l][t], sizeof(float)) != 0) {
                            ADD_FAILURE() << what << ": lane " << l << " sample " << t << " is " << together[t * width + l]
                                          << " side by side, " << alone[l][t] << " alone";
                            return together;
                        }
                return together;
            },
            what + ", side by side");
    }
}

TEST_F(KernelSets, AutoCorrelation) {
    // Lag counts around the multiples of eight and sixteen, signals shorter
    // than the lags and as long as two long periods at 88200 Hz.
    const struct {
        int len, lags;
    } cases[] = {{600, 56}, {2940, 111}, {3000, 56}, {200, 63}, {40, 56}, {1, 1}, {9, 8}, {1500, 17}, {800, 110}, {64, 7}};
    for (const auto &c : cases) {
        const std::vector<float> x = Noise(static_cast<size_t>(c.len), static_cast<uint32_t>(c.len * 7 + c.lags));
        ExpectSameInEverySet(
            [&] {
                std::vector<float> r(static_cast<size_t>(c.lags), -1.0f);
                nspsAutoCorr(x.data(), c.len, r.data(), c.lags, 0);
                return r;
            },
            std::to_string(c.lags) + " lags over " + std::to_string(c.len) + " samples");
    }
}

TEST_F(KernelSets, Fft) {
    // Every order, where the first stage is radix 2 or radix 4 and the
    // split's bins run out at every step of the wide loop; the forward
    // transform and, of its result, the inverse.
    for (int order = 1; order <= 14; ++order) {
        const size_t m = size_t{1} << order;
        const std::vector<float> x = Noise(m + 2, static_cast<uint32_t>(order * 31 + 5));
        ExpectSameInEverySet(
            [&] {
                std::vector<float> b(x);
                b[m] = b[m + 1] = 0.0f;
                nspsRealFft(b.data(), order, NSP_Forw);
                std::vector<float> both(b);
                nspsCcsFft(b.data(), order, NSP_Inv);
                both.insert(both.end(), b.begin(), b.end());
                return both;
            },
            "transforms of order " + std::to_string(order));
    }
}

TEST_F(KernelSets, LpcFilters) {
    // Orders where the newest-terms count q and the chunking change, with
    // the memories carried over calls of awkward lengths; the coefficients
    // are a stable model fitted to noise, so the synthesis stays bounded.
    // The synthesis with the de-emphasis run alongside must also give the
    // bits of the de-emphasis run after it.
    enum Feed { kInverse, kSynthesis, kDeEmphasised };
    const char *names[] = {"inverse filter", "synthesis filter", "de-emphasised synthesis filter"};
    const std::vector<float> fit = Noise(4000, 99);
    for (int32_t order : {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 27, 55, 110, 256, 300}) {
        LpcModel model(order);
        if (order > 0) model.Analyse(fit.data(), static_cast<int32_t>(fit.size()));
        const std::vector<float> input = Noise(3000, static_cast<uint32_t>(order), 0.5f);
        for (Feed feed : {kInverse, kSynthesis, kDeEmphasised}) {
            const std::string what = std::string(names[feed]) + " of order " + std::to_string(order);
            ExpectSameInEverySet(
                [&] {
                    LpcModel m(order);
                    std::copy_n(model.coefficients.data, order, m.coefficients.data);
                    std::vector<float> x = input, de(input.size(), -1.0f);
                    float state = 0.25f;
                    int32_t at = 0;
                    for (int32_t chunk : {1, 3, 8, 9, 255, 256, 257, 700, 1511}) {
                        if (feed == kInverse)
                            m.InverseFilter(x.data() + at, chunk);
                        else if (feed == kSynthesis)
                            m.SynthesisFilter(x.data() + at, chunk);
                        else
                            m.SynthesisFilter(x.data() + at, chunk, de.data() + at, state);
                        at += chunk;
                    }
                    const float *memory = feed == kInverse ? m.analysisMemory.data : m.synthesisMemory.data;
                    x.insert(x.end(), memory, memory + order);
                    if (feed == kDeEmphasised) {
                        float after = 0.25f;
                        for (size_t i = 0; i < de.size(); ++i) {
                            after = kPreEmphasis * after + x[i];
                            EXPECT_EQ(std::memcmp(&after, &de[i], sizeof(float)), 0)
                                << what << ": sample " << i << " de-emphasised alongside is " << de[i] << ", after "
                                << after;
                        }
                        EXPECT_EQ(std::memcmp(&after, &state, sizeof(float)), 0) << what << ": the state carried out";
                        x.insert(x.end(), de.begin(), de.end());
                        x.push_back(state);
                    }
                    return x;
                },
                what);
        }
    }
}

}  // namespace
