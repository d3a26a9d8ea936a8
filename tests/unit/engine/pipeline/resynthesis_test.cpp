// Resynthesis of single periods: the pulse for each length, the spectral
// shaping against a direct DFT, silence from a silent residual, and filters
// that continue from period to period until a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kit/dimensions.h"
#include "engine/pipeline/excitation_shaper.h"
#include "engine/pipeline/resynthesis.h"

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

// The resynthesis and a shaper as the pipeline makes them for a rate.
std::unique_ptr<tv::Resynthesis> Synthesis(int32_t rate) {
    const tv::Dimensions d(rate);
    return std::make_unique<tv::Resynthesis>(d.lpcOrder, d.longestAnalysed, d.longestSynthesised,
                                             d.largestTransformOrder);
}

std::unique_ptr<tv::ExcitationShaper> Shaper() {
    return std::make_unique<tv::ExcitationShaper>(tv::Dimensions(44100).largestTransformOrder);
}

// The reference for a run of periods: each excitation (shaped by a shaper
// of its own) through one synthesis filter and one de-emphasis that run on
// from period to period, as the resynthesis documents them.
struct ReferenceSynthesis {
    explicit ReferenceSynthesis(int32_t order) : filter(order) {}
    std::vector<float> Period(int32_t length, const LpcModel &model, const vect<float> &residual) {
        std::vector<float> x(static_cast<size_t>(length));
        vect<float> excitation(x.data(), length);
        shaper->Shape(excitation, residual);
        std::copy(model.coefficients.data, model.coefficients.data + model.order, filter.coefficients.data);
        filter.SynthesisFilter(x.data(), length);
        for (auto &v : x) v = state = 0.98f * state + v;
        return x;
    }
    LpcModel filter;
    float state = 0.0f;
    std::unique_ptr<tv::ExcitationShaper> shaper = Shaper();
};

std::vector<float> Samples(const tv::Resynthesis::Period &p) { return std::vector<float>(p.samples, p.samples + p.length); }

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
        EXPECT_EQ(tv::SynthesisLength(c.target), c.expected) << "target " << c.target;
}

TEST(PlacePulse, ShapeDependsOnLengthOnly) {
    struct Spike {
        int32_t index;
        float value;
    };
    const struct {
        int32_t n;
        bool whole;
        std::vector<Spike> spikes;
    } cases[] = {
        {64, false, {{31, -0.14f}, {32, 0.98f}, {33, 0.14f}}},
        {7, false, {{2, -0.14f}, {3, 0.98f}, {4, 0.14f}}},
        // 65 is synthesised at 68: b = 8.5, pulses at 8, 8 + 17, 8 + 34, 8 + 51.
        {68, false, {{8, 0.375f}, {25, 0.46875f}, {42, 0.625f}, {59, -0.46875f}}},
        {100, false, {{12, 0.375f}, {37, 0.46875f}, {62, 0.625f}, {87, -0.46875f}}},
        // b = 12.625: 12 + 25.25, 12 + 50.5, 12 + 75.75, split over two samples each...
        {101, false,
         {{12, 0.375f}, {37, 0.75f * 0.46875f}, {38, 0.25f * 0.46875f}, {62, 0.5f * 0.625f}, {63, 0.5f * 0.625f},
          {87, 0.25f * -0.46875f}, {88, 0.75f * -0.46875f}}},
        // ...or each on the nearer one (halves upward), where whole samples are asked for.
        {101, true, {{12, 0.375f}, {37, 0.46875f}, {63, 0.625f}, {88, -0.46875f}}},
        {150, true, {{18, 0.375f}, {56, 0.46875f}, {93, 0.625f}, {131, -0.46875f}}},
        {64, true, {{31, -0.14f}, {32, 0.98f}, {33, 0.14f}}},
    };
    for (const auto &c : cases) {
        std::vector<float> x(static_cast<size_t>(c.n), 99.0f);
        tv::ExcitationShaper::PlacePulse(x.data(), c.n, c.whole);
        const float base = -1.0f / static_cast<float>(c.n - 1);
        for (int32_t i = 0; i < c.n; ++i) {
            float expected = base;
            for (const Spike &s : c.spikes)
                if (s.index == i) expected = s.value;
            EXPECT_EQ(x[static_cast<size_t>(i)], expected)
                << "length " << c.n << (c.whole ? " on whole samples" : "") << ", sample " << i;
        }
    }
}

