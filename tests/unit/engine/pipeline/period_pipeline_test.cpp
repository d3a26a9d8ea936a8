// The period pipeline and its parts, each through its own steps: the sizes a
// rate gives, the period search, the period estimate, the band filter, the
// period analysis, the output track, and the pipeline's period steps and
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/kit/biquad4.h"
#include "engine/kit/dimensions.h"
#include "engine/pipeline/output_track.h"
#include "engine/lpc/period_analysis.h"
#include "engine/detection/period_estimator.h"
#include "engine/pipeline/period_pipeline.h"
#include "engine/pipeline/period_stages.h"
#include "engine/detection/period_search.h"
#include "engine/detection/pitch_band_filter.h"
#include "tests/support/accuracy.h"
#include "tests/support/signals.h"

namespace {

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

// The band filter's two sections for an estimate L, designed as the
// pipeline designs them.
void Design(CEffectBWHighPass &hp, CEffectBWLowPass &lp, int32_t rate, int32_t L) {
    hp.cutoff = tv::PitchBandFilter::HighCut(rate, L);
    lp.cutoff = tv::PitchBandFilter::LowCut(rate, L);
    hp.Setup(static_cast<uint32_t>(rate));
    lp.Setup(static_cast<uint32_t>(rate));
}

std::vector<float> Coefficients(const tv::PeriodAnalysis &a) {
    const LpcModel &m = a.Model();
    return std::vector<float>(m.coefficients.data, m.coefficients.data + m.order);
}

}  // namespace

TEST(Dimensions, WhatARateGives) {
    const struct {
        int32_t rate, n, p, shortest, longest;
    } cases[] = {{4000, 92, 5, 6, 66},         {8000, 185, 10, 13, 133},      {22050, 512, 27, 36, 367},
                 {44100, 1024, 55, 73, 735},   {48000, 1114, 60, 80, 800},    {96000, 2229, 120, 160, 1600},
                 {192000, 4458, 240, 320, 3200}};
    for (const auto &c : cases) {
        const tv::Dimensions d(c.rate);
        EXPECT_EQ(d.blockLength, c.n) << c.rate;
        EXPECT_EQ(d.lpcOrder, c.p) << c.rate;
        EXPECT_EQ(d.shortestPeriodBound, c.shortest) << c.rate;
        EXPECT_EQ(d.longestPeriodBound, c.longest) << c.rate;
        // The longest period at the lowest ratio, and the reach of the last
        // analysis of a block, fit.
        EXPECT_EQ(d.longestSynthesised, tv::SynthesisLength(static_cast<int32_t>((c.longest - 1) / tv::kShortestRatio)));
        EXPECT_GE(d.outputLength, c.n + d.longestSynthesised);
        EXPECT_GE(d.historyLength, 8 * c.n);
        EXPECT_GE(1 << d.largestTransformOrder, d.longestSynthesised);
    }
}

TEST(Dimensions, RatiosAreHeldToThePitchRange) {
    const struct {
        float ratio, held;
    } cases[] = {{0.0f, 0.33f},  {-1.0f, 0.33f}, {std::nanf(""), 0.33f}, {0.01f, 0.33f},
                 {0.5f, 0.5f},   {1.0f, 1.0f},   {7.0f, 2.5f},           {1e30f, 2.5f}};
    for (const auto &c : cases) EXPECT_EQ(tv::HeldRatio(c.ratio), c.held) << c.ratio;
}

TEST(FindPeriod, CrossingsOfTheBandLimitedCopy) {
    struct Case {
        const char *what;
        int32_t L;
        std::vector<int32_t> up;    // indices i with x[i] < 0 < x[i + 1]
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
        const tv::Crossing r = tv::FindPeriod(x.data(), c.L);
        EXPECT_EQ(r.offset, c.offset) << c.what;
        EXPECT_EQ(r.period, c.period) << c.what;
    }
}

