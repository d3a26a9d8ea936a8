#include "engine/detection/tone_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/kit/nsp.h"
#include "engine/kit/sum_order.h"
#include "engine/detection/tone_detector_ops.h"
#include "engine/api/denormals.h"
#include "tests/support/accuracy.h"
#include "tests/support/signals.h"

namespace {

using tv::detail::DetectionTrace;

int32_t BlockLength(int32_t rate) { return static_cast<int32_t>(static_cast<int64_t>(rate) * 1024 / 44100); }

DetectionTrace Trace(int32_t rate, const std::vector<float> &x) {
    DetectionTrace trace;
    tv::detail::DetectPeriod(rate, tv::detail::LevelCountFor(rate), x.data(), static_cast<int32_t>(x.size()),
                             &trace);
    return trace;
}

TEST(ToneDetector, LevelCountHalvesDownToAtMost4000Hz) {
    const struct {
        int32_t rate, levels;
    } cases[] = {{48000, 4}, {44100, 4}, {32000, 3}, {22050, 3}, {16000, 2}, {11025, 2}, {8000, 1},
                 {8001, 1},  {8002, 2},  {4001, 1},  {4000, 0},  {2000, 0},  {96000, 5}, {0, 0}};
    for (const auto &c : cases) {
        CToneDetector2 detector;
        detector.SetRate(c.rate);
        EXPECT_EQ(detector.rate, c.rate);
        EXPECT_EQ(detector.levelCount, c.levels) << "at " << c.rate << " Hz";
    }
}

TEST(ToneDetector, SilenceFallsBackToTheFirstCandidatesSmallestLag) {
    CToneDetector2 detector;
    detector.SetRate(44100);
    const std::vector<float> zeros(3072, 0.0f);
    EXPECT_EQ(detector.DetectPeriod(zeros.data(), 3072), 252);

    const DetectionTrace trace = Trace(44100, zeros);
    EXPECT_EQ(trace.crossing, 0);
    EXPECT_EQ(trace.levelLengths, (std::vector<int32_t>{3072, 1536, 768, 384, 192}));
    ASSERT_EQ(trace.candidates.size(), 3u);
    for (const auto &c : trace.candidates) {
        EXPECT_EQ(c.strength, 0.0f) << "level " << c.level;
        EXPECT_EQ(c.score, 0.0f) << "level " << c.level;
        // Every half-width is 2^(level + 1): the first lag of the range wins.
        EXPECT_EQ(c.lag, static_cast<int32_t>(c.period) - (1 << (c.level + 1))) << "level " << c.level;
    }
}

// Levels and scale factors: on silence every estimate is 32.5, so each
// candidate period is 32.5 times its level's factor.
// The three coarsest levels of the pyramid, and one more where the pyramid
// stops at exactly 4000 Hz.
TEST(ToneDetector, CandidatesComeFromTheCoarsestLevels) {
    const struct {
        int32_t rate;
        std::vector<int32_t> levels;
        std::vector<float> periods;
    } cases[] = {
        {44100, {2, 3, 4}, {260.0f, 520.0f, 1040.0f}},
        {22050, {1, 2, 3}, {130.0f, 260.0f, 520.0f}},
        {11025, {0, 1, 2}, {65.0f, 130.0f, 260.0f}},
        {32000, {1, 2, 3, 4}, {130.0f, 260.0f, 520.0f, 1040.0f}},
        {16000, {0, 1, 2, 3}, {65.0f, 130.0f, 260.0f, 520.0f}},
        {8000, {0, 1, 2}, {65.0f, 130.0f, 260.0f}},
        {7999, {0, 1}, {65.0f, 130.0f}},
        {4000, {0, 1}, {65.0f, 130.0f}},
        {3999, {0}, {65.0f}},
    };
    for (const auto &c : cases) {
        const std::vector<float> zeros(static_cast<size_t>(3 * BlockLength(c.rate)), 0.0f);
        const DetectionTrace trace = Trace(c.rate, zeros);
        std::vector<int32_t> levels;
        std::vector<float> periods;
        for (const auto &cand : trace.candidates) {
            levels.push_back(cand.level);
            periods.push_back(cand.period);
        }
        EXPECT_EQ(levels, c.levels) << "at " << c.rate << " Hz";
        EXPECT_EQ(periods, c.periods) << "at " << c.rate << " Hz";
    }
}

// The block's first sign change (or zero) must lie early enough that
// len * 2.3 / 3 samples follow from it; at 3072 samples that is k <= 717.
TEST(ToneDetector, LateFirstCrossingGives240) {
    const std::vector<float> voice = tvtest::Voice(3072, 44100.0, 180.0, {730.0, 1090.0, 2440.0}, 7);
    const struct {
        int32_t k;
        bool usable;
    } cases[] = {{0, true}, {500, true}, {717, true}, {718, false}, {2000, false}};
    for (const auto &c : cases) {
        std::vector<float> x(3072);
        for (int32_t i = 0; i < 3072; ++i) {
            const float v = std::fabs(voice[static_cast<size_t>(i)]) + 0.01f;
            // Positive up to k, then the sign alternates in blocks so later
            // crossings exist.
            x[static_cast<size_t>(i)] = (i <= c.k || ((i - c.k - 1) / 37) % 2 == 1) ? v : -v;
        }
        const DetectionTrace trace = Trace(44100, x);
        CToneDetector2 detector;
        detector.SetRate(44100);
        const int32_t period = detector.DetectPeriod(x.data(), 3072);
        if (c.usable) {
            EXPECT_EQ(trace.crossing, c.k);
            EXPECT_EQ(trace.count, 3072 - c.k);
            EXPECT_EQ(trace.candidates.size(), 3u) << "crossing at " << c.k;
        } else {
            EXPECT_EQ(period, 240) << "crossing at " << c.k;
            EXPECT_EQ(trace.crossing, -1) << "crossing at " << c.k;
        }
    }
}

TEST(ToneDetector, NoCrossingGives240) {
    CToneDetector2 detector;
    detector.SetRate(44100);
    const std::vector<float> positive(3072, 0.25f);
    EXPECT_EQ(detector.DetectPeriod(positive.data(), 3072), 240);
    EXPECT_EQ(detector.DetectPeriod(positive.data(), 1), 240);
    EXPECT_EQ(detector.DetectPeriod(positive.data(), 0), 240);
    // A single exact zero is a crossing.
    std::vector<float> withZero = positive;
    withZero[3] = 0.0f;
    EXPECT_EQ(Trace(44100, withZero).crossing, 2);
}

TEST(ToneDetector, LowestIndexSitsBelowA600HzFundamental) {
    const struct {
        int32_t rate, level, e;
    } cases[] = {{44100, 2, 8}, {44100, 3, 4}, {44100, 4, 4}, {48000, 2, 9},
                 {16000, 0, 12}, {8000, 0, 5}, {8000, 1, 4}, {4000, 0, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(tv::detail::LowestIndex(c.rate, c.level), c.e) << "at " << c.rate << " Hz, level " << c.level;
}

TEST(ToneDetector, PeakCentroid) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, float>> values;  // the rest are 0
        int32_t e;
        float expected;
    };
    const Case cases[] = {
        {"all zero", {}, 4, 30.0f},
        {"e at 31", {{10, 1.0f}}, 31, 30.0f},
        {"e beyond", {{10, 1.0f}}, 40, 30.0f},
        {"nothing rising at or after e", {{2, 3.0f}, {3, 2.0f}, {4, 1.0f}}, 4, 30.0f},
        {"symmetric peak", {{9, 1.0f}, {10, 2.0f}, {11, 1.0f}}, 4, 10.0f},
        {"skewed peak", {{9, 1.0f}, {10, 3.0f}, {11, 2.0f}}, 4, (9.0f + 30.0f + 22.0f) / 6.0f},
        {"highest rising value wins", {{6, 1.0f}, {12, 2.0f}, {20, 4.0f}}, 4, 20.0f},
        // Index 21 is above its left neighbour only when the left is lower:
        // a plateau keeps the first of its equal values.
        {"plateau keeps its first index", {{20, 4.0f}, {21, 4.0f}}, 4, (19.0f * 0 + 20.0f * 4 + 21.0f * 4) / 8.0f},
        {"peak below e ignored", {{5, 9.0f}, {14, 1.0f}}, 8, 14.0f},
        {"peak at 30 uses index 31", {{29, 1.0f}, {30, 2.0f}, {31, 1.0f}}, 4, 30.0f},
    };
    for (const Case &c : cases) {
        float v[32] = {};
        for (const auto &iv : c.values) v[iv.first] = iv.second;
        EXPECT_FLOAT_EQ(tv::detail::PeakCentroid(v, c.e), c.expected) << c.what;
    }
}

TEST(ToneDetector, DecimateLengthsAndValues) {
    const struct {
        size_t in, out;
    } lengths[] = {{3072, 1536}, {1536, 768}, {768, 384}, {384, 192}, {2355, 1177}, {5, 2}, {4, 2}, {3, 1}, {2, 1},
                   {1, 0},       {0, 0}};
    for (const auto &c : lengths) {
        const std::vector<float> out = tv::detail::Decimate(std::vector<float>(c.in, 1.0f));
        ASSERT_EQ(out.size(), c.out) << "from " << c.in;
        if (!out.empty()) {
            EXPECT_EQ(out.back(), 0.0f) << "closing zero from " << c.in;
        }
        for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_EQ(out[i], 1.0f) << "unity gain at " << i;
    }
    const std::vector<float> out = tv::detail::Decimate({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(out, (std::vector<float>{2.5f, 4.5f, 0.0f}));
}

TEST(ToneDetector, DifferentiateHeadRoundsAsOneStepAtATime) {
    // The head of long levels runs its backward pass in scaled runs where
    // the samples allow: against the pass a step at a time, bit for bit, on
    // voice-like levels, on ones with zeros, tiny and huge samples (which
    // keep to the plain pass) and at lengths around the runs of sixteen.
    auto reference = [](const std::vector<float> &x, int32_t outputs) {
        const int32_t m = static_cast<int32_t>(x.size()) - 1;
        std::vector<float> back(x.size());
        float g = 0.75f * x[static_cast<size_t>(m)];
        for (int32_t i = m - 1; i >= 0; --i) {
            back[static_cast<size_t>(i)] = g;  // g of index i
            g = 0.75f * x[static_cast<size_t>(i)] + 0.25f * g;
        }
        std::vector<float> out(static_cast<size_t>(outputs));
        float f = 0.0f;
        for (int32_t i = 0; i < outputs; ++i) {
            f = i == 0 ? 0.75f * x[0] : 0.75f * x[static_cast<size_t>(i)] + 0.25f * f;
            out[static_cast<size_t>(i)] = f - back[static_cast<size_t>(i)];
        }
        return out;
    };
    uint32_t seed = 99;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    };
    // Each with subnormals flushed, as the engine computes, and kept.
    for (int mode = 0; mode < 2; ++mode) {
    std::unique_ptr<tv::DenormalScope> flushing(mode == 0 ? new tv::DenormalScope : nullptr);
    for (int32_t length : {40, 180, 181, 196, 555, 3072}) {
        for (int variant = 0; variant < 6; ++variant) {
            std::vector<float> x(static_cast<size_t>(length));
            for (size_t i = 0; i < x.size(); ++i) x[i] = 0.4f * std::sin(0.05f * static_cast<float>(i)) + 0.01f * noise();
            if (variant == 1) x[x.size() / 2] = 0.0f;
            if (variant == 2) x[x.size() - 3] = 1e-35f;
            if (variant == 3) x[x.size() / 3] = 1e30f;
            // A faint level dying into a long run of zeros, the pass into
            // the subnormals, then a sample again.
            if (variant >= 4)
                for (size_t i = 0; i < x.size(); ++i) x[i] = i < x.size() / 2 ? (i % 7 == 3 ? 0x1p-95f : 0.0f) : 0.0f;
            if (variant == 5) x[3] = 0x1p-98f;
            for (int32_t outputs : {1, 7, 132, length - 1}) {
                if (outputs > length - 1) continue;
                std::vector<float> got(static_cast<size_t>(outputs), -1.0f);
                tv::detail::DifferentiateHead(x.data(), length, outputs, got.data());
                const std::vector<float> want = reference(x, outputs);
                for (int32_t i = 0; i < outputs; ++i)
                    ASSERT_EQ(std::memcmp(&got[static_cast<size_t>(i)], &want[static_cast<size_t>(i)], sizeof(float)), 0)
                        << "length " << length << ", case " << variant << ", " << outputs << " outputs: value " << i
                        << " is " << got[static_cast<size_t>(i)] << ", one step at a time gives "
                        << want[static_cast<size_t>(i)];
            }
        }
    }
    }
}

TEST(ToneDetector, DifferentiateRejectsDcAndLiftsNyquist) {
    // Away from the ends, where the two passes have built up alike.
    const std::vector<float> flat = tv::detail::Differentiate(std::vector<float>(50, 0.7f));
    ASSERT_EQ(flat.size(), 49u);
    for (size_t i = 15; i < 35; ++i) EXPECT_NEAR(flat[i], 0.0f, 1e-6f) << "at " << i;

    std::vector<float> alternating(200);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i % 2) ? -1.0f : 1.0f;
    const std::vector<float> high = tv::detail::Differentiate(alternating);
    ASSERT_EQ(high.size(), 199u);
    for (size_t i = 40; i < 160; ++i) EXPECT_NEAR(high[i], 1.2f * alternating[i], 1e-5f) << "at " << i;

    // An impulse: the forward pass decays to the right, the backward pass
    // (read one sample later) to the left.
    std::vector<float> impulse(9, 0.0f);
    impulse[4] = 1.0f;
    const std::vector<float> d = tv::detail::Differentiate(impulse);
    const std::vector<float> expected = {-0.75f * 0.015625f, -0.75f * 0.0625f, -0.75f * 0.25f, -0.75f,
                                         0.75f,              0.75f * 0.25f,    0.75f * 0.0625f, 0.75f * 0.015625f};
    ASSERT_EQ(d.size(), expected.size());
    for (size_t i = 0; i < d.size(); ++i) EXPECT_FLOAT_EQ(d[i], expected[i]) << "at " << i;
    EXPECT_TRUE(tv::detail::Differentiate({1.0f}).empty());
    EXPECT_TRUE(tv::detail::Differentiate({}).empty());
}

TEST(ToneDetector, ApplyTapsSumsInTapOrderAndZeroesTheTail) {
    // Summed in tap order, 1 + 1e8 - 1e8 loses the 1; in any other order it
    // would survive.
    std::vector<float> x = {1.0f, 1e8f, -1e8f, 0.0f, 0.0f, 2.0f, 0.0f};
    const float ones[5] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    tv::detail::ApplyTaps(x.data(), 7, ones, 3);
    EXPECT_EQ(x, (std::vector<float>{0.0f, 0.0f, -1e8f, 2.0f, 0.0f, 0.0f, 0.0f}));

    std::vector<float> y = {1, 2, 3, 4, 5, 6, 7, 8};
    tv::detail::ApplyTaps(y.data(), 8, tv::detail::kPeakTaps, 5);
    const float first = 0.1f * 1 + 0.15f * 2 + 0.2f * 3 + 0.15f * 4 + 0.1f * 5;
    EXPECT_FLOAT_EQ(y[0], first);
    EXPECT_FLOAT_EQ(y[2], first + 2 * 0.7f);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(y[static_cast<size_t>(i)], 0.0f) << "at " << i;

    std::vector<float> shorter = {3, 4, 5};
    tv::detail::ApplyTaps(shorter.data(), 3, tv::detail::kPeakTaps, 5);
    EXPECT_EQ(shorter, (std::vector<float>{0, 0, 0}));
}

// The coarse estimate against its definition, composed of the whole-signal
// steps: it transforms only the first 128 smoothed values, so it must give
// exactly what they give, for levels shorter and longer than the window.
tv::detail::SpectralResult ReferenceSpectralEstimate(const std::vector<float> &x, int32_t rate, int32_t level) {
    std::vector<float> y = tv::detail::Differentiate(x);
    tv::detail::ApplyTaps(y.data(), static_cast<int32_t>(y.size()), tv::detail::kSmoothingTaps, 5);
    std::vector<float> buffer(130, 0.0f);
    for (size_t i = 0; i < std::min<size_t>(y.size(), 128); ++i) buffer[i] = std::max(y[i], 0.0f);
    nspsRealFft(buffer.data(), 7, NSP_Forw);
    std::vector<SCplx> bins(65);
    for (size_t k = 0; k < 65; ++k) bins[k] = {buffer[2 * k], buffer[2 * k + 1]};
    std::vector<float> a(66, 0.0f);
    nspcbMag(bins.data() + 1, a.data(), 64);
    tv::detail::ApplyTaps(a.data(), 64, tv::detail::kCombTaps, 5);
    nspsRealFft(a.data(), 6, NSP_Forw);
    for (size_t k = 0; k < 32; ++k) bins[k] = {a[2 * k], a[2 * k + 1]};
    float b[32];
    nspcbMag(bins.data(), b, 32);
    b[0] = 0.0f;
    tv::detail::ApplyTaps(b, 32, tv::detail::kPeakTaps, 5);
    const int32_t e = tv::detail::LowestIndex(rate, level);
    for (int32_t i = 0; i < e - 1; ++i) b[i] = 0.0f;
    const float s = nspsSum(b, 32);
    const float p = tv::detail::PeakCentroid(b, e);
    const float strength = s > 0.0f ? b[static_cast<int>(std::floor(p))] * static_cast<float>(28 - e) / s : 0.0f;
    return {p + 2.5, strength};
}

TEST(ToneDetector, SpectralEstimateMatchesItsDefinition) {
    const std::vector<float> voice = tvtest::Voice(2000, 11025.0, 147.0, {730.0, 1090.0, 2440.0}, 21);
    bool someStrength = false;
    for (int32_t length : {2, 5, 50, 127, 128, 129, 130, 132, 133, 134, 137, 192, 384, 768, 1536}) {
        const std::vector<float> x(voice.begin() + 300, voice.begin() + 300 + length);
        for (const auto &rl : {std::make_pair(44100, 2), std::make_pair(8000, 0), std::make_pair(16000, 1)}) {
            const tv::detail::SpectralResult expected = ReferenceSpectralEstimate(x, rl.first, rl.second);
            const tv::detail::SpectralResult got = tv::detail::SpectralEstimate(x.data(), length, rl.first, rl.second);
            EXPECT_EQ(got.estimate, expected.estimate) << length << " samples, " << rl.first << " Hz, level " << rl.second;
            EXPECT_EQ(got.strength, expected.strength) << length << " samples, " << rl.first << " Hz, level " << rl.second;
            someStrength = someStrength || got.strength > 0.0f;
        }
    }
    EXPECT_TRUE(someStrength);
    // Level 3 of a 44100 Hz stream runs at 2756.25 Hz; a 150 Hz voice there
    // reads as q * 16 = 294 samples at the stream's rate.
    const std::vector<float> level3 = tvtest::Voice(400, 2756.25, 150.0, {700.0, 1100.0}, 4);
    const tv::detail::SpectralResult r = tv::detail::SpectralEstimate(level3.data(), 400, 44100, 3);
    EXPECT_NEAR(r.estimate * 16.0, 294.0, 294.0 * 0.05) << "strength " << r.strength;
    EXPECT_GT(r.strength, 1.0f);
}

// The choice keeps a lag of about twice the current result out unless its
// score is clearly better (1 - best / g >= 0.165), but takes its score.
TEST(ToneDetector, ChoiceRule) {
    const struct {
        const char *what;
        int32_t result;
        float best;
        int32_t lag;
        float g;
        int32_t expectedResult;
        float expectedBest;
    } cases[] = {
        {"first candidate beats the fallback", 512, -10.0f, 260, 0.0f, 260, 0.0f},
        {"first candidate at twice the fallback", 512, -10.0f, 1024, 0.1f, 1024, 0.1f},
        {"not above 0.93 of best", 100, 1.0f, 150, 0.92f, 100, 1.0f},
        {"above 0.93 of best", 100, 1.0f, 150, 0.94f, 150, 0.94f},
        {"1.95x, not clearly better", 100, 1.0f, 195, 1.1f, 100, 1.1f},
        {"1.95x, clearly better", 100, 1.0f, 195, 1.25f, 195, 1.25f},
        {"1.95x, weaker but above 0.93", 100, 1.0f, 195, 0.95f, 100, 0.95f},
        {"exactly 1.9x is not about twice", 100, 1.0f, 190, 0.95f, 190, 0.95f},
        {"exactly 2.1x is not about twice", 100, 1.0f, 210, 0.95f, 210, 0.95f},
        {"2.05x, not clearly better", 100, 1.0f, 205, 1.19f, 100, 1.19f},
        {"2.05x, clearly better", 100, 1.0f, 205, 1.2f, 205, 1.2f},
        {"half the result is an ordinary candidate", 200, 1.0f, 100, 0.95f, 100, 0.95f},
        {"zero score never replaces a zero best", 252, 0.0f, 500, 0.0f, 252, 0.0f},
    };
    for (const auto &c : cases) {
        tv::detail::Choice choice{c.result, c.best};
        tv::detail::ChooseCandidate(&choice, c.lag, c.g);
        EXPECT_EQ(choice.result, c.expectedResult) << c.what;
        EXPECT_EQ(choice.best, c.expectedBest) << c.what;
    }
}

// The fused sums of the lag search must give exactly what nspsSum gives over
// the products formed one by one.
TEST(ToneDetector, FusedSumsMatchTheKitsSum) {
    const std::vector<float> a = tvtest::Noise(80, 11, 3.0f), b = tvtest::Noise(80, 12, 3.0f);
    for (int32_t n = 0; n <= 77; ++n) {
        std::vector<float> products(static_cast<size_t>(n) + 1), squares(static_cast<size_t>(n) + 1);
        nspsbMpy3(a.data(), b.data(), products.data(), n);
        nspsbSqr2(a.data(), squares.data(), n);
        const float p = n ? nspsSum(products.data(), n) : 0.0f;
        const float s = n ? nspsSum(squares.data(), n) : 0.0f;
        float fusedS = -1.0f, fusedP = -1.0f;
        tv::SumSquaresAndProducts(a.data(), b.data(), n, &fusedS, &fusedP);
        EXPECT_EQ(fusedS, s) << "squares of " << n;
        EXPECT_EQ(fusedP, p) << "products of " << n;
        EXPECT_EQ(tv::SumOfProducts(a.data(), b.data(), n), p) << "products of " << n;
        tv::RunningSum running;
        for (int32_t i = 0; i < n; ++i) running.Add(squares[static_cast<size_t>(i)]);
        EXPECT_EQ(running.Value(), s) << "running sum of " << n;
    }
}

// The lag search against its definition: three sums by nspsSum over products
// formed one by one, the score from the single-precision product of the
// energies, the first maximum. Sums stop where the signal ends.
tv::detail::LagResult ReferenceRefineLag(const std::vector<float> &x, float estimate, int32_t a) {
    const int32_t t = static_cast<int32_t>(std::floor(estimate));
    const int32_t length = static_cast<int32_t>(x.size());
    std::vector<float> scores;
    for (int32_t tau = t - a; tau <= t + a; ++tau) {
        const int32_t w = static_cast<int32_t>(std::floor(tau * 0.5));
        const int32_t n0 = std::min(w, length), n1 = std::max(0, std::min(w, length - tau));
        std::vector<float> p(static_cast<size_t>(std::max(w, 1)));
        nspsbSqr2(x.data(), p.data(), n0);
        const float e0 = n0 > 0 ? nspsSum(p.data(), n0) : 0.0f;
        nspsbSqr2(x.data() + tau, p.data(), n1);
        const float e1 = n1 > 0 ? nspsSum(p.data(), n1) : 0.0f;
        nspsbMpy3(x.data(), x.data() + tau, p.data(), n1);
        const float c = n1 > 0 ? nspsSum(p.data(), n1) : 0.0f;
        const float product = e0 * e1;
        scores.push_back(product == 0.0f ? 0.0f : c / std::sqrt(product));
    }
    int index = 0;
    const float best = nspsMaxExt(scores.data(), static_cast<int>(scores.size()), &index);
    return {t - a + index, best};
}

TEST(ToneDetector, RefineLagMatchesItsDefinitionExactly) {
    const std::vector<float> voice = tvtest::Voice(3000, 44100.0, 137.0, {730.0, 1090.0, 2440.0}, 3);
    const std::vector<float> noise = tvtest::Noise(3000, 5);
    const struct {
        const std::vector<float> *x;
        float estimate;
        int32_t a;
    } cases[] = {{&voice, 330.7f, 8}, {&voice, 640.2f, 16}, {&voice, 1040.0f, 32}, {&voice, 11.5f, 2},
                 {&noise, 260.0f, 8}, {&noise, 999.9f, 32}, {&noise, 57.0f, 4}};
    for (const auto &c : cases) {
        const tv::detail::LagResult expected = ReferenceRefineLag(*c.x, c.estimate, c.a);
        const tv::detail::LagResult got =
            tv::detail::RefineLag(c.x->data(), static_cast<int32_t>(c.x->size()), c.estimate, c.a);
        EXPECT_EQ(got.lag, expected.lag) << "estimate " << c.estimate << ", half-width " << c.a;
        EXPECT_EQ(got.score, expected.score) << "estimate " << c.estimate << ", half-width " << c.a;
    }
    // On a sine of period 100 the search finds 100 from either side.
    const std::vector<float> sine = tvtest::Sine(1000, 44100.0, 441.0);
    for (float estimate : {93.0f, 107.9f}) {
        const auto r = tv::detail::RefineLag(sine.data(), 1000, estimate, 8);
        EXPECT_EQ(r.lag, 100) << "from " << estimate;
        EXPECT_NEAR(r.score, 1.0f, 1e-4f) << "from " << estimate;
    }
}

TEST(ToneDetector, RefineLagStopsItsSumsAtTheEnd) {
    const std::vector<float> noise = tvtest::Noise(400, 9);
    // Lags 284 .. 316 need up to 474 samples; 256 .. 288 up to 432.
    for (float estimate : {300.0f, 272.5f}) {
        const tv::detail::LagResult expected = ReferenceRefineLag(noise, estimate, 16);
        const tv::detail::LagResult got = tv::detail::RefineLag(noise.data(), 400, estimate, 16);
        EXPECT_EQ(got.lag, expected.lag) << "estimate " << estimate;
        EXPECT_EQ(got.score, expected.score) << "estimate " << estimate;
    }
}

// Tiny blocks and levels shorter than the 128-sample window (late crossings
// at rates just above a power-of-two multiple of 2000 Hz) must stay within
// their samples; the sanitizer build checks the reads.
TEST(ToneDetector, ShortBlocksAndShortLevelsStayInBounds) {
    for (int32_t rate : {4000, 4800, 8000, 9000, 17000, 44100}) {
        CToneDetector2 detector;
        detector.SetRate(rate);
        for (int32_t len = 0; len <= 400; len += (len < 40 ? 1 : 23)) {
            // The exact length in a buffer of its own, so reading past it is
            // an error the sanitizer sees.
            std::vector<float> x = tvtest::Noise(static_cast<size_t>(len), 100 + static_cast<uint32_t>(len));
            const int32_t first = detector.DetectPeriod(x.data(), len);
            EXPECT_EQ(detector.DetectPeriod(x.data(), len), first) << len << " samples at " << rate << " Hz";
        }
        // A late crossing leaves the coarsest level under 129 samples.
        const int32_t len = 3 * BlockLength(rate);
        std::vector<float> x = tvtest::Voice(static_cast<size_t>(len), rate, 150.0);
        const int32_t k = len - static_cast<int32_t>(len * 2.3 / 3.0);
        for (int32_t i = 0; i <= k; ++i) x[static_cast<size_t>(i)] = 0.1f;
        x[static_cast<size_t>(k) + 1] = -0.1f;
        const DetectionTrace trace = Trace(rate, x);
        EXPECT_EQ(trace.crossing, k) << "at " << rate << " Hz";
        EXPECT_GT(trace.result, 0) << "at " << rate << " Hz";
    }
}

// What the detector achieves on synthetic vowels (the accuracy report in
// bench/ prints the whole table): from 85 Hz up every block is within 2 % of
// the period or, at worst, 3 % of half of it (the choice rule keeps a strong
// half-period estimate against its own double), and at least 95 % of the
// blocks of every rate are right. At 70 Hz the coarse levels' windows span
// little more than two periods, yet most blocks are right at every rate: at
// 8000 and 16000 Hz the level added at 2000 Hz sees them (the pyramid's own
// coarsest, at 4000 Hz, mostly fails there). At 8000 Hz the periods of 450
// and 500 Hz (16 to 18 samples) lie at the lower edge of the finest level's
// search (15 samples) and mostly come out doubled; they are left out. The
// rates beyond the C records' lanes are held to the same bounds.
TEST(ToneDetector, FindsThePeriodOfSyntheticVowels) {
    const double f0s[] = {70, 85, 100, 120, 150, 180, 220, 260, 300, 350, 400, 450, 500};
    for (int32_t rate : {8000, 16000, 22050, 44100, 48000, 96000, 192000}) {
        tvtest::DetectorTally fromEightyFive, seventy;
        for (double f0 : f0s) {
            const tvtest::DetectorTally cell = tvtest::DetectorCell(rate, f0, 6);
            if (f0 < 85.0)
                seventy.Add(cell);
            else if (rate > 8000 || f0 <= 400.0)
                fromEightyFive.Add(cell);
        }
        const tvtest::DetectorTally &t = fromEightyFive;
        EXPECT_GE(t.ok * 100, t.Total() * 95) << "from 85 Hz up at " << rate << " Hz: " << t.ok << " of " << t.Total()
                                              << " within 2 %";
        EXPECT_EQ(t.twice + t.other, 0) << "from 85 Hz up at " << rate << " Hz: blocks neither right nor half";
        EXPECT_GE(seventy.ok * 4, seventy.Total() * 3) << "70 Hz at " << rate << " Hz: " << seventy.ok << " of "
                                                       << seventy.Total();
    }
}

}  // namespace
