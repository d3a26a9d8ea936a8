// The effect end to end through the exported entry points: the output's
// pitch is the input's times Pitch / 100, its length and formants are the
// input's, extreme settings and long streams run clean, and no output sample
// is ever NaN or infinite for finite input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/signals.h"
#include "tests/support/stream_host.h"

using namespace tvtest;

namespace {

// Owns one instance and frees it on leaving the scope, also when a failed assert returns early.
// The pointer stays null if creation failed, and then nothing is freed.
struct Instance {
    EffectInstance *p;
    explicit Instance(int32_t pitch) : p(NewInstance(pitch)) {}
    ~Instance() {
        if (p) Plugin().Free(p);
    }
};

// Sends one mono stream through a fresh instance, so no state passes from one call to the next and
// results can be compared. A failed open is reported here, and missing output comes back as an
// empty vector, which the callers' size checks catch.
std::vector<float> Process(const std::vector<float> &input, int32_t rate, int32_t pitch, uint32_t request = 4096) {
    Instance inst(pitch);
    StreamResult r = RunStream(inst.p, {input}, rate, request);
    EXPECT_EQ(r.openResult, 0) << "rate " << rate;
    return r.output.empty() ? std::vector<float>() : r.output[0];
}

// Writes the index of the first bad sample to `where` only on failure, so callers set it to 0
// beforehand.
bool AllFinite(const std::vector<float> &x, size_t *where) {
    for (size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i])) {
            *where = i;
            return false;
        }
    return true;
}

// Covers the half-open range from `from` up to but excluding `to`, and gives 0 for an empty one.
// The sum is kept in double so that long streams do not lose small terms.
double Rms(const std::vector<float> &x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

// Peaks between 200 and 3500 Hz of the LPC envelope of a stretch: the
// autocorrelation method on Hann-windowed, pre-emphasised frames, their
// autocorrelations summed so the envelope is the stretch's average.
std::vector<double> EnvelopePeaks(const std::vector<float> &x, size_t from, size_t to, double rate) {
    // The model order grows with the rate: 22050 Hz gives 14 + 4 = 18, and 48000 Hz gives 32 + 4 =
    // 36.
    const int order = static_cast<int>(rate / 1500) + 4;
    const double pi = 3.14159265358979323846;
    const size_t length = static_cast<size_t>(rate / 25);
    std::vector<double> r(static_cast<size_t>(order + 1), 0.0), w(length);
    // Frames last 40 ms and overlap by half, at 44100 Hz 1764 samples with a step of 882.
    // Pre-emphasis reads the sample before each frame, so `from` must be at least 1.
    for (size_t start = from; start + length < to; start += length / 2) {
        for (size_t i = 0; i < length; ++i) {
            const double pre = double(x[start + i]) - 0.97 * double(x[start + i - 1]);
            w[i] = pre * (0.5 - 0.5 * std::cos(2 * pi * double(i) / double(length - 1)));
        }
        for (int k = 0; k <= order; ++k)
            for (size_t i = 0; i + static_cast<size_t>(k) < length; ++i) r[static_cast<size_t>(k)] += w[i] * w[i + static_cast<size_t>(k)];
    }
    r[0] *= 1.0001;  // a little white noise keeps the model well conditioned
    std::vector<double> a(static_cast<size_t>(order + 1), 0.0), tmp;
    a[0] = 1.0;
    double err = r[0];
    // Levinson-Durbin recursion: pass i extends the predictor of order i - 1 by one coefficient,
    // k, and shrinks the prediction error by 1 - k * k. The error starts at r[0] and is a divisor,
    // so the stretch must not be silent.
    for (int i = 1; i <= order; ++i) {
        double acc = r[static_cast<size_t>(i)];
        for (int j = 1; j < i; ++j) acc += a[static_cast<size_t>(j)] * r[static_cast<size_t>(i - j)];
        const double k = -acc / err;
        // Each new coefficient mixes the old a[j] with the old a[i - j], so the update reads from
        // a copy. In place, the second half of the loop would see values already changed.
        tmp = a;
        for (int j = 1; j < i; ++j) a[static_cast<size_t>(j)] = tmp[static_cast<size_t>(j)] + k * tmp[static_cast<size_t>(i - j)];
        a[static_cast<size_t>(i)] = k;
        err *= 1 - k * k;
    }
    std::vector<double> env, freq;
    // Evaluates the predictor polynomial every 5 Hz. The grid runs past 200 and 3500 Hz on both
    // sides so that a peak at either limit still has neighbours to compare with.
    for (double f = 150; f <= 3600; f += 5) {
        double re = 0, im = 0;
        for (int j = 0; j <= order; ++j) {
            re += a[static_cast<size_t>(j)] * std::cos(2 * pi * f * j / rate);
            im -= a[static_cast<size_t>(j)] * std::sin(2 * pi * f * j / rate);
        }
        // The envelope is the inverse of the polynomial's squared magnitude, hence the minus sign.
        // The gain is left out, as it would shift the whole curve and move no peak.
        env.push_back(-10 * std::log10(re * re + im * im));
        freq.push_back(f);
    }
    std::vector<double> peaks;
    // Strictly above the left neighbour but only not below the right one, so two equal points at a
    // summit count as one peak.
    for (size_t i = 1; i + 1 < env.size(); ++i)
        if (env[i] > env[i - 1] && env[i] >= env[i + 1] && freq[i] >= 200 && freq[i] <= 3500) peaks.push_back(freq[i]);
    return peaks;
}

}  // namespace

