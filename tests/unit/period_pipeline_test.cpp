// The period pipeline inside the engine: the period search, the range of
// periods that are resynthesised, shared analyses, the period estimate, and
// blocks that emit what earlier blocks synthesised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <memory>
#include <vector>

#include "engine/biquad4.h"
#include "engine/voices_analyzer.h"
#include "tests/support/signals.h"

namespace {

std::unique_ptr<CVoicesAnalyzer> Engine(int32_t rate, float ratio) {
    auto e = std::make_unique<CVoicesAnalyzer>();
    e->Reset();
    e->pitchRatio = ratio;
    e->SetSampleRate(rate);
    e->Reset();
    e->pitchRatio = ratio;
    return e;
}

// A pulse-like voiced signal from integer arithmetic: a decaying two-pole
// resonance restarted every `period` samples.
std::vector<float> Pulses(size_t n, int32_t period) {
    std::vector<float> x(n);
    float y1 = 0.0f, y2 = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float in = (i % static_cast<size_t>(period)) == 0 ? 1.0f : 0.0f;
        const float y = in + 1.8f * y1 - 0.9f * y2;
        y2 = y1;
        y1 = y;
        x[i] = 0.05f * y;
    }
    return x;
}

// The band filter's two sections for an estimate L, designed as the engine
// designs them.
void Design(CEffectBWHighPass &hp, CEffectBWLowPass &lp, int32_t rate, int32_t L) {
    hp.cutoff = 2 * (rate / L) / 3;
    lp.cutoff = (5 * rate / L) / 4;
    StreamFormat f{};
    f.nChannels = 1;
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    hp.Setup(&f);
    lp.Setup(&f);
}

}  // namespace

TEST(FindPeriod, CrossingsOfTheBandLimitedCopy) {
    struct Case {
        const char *what;
        int32_t L;
        std::vector<int32_t> up;  // indices i with x[i] < 0 < x[i + 1]
        std::vector<int32_t> zero;  // indices set to exactly 0
        int32_t offset, period;
    };
    const Case cases[] = {
        {"two crossings", 100, {10, 67}, {}, 10, 57},
        {"a crossing closer than L/2 is skipped", 100, {10, 40, 90}, {}, 10, 80},
        {"first crossing at the search limit is outside", 90, {120, 200}, {}, 120, 45 + 35},
        {"first crossing just inside the limit", 90, {119, 200}, {}, 119, 81},
        {"no crossing at all", 60, {}, {}, 80, 30 + 60},
        {"a zero is not a crossing", 100, {10, 67}, {11, 68}, 100 + 33, 50 + 100},
        {"the second search covers L samples after L/2", 100, {0, 149}, {}, 0, 149},
        {"and not one more", 100, {0, 151}, {}, 0, 50 + 100},
    };
    for (const Case &c : cases) {
        std::vector<float> x(static_cast<size_t>(4 * c.L), -1.0f);
        for (int32_t i : c.up) x[static_cast<size_t>(i + 1)] = 1.0f;
        for (int32_t i : c.zero) x[static_cast<size_t>(i)] = 0.0f;
        const CVoicesAnalyzer::Crossing r = CVoicesAnalyzer::FindPeriod(x.data(), c.L);
        EXPECT_EQ(r.offset, c.offset) << c.what;
        EXPECT_EQ(r.period, c.period) << c.what;
    }
}

TEST(PeriodEstimate, MedianHeldToWhatThePipelineCanUse) {
    auto engine = Engine(44100, 1.5f);
    const struct {
        int32_t a, b, c, expected;
    } cases[] = {{100, 300, 200, 200}, {300, 300, 10, 300}, {5000, 6000, 7000, 2048}, {1, 2, 0, 3}, {-5, -5, 400, 3}};
    for (const auto &c : cases) {
        engine->periodHistory[0] = c.a;
        engine->periodHistory[1] = c.b;
        engine->periodHistory[2] = c.c;
        EXPECT_EQ(engine->PeriodEstimate(), c.expected) << c.a << ", " << c.b << ", " << c.c;
    }
}

