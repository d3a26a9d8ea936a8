// Resynthesis of single periods: the pulse for each length, the spectral
// shaping against a direct DFT, silence from a silent residual, and filters
// that continue from period to period and from block to block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/voices_analyzer.h"

namespace {

// Integer-seeded values in [-0.5, 0.5).
std::vector<float> Seeded(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (auto &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

std::unique_ptr<CVoicesAnalyzer> Engine(int32_t rate) {
    auto e = std::make_unique<CVoicesAnalyzer>();
    e->SetSampleRate(rate);
    e->Reset();
    return e;
}

// A model fitted to a seeded two-period stretch, as the pipeline makes one.
struct Analysis {
    std::unique_ptr<LpcModel> model;
    std::vector<float> residualData;
    vect<float> Residual() { return vect<float>(residualData.data(), static_cast<int32_t>(residualData.size())); }
};

Analysis Analyse(int32_t order, int32_t u, uint32_t seed) {
    // A decaying resonance plus a little noise: a well-conditioned model.
    std::vector<float> x = Seeded(static_cast<size_t>(2 * u + 1), seed);
    float y1 = 0.0f, y2 = 0.0f;
    for (auto &v : x) {
        const float y = 0.1f * v + 1.6f * y1 - 0.8f * y2;
        y2 = y1;
        y1 = y;
        v = y;
    }
    Analysis a;
    a.model = std::make_unique<LpcModel>(order);
    a.residualData.assign(static_cast<size_t>(u), 0.0f);
    vect<float> r(a.residualData.data(), u);
    AnalysePeriod(x.data(), a.model.get(), &r);
    return a;
}

}  // namespace

TEST(SynthesisLength, RaisesLongPeriodsToMultiplesOfFour) {
    const struct {
        int32_t target, expected;
    } cases[] = {{2, 2}, {63, 63}, {64, 64}, {65, 68}, {66, 68}, {67, 68}, {68, 68}, {100, 100}, {101, 104}, {2223, 2224}};
    for (const auto &c : cases)
        EXPECT_EQ(CVoicesAnalyzer::SynthesisLength(c.target), c.expected) << "target " << c.target;
}

TEST(PlacePulse, ShapeDependsOnLengthOnly) {
    struct Spike {
        int32_t index;
        float value;
    };
    const struct {
        int32_t n;
        std::vector<Spike> spikes;
    } cases[] = {
        {64, {{31, -0.14f}, {32, 0.98f}, {33, 0.14f}}},
        {7, {{2, -0.14f}, {3, 0.98f}, {4, 0.14f}}},
        // 65 is synthesised at 68: b = 8.5, pulses at 8, 8 + 17, 8 + 34, 8 + 51.
        {68, {{8, 0.375f}, {25, 0.46875f}, {42, 0.625f}, {59, -0.46875f}}},
        {100, {{12, 0.375f}, {37, 0.46875f}, {62, 0.625f}, {87, -0.46875f}}},
    };
    for (const auto &c : cases) {
        std::vector<float> x(static_cast<size_t>(c.n), 99.0f);
        CVoicesAnalyzer::PlacePulse(x.data(), c.n);
        const float base = -1.0f / static_cast<float>(c.n - 1);
        for (int32_t i = 0; i < c.n; ++i) {
            float expected = base;
            for (const Spike &s : c.spikes)
                if (s.index == i) expected = s.value;
            EXPECT_EQ(x[static_cast<size_t>(i)], expected) << "length " << c.n << ", sample " << i;
        }
    }
}

TEST(PlacePulse, PulseWiderThanThePeriodStaysInside) {
    // Two samples: the three-sample pulse would reach index 2.
    float x[3] = {5.0f, 5.0f, 5.0f};
    CVoicesAnalyzer::PlacePulse(x, 2);
    EXPECT_EQ(x[0], -0.14f);
    EXPECT_EQ(x[1], 0.98f);
    EXPECT_EQ(x[2], 5.0f) << "wrote past the period";
}

// The shaping computed independently: a direct DFT in double precision.
std::vector<double> ReferenceShape(int32_t n, const std::vector<float> &residual) {
    const int32_t u = static_cast<int32_t>(residual.size());
    int32_t m = 1;
    while (m < n || m < u) m *= 2;
    std::vector<float> pulse(static_cast<size_t>(n));
    CVoicesAnalyzer::PlacePulse(pulse.data(), n);
    const double pi = 3.14159265358979323846;
    std::vector<double> zr(static_cast<size_t>(m / 2 + 1)), zi(static_cast<size_t>(m / 2 + 1));
    double running = 0.0;
    for (int32_t j = 1; j <= m / 2; ++j) {
        double xr = 0, xi = 0, yr = 0, yi = 0;
        for (int32_t t = 0; t < u; ++t) {
            xr += residual[static_cast<size_t>(t)] * std::cos(2 * pi * j * t / m);
            xi -= residual[static_cast<size_t>(t)] * std::sin(2 * pi * j * t / m);
        }
        for (int32_t t = 0; t < n; ++t) {
            yr += pulse[static_cast<size_t>(t)] * std::cos(2 * pi * j * t / m);
            yi -= pulse[static_cast<size_t>(t)] * std::sin(2 * pi * j * t / m);
        }
        const double w = 2.0 * j / (m + 2);
        const double a = std::sqrt(xr * xr + xi * xi);
        running = running == 0.0 ? a : 0.3 * a + 0.7 * running;
        const double re = w * (xr * yr - xi * yi) + (1 - w) * running * yr;
        zr[static_cast<size_t>(j)] = re;
        zi[static_cast<size_t>(j)] = (1 - w) * running * yi + 2 * w * re * yi;
    }
    std::vector<double> z(static_cast<size_t>(m));
    for (int32_t t = 0; t < m; ++t) {
        double s = 0;
        for (int32_t j = 1; j <= m / 2; ++j) {
            const double k = (j == m / 2) ? 1.0 : 2.0;  // the conjugate half
            s += k * (zr[static_cast<size_t>(j)] * std::cos(2 * pi * j * t / m) -
                      zi[static_cast<size_t>(j)] * std::sin(2 * pi * j * t / m));
        }
        z[static_cast<size_t>(t)] = s / m;
    }
    std::vector<double> out(static_cast<size_t>(n));
    for (int32_t i = 1; i < n; ++i) out[static_cast<size_t>(i)] = 0.5 * (z[static_cast<size_t>(i - 1)] + z[static_cast<size_t>(i)]);
    out[0] = out[1];
    return out;
}

TEST(ShapeExcitation, MatchesDirectTransform) {
    const struct {
        int32_t n, u;
        uint32_t seed;
    } cases[] = {{100, 150, 1}, {64, 40, 2}, {68, 300, 3}, {36, 36, 4}, {148, 220, 5}};
    auto engine = Engine(44100);
    for (const auto &c : cases) {
        std::vector<float> res = Seeded(static_cast<size_t>(c.u), c.seed);
        std::vector<float> exc(static_cast<size_t>(c.n));
        vect<float> e(exc.data(), c.n);
        const vect<float> r(res.data(), c.u);
        engine->ShapeExcitation(e, r);
        const std::vector<double> ref = ReferenceShape(c.n, res);
        double peak = 0;
        for (double v : ref) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 1e-3) << "reference is silent for length " << c.n;
        for (int32_t i = 0; i < c.n; ++i)
            ASSERT_NEAR(exc[static_cast<size_t>(i)], ref[static_cast<size_t>(i)], 2e-4 * peak)
                << "length " << c.n << ", residual " << c.u << ", sample " << i;
    }
}

TEST(ShapeExcitation, SilentResidualSilencesTheExcitation) {
    auto engine = Engine(44100);
    for (int32_t n : {40, 64, 68, 300}) {
        std::vector<float> res(150, 0.0f), exc(static_cast<size_t>(n), 1.0f);
        vect<float> e(exc.data(), n);
        engine->ShapeExcitation(e, vect<float>(res.data(), 150));
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(exc[static_cast<size_t>(i)], 0.0f) << "length " << n << ", sample " << i;
    }
}

TEST(SynthesizePeriod, SilentResidualLeavesOnlyTheFiltersDecay) {
    auto engine = Engine(44100);
    const int32_t p = CVoicesAnalyzer::LpcOrderFor(44100);
    Analysis voiced = Analyse(p, 200, 11);
    vect<float> r = voiced.Residual();
    engine->SynthesizePeriod(150, *voiced.model, r);

    // Snapshot of both filter memories, then a period from a silent residual.
    const LpcModel &syn = *engine->synthesisModel;
    std::vector<double> memory(syn.synthesisMemory.data, syn.synthesisMemory.data + p);
    std::vector<double> a(voiced.model->coefficients.data, voiced.model->coefficients.data + p);
    double state = engine->deEmphasisState;
    std::vector<float> zeros(200, 0.0f);
    const auto out = engine->SynthesizePeriod(120, *voiced.model, vect<float>(zeros.data(), 200));
    ASSERT_EQ(out.length, 120);

    double energy = 0;
    for (int32_t i = 0; i < out.length; ++i) {
        double y = 0;
        for (int32_t j = 0; j < p; ++j) y -= a[static_cast<size_t>(j)] * memory[static_cast<size_t>(j)];
        memory.insert(memory.begin(), y);
        memory.pop_back();
        state = 0.98 * state + y;
        ASSERT_NEAR(out.samples[i], state, 1e-4 * (1.0 + std::fabs(state))) << "sample " << i;
        energy += state * state;
    }
    EXPECT_GT(energy, 0.0) << "the decay of the earlier period is missing";

    // From rest, a silent residual gives exact silence.
    auto fresh = Engine(44100);
    const auto quiet = fresh->SynthesizePeriod(120, *voiced.model, vect<float>(zeros.data(), 200));
    for (int32_t i = 0; i < quiet.length; ++i) ASSERT_EQ(quiet.samples[i], 0.0f) << "sample " << i;
}

TEST(SynthesizePeriod, FiltersContinueFromPeriodToPeriod) {
    const int32_t rate = 22050;
    const int32_t p = CVoicesAnalyzer::LpcOrderFor(rate);
    Analysis first = Analyse(p, 120, 21), second = Analyse(p, 130, 22);
    vect<float> r1 = first.Residual(), r2 = second.Residual();

    auto engine = Engine(rate);
    const auto a = engine->SynthesizePeriod(88, *first.model, r1);
    std::vector<float> firstOut(a.samples, a.samples + a.length);
    const auto b = engine->SynthesizePeriod(100, *second.model, r2);
    std::vector<float> secondOut(b.samples, b.samples + b.length);

    // The same two excitations through one synthesis filter and one
    // de-emphasis that run on without a restart.
    auto shaper = Engine(rate);
    std::vector<float> e1(88), e2(100);
    vect<float> v1(e1.data(), 88), v2(e2.data(), 100);
    shaper->ShapeExcitation(v1, r1);
    shaper->ShapeExcitation(v2, r2);
    LpcModel reference(p);
    float state = 0.0f;
    auto run = [&](const LpcModel &m, std::vector<float> &x) {
        std::copy(m.coefficients.data, m.coefficients.data + p, reference.coefficients.data);
        reference.SynthesisFilter(x.data(), static_cast<int32_t>(x.size()));
        for (auto &v : x) v = state = 0.98f * state + v;
    };
    run(*first.model, e1);
    run(*second.model, e2);
    EXPECT_EQ(firstOut, e1);
    EXPECT_EQ(secondOut, e2) << "the second period did not continue the filters of the first";

    // Only Reset restarts them: afterwards the second period comes out as from rest.
    auto rest = Engine(rate);
    const auto c = rest->SynthesizePeriod(100, *second.model, r2);
    std::vector<float> fromRest(c.samples, c.samples + c.length);
    EXPECT_NE(fromRest, secondOut);
    engine->Reset();
    const auto d = engine->SynthesizePeriod(100, *second.model, r2);
    EXPECT_EQ(std::vector<float>(d.samples, d.samples + d.length), fromRest);
}

TEST(SynthesizePeriod, LifecycleOfTheFilters) {
    auto engine = std::make_unique<CVoicesAnalyzer>();
    EXPECT_EQ(engine->synthesisModel->order, 55);
    EXPECT_EQ(engine->deEmphasisState, 0.0f);
    engine->SetSampleRate(48000);
    EXPECT_EQ(engine->synthesisModel->order, 60);
    engine->Reset();
    Analysis voiced = Analyse(60, 200, 31);
    vect<float> r = voiced.Residual();
    engine->SynthesizePeriod(150, *voiced.model, r);
    const float kept = engine->deEmphasisState;
    ASSERT_NE(kept, 0.0f);
    // A new rate restarts the synthesis filter but keeps the de-emphasis.
    engine->SetSampleRate(22050);
    EXPECT_EQ(engine->synthesisModel->order, 27);
    for (int32_t j = 0; j < 27; ++j) EXPECT_EQ(engine->synthesisModel->synthesisMemory[j], 0.0f);
    EXPECT_EQ(engine->deEmphasisState, kept);
    engine->Reset();
    EXPECT_EQ(engine->deEmphasisState, 0.0f);
}

TEST(SynthesizePeriod, UnstableModelYieldsSilenceNotOverflow) {
    auto engine = Engine(8000);
    const int32_t p = CVoicesAnalyzer::LpcOrderFor(8000);
    // 1 / (1 - 1.9 z^-1): grows by 1.9 per sample and overflows within a period.
    LpcModel unstable(p);
    unstable.coefficients.data[0] = -1.9f;
    std::vector<float> res = Seeded(200, 41);
    for (int k = 0; k < 3; ++k) {
        const auto out = engine->SynthesizePeriod(200, unstable, vect<float>(res.data(), 200));
        for (int32_t i = 0; i < out.length; ++i) ASSERT_TRUE(std::isfinite(out.samples[i])) << "period " << k << ", sample " << i;
        EXPECT_TRUE(std::isfinite(engine->deEmphasisState));
    }
    // The filters recover for the next sound period.
    Analysis voiced = Analyse(p, 100, 42);
    vect<float> r = voiced.Residual();
    const auto out = engine->SynthesizePeriod(100, *voiced.model, r);
    double energy = 0;
    for (int32_t i = 0; i < out.length; ++i) energy += double(out.samples[i]) * out.samples[i];
    EXPECT_GT(energy, 0.0);
    EXPECT_TRUE(std::isfinite(energy));
}

TEST(WritePeriod, CopiesAndNeverWritesPastTheHistory) {
    auto engine = Engine(44100);
    auto &h = engine->outputHistory;
    std::fill(h.begin(), h.end(), 3.0f);
    const float samples[4] = {1, 2, 3, 4};
    engine->WritePeriod(10, samples, 4);
    EXPECT_EQ(h[9], 3.0f);
    EXPECT_EQ(h[10], 1.0f);
    EXPECT_EQ(h[13], 4.0f);
    EXPECT_EQ(h[14], 3.0f);
    engine->WritePeriod(20, nullptr, 5);
    for (int i = 20; i < 25; ++i) EXPECT_EQ(h[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(h[25], 3.0f);
    const size_t size = h.size();
    std::vector<float> big(100, 7.0f);
    engine->WritePeriod(static_cast<int32_t>(size) - 10, big.data(), 100);
    EXPECT_EQ(h.size(), size);
    EXPECT_EQ(h[size - 1], 7.0f);
}

TEST(SynthesizePeriod, FiltersContinueFromBlockToBlock) {
    // Two engines on the same voiced blocks; before the last block one of
    // them has its synthesis and de-emphasis memories cleared, as a restart
    // at every block would. The last block must tell them apart.
    const int32_t rate = 44100;
    std::vector<float> voice(static_cast<size_t>(12 * 1024));
    {
        float y1 = 0.0f, y2 = 0.0f;
        for (size_t i = 0; i < voice.size(); ++i) {
            const float in = i % 300 == 0 ? 1.0f : 0.0f;
            const float y = in + 1.7f * y1 - 0.8f * y2;
            y2 = y1;
            y1 = y;
            voice[i] = 0.05f * y;
        }
    }
    auto a = Engine(rate), b = Engine(rate);
    a->pitchRatio = b->pitchRatio = 1.5f;
    std::vector<float> outA, outB;
    for (int k = 0; k < 12; ++k) {
        std::vector<float> ba(voice.begin() + k * 1024, voice.begin() + (k + 1) * 1024), bb = ba;
        if (k == 11) {
            LpcModel &m = *b->synthesisModel;
            std::fill(m.synthesisMemory.data, m.synthesisMemory.data + m.order, 0.0f);
            b->deEmphasisState = 0.0f;
        }
        a->ProcessBlock(ba.data());
        b->ProcessBlock(bb.data());
        if (k < 11) {
            ASSERT_EQ(ba, bb) << "block " << k;
        } else {
            outA = ba;
            outB = bb;
        }
    }
    EXPECT_NE(outA, outB) << "the memories carried into the block made no difference";
}

TEST(ShapeExcitation, LengthsInAnyOrderGiveTheSameShapes) {
    // One engine shaping a sequence of lengths and residuals must give what
    // a fresh engine gives for each of them.
    const struct {
        int32_t n, u;
        uint32_t seed;
    } steps[] = {{100, 150, 1}, {100, 150, 2}, {64, 150, 3}, {100, 300, 4}, {100, 150, 5}, {68, 40, 6}, {100, 150, 7}};
    auto engine = Engine(44100);
    for (const auto &c : steps) {
        std::vector<float> res = Seeded(static_cast<size_t>(c.u), c.seed);
        std::vector<float> a(static_cast<size_t>(c.n)), b(static_cast<size_t>(c.n));
        vect<float> va(a.data(), c.n), vb(b.data(), c.n);
        engine->ShapeExcitation(va, vect<float>(res.data(), c.u));
        Engine(44100)->ShapeExcitation(vb, vect<float>(res.data(), c.u));
        EXPECT_EQ(a, b) << "length " << c.n << ", residual " << c.u << ", seed " << c.seed;
    }
}