TEST(PeriodEstimator, MedianOfTheLastThreeHeldToWhatTheSearchCanUse) {
    // Results fed in order; the estimate after each. Until three exist the
    // first stands in for the missing older ones.
    const struct {
        std::vector<int32_t> results;
        std::vector<int32_t> estimates;
    } cases[] = {
        {{100, 300, 200}, {100, 100, 200}},
        {{300, 300, 10, 10}, {300, 300, 300, 10}},
        {{5000, 6000, 7000}, {2048, 2048, 2048}},
        {{1, 2, 0}, {3, 3, 3}},
        {{-5, -5, 400}, {3, 3, 3}},
        {{240, 120, 480, 250, 260}, {240, 240, 240, 250, 260}},
    };
    for (const auto &c : cases) {
        tv::PeriodEstimator estimator(44100, 1024);
        for (size_t k = 0; k < c.results.size(); ++k)
            EXPECT_EQ(estimator.Take(c.results[k]), c.estimates[k]) << "result " << k << " of case " << c.results[0];
        estimator.Reset();
        EXPECT_EQ(estimator.Take(150), 150) << "Reset forgets the results";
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
        tv::PitchBandFilter filter(c.rate);
        const int32_t n = 8 * tv::Dimensions(c.rate).blockLength;
        std::vector<float> x = Pulses(static_cast<size_t>(n), c.L);
        for (size_t i = 0; i < x.size(); i += 7) x[i] += 0.01f * static_cast<float>(i % 13);
        const std::vector<float> expected = reference(x, c.rate, c.L);
        // Twice, the second time with the filters designed for another
        // period in between: a redesign leaves nothing of the old one.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<float> y = x;
            filter.Apply(y.data(), n, c.L, c.keepFrom);
            for (int32_t i = c.keepFrom; i < n; ++i)
                ASSERT_EQ(y[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                    << "rate " << c.rate << ", L " << c.L << ", pass " << pass << ", sample " << i;
            std::vector<float> other = x;
            filter.Apply(other.data(), n, c.L + 17, 0);
        }
    }
}

TEST(PitchBandFilter, StaysCloseToDoublePrecision) {
    // The four-samples-a-step form against the same filters (the same float
    // taps) run in double precision, over 8N samples at low and high rates
    // and for estimates from the shortest to the longest: the high-pass then
    // sits close to z = 1, where rounding matters most. The yardstick is the
    // error of the plain sample-by-sample recursion in single precision;
    // within a small factor of it (for long estimates the four-sample form
    // is the more accurate of the two).
    for (int32_t rate : {8000, 22050, 44100, 48000, 88200}) {
        const int32_t n = 8 * tv::Dimensions(rate).blockLength;
        for (int32_t L : {3, 7, rate / 400, rate / 140, rate / 60, n / 8, n / 4}) {
            const tvtest::BandFilterError e = tvtest::BandFilterPrecision(rate, L);
            EXPECT_LE(e.error, 4.0 * e.yardstick + 1e-6) << "rate " << rate << ", L " << L << ": error " << e.error
                                                         << " against " << e.yardstick << " for the plain recursion";
        }
    }
}

TEST(PeriodAnalysis, ThePeriodAtOnePlaceIsAnalysedOnce) {
    const std::vector<float> x = Pulses(4000, 300);
    tv::PeriodAnalysis analysis(55, 734);
    EXPECT_TRUE(analysis.Analyse(x.data() + 100, 300, 7100));
    const std::vector<float> first = Coefficients(analysis);
    EXPECT_EQ(analysis.Residual().length, 300);
    // The same place and length again, from wherever it is read.
    EXPECT_FALSE(analysis.Analyse(x.data() + 100, 300, 7100));
    EXPECT_EQ(analysis.Count(), 1);
    // Another place, another length, or after Forget: analysed afresh.
    EXPECT_TRUE(analysis.Analyse(x.data() + 137, 300, 7137));
    EXPECT_NE(Coefficients(analysis), first);
    EXPECT_TRUE(analysis.Analyse(x.data() + 137, 290, 7137));
    EXPECT_EQ(analysis.Residual().length, 290);
    analysis.Forget();
    EXPECT_TRUE(analysis.Analyse(x.data() + 100, 300, 7100));
    EXPECT_EQ(analysis.Count(), 4);
    // A fresh analysis of a period gives what a fresh object gives.
    EXPECT_EQ(Coefficients(analysis), first);
    tv::PeriodAnalysis fresh(55, 734);
    fresh.Analyse(x.data() + 100, 300, 0);
    const vect<float> &a = analysis.Residual(), &b = fresh.Residual();
    for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(a[i], b[i]) << "residual sample " << i;
}

TEST(OutputTrack, WritesOneAfterAnotherAndNeverPastItsRoom) {
    const int32_t n = 100, room = 400;
    tv::OutputTrack track(n, room);
    const float samples[4] = {1, 2, 3, 4};
    track.Write(samples, 4);
    track.Write(nullptr, 5);
    track.Write(samples, 2);
    EXPECT_EQ(track.WritePosition(), 11);
    const float *t = track.Block();
    const float expected[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 1, 2, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(t[i], expected[i]) << "sample " << i;
    // Up to the end of its room, and no further (the sanitizers see the rest).
    std::vector<float> sevens(100, 7.0f);
    track.Write(nullptr, room - 10 - track.WritePosition());
    track.Write(sevens.data(), 100);
    EXPECT_EQ(track.WritePosition(), room + 90);
    EXPECT_EQ(track.Block()[room - 11], 0.0f);
    EXPECT_EQ(track.Block()[room - 10], 7.0f);
    EXPECT_EQ(track.Block()[room - 1], 7.0f);
}

TEST(OutputTrack, WhatReachesBeyondTheBlockMovesOnWithIt) {
    // A long period written just before the end of the block, ending beyond
    // 3N (734 samples at 0.33 give 2224), and a pattern after the block:
    // both move forward by one block, and a track whose write position lies
    // beyond the next block needs no periods there.
    const int32_t n = 1024;
    for (int32_t start : {n - 1, 10}) {
        tv::OutputTrack track(n, 6000);
        std::vector<float> period(2224);
        for (size_t i = 0; i < period.size(); ++i) period[i] = static_cast<float>(i % 1000) / 1000.0f + 0.001f;
        track.Write(nullptr, start);
        track.Write(period.data(), static_cast<int32_t>(period.size()));
        const int32_t end = start + 2224;
        track.EndBlock();
        EXPECT_EQ(track.WritePosition(), end - n);
        EXPECT_EQ(track.NeedsPeriods(), end - n < n);
        track.BeginBlock();
        for (int32_t i = std::max(0, start - n); i < end - n; ++i)
            ASSERT_EQ(track.Block()[i], period[static_cast<size_t>(i + n - start)]) << "start " << start << ", sample " << i;
    }
}

TEST(OutputTrack, RewindTakesBackWhatWasWritten) {
    tv::OutputTrack track(64, 300);
    const std::vector<float> a(100, 0.5f), b(70, -0.25f);
    track.Write(a.data(), 30);
    track.Checkpoint();
    track.Write(b.data(), 70);
    track.Rewind();
    EXPECT_EQ(track.WritePosition(), 30);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(track.Block()[i], i < 30 ? 0.5f : 0.0f) << "sample " << i;
}

TEST(PeriodPipeline, OnlyPeriodsInsideTheRangeAreResynthesised) {
    // 44100 Hz: 74 .. 734 samples; 48000 Hz: 81 .. 799.
    const struct {
        int32_t rate, u;
        bool synthesised;
    } cases[] = {{44100, 73, false}, {44100, 74, true},  {44100, 734, true}, {44100, 735, false},
                 {48000, 80, false}, {48000, 81, true},  {48000, 799, true}, {48000, 800, false}};
    for (const auto &c : cases) {
        const tv::Dimensions sizes(c.rate);
        tv::PeriodPipeline pipeline(sizes);
        const int32_t n = sizes.blockLength;
        const std::vector<float> history = Pulses(static_cast<size_t>(sizes.historyLength), 200);
        int32_t last = -10000;
        const int32_t written = pipeline.EmitPeriod(history.data(), n, tv::Crossing{5, c.u}, last, 2.0f);
        const int32_t expectedLength = c.synthesised ? tv::SynthesisLength(c.u / 2) : c.u;
        EXPECT_EQ(written, expectedLength) << "rate " << c.rate << ", period " << c.u;
        EXPECT_EQ(pipeline.Track().WritePosition(), expectedLength);
        const float *t = pipeline.Track().Block();
        EXPECT_EQ(t[written], 0.0f) << "rate " << c.rate << ", period " << c.u << " wrote too far";
        double energy = 0;
        for (int32_t i = 0; i < written; ++i) energy += double(t[i]) * t[i];
        if (c.synthesised)
            EXPECT_GT(energy, 0.0) << "rate " << c.rate << ", period " << c.u;
        else
            EXPECT_EQ(energy, 0.0) << "rate " << c.rate << ", period " << c.u << " should be silent";
        EXPECT_EQ(last, c.synthesised ? 5 : -10000);
        EXPECT_EQ(pipeline.Analysis().Count(), c.synthesised ? 1 : 0);
    }
}

TEST(PeriodPipeline, PeriodStepsShareAnalysesByOffsetAndPlace) {
    const tv::Dimensions sizes(44100);
    tv::PeriodPipeline pipeline(sizes);
    const int32_t n = sizes.blockLength;
    const std::vector<float> history = Pulses(static_cast<size_t>(sizes.historyLength), 173);
    int32_t last = -10000;
    pipeline.EmitPeriod(history.data(), 2 * n, {40, 180}, last, 1.5f);
    const std::vector<float> first = Coefficients(pipeline.Analysis());
    // The same offset, another search start and period: the model and
    // residual stay.
    pipeline.EmitPeriod(history.data(), 2 * n + 37, {40, 170}, last, 1.5f);
    EXPECT_EQ(Coefficients(pipeline.Analysis()), first);
    EXPECT_EQ(pipeline.Analysis().Residual().length, 180);
    EXPECT_EQ(pipeline.Analysis().Count(), 1);
    // Another offset: analysed afresh.
    pipeline.EmitPeriod(history.data(), 2 * n + 37, {41, 170}, last, 1.5f);
    EXPECT_NE(Coefficients(pipeline.Analysis()), first);
    EXPECT_EQ(pipeline.Analysis().Residual().length, 170);
    EXPECT_EQ(last, 41);
    // Another offset that lands on the period just analysed costs nothing.
    last = -10000;
    pipeline.EmitPeriod(history.data(), 2 * n + 38, {40, 170}, last, 1.5f);
    EXPECT_EQ(pipeline.Analysis().Count(), 2);
}

TEST(PeriodPipeline, BlocksEmitWhatEarlierBlocksSynthesised) {
    // Long periods at the lowest ratio reach beyond the next block: such a
    // block searches no period and emits what is on the track; every block
    // emits, below its write position, what the track held for it, mixed
    // with the gated dry path (followed here by a replica gate).
    const tv::Dimensions sizes(44100);
    tv::PeriodPipeline pipeline(sizes);
    const int32_t n = sizes.blockLength;
    const std::vector<float> voice = Pulses(static_cast<size_t>(40 * n), 700);
    std::vector<float> history(static_cast<size_t>(sizes.historyLength), 0.0f);
    CEffectShh replica;
    replica.Setup(44100);
    int quiet = 0;
    for (int32_t k = 0; k < 40; ++k) {
        std::copy(history.begin() + n, history.begin() + 8 * n, history.begin());
        std::copy(voice.begin() + k * n, voice.begin() + (k + 1) * n, history.begin() + 7 * n);
        const int32_t ready = std::min(pipeline.Track().WritePosition(), n);
        const std::vector<float> held(pipeline.Track().Block() + n, pipeline.Track().Block() + 2 * n);
        std::vector<float> block(static_cast<size_t>(n));
        pipeline.ProcessBlock(history.data(), 0.33f, block.data());
        if (ready == n) {
            ++quiet;
            EXPECT_EQ(pipeline.LastBlock().steps, 0) << "block " << k;
        }
        for (int32_t i = 0; i < n; ++i) {
            float d = history[static_cast<size_t>(3 * n + i)];
            replica.ProcessMono(&d, 1);
            const float m = replica.level;
            if (i >= ready) continue;
            const float expected = ((1.0f - m) * held[static_cast<size_t>(i)] + m * d) * tv::stages::kMixGain;
            ASSERT_EQ(block[static_cast<size_t>(i)], expected) << "block " << k << ", sample " << i;
        }
    }
    EXPECT_GT(quiet, 3) << "no block was covered by earlier periods";
}

TEST(PeriodPipeline, LongestEstimateStaysInsideTheBandLimitedCopy) {
    // An estimate of 2N and a signal without crossings, so the search reads
    // as far as it ever can (the sanitizer build catches any read past the
    // buffers).
    for (int32_t rate : {4000, 44100, 88200, 192000}) {
        const tv::Dimensions sizes(rate);
        tv::PeriodPipeline pipeline(sizes);
        const int32_t n = sizes.blockLength;
        const std::vector<float> history(static_cast<size_t>(sizes.historyLength), 0.25f);
        pipeline.BandLimit(history.data(), 2 * n);
        pipeline.EmitPeriods(history.data(), 2 * n, 0.5f);
        EXPECT_GE(pipeline.Track().WritePosition(), n) << rate;
        EXPECT_LE(pipeline.Track().WritePosition(), 4 * n) << rate;
    }
}

TEST(PeriodPipeline, RatiosOutsideTheRangeNeitherStallNorOverflow) {
    for (float ratio : {0.0f, -1.0f, std::nanf(""), 0.01f, 7.0f, 1e30f}) {
        const tv::Dimensions sizes(44100);
        tv::PeriodPipeline pipeline(sizes);
        const int32_t n = sizes.blockLength;
        const std::vector<float> x = Pulses(static_cast<size_t>(28 * n), 300);
        for (int32_t k = 0; k < 20; ++k) {
            std::vector<float> block(static_cast<size_t>(n));
            pipeline.ProcessBlock(x.data() + k * n, ratio, block.data());
            for (float v : block) ASSERT_TRUE(std::isfinite(v)) << "ratio " << ratio << ", block " << k;
            ASSERT_GE(pipeline.Track().WritePosition(), 0);
            ASSERT_LT(pipeline.Track().WritePosition() + n, sizes.outputLength);
        }
    }
}