TEST(PeriodEstimate, FirstResultStandsInUntilThreeExist) {
    auto engine = Engine(44100, 1.5f);
    std::vector<float> block(1024, 0.0f);
    engine->ProcessBlock(block.data());
    const int32_t first = engine->periodHistory[2];
    EXPECT_EQ(engine->periodHistory[0], first);
    EXPECT_EQ(engine->periodHistory[1], first);
    EXPECT_GT(first, 0);
}

TEST(EmitPeriod, OnlyPeriodsInsideTheRangeAreResynthesised) {
    // 44100 Hz: 74 .. 734 samples; 48000 Hz: 81 .. 799.
    const struct {
        int32_t rate, u;
        bool synthesised;
    } cases[] = {{44100, 73, false}, {44100, 74, true},  {44100, 734, true}, {44100, 735, false},
                 {48000, 80, false}, {48000, 81, true},  {48000, 799, true}, {48000, 800, false}};
    for (const auto &c : cases) {
        auto engine = Engine(c.rate, 2.0f);
        const int32_t n = engine->blockLength;
        std::vector<float> x = Pulses(static_cast<size_t>(8 * n), 200);
        std::copy(x.begin(), x.end(), engine->inputHistory.begin());
        std::fill(engine->outputHistory.begin(), engine->outputHistory.end(), 7.0f);
        int32_t last = -10000;
        const int32_t e = 10;
        const int32_t next = engine->EmitPeriod(e, n, CVoicesAnalyzer::Crossing{5, c.u}, last);
        const auto &h = engine->outputHistory;
        const int32_t expectedLength = c.synthesised ? CVoicesAnalyzer::SynthesisLength(c.u / 2) : c.u;
        EXPECT_EQ(next, e + expectedLength) << "rate " << c.rate << ", period " << c.u;
        EXPECT_EQ(h[static_cast<size_t>(e - 1)], 7.0f);
        EXPECT_EQ(h[static_cast<size_t>(next)], 7.0f) << "rate " << c.rate << ", period " << c.u << " wrote too far";
        double energy = 0;
        for (int32_t i = e; i < next; ++i) energy += double(h[static_cast<size_t>(i)]) * h[static_cast<size_t>(i)];
        if (c.synthesised)
            EXPECT_GT(energy, 0.0) << "rate " << c.rate << ", period " << c.u;
        else
            EXPECT_EQ(energy, 0.0) << "rate " << c.rate << ", period " << c.u << " should be silent";
        EXPECT_EQ(last, c.synthesised ? 5 : -10000);
    }
}

TEST(EmitPeriod, EqualCrossingOffsetsShareOneAnalysis) {
    auto engine = Engine(44100, 1.5f);
    const int32_t n = engine->blockLength;
    std::vector<float> x = Pulses(static_cast<size_t>(8 * n), 173);
    std::copy(x.begin(), x.end(), engine->inputHistory.begin());
    auto coefficients = [&] {
        const LpcModel &m = *engine->analysisModel;
        return std::vector<float>(m.coefficients.data, m.coefficients.data + m.order);
    };
    int32_t last = -10000;
    int32_t e = engine->EmitPeriod(0, 2 * n, {40, 180}, last);
    const std::vector<float> first = coefficients();
    const int32_t firstResidual = engine->residualLength;
    // Same offset, another position and period: the model and residual stay.
    e = engine->EmitPeriod(e, 2 * n + 37, {40, 170}, last);
    EXPECT_EQ(coefficients(), first);
    EXPECT_EQ(engine->residualLength, firstResidual);
    // Another offset: analysed afresh.
    engine->EmitPeriod(e, 2 * n + 37, {41, 170}, last);
    EXPECT_NE(coefficients(), first);
    EXPECT_EQ(engine->residualLength, 170);
    EXPECT_EQ(last, 41);
}