// `pitch` is the setting in percent, and `f0` is the fundamental of the synthetic input in Hz.
struct PitchCase {
    int32_t rate;
    int32_t pitch;
    double f0;
};

class OutputPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(OutputPitch, IsInputPitchTimesRatio) {
    const PitchCase c = GetParam();
    const size_t n = static_cast<size_t>(c.rate) * 2;
    const std::vector<float> input = Voice(n, c.rate, c.f0);
    const std::vector<float> output = Process(input, c.rate, c.pitch);
    ASSERT_EQ(output.size(), input.size());
    size_t where = 0;
    ASSERT_TRUE(AllFinite(output, &where)) << "sample " << where;
    // The estimator must first read the input to within 1 %, so that a miss on the output can be
    // put down to the effect and not to the measurement.
    const double inF0 = MeasureF0(input, c.rate, c.f0);
    ASSERT_NEAR(inF0, c.f0, 0.01 * c.f0) << "the estimator misreads the input";
    // For example, a 120 Hz input at pitch 150 should come out at 180 Hz, and the 3 % tolerance
    // allows 5.4 Hz either way.
    const double expected = c.f0 * c.pitch / 100.0;
    const double got = MeasureF0(output, c.rate, expected);
    EXPECT_NEAR(got, expected, 0.03 * expected)
        << "rate " << c.rate << ", pitch " << c.pitch << ", input F0 " << c.f0 << ": output F0 " << got;
}

// Input fundamentals chosen so that the synthesised period lengths (rounded
// up to multiples of four above 64 samples) stay within 3 % of the target.
INSTANTIATE_TEST_SUITE_P(
    RatesAndPitches, OutputPitch,
    ::testing::Values(PitchCase{22050, 50, 100}, PitchCase{22050, 75, 160}, PitchCase{22050, 150, 300},
                      PitchCase{22050, 200, 70}, PitchCase{44100, 50, 150}, PitchCase{44100, 75, 200},
                      PitchCase{44100, 150, 120}, PitchCase{44100, 200, 100}, PitchCase{44100, 200, 400},
                      PitchCase{44100, 50, 70}, PitchCase{48000, 50, 400}, PitchCase{48000, 75, 90},
                      PitchCase{48000, 150, 250}, PitchCase{48000, 200, 150}));

