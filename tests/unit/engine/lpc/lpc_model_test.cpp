/*
 * Holds the linear-prediction model to independent answers: a double-precision recursion, plain
 * reference filters, and single analyses for the paired and fourfold ones. Analyse turns samples
 * into autocorrelation and coefficients; InverseFilter and SynthesisFilter then work in place with
 * those coefficients, each on a memory of its own that carries over from call to call.
 * AnalysePeriod joins pre-emphasis, analysis and inverse filter over two periods. Silence,
 * overflow and a fully predictable sine probe where the recursion must stop early or not start. No
 * model is shared between tests.
 */
#include "engine/lpc/lpc_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kit/nsp.h"
#include "tests/support/accuracy.h"
#include "tests/support/reference_filters.h"
#include "tests/support/signals.h"

namespace {

TEST(LpcModel, StartsAllZero) {
    LpcModel model(55);
    EXPECT_EQ(model.order, 55);
    EXPECT_EQ(model.coefficients.length, 55);
    // One more than the order: lag 0, the energy that the recursion divides by, is stored besides
    // lags 1 to 55.
    EXPECT_EQ(model.autocorrelation.length, 56);
    EXPECT_EQ(model.scratch.length, 55);
    EXPECT_EQ(model.analysisMemory.length, 55);
    EXPECT_EQ(model.synthesisMemory.length, 55);
    for (int i = 0; i < 55; ++i) {
        EXPECT_EQ(model.coefficients[i], 0.0f);
        EXPECT_EQ(model.analysisMemory[i], 0.0f);
        EXPECT_EQ(model.synthesisMemory[i], 0.0f);
    }
}

// The single-precision recursion against a double-precision one on the same
// autocorrelation, and both against the process's own coefficients.
TEST(LpcModel, AnalyseMatchesDoublePrecisionLevinsonOnAnArProcess) {
    // Each entry of poles adds two orders, so a process of two entries has order 4. The rows
    // fitted at 12 and 55 lie above their process's own order.
    const struct {
        const char *what;
        std::vector<std::pair<double, double>> poles;
        int order;
        // Loosens from 5e-6 at order 2 to 0.05 at order 55, because rounding in each order of the
        // recursion feeds into the next.
        double tolerance;       // on the coefficients against double precision
        // 0.0 marks rows where it is not used, since their order differs from twice the number of
        // pole entries.
        double truthTolerance;  // against the process, at its own order
    } cases[] = {
        {"AR(2), one resonance", {{0.9, 0.3}}, 2, 5e-6, 5e-3},
        {"AR(4), two resonances", {{0.95, 0.2}, {0.8, 1.1}}, 4, 5e-4, 0.06},
        {"AR(4) fitted at order 12", {{0.95, 0.2}, {0.8, 1.1}}, 12, 2e-3, 0.0},
        {"AR(6) fitted at order 55", {{0.97, 0.15}, {0.9, 0.6}, {0.85, 1.6}}, 55, 0.05, 0.0},
    };
    for (const auto &c : cases) {
        const tvtest::ArFit fit = tvtest::FitArProcess(c.poles, c.order);
        EXPECT_LE(fit.autocorrelation, 1e-4) << c.what << ": largest autocorrelation error, relative to r0";
        EXPECT_LE(fit.fromDouble, c.tolerance) << c.what << ": largest difference from double precision";
        // At the process's own order the fit also finds the process.
        if (static_cast<size_t>(c.order) == c.poles.size() * 2) {
            EXPECT_LE(fit.fromProcess, c.truthTolerance) << c.what << ": largest difference from the process";
        }
    }
}

// Bit for bit the memory-and-sum definition, in chunks of any size.
TEST(LpcModel, FiltersMatchTheirDefinitionAcrossChunks) {
    const std::vector<float> voice = tvtest::Voice(3000, 44100.0, 160.0);
    // Orders on both sides of a multiple of four, and orders far longer than the first chunks, so
    // that the history has to reach back over several calls.
    for (int order : {1, 3, 4, 5, 8, 12, 55, 110, 256, 257, 300}) {
        LpcModel model(order);
        model.Analyse(voice.data(), 1200);
        // The reference takes the model's own coefficients, so a difference can come from the
        // filtering alone and not from the analysis.
        const std::vector<float> a(model.coefficients.data, model.coefficients.data + order);
        std::vector<float> mine(voice.begin(), voice.begin() + 1500), reference = mine;
        std::vector<float> refMemory(static_cast<size_t>(order), 0.0f);
        tvtest::ReferenceInverse(a, refMemory, reference.data(), 1500);
        int at = 0;
        // The chunks add up to 1500. The odd lengths leave later chunks starting at positions that
        // are no multiple of four.
        for (int chunk : {1, 2, 7, 55, 64, 300, 1071}) {
            model.InverseFilter(mine.data() + at, chunk);
            at += chunk;
        }
        ASSERT_EQ(at, 1500);
        for (int t = 0; t < 1500; ++t) ASSERT_EQ(mine[static_cast<size_t>(t)], reference[static_cast<size_t>(t)]) << "order " << order << ", inverse at " << t;
        // The memory must agree entry by entry, in the reference's order, or the next call would
        // go on from a different history.
        for (int j = 0; j < order; ++j) EXPECT_EQ(model.analysisMemory[j], refMemory[static_cast<size_t>(j)]) << "order " << order;

        std::vector<float> synth = mine, refSynth = mine;
        // Synthesis has not run yet and the model keeps a separate memory for it, so the reference
        // starts again from zeros instead of from what the inverse filter left.
        std::fill(refMemory.begin(), refMemory.end(), 0.0f);
        tvtest::ReferenceSynthesis(a, refMemory, refSynth.data(), 1500);
        model.SynthesisFilter(synth.data(), 1000);
        model.SynthesisFilter(synth.data() + 1000, 500);
        for (int t = 0; t < 1500; ++t) ASSERT_EQ(synth[static_cast<size_t>(t)], refSynth[static_cast<size_t>(t)]) << "order " << order << ", synthesis at " << t;
    }
}

// The two filters undo each other whatever the coefficients are, provided both start from zero
// memory. That is why the 2000 samples analysed need not be the 3000 filtered. Rounding is what
// remains, hence a tolerance instead of equality.
TEST(LpcModel, SynthesisUndoesTheInverseFilter) {
    for (double f0 : {90.0, 210.0, 430.0}) {
        const std::vector<float> voice = tvtest::Voice(4000, 44100.0, f0);
        LpcModel model(55);
        model.Analyse(voice.data(), 2000);
        std::vector<float> x(voice.begin() + 1000, voice.end());
        model.InverseFilter(x.data(), static_cast<int32_t>(x.size()));
        model.SynthesisFilter(x.data(), static_cast<int32_t>(x.size()));
        double worst = 0.0;
        for (size_t t = 0; t < x.size(); ++t) worst = std::max(worst, std::fabs(double(x[t]) - voice[t + 1000]));
        EXPECT_LT(worst, 1e-4) << "F0 " << f0;
    }
}

TEST(LpcModel, SilentPeriodPassesThePreEmphasisedSamples) {
    // All zeros, and samples so small that r0 is below the smallest normal float.
    const std::vector<float> zeros(401, 0.0f);
    // Two periods of 200 plus one sample of history make 401. Samples around 1e-21 square to about
    // 1e-42, and 400 of those add up to about 4e-40, below the smallest normal float of about
    // 1.18e-38.
    const std::vector<float> tiny = tvtest::Noise(401, 3, 1e-21f);
    for (const std::vector<float> *x : {&zeros, &tiny}) {
        LpcModel model(55);
        vect<float> residual(200);
        AnalysePeriod(x->data(), &model, &residual);
        EXPECT_LE(model.autocorrelation[0], FLT_MIN);
        for (int j = 0; j < 55; ++j) EXPECT_EQ(model.coefficients[j], 0.0f) << "a" << j + 1;
        for (int k = 0; k < 200; ++k) {
            // With all coefficients zero the inverse filter passes its input unchanged, so the
            // residual is exactly the pre-emphasised signal. Sample 0 serves as history for sample
            // 1 and has no residual of its own.
            const float w = (*x)[static_cast<size_t>(k) + 1] - kPreEmphasis * (*x)[static_cast<size_t>(k)];
            ASSERT_EQ(residual[k], w) << "at " << k;
        }
    }
    // A model that had coefficients forgets them on silence.
    const std::vector<float> voice = tvtest::Voice(400, 44100.0, 200.0);
    LpcModel model(10);
    model.Analyse(voice.data(), 400);
    // Without a non-zero coefficient here, the check after the silent analysis would prove
    // nothing.
    ASSERT_NE(model.coefficients[0], 0.0f);
    model.Analyse(zeros.data(), 400);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(model.coefficients[j], 0.0f) << "a" << j + 1;
}

// r0 exactly the smallest normal float is silence; one step above runs the
// recursion. Two samples a, b give r0 = a^2 + b^2 and r1 = a b != 0.
TEST(LpcModel, SilenceThresholdIsTheSmallestNormalFloat) {
    // With b = 2^-74, b^2 = 2^-148 fills the gap and r0 rounds to 2^-126, the threshold itself.
    // With b = 2^-73, b^2 = 2^-146 brings r0 to 2^-126 + 3 * 2^-148, just above it.
    const float a = std::ldexp(1.0f, -63) - std::ldexp(1.0f, -86);  // a^2 = 2^-126 - 2^-148
    const struct {
        float b;
        bool silent;
    } cases[] = {{std::ldexp(1.0f, -74), true}, {std::ldexp(1.0f, -73), false}};
    for (const auto &c : cases) {
        std::vector<float> x(12, 0.0f);
        x[0] = a;
        x[1] = c.b;
        LpcModel model(4);
        model.Analyse(x.data(), 12);
        if (c.silent)
            EXPECT_EQ(model.autocorrelation[0], 1.1754944e-38f);
        else
            EXPECT_GT(model.autocorrelation[0], 1.1754944e-38f);
        // A non-zero r1 shows that a zero first coefficient comes from the threshold, not from
        // samples without correlation.
        ASSERT_NE(model.autocorrelation[1], 0.0f);
        EXPECT_EQ(model.coefficients[0] == 0.0f, c.silent) << "b = " << c.b << ": a1 = " << model.coefficients[0];
    }
}

TEST(LpcModel, AnalysePeriodFitsBothPeriodsAndFiltersTheFirst) {
    const std::vector<float> voice = tvtest::Voice(1200, 44100.0, 180.0);
    // 44100 / 180, one period of the voice.
    const int u = 245;
    LpcModel model(55);
    vect<float> residual(u);
    AnalysePeriod(voice.data() + 100, &model, &residual);

    std::vector<float> w(2 * u);
    // Index 100 is the history sample that AnalysePeriod reads before its first output. Two
    // periods therefore take 2 * 245 + 1 = 491 samples of voice.
    for (int k = 0; k < 2 * u; ++k) w[static_cast<size_t>(k)] = voice[static_cast<size_t>(101 + k)] - 0.98f * voice[static_cast<size_t>(100 + k)];
    LpcModel fitted(55);
    fitted.Analyse(w.data(), 2 * u);
    // Lags run to 55 inclusive, one more than there are coefficients.
    for (int k = 0; k <= 55; ++k) EXPECT_EQ(model.autocorrelation[k], fitted.autocorrelation[k]) << "lag " << k;
    for (int j = 0; j < 55; ++j) EXPECT_EQ(model.coefficients[j], fitted.coefficients[j]) << "a" << j + 1;
    // The first period, filtered without history.
    fitted.InverseFilter(w.data(), u);
    for (int k = 0; k < u; ++k) ASSERT_EQ(residual[k], w[static_cast<size_t>(k)]) << "at " << k;
    // With nothing in the memory, the first residual sample has no prediction to subtract and
    // equals the pre-emphasised sample.
    EXPECT_EQ(residual[0], voice[101] - 0.98f * voice[100]);
    // A good fit leaves a residual much weaker than the pre-emphasised period.
    double in = 0.0, out = 0.0;
    for (int k = 0; k < u; ++k) {
        const double e = voice[static_cast<size_t>(101 + k)] - 0.98f * voice[static_cast<size_t>(100 + k)];
        in += e * e;
        out += double(residual[k]) * residual[k];
    }
    // Compares energies over the first period: the residual may keep less than 30 percent of what
    // went in.
    EXPECT_LT(out, 0.3 * in);
}

// Input that drives the prediction error to zero or below in single
// precision (a sine of exactly 100 samples' period is fully predicted by two
// poles; 1e20 squared overflows): the model keeps the orders found before and
// stays finite and stable.
TEST(LpcModel, IllConditionedInputKeepsTheOrdersFoundBefore) {
    const struct {
        const char *what;
        std::vector<float> x;
        bool firstOrderOnly;
    } cases[] = {
        {"overflowing samples", std::vector<float>(400, 1e20f), false},
        {"sine, 400 samples", tvtest::Sine(400, 44100.0, 441.0), false},
        {"sine, 2000 samples", tvtest::Sine(2000, 44100.0, 441.0), true},
    };
    for (const auto &c : cases) {
        LpcModel model(55);
        model.Analyse(c.x.data(), static_cast<int32_t>(c.x.size()));
        // Orders the recursion never reached leave their coefficients at zero, so the last
        // non-zero one tells how far it got. None at all gives 0.
        int kept = 0;
        for (int j = 0; j < 55; ++j) {
            ASSERT_TRUE(std::isfinite(model.coefficients[j])) << c.what << ": a" << j + 1;
            if (model.coefficients[j] != 0.0f) kept = j + 1;
        }
        EXPECT_LT(kept, 55) << c.what << ": the recursion should have stopped early";
        if (c.firstOrderOnly) {
            EXPECT_EQ(kept, 1) << c.what;
            // After a single step nothing has revised the first coefficient, so it is still -r1 /
            // r0 exactly.
            EXPECT_EQ(model.coefficients[0], -model.autocorrelation[1] / model.autocorrelation[0]) << c.what;
        }
        // The impulse response of 1 / A(z) does not grow.
        std::vector<float> impulse(20000, 0.0f);
        // A single 1 through the synthesis filter brings out its impulse response. A pole outside
        // the unit circle would make the last 1000 of the 20000 samples larger than the first
        // 1000.
        impulse[0] = 1.0f;
        model.SynthesisFilter(impulse.data(), 20000);
        double head = 0.0, tail = 0.0;
        for (size_t t = 0; t < 1000; ++t) head = std::max(head, std::fabs(double(impulse[t])));
        for (size_t t = 19000; t < 20000; ++t) tail = std::max(tail, std::fabs(double(impulse[t])));
        EXPECT_TRUE(std::isfinite(tail)) << c.what;
        EXPECT_LE(tail, head) << c.what;
    }
}

}  // namespace