TEST(ProcessBlock, WritePositionBeyondTheBlockEmitsEarlierPeriods) {
    // Once with the carry inside the 2N kept beyond the block, once beyond it
    // (a long period at a low ratio): no period is searched, and everything
    // synthesised so far moves along by one block.
    for (int32_t carry : {1024 + 100, 2048 + 900}) {
        auto engine = Engine(44100, 0.5f);
        const int32_t n = engine->blockLength;
        auto &h = engine->outputHistory;
        for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<float>(i % 1000) / 1000.0f;
        const std::vector<float> before = h;
        engine->writePosition = carry;
        // A replica of the gate sees the same (silent) dry path.
        CEffectShh replica;
        StreamFormat f{};
        f.nChannels = 1;
        f.nSamplesPerSec = 44100;
        replica.Setup(&f);
        std::vector<float> block(static_cast<size_t>(n), 0.0f);
        engine->ProcessBlock(block.data());
        EXPECT_EQ(engine->writePosition, carry - n);
        for (int32_t i = 0; i < carry; ++i)
            ASSERT_EQ(h[static_cast<size_t>(i)], before[static_cast<size_t>(i + n)]) << "carry " << carry << ", sample " << i;
        for (int32_t i = 0; i < n; ++i) {
            float d = 0.0f;
            replica.ProcessMono(&d, 1);
            const float m = replica.level;
            const float expected = ((1.0f - m) * before[static_cast<size_t>(i + n)] + m * d) * 0.7f;
            ASSERT_EQ(block[static_cast<size_t>(i)], expected) << "carry " << carry << ", sample " << i;
        }
    }
}

TEST(ProcessBlock, LongPeriodsAtLowRatiosKeepTheirTail) {
    // 734 samples at 0.33 give 2224, which ends beyond 3N when written just
    // before the end of the block.
    auto engine = Engine(44100, 0.33f);
    const int32_t n = engine->blockLength;
    std::vector<float> x = Pulses(static_cast<size_t>(8 * n), 300);
    std::copy(x.begin(), x.end(), engine->inputHistory.begin());
    int32_t last = -10000;
    const int32_t e = n - 1;
    const int32_t end = engine->EmitPeriod(e, n, {3, 734}, last);
    ASSERT_GT(end, 3 * n);
    const std::vector<float> written(engine->outputHistory.begin() + e, engine->outputHistory.begin() + end);
    engine->writePosition = end - n;
    std::vector<float> block(static_cast<size_t>(n), 0.0f);
    engine->ProcessBlock(block.data());
    // One block later the whole period (but its first sample, emitted in
    // that block) sits one block earlier.
    for (int32_t i = 1; i < end - e; ++i)
        ASSERT_EQ(engine->outputHistory[static_cast<size_t>(e - n + i)], written[static_cast<size_t>(i)])
            << "sample " << i << " of the period, " << end - e << " long";
}

TEST(ProcessBlock, LongestEstimateStaysInsideTheAnalysisCopy) {
    // The highest rate, with an estimate held at 2N and a signal without
    // crossings, so the search reads as far as it ever can (the sanitizer
    // build catches any read past the buffers).
    for (int32_t rate : {4000, 44100, 88200}) {
        auto engine = Engine(rate, 0.5f);
        const int32_t n = engine->blockLength;
        engine->periodHistory[0] = engine->periodHistory[1] = engine->periodHistory[2] = 1 << 20;
        engine->periodCount = 3;
        ASSERT_EQ(engine->PeriodEstimate(), 2 * n);
        std::vector<float> block(static_cast<size_t>(n), 0.25f);
        for (int k = 0; k < 3; ++k) {
            engine->periodHistory[1] = engine->periodHistory[2] = 1 << 20;
            engine->ProcessBlock(block.data());
            for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(block[static_cast<size_t>(i)])) << rate;
            EXPECT_GE(engine->writePosition, 0);
            EXPECT_LE(engine->writePosition, 3 * n);
        }
    }
}