// Checks that the pitch changes without dragging the spectral envelope along. Plain resampling at
// pitch 150 would move a 500 Hz formant to 750 Hz, far outside the tolerance used below.
TEST(OutputFormants, EnvelopePeaksOfTheInputRemain) {
    const struct {
        int32_t rate, pitch;
        double f0;
        std::vector<double> formants;
    } cases[] = {
        {44100, 150, 120, {500, 1500, 2500}},
        {44100, 75, 200, {700, 1800, 2800}},
        {22050, 150, 110, {500, 1500, 2500}},
        {48000, 75, 140, {700, 1800, 2800}},
        {48000, 200, 100, {500, 1500, 2500}},
    };
    for (const auto &c : cases) {
        const size_t n = static_cast<size_t>(c.rate) * 2;
        const std::vector<float> input = Voice(n, c.rate, c.f0, c.formants);
        const std::vector<float> output = Process(input, c.rate, c.pitch);
        ASSERT_EQ(output.size(), n);
        // Both signals are measured over the same stretch, from 30 % to 90 % of the stream, which
        // leaves out its start and its end.
        std::vector<double> inPeaks = EnvelopePeaks(input, n * 3 / 10, n * 9 / 10, c.rate);
        std::vector<double> outPeaks = EnvelopePeaks(output, n * 3 / 10, n * 9 / 10, c.rate);
        // The first two formants (the third is generated too, but comes out
        // weaker than an envelope of this order resolves).
        for (size_t k = 0; k < 2; ++k) {
            const double f = c.formants[k];
            // Gives -1 when there are no peaks. The input assert catches that directly, and on the
            // output side -1 lies too far from any input peak to pass.
            auto nearest = [](const std::vector<double> &peaks, double f) {
                double best = -1;
                for (double p : peaks)
                    if (best < 0 || std::fabs(p - f) < std::fabs(best - f)) best = p;
                return best;
            };
            const double in = nearest(inPeaks, f);
            ASSERT_GT(in, 0) << "no input envelope peak near " << f;
            ASSERT_NEAR(in, f, 0.1 * f) << "the envelope estimator misses the formant at " << f;
            // The output is matched with the peak measured in the input, not with the nominal
            // formant, so an error the estimator makes on both signals largely cancels.
            const double out = nearest(outPeaks, in);
            // The tolerance is 8 % with a floor of 60 Hz, which takes over below 750 Hz: a peak at
            // 500 Hz may move by 60 Hz, one at 1500 Hz by 120 Hz.
            EXPECT_NEAR(out, in, std::max(0.08 * in, 60.0))
                << "rate " << c.rate << ", pitch " << c.pitch << ", F0 " << c.f0 << ": formant at " << in
                << " Hz came out at " << out << " Hz";
        }
    }
}

// Pairs settings near the ends of the range with low and high fundamentals over 6 to 20 seconds.
// Where voicedOutput is false the output may be silent, but it must still be finite, of full
// length and below the level limit.
TEST(ExtremeSettings, LongStreamsRunClean) {
    const struct {
        int32_t rate, pitch;
        double f0;
        double seconds;
        bool voicedOutput;
    } cases[] = {
        {44100, 33, 60, 20, false}, {44100, 250, 500, 20, true}, {44100, 33, 65, 10, true},
        {88200, 33, 61, 6, true},   {88200, 250, 500, 6, true},  {4000, 250, 400, 10, true},
        {4000, 33, 80, 10, true},   {8000, 250, 550, 10, true},
    };
    for (const auto &c : cases) {
        const size_t n = static_cast<size_t>(c.rate * c.seconds);
        const std::vector<float> input = Voice(n, c.rate, c.f0);
        const std::vector<float> output = Process(input, c.rate, c.pitch, 3000);
        ASSERT_EQ(output.size(), n) << "rate " << c.rate << ", pitch " << c.pitch;
        size_t where = 0;
        ASSERT_TRUE(AllFinite(output, &where)) << "rate " << c.rate << ", pitch " << c.pitch << ", sample " << where;
        // The first quarter is skipped, so silence or a transient at the start does not affect the
        // level.
        const double level = Rms(output, n / 4, n);
        EXPECT_LT(level, 2.0) << "rate " << c.rate << ", pitch " << c.pitch;
        if (c.voicedOutput) {
            EXPECT_GT(level, 1e-3) << "rate " << c.rate << ", pitch " << c.pitch << " came out silent";
        }
    }
}