// Two analyses at once give each model exactly what it gets alone, also
// where one recursion stops early or never starts.
TEST(LpcModel, PairedAnalysesEqualSingleOnes) {
    const std::vector<float> voice = tvtest::Voice(1200, 44100.0, 160.0);
    const std::vector<float> sine = tvtest::Sine(2000, 44100.0, 441.0);
    const std::vector<float> silence(600, 0.0f);
    const struct {
        const char *what;
        // References, so the vectors above must outlive the table. In the last row both name the
        // same buffer.
        const std::vector<float> &first, &second;
    } cases[] = {
        {"voice and sine", voice, sine},
        {"sine and voice", sine, voice},
        {"voice and silence", voice, silence},
        {"silence and silence", silence, silence},
    };
    for (const auto &c : cases) {
        // Four fresh models: two analysed singly as the expected values, two for the paired call.
        // The signals differ in length, so one of a pair may run out of samples first.
        LpcModel aloneFirst(55), aloneSecond(55), first(55), second(55);
        aloneFirst.Analyse(c.first.data(), static_cast<int32_t>(c.first.size()));
        aloneSecond.Analyse(c.second.data(), static_cast<int32_t>(c.second.size()));
        LpcModel::AnalysePair(first, c.first.data(), static_cast<int32_t>(c.first.size()), second, c.second.data(),
                              static_cast<int32_t>(c.second.size()));
        for (int j = 0; j < 55; ++j) {
            // Compares bits, not values: unlike ==, this tells -0 from +0.
            ASSERT_EQ(std::memcmp(&first.coefficients.data[j], &aloneFirst.coefficients.data[j], sizeof(float)), 0)
                << c.what << ": first model's a" << j + 1 << " is " << first.coefficients[j] << ", alone "
                << aloneFirst.coefficients[j];
            ASSERT_EQ(std::memcmp(&second.coefficients.data[j], &aloneSecond.coefficients.data[j], sizeof(float)), 0)
                << c.what << ": second model's a" << j + 1 << " is " << second.coefficients[j] << ", alone "
                << aloneSecond.coefficients[j];
        }
    }
}