TEST(PlacePulse, PulseWiderThanThePeriodStaysInside) {
    // Two samples: the three-sample pulse would reach index 2.
    float x[3] = {5.0f, 5.0f, 5.0f};
    tv::ExcitationShaper::PlacePulse(x, 2);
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
    tv::ExcitationShaper::PlacePulse(pulse.data(), n);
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
    auto shaper = Shaper();
    for (const auto &c : cases) {
        std::vector<float> res = Seeded(static_cast<size_t>(c.u), c.seed);
        std::vector<float> exc(static_cast<size_t>(c.n));
        vect<float> e(exc.data(), c.n);
        const vect<float> r(res.data(), c.u);
        shaper->Shape(e, r);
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
    auto shaper = Shaper();
    for (int32_t n : {40, 64, 68, 300}) {
        std::vector<float> res(150, 0.0f), exc(static_cast<size_t>(n), 1.0f);
        vect<float> e(exc.data(), n);
        shaper->Shape(e, vect<float>(res.data(), 150));
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(exc[static_cast<size_t>(i)], 0.0f) << "length " << n << ", sample " << i;
    }
}

TEST(SynthesizePeriod, SilentResidualLeavesOnlyTheFiltersDecay) {
    const int32_t p = tv::Dimensions(44100).lpcOrder;
    auto synthesis = Synthesis(44100);
    Analysis voiced = Analyse(p, 200, 11);
    vect<float> r = voiced.Residual();
    synthesis->SynthesizePeriod(150, *voiced.model, r);
    // The same period through the reference leaves its filter memories,
    // from which a silent residual gives only their decay.
    ReferenceSynthesis reference(p);
    reference.Period(tv::SynthesisLength(150), *voiced.model, r);
    std::vector<double> memory(reference.filter.synthesisMemory.data, reference.filter.synthesisMemory.data + p);
    std::vector<double> a(voiced.model->coefficients.data, voiced.model->coefficients.data + p);
    double state = reference.state;
    std::vector<float> zeros(200, 0.0f);
    const auto out = synthesis->SynthesizePeriod(120, *voiced.model, vect<float>(zeros.data(), 200));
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
    auto fresh = Synthesis(44100);
    const auto quiet = fresh->SynthesizePeriod(120, *voiced.model, vect<float>(zeros.data(), 200));
    for (int32_t i = 0; i < quiet.length; ++i) ASSERT_EQ(quiet.samples[i], 0.0f) << "sample " << i;
}

TEST(SynthesizePeriod, FiltersContinueFromPeriodToPeriodUntilAReset) {
    for (int32_t rate : {22050, 48000}) {
        const int32_t p = tv::Dimensions(rate).lpcOrder;
        Analysis first = Analyse(p, 120, 21), second = Analyse(p, 130, 22);
        vect<float> r1 = first.Residual(), r2 = second.Residual();

        auto synthesis = Synthesis(rate);
        const std::vector<float> a = Samples(synthesis->SynthesizePeriod(88, *first.model, r1));
        const std::vector<float> b = Samples(synthesis->SynthesizePeriod(100, *second.model, r2));
        ReferenceSynthesis reference(p);
        EXPECT_EQ(a, reference.Period(88, *first.model, r1)) << rate;
        EXPECT_EQ(b, reference.Period(100, *second.model, r2)) << rate << ": the second period did not continue the first";

        // Only Reset restarts them: afterwards the second period comes out
        // as from a fresh object.
        const std::vector<float> fromRest = Samples(Synthesis(rate)->SynthesizePeriod(100, *second.model, r2));
        EXPECT_NE(fromRest, b);
        synthesis->Reset();
        EXPECT_EQ(Samples(synthesis->SynthesizePeriod(100, *second.model, r2)), fromRest) << rate;
    }
}

TEST(SynthesizePeriod, RewindTakesBackTheFiltersOfTriedPeriods) {
    const int32_t p = tv::Dimensions(44100).lpcOrder;
    Analysis first = Analyse(p, 200, 51), second = Analyse(p, 210, 52);
    vect<float> r1 = first.Residual(), r2 = second.Residual();
    auto tried = Synthesis(44100), plain = Synthesis(44100);
    tried->SynthesizePeriod(150, *first.model, r1);
    plain->SynthesizePeriod(150, *first.model, r1);
    tried->Checkpoint();
    tried->SynthesizePeriod(300, *second.model, r2);
    tried->SynthesizePeriod(77, *first.model, r1);
    tried->Rewind();
    EXPECT_EQ(Samples(tried->SynthesizePeriod(140, *second.model, r2)), Samples(plain->SynthesizePeriod(140, *second.model, r2)));
}

// A model with a narrow resonance at `hz` (pole radius `radius`) and a
// broad one, as fitted to a voice whose fundamental stands alone.
std::unique_ptr<LpcModel> Resonant(int32_t order, int32_t rate, double hz, double radius) {
    const double pi = 3.14159265358979323846, w = 2.0 * pi * hz / rate;
    auto model = std::make_unique<LpcModel>(order);
    // (1 - 2 r cos w z^-1 + r^2 z^-2)(1 - 0.5 z^-1)
    const double a1 = -2.0 * radius * std::cos(w), a2 = radius * radius;
    model->coefficients.data[0] = static_cast<float>(a1 - 0.5);
    model->coefficients.data[1] = static_cast<float>(a2 - 0.5 * a1);
    model->coefficients.data[2] = static_cast<float>(-0.5 * a2);
    return model;
}

constexpr tv::Resynthesis::Manner kExact{true, true, false, false, {0.0f, 0.0f}};

TEST(SynthesizePeriod, SettledPeriodIsNearerTheNewModelsSteadyResponse) {
    // After periods of another model, the second half of a new model's
    // first period against its steady response: settled, what the last
    // model rang on with has had one period more to die away.
    const int32_t rate = 48000, p = tv::Dimensions(rate).lpcOrder, length = 96;
    const std::unique_ptr<LpcModel> before = Resonant(p, rate, 240.0, 0.995), after = Resonant(p, rate, 260.0, 0.995);
    std::vector<float> residual = Seeded(192, 3);
    const vect<float> r(residual.data(), 192);
    double off[2] = {0.0, 0.0};
    for (const bool settle : {false, true}) {
        auto synthesis = Synthesis(rate);
        for (int k = 0; k < 20; ++k) synthesis->SynthesizePeriod(length, *before, r, kExact);
        const std::vector<float> first = Samples(synthesis->SynthesizePeriod(length, *after, r, {true, true, settle, false, {0.0f, 0.0f}}));
        for (int k = 0; k < 30; ++k) synthesis->SynthesizePeriod(length, *after, r, kExact);
        const std::vector<float> steady = Samples(synthesis->SynthesizePeriod(length, *after, r, kExact));
        double peak = 0.0;
        for (float v : steady) peak = std::max(peak, static_cast<double>(std::fabs(v)));
        for (int32_t i = length / 2; i < length; ++i) {
            const size_t k = static_cast<size_t>(i);
            off[settle] = std::max(off[settle], std::fabs(first[k] - steady[k]) / peak);
        }
    }
    // The resonance keeps 0.995^96 (62 %) of its ringing over a period.
    EXPECT_GT(off[0], 0.1) << "the fixture does not show the ringing it is for";
    EXPECT_LT(off[1], 0.75 * off[0]) << "settled, the period's second half is " << 100.0 * off[1]
                                    << " % of the peak off the steady response; plainly filtered " << 100.0 * off[0] << " %";
}

TEST(SynthesizePeriod, BlendedPeriodCarriesOnFromTheLastOne) {
    // A voice's last period, then one of a model fitted to near silence (no
    // resonance, a faint excitation): plainly filtered, the new period cuts
    // the sound off at once; blended, it starts as the last model carries on.
    const int32_t rate = 44100, p = tv::Dimensions(rate).lpcOrder, length = 300;
    const std::unique_ptr<LpcModel> voice = Resonant(p, rate, 500.0, 0.99);
    LpcModel flat(p);
    std::vector<float> residual = Seeded(300, 7), faint = Seeded(300, 8), silent(300, 0.0f);
    for (float &v : faint) v *= 1e-4f;
    const auto run = [&](const LpcModel &model, std::vector<float> &res, bool blend) {
        auto synthesis = Synthesis(rate);
        for (int k = 0; k < 5; ++k) synthesis->SynthesizePeriod(length, *voice, vect<float>(residual.data(), 300), kExact);
        return Samples(synthesis->SynthesizePeriod(length, model, vect<float>(res.data(), 300), {true, true, false, blend, {0.0f, 0.0f}}));
    };
    // What the voice's model rings on with, against the new period, over
    // its first 2 ms: the level of their changes from sample to sample (the
    // de-emphasis carries the last value on either way; the resonance's
    // sound is in the changes).
    const std::vector<float> carried = run(*voice, silent, false);
    const auto level = [](const std::vector<float> &x) {
        double e = 0.0;
        for (size_t i = 1; i < 88; ++i) e += static_cast<double>(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        return std::sqrt(e / 87.0);
    };
    for (const bool blend : {false, true}) {
        const double kept = level(run(flat, faint, blend)) / level(carried);
        if (blend)
            EXPECT_GT(kept, 0.7) << "blended: the new period's first 2 ms keep " << 100.0 * kept
                                 << " % of the sound the last model carries on with";
        else
            EXPECT_LT(kept, 0.5) << "the fixture does not show the cut it is for: " << kept;
    }
}

TEST(SynthesizePeriod, UnstableModelYieldsSilenceNotOverflow) {
    auto synthesis = Synthesis(8000);
    const int32_t p = tv::Dimensions(8000).lpcOrder;
    // 1 / (1 - 1.9 z^-1): grows by 1.9 per sample and overflows within a period.
    LpcModel unstable(p);
    unstable.coefficients.data[0] = -1.9f;
    std::vector<float> res = Seeded(200, 41);
    for (int k = 0; k < 3; ++k) {
        const auto out = synthesis->SynthesizePeriod(200, unstable, vect<float>(res.data(), 200));
        for (int32_t i = 0; i < out.length; ++i) ASSERT_TRUE(std::isfinite(out.samples[i])) << "period " << k << ", sample " << i;
    }
    // The filters recover for the next sound period.
    Analysis voiced = Analyse(p, 100, 42);
    vect<float> r = voiced.Residual();
    const auto out = synthesis->SynthesizePeriod(100, *voiced.model, r);
    double energy = 0;
    for (int32_t i = 0; i < out.length; ++i) energy += double(out.samples[i]) * out.samples[i];
    EXPECT_GT(energy, 0.0);
    EXPECT_TRUE(std::isfinite(energy));
}

TEST(ShapeExcitation, LengthsInAnyOrderGiveTheSameShapes) {
    // One shaper shaping a sequence of lengths and residuals must give what a
    // fresh shaper gives for each of them.
    const struct {
        int32_t n, u;
        uint32_t seed;
    } steps[] = {{100, 150, 1}, {100, 150, 2}, {64, 150, 3}, {100, 300, 4}, {100, 150, 5}, {68, 40, 6}, {100, 150, 7}};
    auto shaper = Shaper();
    for (const auto &c : steps) {
        std::vector<float> res = Seeded(static_cast<size_t>(c.u), c.seed);
        std::vector<float> a(static_cast<size_t>(c.n)), b(static_cast<size_t>(c.n));
        vect<float> va(a.data(), c.n), vb(b.data(), c.n);
        shaper->Shape(va, vect<float>(res.data(), c.u));
        Shaper()->Shape(vb, vect<float>(res.data(), c.u));
        EXPECT_EQ(a, b) << "length " << c.n << ", residual " << c.u << ", seed " << c.seed;
    }
}

TEST(PlacePulse, PlacementAtWholePlacesIsTheWholeSamplePulse) {
    // Where the exact places are whole samples (a length that is a multiple
    // of 8, or at most 64 and even, from the first sample), the placed
    // pulse is PlacePulse's on whole samples; half a sample later, it keeps
    // its sum (no level lost to the fraction).
    for (const int32_t n : {40, 64, 128, 200, 256, 520}) {
        std::vector<float> whole(static_cast<size_t>(n)), placed(static_cast<size_t>(n)), later(static_cast<size_t>(n));
        tv::ExcitationShaper::PlacePulse(whole.data(), n, true);
        tv::ExcitationShaper::PlacePulseAt(placed.data(), n, tv::ExcitationShaper::Placement{0.0f, 0.0f});
        tv::ExcitationShaper::PlacePulseAt(later.data(), n,
                                           tv::ExcitationShaper::Placement{0.5f, static_cast<float>(n)});
        double sumWhole = 0.0, sumLater = 0.0;
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_FLOAT_EQ(placed[i], whole[i]) << "length " << n << ", sample " << i;
            sumWhole += whole[i];
            sumLater += later[i];
        }
        EXPECT_NEAR(sumLater, sumWhole, 1e-4) << "length " << n << ": half a sample later";
    }
}

TEST(ShapeExcitation, AlternatingLengthsKeepTheExactPeriod) {
    // Periods of an exact length E that is no whole number come out at
    // whole lengths carrying their fractions (54.5: 55, 54, 55, ...). Placed
    // exactly, the train of excitations repeats every E samples; on whole
    // samples, its pulses jitter and the train repeats only every q periods
    // (q E whole): energy at the subharmonics of 1 / E, which a pitch
    // tracker hears as roughness or as a period q times as long.
    const struct {
        double exact;
        int q;  // periods until the fractions come round
        int32_t u;
    } cases[] = {{54.5, 2, 60}, {67.25, 4, 64}, {100.25, 4, 110}, {220.5, 2, 230}};
    for (const auto &c : cases) {
        // A residual as a voice's at its closure: one pulse.
        std::vector<float> res(static_cast<size_t>(c.u), 0.0f);
        res[3] = 1.0f;
        const int kRounds = 12;
        double sub[2] = {0.0, 0.0};
        for (const bool placed : {false, true}) {
            std::vector<float> train;
            double carry = 0.0;
            auto shaper = Shaper();
            for (int k = 0; k < kRounds * c.q; ++k) {
                const double target = c.exact + carry;
                const int32_t n = static_cast<int32_t>(std::lround(target));
                std::vector<float> e(static_cast<size_t>(n));
                vect<float> v(e.data(), n);
                if (placed)
                    shaper->Shape(v, vect<float>(res.data(), c.u),
                                  tv::ExcitationShaper::Placement{static_cast<float>(carry), static_cast<float>(c.exact)});
                else
                    shaper->Shape(v, vect<float>(res.data(), c.u), true);
                carry = target - n;
                train.insert(train.end(), e.begin(), e.end());
            }
            // A whole number of rounds: every frequency j / M with j a
            // multiple of kRounds repeats with the round, those with j a
            // multiple of q kRounds with the period.
            const size_t m = train.size();
            ASSERT_NEAR(static_cast<double>(m), kRounds * c.q * c.exact, 1e-9);
            double harmonic = 0.0, subharmonic = 0.0;
            for (size_t j = kRounds; j < m / 2; j += kRounds) {
                double re = 0.0, im = 0.0;
                for (size_t t = 0; t < m; ++t) {
                    const double phase = 2.0 * 3.14159265358979323846 * static_cast<double>((j * t) % m) / static_cast<double>(m);
                    re += train[t] * std::cos(phase);
                    im -= train[t] * std::sin(phase);
                }
                ((j / kRounds) % static_cast<size_t>(c.q) == 0 ? harmonic : subharmonic) += re * re + im * im;
            }
            sub[placed] = 10.0 * std::log10(subharmonic / harmonic);
        }
        EXPECT_GT(sub[0], -30.0) << "E " << c.exact << ": the fixture does not show the jitter it is for";
        EXPECT_LT(sub[1], -30.0) << "E " << c.exact << ": placed exactly, the subharmonics lie " << sub[1]
                                 << " dB re the harmonics; on whole samples " << sub[0] << " dB";
    }
}