TEST(PitchBandFilter, EqualsTheFiltersRunOneAfterTheOther) {
    // The reference: a high-pass and a low-pass (each four samples a step,
    // from the first sample) over the whole block, the block reversed, both
    // filters restarted and run again, reversed back.
    auto run = [](const CEffectBWFilter &f, std::vector<float> &x) {
        const NSPIirState &st = f.leftState;
        tv::Biquad4 q(st.taps, st.block, 0.0f, 0.0f);
        size_t i = 0;
        for (; i + 4 <= x.size(); i += 4) tv::simd::Store(x.data() + i, q.Block(tv::simd::Load(x.data() + i)));
        for (; i < x.size(); ++i) x[i] = q.Step(x[i]);
    };
    auto reference = [&run](std::vector<float> x, int32_t rate, int32_t L) {
        CEffectBWHighPass hp;
        CEffectBWLowPass lp;
        Design(hp, lp, rate, L);
        run(hp, x);
        run(lp, x);
        std::reverse(x.begin(), x.end());
        run(hp, x);
        run(lp, x);
        std::reverse(x.begin(), x.end());
        return x;
    };
    const struct {
        int32_t rate, L, keepFrom;
    } cases[] = {{44100, 315, 0}, {44100, 74, 2000}, {48000, 2228, 1114}, {22050, 3, 0}, {8000, 240, 300}, {88200, 900, 5000}};
    for (const auto &c : cases) {
        auto engine = Engine(c.rate, 1.5f);
        const int32_t n = 8 * engine->blockLength;
        std::vector<float> x = Pulses(static_cast<size_t>(n), c.L);
        for (size_t i = 0; i < x.size(); i += 7) x[i] += 0.01f * static_cast<float>(i % 13);
        const std::vector<float> expected = reference(x, c.rate, c.L);
        engine->PitchBandFilter(x.data(), n, c.L, c.keepFrom);
        for (int32_t i = c.keepFrom; i < n; ++i)
            ASSERT_EQ(x[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                << "rate " << c.rate << ", L " << c.L << ", sample " << i;
    }
}

TEST(PitchBandFilter, StaysCloseToDoublePrecision) {
    // The four-samples-a-step form against the same filters (the same float
    // taps) run in double precision, over 8N samples at low and high rates
    // and for estimates from the shortest to the longest: the high-pass then
    // sits close to z = 1, where rounding matters most. The yardstick is the
    // error of the plain sample-by-sample recursion in single precision.
    auto passes = [](auto &x, const NSPIirState &hs, const NSPIirState &ls) {
        using T = typename std::decay_t<decltype(x)>::value_type;
        for (int pass = 0; pass < 2; ++pass) {
            T d[2][2] = {{0, 0}, {0, 0}};
            for (size_t k = 0; k < x.size(); ++k) {
                T v = x[pass == 0 ? k : x.size() - 1 - k];
                for (int f = 0; f < 2; ++f) {
                    const float *t = f == 0 ? hs.taps : ls.taps;
                    const T y = T(t[0]) * v + d[f][0];
                    d[f][0] = T(t[1]) * v - T(t[4]) * y + d[f][1];
                    d[f][1] = T(t[2]) * v - T(t[5]) * y;
                    v = y;
                }
                x[pass == 0 ? k : x.size() - 1 - k] = v;
            }
        }
    };
    auto error = [](const std::vector<float> &x, const std::vector<double> &want) {
        double e = 0.0, r = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            e += (double(x[i]) - want[i]) * (double(x[i]) - want[i]);
            r += want[i] * want[i];
        }
        return std::sqrt(e / r);
    };
    double worst = 0.0;
    for (int32_t rate : {8000, 22050, 44100, 48000, 88200}) {
        auto engine = Engine(rate, 1.5f);
        const int32_t n = 8 * engine->blockLength;
        const std::vector<float> x = tvtest::Voice(static_cast<size_t>(n), double(rate), 140.0);
        for (int32_t L : {3, 7, rate / 400, rate / 140, rate / 60, n / 8, n / 4}) {
            std::vector<float> mine = x, serial = x;
            engine->PitchBandFilter(mine.data(), n, L);
            CEffectBWHighPass hp;
            CEffectBWLowPass lp;
            Design(hp, lp, rate, L);
            std::vector<double> want(x.begin(), x.end());
            passes(want, hp.leftState, lp.leftState);
            passes(serial, hp.leftState, lp.leftState);
            const double e = error(mine, want), yardstick = error(serial, want);
            worst = std::max(worst, e / std::max(yardstick, 1e-7));
            // Within a small factor of the plain recursion's own rounding
            // (for long estimates it is the more accurate of the two).
            EXPECT_LE(e, 4.0 * yardstick + 1e-6) << "rate " << rate << ", L " << L << ": error " << e
                                                 << " against " << yardstick << " for the plain recursion";
        }
    }
    std::printf("  worst error relative to the plain recursion's: %.2f\n", worst);
}

TEST(EmitPeriod, ThePeriodAtOnePlaceIsAnalysedOnce) {
    // Two period steps that land on the same input period (their search
    // starts and offsets differ, the period's place does not), in one block
    // and across a block boundary, cost one analysis; a new place costs one.
    auto engine = Engine(44100, 2.0f);
    const int32_t n = engine->blockLength;
    std::vector<float> x = Pulses(static_cast<size_t>(8 * n), 441);
    std::copy(x.begin(), x.end(), engine->inputHistory.begin());
    auto coefficients = [&] {
        const LpcModel &m = *engine->analysisModel;
        return std::vector<float>(m.coefficients.data, m.coefficients.data + m.order);
    };
    int32_t last = -10000;
    const int64_t before = engine->analysisCount;
    engine->EmitPeriod(0, 2 * n, {221, 441}, last);
    engine->EmitPeriod(220, 2 * n + 220, {1, 441}, last);
    EXPECT_EQ(engine->analysisCount, before + 1);
    const std::vector<float> first = coefficients();

    // The history moves on by a block, as the block routine moves it: the
    // same period now lies N samples earlier.
    auto &h = engine->inputHistory;
    std::copy(h.begin() + n, h.begin() + 8 * n, h.begin());
    engine->historyStart += n;
    last = -10000;
    engine->EmitPeriod(0, n, {221, 441}, last);
    EXPECT_EQ(engine->analysisCount, before + 1);
    EXPECT_EQ(coefficients(), first);

    // A new place, or a Reset, analyses afresh.
    engine->EmitPeriod(0, n, {222, 441}, last);
    EXPECT_EQ(engine->analysisCount, before + 2);
    engine->Reset();
    std::copy(x.begin(), x.end(), engine->inputHistory.begin());
    last = -10000;
    engine->EmitPeriod(0, 2 * n, {221, 441}, last);
    EXPECT_EQ(engine->analysisCount, before + 3);
    EXPECT_EQ(coefficients(), first);
}

TEST(ProcessBlock, RatiosOutsideTheRangeAreHeldToIt) {
    // The driver never sets these; set directly they must neither stall the
    // period loop nor overflow the output history.
    const struct {
        float ratio, held;
    } cases[] = {{0.0f, 0.33f}, {-1.0f, 0.33f}, {std::nanf(""), 0.33f}, {0.01f, 0.33f}, {7.0f, 2.5f}, {1e30f, 2.5f}};
    for (const auto &c : cases) {
        auto engine = Engine(44100, c.ratio);
        EXPECT_EQ(engine->EffectiveRatio(), c.held) << c.ratio;
        const int32_t n = engine->blockLength;
        std::vector<float> x = Pulses(static_cast<size_t>(20 * n), 300);
        for (int k = 0; k < 20; ++k) {
            std::vector<float> block(x.begin() + k * n, x.begin() + (k + 1) * n);
            engine->ProcessBlock(block.data());
            for (float v : block) ASSERT_TRUE(std::isfinite(v)) << "ratio " << c.ratio << ", block " << k;
            ASSERT_GE(engine->writePosition, 0);
            ASSERT_LT(engine->writePosition + n, static_cast<int32_t>(engine->outputHistory.size()));
        }
    }
}