// Four analyses at once likewise, with silence among them (one recursion
// never starting) and with a model of another order (each alone then).
TEST(LpcModel, FourAnalysesAtOnceEqualSingleOnes) {
    const std::vector<float> voice = tvtest::Voice(1200, 44100.0, 160.0);
    const std::vector<float> low = tvtest::Voice(1500, 44100.0, 95.0);
    const std::vector<float> sine = tvtest::Sine(2000, 44100.0, 441.0);
    const std::vector<float> silence(600, 0.0f);
    // Lengths 1200, 2000, 600 and 1500: no two of the four analyses cover the same number of
    // samples.
    const std::vector<float> *signals[4] = {&voice, &sine, &silence, &low};
    // With 55 all four orders agree; with 40 the last model differs from the others, and its
    // result must still be that of a single analysis.
    for (int32_t lastOrder : {55, 40}) {
        LpcModel alone[4] = {LpcModel(55), LpcModel(55), LpcModel(55), LpcModel(lastOrder)};
        LpcModel four[4] = {LpcModel(55), LpcModel(55), LpcModel(55), LpcModel(lastOrder)};
        const float *x[4];
        int32_t lengths[4];
        LpcModel *models[4];
        for (int k = 0; k < 4; ++k) {
            x[k] = signals[k]->data();
            lengths[k] = static_cast<int32_t>(signals[k]->size());
            alone[k].Analyse(x[k], lengths[k]);
            // AnalyseFour takes pointers and writes its results into the models of the array four,
            // which are compared below.
            models[k] = &four[k];
        }
        LpcModel::AnalyseFour(models, x, lengths);
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < four[k].order; ++j)
                ASSERT_EQ(std::memcmp(&four[k].coefficients.data[j], &alone[k].coefficients.data[j], sizeof(float)), 0)
                    << "model " << k << " (last of order " << lastOrder << "): a" << j + 1 << " is "
                    << four[k].coefficients[j] << ", alone " << alone[k].coefficients[j];
    }
}
