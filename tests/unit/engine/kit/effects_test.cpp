// The filter effects: Butterworth design and response, reset, the moving
// average's window, the sibilance gate's coefficients and behaviour, and the
// chain of effects.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/kit/effects.h"
#include "tests/support/signals.h"

namespace {

// Checks audio effects mostly by setting one up from a stream format, running samples through it
// in place and comparing them with values worked out separately. Cut-offs and window divisors are
// assigned before Setup, which derives the coefficients from them and the rate and puts the
// memories at rest. Several tests cut one signal into different blocks, because what an effect
// remembers must carry over between calls. The gate tests build on the filter and average tests,
// since a gate holds three such filters and an averager. The last test links effects through
// SetUpstream and follows the order in which they run.
StreamFormat Format(uint32_t rate, uint16_t channels = 1) {
    StreamFormat f{};
    f.wFormatTag = 3;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    return f;
}

// |H(e^{i w})| of the filter's coefficients at frequency f.
double Gain(const CEffectBWFilter &filter, double f, double rate) {
    // z stands for a delay of one sample, hence the negative angle. At f = 0 it is 1 and at half
    // the rate it is -1. The leading 1.0 of the denominator below is a0, which the filter does not
    // store as a member.
    const std::complex<double> z = std::polar(1.0, -2.0 * 3.14159265358979323846 * f / rate);
    const std::complex<double> num = double(filter.b0) + double(filter.b1) * z + double(filter.b2) * z * z;
    const std::complex<double> den = 1.0 + double(filter.a1) * z + double(filter.a2) * z * z;
    return std::abs(num / den);
}

TEST(Butterworth, CoefficientsOfKnownDesigns) {
    const StreamFormat fmt = Format(44100);
    CEffectBWHighPass hp;
    EXPECT_EQ(hp.cutoff, 0);
    EXPECT_EQ(hp.leftState.taps, nullptr) << "no IIR state before Setup";
    hp.cutoff = 150;
    hp.Setup(&fmt);
    // With K = tan(pi * 150 / 44100) = 0.010686, b0 = 1 / (1 + sqrt(2) K + K^2) = 0.985002 and a1
    // = 2 (K^2 - 1) b0 = -1.969779.
    EXPECT_NEAR(hp.b0, 0.985002, 1e-6);
    // Doubling the rounded constant doubles its rounding error, so the tolerance is doubled as
    // well.
    EXPECT_NEAR(hp.b1, -2 * 0.985002, 2e-6);
    EXPECT_EQ(hp.b2, hp.b0);
    EXPECT_NEAR(hp.a1, -1.969779, 1e-6);
    EXPECT_NEAR(hp.a2, 0.970228, 1e-6);

    CEffectBWLowPass lp;
    lp.cutoff = 2500;
    lp.Setup(&fmt);
    // Here K = tan(pi * 2500 / 44100) = 0.180003, and b0 = K^2 / (1 + sqrt(2) K + K^2) = 0.032401
    // / 1.286964 = 0.025176.
    EXPECT_NEAR(lp.b0, 0.025176, 1e-6);
    EXPECT_NEAR(lp.b1, 2 * 0.025176, 2e-6);
    EXPECT_EQ(lp.b2, lp.b0);
    EXPECT_NEAR(lp.a1, -1.503695, 1e-6);
    EXPECT_NEAR(lp.a2, 0.604400, 1e-6);

    // Both channel states carry exactly these taps (a0 = 1).
    for (const CEffectBWFilter *f : {static_cast<const CEffectBWFilter *>(&hp), static_cast<const CEffectBWFilter *>(&lp)}) {
        for (const NSPIirState *s : {&f->leftState, &f->rightState}) {
            // Stops the test on a wrong order, because the loop below reads 2 * (order + 1) = 6
            // taps.
            ASSERT_EQ(s->order, 2);
            const float want[6] = {f->b0, f->b1, f->b2, 1.0f, f->a1, f->a2};
            for (int k = 0; k < 6; ++k) EXPECT_EQ(s->taps[k], want[k]) << "cut-off " << f->cutoff << ", tap " << k;
        }
    }
    EXPECT_EQ(hp.rate, 44100u);
    EXPECT_EQ(hp.channelCount, 1u);
}

TEST(Butterworth, ResponseAtCutoffPassAndStop) {
    struct Case {
        bool highPass;
        int32_t cutoff;
        uint32_t rate;
    };
    const Case cases[] = {{true, 150, 44100}, {true, 600, 44100}, {false, 2500, 44100}, {true, 150, 8000},
                          {false, 2500, 8000}, {true, 600, 96000}, {false, 100, 22050}, {false, 2500, 88200}};
    for (const Case &c : cases) {
        CEffectBWHighPass hp;
        CEffectBWLowPass lp;
        // Setup is called through the base reference, so it must still reach the design of the
        // chosen filter. The other filter stays unused in this round.
        CEffectBWFilter &f = c.highPass ? static_cast<CEffectBWFilter &>(hp) : static_cast<CEffectBWFilter &>(lp);
        f.cutoff = c.cutoff;
        const StreamFormat fmt = Format(c.rate);
        f.Setup(&fmt);
        const std::string what = std::string(c.highPass ? "high-pass " : "low-pass ") + std::to_string(c.cutoff) +
                                 " Hz at " + std::to_string(c.rate);
        EXPECT_NEAR(Gain(f, c.cutoff, c.rate), std::sqrt(0.5), 2e-3) << what << ": -3 dB at the cut-off";
        // The gain is measured where each response is flattest: half the rate for the high-pass, 0
        // Hz for the low-pass.
        const double pass = c.highPass ? c.rate / 2.0 : 0.0;
        EXPECT_NEAR(Gain(f, pass, c.rate), 1.0, 1e-3) << what << ": unity in the pass band";
        // A second-order slope falls with the square of the frequency ratio, so a decade past the
        // cut-off leaves about 0.01, just under the 0.011 limit. For the low-pass a decade up may
        // pass half the rate: 2500 Hz at 8000 would give 25000, so it is held to 3999.
        const double stop = c.highPass ? c.cutoff / 10.0 : std::min(10.0 * c.cutoff, c.rate / 2.0 - 1.0);
        EXPECT_LT(Gain(f, stop, c.rate), c.highPass ? 0.011 : 0.2) << what << ": second-order roll-off";
    }
}

TEST(Butterworth, ChannelsAreIndependentAndClearHistoryRestarts) {
    const StreamFormat fmt = Format(44100, 2);
    CEffectBWLowPass lp;
    lp.cutoff = 1000;
    lp.Setup(&fmt);
    const std::vector<float> a = tvtest::Noise(700, 11), b = tvtest::Voice(700, 44100, 140);
    std::vector<float> l1 = a, r1 = b;
    // Two unlike signals are used so that a delay line shared by the channels would show up as a
    // difference from the mono run below.
    lp.Process(700, l1.data(), r1.data());

    // The right state is the left one's twin: the same input gives the same output.
    CEffectBWLowPass mono;
    mono.cutoff = 1000;
    mono.Setup(&fmt);
    std::vector<float> r2 = b;
    mono.ProcessMono(r2.data(), 700);
    EXPECT_EQ(r1, r2) << "right channel filtered with its own state";

    // The delay lines still hold the end of the first run. Without clearing, the first samples of
    // l3 and r3 would carry its tail and differ from l1 and r1.
    lp.ClearHistory();
    std::vector<float> l3 = a, r3 = b;
    lp.Process(700, l3.data(), r3.data());
    EXPECT_EQ(l3, l1) << "after ClearHistory the filter starts from rest";
    EXPECT_EQ(r3, r1);

    lp.Setup(&fmt);  // a second Setup also restarts the memories
    std::vector<float> l4 = a;
    lp.ProcessMono(l4.data(), 700);
    EXPECT_EQ(l4, l1);
}

TEST(MovingAverage, WindowFromRateHeldInRange) {
    struct Case {
        uint32_t rate;
        int32_t divisor;
        int32_t length;
    };
    // The length is rate / divisor in whole samples, held to 1..2300. 44100 / 100 gives 441, 8000
    // / 1 is cut to 2300, and 44100 / 100000 truncates to 0 and is raised to 1. A zero divisor
    // gives the longest window, a negative one the shortest.
    const Case cases[] = {{44100, 100, 441}, {48000, 100, 480}, {30, 1, 30},  {8000, 1, 2300},
                          {44100, 0, 2300},  {44100, 100000, 1}, {44100, -1, 1}, {230000, 100, 2300}};
    for (const Case &c : cases) {
        CEffectFIRFilter fir;
        EXPECT_EQ(fir.windowDivisor, 100);
        fir.windowDivisor = c.divisor;
        const StreamFormat fmt = Format(c.rate);
        fir.Setup(&fmt);
        ASSERT_EQ(fir.windowLength, c.length) << "rate " << c.rate << " / " << c.divisor;
        // Ones ramp up by 1/L per sample and hold at exactly 1 from the L-th on.
        std::vector<float> x(size_t(c.length) + 50, 1.0f);
        fir.ProcessMono(x.data(), uint32_t(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            // The sum is divided by the full length even before the window has filled: with L =
            // 441 the first output is 1/441 and sample 440 is the first to reach 1. Sums of ones
            // are exact in float, so equality can be demanded.
            const float want = i + 1 < size_t(c.length) ? float(i + 1) / float(c.length) : 1.0f;
            ASSERT_EQ(x[i], want) << "rate " << c.rate << " / " << c.divisor << ", sample " << i;
        }
    }
}

TEST(MovingAverage, StereoAndCarryOver) {
    CEffectFIRFilter fir;
    fir.windowDivisor = 4410;  // 10 samples
    const StreamFormat fmt = Format(44100, 2);
    fir.Setup(&fmt);
    const std::vector<float> a = tvtest::Noise(95, 3), b = tvtest::Noise(95, 4);
    std::vector<float> l = a, r = b;
    fir.Process(40, l.data(), r.data());
    // The second call starts in mid-window: its first output, sample 40, still needs inputs 31 to
    // 39 from the first call.
    fir.Process(55, l.data() + 40, r.data() + 40);
    for (size_t i = 0; i < a.size(); ++i) {
        double sa = 0, sb = 0;
        // The guard keeps the unsigned index from wrapping below zero. Inputs before the start
        // count as silence, so sample 3 is the sum of four values over 10.
        for (size_t j = (i >= 9 ? i - 9 : 0); j <= i; ++j) {
            sa += a[j];
            sb += b[j];
        }
        EXPECT_NEAR(l[i], sa / 10.0, 1e-6) << "left sample " << i;
        EXPECT_NEAR(r[i], sb / 10.0, 1e-6) << "right sample " << i;
    }
}

TEST(Gate, CoefficientsByRate) {
    struct Case {
        uint32_t rate;
        float attack, decay;
    };
    // Above 44100 Hz the rate keeps the coefficients of 44100 Hz.
    const Case cases[] = {{4000, 1.0f, 0.0f},           {8000, 1.0f, 0.0f},           {8001, 0.29999998f, 0.70000005f},
                          {22050, 0.29999998f, 0.70000005f}, {44100, 0.29999998f, 0.70000005f},
                          {48000, 0.29999998f, 0.70000005f}, {88200, 0.29999998f, 0.70000005f}};
    for (const Case &c : cases) {
        CEffectShh gate;
        EXPECT_EQ(gate.target, 0.0f);
        const StreamFormat fmt = Format(c.rate);
        gate.Setup(&fmt);
        EXPECT_EQ(gate.attack, c.attack) << "rate " << c.rate;
        EXPECT_EQ(gate.decay, c.decay) << "rate " << c.rate;
        // Unlike attack and decay, the threshold keeps following the rate above 44100 Hz: 22.05 at
        // 44100, 24 at 48000 and 44.1 at 88200.
        EXPECT_EQ(gate.crossingThreshold, float(c.rate / 2000.0)) << "rate " << c.rate;
        EXPECT_EQ(gate.level, 1.0f);
        EXPECT_EQ(gate.intervalAverager.windowLength, 30);
        EXPECT_EQ(gate.detectorLowPass.cutoff, 2500);
        EXPECT_EQ(gate.detectorHighPass.cutoff, 150);
        EXPECT_EQ(gate.outputHighPass.cutoff, 600);
        EXPECT_EQ(gate.outputHighPass.rate, c.rate);
    }
}

TEST(Gate, DecaysOnSilenceAfterSetup) {
    CEffectShh gate;
    const StreamFormat fmt = Format(44100);
    gate.Setup(&fmt);
    double want = 1.0;
    for (int n = 1; n <= 120; ++n) {
        float s = 0.0f;
        gate.ProcessMono(&s, 1);
        want *= 0.70000005;
        // The tolerance scales with the expected level, which is down to about 2.6e-19 after 120
        // samples. A fixed one would soon accept any tiny value.
        ASSERT_NEAR(gate.level, want, 1e-5 * want) << "after " << n << " samples of silence";
        ASSERT_EQ(s, 0.0f);
        ASSERT_EQ(gate.target, 0.0f);
    }
}

// Hiss: white noise differentiated, so most of its energy is high.
std::vector<float> Hiss(size_t n, uint32_t seed) {
    // One extra sample gives the last difference a right-hand neighbour; the resize drops it
    // afterwards.
    std::vector<float> x = tvtest::Noise(n + 1, seed, 0.3f);
    // Going upwards is what makes this work in place: x[i + 1] is still raw noise when x[i] is
    // overwritten.
    for (size_t i = 0; i < n; ++i) x[i] = x[i + 1] - x[i];
    x.resize(n);
    return x;
}

TEST(Gate, OpensOnHissClosesOnVoice) {
    for (uint32_t rate : {22050u, 44100u, 48000u}) {
        CEffectShh gate;
        const StreamFormat fmt = Format(rate);
        gate.Setup(&fmt);
        std::vector<float> voice = tvtest::Voice(rate / 2, rate, 120.0);
        gate.ProcessMono(voice.data(), uint32_t(voice.size()));
        EXPECT_EQ(gate.target, 0.0f) << rate << " Hz: closed on a voiced vowel";
        // At these rates the level keeps 0.7 of itself per sample while the target is 0. From 1 it
        // needs 13 samples to fall below 0.01 (0.7^13 = 0.0097), so the target must have settled
        // before the block ends.
        EXPECT_LT(gate.level, 0.01f) << rate << " Hz";
        std::vector<float> hiss = Hiss(rate / 2, 21);
        gate.ProcessMono(hiss.data(), uint32_t(hiss.size()));
        EXPECT_EQ(gate.target, 1.0f) << rate << " Hz: open on hiss";
        EXPECT_GT(gate.level, 0.99f) << rate << " Hz";
        // ProcessMono overwrote voice in the first pass, so the gate now has to close on that
        // pass's output rather than on the vowel as generated.
        gate.ProcessMono(voice.data(), uint32_t(voice.size()));
        EXPECT_EQ(gate.target, 0.0f) << rate << " Hz: closed again";
        EXPECT_LT(gate.level, 0.01f) << rate << " Hz";
    }
}

TEST(Gate, BlockAtOnceEqualsSampleBySample) {
    const StreamFormat fmt = Format(44100, 2);
    std::vector<float> left = tvtest::Voice(3000, 44100, 180.0);
    const std::vector<float> hiss = Hiss(3000, 5);
    // Voice followed by hiss makes the gate change state within the run, so the block sizes are
    // compared across a transition too.
    left.insert(left.end(), hiss.begin(), hiss.end());
    std::vector<float> right = tvtest::Noise(left.size(), 8);

    CEffectShh whole, single, uneven;
    whole.Setup(&fmt);
    single.Setup(&fmt);
    uneven.Setup(&fmt);
    std::vector<float> wl = left, wr = right, sl = left, sr = right, ul = left, ur = right;
    whole.Process(uint32_t(wl.size()), wl.data(), wr.data());
    std::vector<float> levels;
    for (size_t i = 0; i < sl.size(); ++i) {
        single.Process(1, &sl[i], &sr[i]);
        levels.push_back(single.level);
    }
    // Block sizes run 1, 4, 13, 40, 121, 364, 62 and so on. The + 1 keeps them from reaching 0,
    // which would stall the loop, and i advances by the old n before n changes.
    for (size_t i = 0, n = 1; i < ul.size(); i += n, n = n * 3 % 1031 + 1) {
        const size_t m = std::min(n, ul.size() - i);
        uneven.Process(uint32_t(m), &ul[i], &ur[i]);
    }
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(wl[i], sl[i]) << "left sample " << i;
        ASSERT_EQ(wr[i], sr[i]) << "right sample " << i;
        ASSERT_EQ(ul[i], sl[i]) << "left sample " << i << ", uneven blocks";
        ASSERT_EQ(ur[i], sr[i]) << "right sample " << i << ", uneven blocks";
    }
    EXPECT_EQ(whole.level, single.level);
    // Equal outputs alone could hide a counter that drifted at a block edge and would only matter
    // in later samples.
    EXPECT_EQ(whole.samplesSinceCrossing, single.samplesSinceCrossing);
    // The output is the 600 Hz high-passed input scaled by the level.
    CEffectBWHighPass hp;
    hp.cutoff = 600;
    hp.Setup(&fmt);
    std::vector<float> filtered = left;
    hp.ProcessMono(filtered.data(), uint32_t(filtered.size()));
    // levels[i] was read after sample i went through, so this also fixes the order: the level is
    // updated first, then scales that same sample.
    for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(sl[i], filtered[i] * levels[i]) << "sample " << i;
}

TEST(Gate, SetupAgainRestarts) {
    const StreamFormat fmt = Format(44100);
    CEffectShh gate;
    gate.Setup(&fmt);
    const std::vector<float> x = Hiss(2000, 9);
    std::vector<float> first = x;
    gate.ProcessMono(first.data(), 2000);
    gate.Setup(&fmt);
    EXPECT_EQ(gate.level, 1.0f);
    EXPECT_EQ(gate.target, 0.0f);
    EXPECT_EQ(gate.samplesSinceCrossing, 0);
    std::vector<float> second = x;
    gate.ProcessMono(second.data(), 2000);
    // Exact equality needs more than the three fields above: the memories of the filters and the
    // averager must restart as well.
    EXPECT_EQ(first, second);
}

// Records the order in which effects process.
class Recorder : public CBaseEffect {
public:
    // The log is borrowed, so the string must outlive the recorder. Recorders share one string to
    // get a common order.
    explicit Recorder(std::string *log, char name) : log_(log), name_(name) {}
    void Setup(const StreamFormat *f) override { CBaseEffect::Setup(f); }
    int32_t Process(uint32_t count, float *left, float *right) override {
        *log_ += name_;
        for (uint32_t i = 0; i < count; ++i) {
            // All recorders apply the same step, so the samples show how many ran and only the log
            // shows in which order.
            left[i] = left[i] * 2.0f + 1.0f;
            if (right) right[i] = -right[i];
        }
        return result;
    }
    int32_t result = 1;

private:
    std::string *log_;
    char name_;
};

TEST(EffectChain, UpstreamRunsFirst) {
    std::string log;
    Recorder a(&log, 'a'), b(&log, 'b'), c(&log, 'c');
    EXPECT_EQ(c.upstream, nullptr);
    // The chain is entered at its last effect, c, which reaches b and a through the upstream
    // links.
    c.SetUpstream(&b);
    b.SetUpstream(&a);
    float l[2] = {1.0f, 0.0f}, r[2] = {3.0f, 4.0f};
    EXPECT_EQ(c.ProcessChain(2, l, r), 1);
    EXPECT_EQ(log, "abc");
    EXPECT_EQ(l[0], 15.0f);  // ((1*2+1)*2+1)*2+1
    // Three sign flips, one per effect, turn 4 into -4.
    EXPECT_EQ(r[1], -4.0f);
    c.result = 7;
    EXPECT_EQ(c.ProcessChain(2, l, nullptr), 1) << "any non-zero result counts as success";
    c.result = 0;
    // Only c fails here; a and b still return 1, so the zero of the last effect must come through.
    EXPECT_EQ(c.ProcessChain(2, l, nullptr), 0);

    CBaseEffect base;
    const StreamFormat fmt = Format(32000, 2);
    base.Setup(&fmt);
    EXPECT_EQ(base.rate, 32000u);
    EXPECT_EQ(base.channelCount, 2u);
    float s = 0.25f;
    EXPECT_EQ(base.ProcessMono(&s, 1), 1);
    EXPECT_EQ(s, 0.25f) << "the base effect leaves the samples alone";
}

}  // namespace