TEST(ExtremeSettings, EveryRateRunsClean) {
    // Rates whose pyramids, blocks and histories fall differently: just above
    // the lowest, around the detector's awkward bands, where 8N passes the
    // 10000 samples of the smallest history, and the highest.
    for (int32_t rate : {4001, 4500, 9000, 11025, 17000, 32000, 35000, 53876, 53877, 64000, 88200}) {
        const size_t n = static_cast<size_t>(rate) * 2;
        const std::vector<float> input = Voice(n, rate, 180);
        // The two bounds of the pitch range and one value between them, for each rate.
        for (int32_t pitch : {33, 150, 250}) {
            const std::vector<float> output = Process(input, rate, pitch, 2500);
            ASSERT_EQ(output.size(), n) << "rate " << rate << ", pitch " << pitch;
            size_t where = 0;
            ASSERT_TRUE(AllFinite(output, &where)) << "rate " << rate << ", pitch " << pitch << ", sample " << where;
            EXPECT_GT(Rms(output, n / 4, n), 1e-3) << "rate " << rate << ", pitch " << pitch << " came out silent";
        }
    }
}

TEST(ExtremeSettings, PitchOutsideTheRangeUsesTheNearestBound) {
    const int32_t rate = 22050;
    const std::vector<float> input = Voice(static_cast<size_t>(rate), rate, 150);
    const std::vector<float> low = Process(input, rate, 33), high = Process(input, rate, 250);
    // Without this the comparisons below would prove little: an effect that ignored the setting
    // would pass them all.
    ASSERT_NE(low, high);
    // Whole outputs are compared for exact equality, which relies on the effect giving the same
    // samples for the same input in every fresh instance.
    for (int32_t pitch : {0, -40, 10, 32}) EXPECT_EQ(Process(input, rate, pitch), low) << "pitch " << pitch;
    for (int32_t pitch : {251, 400, 100000}) EXPECT_EQ(Process(input, rate, pitch), high) << "pitch " << pitch;
    // The stored setting itself is left as it was.
    Instance inst(-40);
    // Process would free its instance before it could be inspected, so the stream is run directly
    // here. Its output is ignored, as only the stored Pitch matters: the bound applies to the
    // value in use, not to the field.
    RunStream(inst.p, {input}, rate, 1000);
    EXPECT_EQ(inst.p->Pitch, -40);
}

TEST(ExtremeInput, OutputIsAlwaysFinite) {
    const int32_t rate = 44100;
    const size_t n = static_cast<size_t>(rate) * 2;
    std::vector<std::pair<const char *, std::vector<float>>> inputs;
    // The levels go far beyond normal audio. The square of 1e12 still fits in a float, but its
    // fourth power, 1e48, does not, so intermediate energies are put under strain as well as the
    // samples.
    for (float amplitude : {1.0f, 1e3f, 1e6f, 1e12f}) {
        std::vector<float> x = Noise(n, 5, amplitude);
        inputs.emplace_back("noise", x);
        std::vector<float> v = Voice(n, rate, 130);
        for (auto &s : v) s *= amplitude * 2.0f;
        inputs.emplace_back("voice", v);
    }
    std::vector<float> clicks(n, 0.0f), square(n), dc(n, 0.75f), bursts(n, 0.0f);
    // A single-sample click every 997 samples, about 44 per second at this rate, with exact
    // silence between them.
    for (size_t i = 0; i < n; i += 997) clicks[i] = 1.0f;
    // The sign flips every 150 samples, which makes a period of 300 samples, or 147 Hz.
    for (size_t i = 0; i < n; ++i) square[i] = (i / 150) % 2 ? 1.0f : -1.0f;
    std::vector<float> noise = Noise(n, 9, 1.0f);
    // 5000 samples of noise followed by 10000 of exact zero, repeated, so the input keeps
    // switching between sound and digital silence.
    for (size_t i = 0; i < n; ++i) bursts[i] = (i / 5000) % 3 == 0 ? noise[i] : 0.0f;
    inputs.emplace_back("clicks", clicks);
    inputs.emplace_back("square", square);
    inputs.emplace_back("dc", dc);
    inputs.emplace_back("bursts", bursts);
    // 1e-40 lies below the smallest normal float, about 1.2e-38, so every input sample is
    // subnormal.
    inputs.emplace_back("denormals", std::vector<float>(n, 1e-40f));
    for (const auto &in : inputs)
        for (int32_t pitch : {33, 70, 150, 250}) {
            const std::vector<float> out = Process(in.second, rate, pitch);
            // The size is asserted first because the failure message below indexes the output.
            ASSERT_EQ(out.size(), n);
            size_t where = 0;
            EXPECT_TRUE(AllFinite(out, &where)) << in.first << " at pitch " << pitch << ": sample " << where << " is "
                                                << out[where];
        }
}
