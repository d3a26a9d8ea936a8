// Pitch that moves and formants that move, in the engine: the curve's
// interpolation, the output's pitch following a curve period by period, the
// formants reaching the asked factor while the pitch stays, and the offline
// engine agreeing with the streaming one on both.
#include "engine/api/pitch_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/offline_shifter.h"
#include "engine/api/voice_shifter.h"
#include "tests/support/signals.h"

namespace {

using Curve = tv::PitchCurve;

constexpr double kPi = 3.14159265358979323846;

// Feeds the input in blocks of 1000 frames, the last one shorter, and collects as many frames as
// went in. The output runs shifter.Latency() frames behind the input, so callers offset their
// reads by that much, and the input's last frames come out only if the caller pads the end.
std::vector<float> Stream(tv::VoiceShifter &shifter, const std::vector<float> &in) {
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += 1000) {
        const size_t count = std::min<size_t>(1000, in.size() - at);
        shifter.Process(in.data() + at, out.data() + at, count);
    }
    return out;
}

// The envelope of a steady voice of fundamental f0 in x[from, to): the
// levels (dB) of its harmonics in the average Hann-windowed spectrum,
// linear in between. An LPC fit of a voice at these pitches follows its
// harmonics rather than its formants, and would see the pitch as a warp.
struct Envelope {
    double f0 = 0.0;
    std::vector<double> level;  // harmonic h at level[h - 1]
    double At(double hz) const {
        // Fractional index into level, whose entry 0 is the fundamental: with f0 = 140, 350 Hz
        // gives 1.5, halfway between the harmonics at 280 and 420 Hz.
        const double h = hz / f0 - 1.0;
        // Holding the first level below the fundamental also keeps a negative h from reaching the
        // unsigned cast. The level list must not be empty here.
        if (h <= 0.0) return level.front();
        const size_t i = static_cast<size_t>(h);
        if (i + 1 >= level.size()) return level.back();
        return level[i] + (h - static_cast<double>(i)) * (level[i + 1] - level[i]);
    }
};

// In place, forward, on a power-of-two count.
void Fft(std::vector<std::complex<double>> &x) {
    const size_t n = x.size();
    // Bit-reversal reordering: j counts up as the mirror image of i by carrying from the top bit
    // down. Swapping only when i < j exchanges a pair once; without that test the second visit
    // would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Butterflies over blocks of doubling length, with t stepping through the roots of unity by
    // repeated multiplication by w.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> t(1.0, 0.0);
            for (size_t j = 0; j < len / 2; ++j, t *= w) {
                const std::complex<double> u = x[i + j], v = x[i + j + len / 2] * t;
                x[i + j] = u + v;
                x[i + j + len / 2] = u - v;
            }
        }
    }
}

// Adds up the power spectra of frames overlapping by half, then takes the strongest bin near a
// harmonic as its level. The sum is not divided by the number of frames; that shifts every level
// by the same dB, which WarpFactor cancels. A range shorter than one frame adds nothing and leaves
// the levels at the floor.
Envelope EnvelopeOf(const std::vector<float> &x, double rate, double f0, size_t from, size_t to) {
    const size_t frame = 4096;
    std::vector<double> power(frame / 2 + 1, 0.0);
    std::vector<std::complex<double>> bins(frame);
    for (size_t at = from; at + frame <= to; at += frame / 2) {
        for (size_t i = 0; i < frame; ++i)
            bins[i] = x[at + i] * (0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / frame));
        Fft(bins);
        for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(bins[k]);
    }
    Envelope e;
    e.f0 = f0;
    const double bin = rate / frame;
    for (double h = f0; h < rate / 2 - f0; h += f0) {
        // A third of f0 to either side tolerates a slightly wrong f0, while the bands of
        // neighbouring harmonics stay apart. At 16000 Hz a bin is 3.90625 Hz wide, so the
        // fundamental at 140 Hz is sought in bins 23 to 47.
        const size_t lo = static_cast<size_t>((h - f0 / 3) / bin), hi = static_cast<size_t>((h + f0 / 3) / bin);
        // The tiny floor keeps the logarithm finite when a band holds no energy.
        double peak = 1e-30;
        for (size_t k = lo; k <= hi && k < power.size(); ++k) peak = std::max(peak, power[k]);
        e.level.push_back(10.0 * std::log10(peak));
    }
    return e;
}

// The factor F for which the output's envelope is best the input's read at
// f / F, a level offset aside: the formant warp the shift made. Only where
// the input's envelope lies within 30 dB of its peak, above the floor of
// hiss the resynthesis leaves far below the formants.
double WarpFactor(const Envelope &in, const Envelope &out) {
    const double peak = *std::max_element(in.level.begin(), in.level.end());
    double best = 0.0, bestError = 1e300;
    for (double f = 0.5; f <= 2.0001; f += 0.0025) {
        double sum = 0.0, squares = 0.0;
        int count = 0;
        for (double hz = 250.0; hz <= 5000.0; hz += 10.0) {
            if (hz / f < 250.0 || in.At(hz / f) < peak - 30.0) continue;
            const double d = out.At(hz) - in.At(hz / f);
            sum += d;
            squares += d * d;
            ++count;
        }
        // Fewer than 50 points, 500 Hz of spectrum in all, could match by chance. If no factor has
        // enough, the result stays 0 and fails the caller's comparison.
        if (count < 50) continue;
        // The variance of the differences: a constant offset between the envelopes drops out, so
        // differences of 3 dB everywhere give an error of 0.
        const double error = squares / count - (sum / count) * (sum / count);
        if (error < bestError) {
            bestError = error;
            best = f;
        }
    }
    return best;
}

}  // namespace

TEST(PitchCurve, InterpolatesInItsUnitAndHoldsBeyondTheEnds) {
    const Curve percent({{1.0, 1.0f}, {2.0, 2.0f}, {4.0, 0.5f}});
    const Curve semitones({{1.0, 1.0f}, {2.0, 2.0f}}, Curve::Interpolation::kSemitones);
    // At 3.0 s the percent curve is midway between 2.0 and 0.5 and gives 1.25. Halfway from 1 to 2
    // it gives 1.5, whereas the semitone curve gives the square root of 2, six semitones.
    const struct {
        const Curve *curve;
        double seconds;
        double ratio;
    } cases[] = {{&percent, -5.0, 1.0}, {&percent, 1.0, 1.0}, {&percent, 1.5, 1.5}, {&percent, 2.0, 2.0},
                 {&percent, 3.0, 1.25}, {&percent, 9.0, 0.5}, {&semitones, 1.5, std::sqrt(2.0)},
                 {&semitones, 1.25, std::pow(2.0, 0.25)}, {&semitones, 7.0, 2.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(c.curve->RatioAt(c.seconds), c.ratio, 1e-6) << "at " << c.seconds << " s";
    EXPECT_EQ(Curve().RatioAt(3.0), 1.0f);
}

TEST(PitchCurve, RefusesPointsOutOfOrderOrWithoutAPitch) {
    // The reasons are fragments sought in the exception's message, which numbers the points from
    // 1.
    const struct {
        std::vector<Curve::Point> points;
        const char *reason;
    } cases[] = {{{{0.0, 1.0f}, {0.0, 1.5f}}, "point 2: its time is not later"},
                 {{{1.0, 1.0f}, {0.5, 1.5f}}, "point 2: its time is not later"},
                 {{{0.0, 0.0f}}, "point 1: its pitch is not a positive"},
                 {{{0.0, 1.0f}, {1.0, NAN}}, "point 2: its pitch"},
                 {{{INFINITY, 1.0f}}, "point 1: its time is not a finite"}};
    for (const auto &c : cases) {
        try {
            Curve curve(c.points);
            ADD_FAILURE() << "taken: " << c.reason;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(PitchCurve, OutputPitchFollowsTheCurvePeriodByPeriod) {
    // A steady voice under a slow rise, a hold and a fall: each window of
    // four output periods has the period the curve asks at its input time.
    const int32_t rate = 22050;
    const double f0 = 160.0;
    const Curve curve({{0.3, 0.8f}, {1.3, 1.6f}, {1.6, 1.6f}, {2.4, 1.1f}});
    const std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate) * 27 / 10, rate, f0);
    for (tv::Analysis analysis : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
        tv::VoiceShifter shifter(rate, 1.0f, analysis);
        shifter.SetPitchCurve(curve);
        const std::vector<float> out = Stream(shifter, in);
        int windows = 0, within = 0;
        std::string misses;
        // Starts half a second in, steps by 20 ms and stops 0.1 s before the end, so that the
        // measurement has samples beyond its start.
        for (size_t from = static_cast<size_t>(rate) / 2; from + rate / 10 < out.size(); from += rate / 50) {
            // An output frame belongs to the input time one latency earlier, and the curve is
            // defined on input time.
            const double seconds = (static_cast<double>(from) - shifter.Latency()) / rate;
            // The extra 10 ms aims at about the middle of the four periods measured: at ratio 1.25
            // the voice is at 200 Hz and they last 20 ms.
            const double expected = rate / (f0 * curve.RatioAt(seconds + 0.01));
            double score = 0.0;
            const double period = tvtest::MeasurePeriod(out, from, static_cast<size_t>(4 * expected), expected, &score);
            ++windows;
            if (score > 0.5 && std::fabs(period / expected - 1.0) < 0.03)
                ++within;
            else if (misses.size() < 300)
                misses += " " + std::to_string(seconds) + " s: " + std::to_string(period / expected);
        }
        EXPECT_GE(within, windows * 95 / 100) << (analysis == tv::Analysis::kRobust ? "robust" : "design") << ": " << within << " of "
                                              << windows << " windows within 3 %;" << misses;
    }
}

TEST(FormantShift, TheEnvelopeMovesByTheFactorWhileThePitchStays) {
    const int32_t rate = 16000;
    const double f0 = 140.0;
    const std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate) * 2, rate, f0, {600.0, 1300.0, 2500.0});
    const Envelope before = EnvelopeOf(in, rate, f0, in.size() / 4, in.size());
    // Formant alone, both together, and pitch alone: the last case expects a warp of 1 although
    // the harmonics have moved.
    const struct {
        float pitch, formant;
        tv::Analysis analysis;
    } cases[] = {{1.0f, 1.25f, tv::Analysis::kDesign}, {1.0f, 0.8f, tv::Analysis::kRobust},
                 {1.5f, 1.2f, tv::Analysis::kDesign}, {0.8f, 0.85f, tv::Analysis::kRobust},
                 {1.2f, 1.0f, tv::Analysis::kDesign}};
    for (const auto &c : cases) {
        tv::VoiceShifter shifter(rate, c.pitch, c.analysis);
        shifter.SetFormant(c.formant);
        const std::vector<float> out = Stream(shifter, in);
        // Skips the first half second of the voice and the latency, so both envelopes describe the
        // same stretch of input.
        const size_t from = in.size() / 4 + static_cast<size_t>(shifter.Latency());
        const double pitch = tvtest::MeasureF0(out, rate, f0 * c.pitch, from, out.size()) / f0;
        // Uses the measured fundamental, since an error in it grows with the harmonic's number: 2
        // % off would put harmonic 17 about a third of f0 away, at the edge of its search band.
        const double warp = WarpFactor(before, EnvelopeOf(out, rate, f0 * pitch, from, out.size()));
        EXPECT_NEAR(warp / c.formant, 1.0, 0.03) << "pitch " << c.pitch << ", formant " << c.formant << ": warp " << warp;
        EXPECT_NEAR(pitch / c.pitch, 1.0, 0.02) << "pitch " << c.pitch << ", formant " << c.formant << ": pitch " << pitch;
    }
}

TEST(FormantShift, OfflineEngineGivesTheStreamingOutputWithCurveAndFormant) {
    const int32_t rate = 22050;
    const std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate) * 2, rate, 170.0);
    const Curve curve({{0.2, 1.3f}, {1.5, 0.7f}}, Curve::Interpolation::kSemitones);
    const struct {
        bool moving;
        float formant;
        tv::Analysis analysis;
    } cases[] = {{true, 1.0f, tv::Analysis::kDesign}, {true, 1.3f, tv::Analysis::kRobust},
                 {false, 0.7f, tv::Analysis::kDesign}, {false, 1.5f, tv::Analysis::kRobust}};
    for (const auto &c : cases) {
        tv::VoiceShifter shifter(rate, 1.0f, c.analysis);
        if (c.moving) shifter.SetPitchCurve(curve);
        shifter.SetFormant(c.formant);
        std::vector<float> padded(in);
        // Zeros worth one latency push the last input frames out, so streamed[t + latency] exists
        // for every t below in.size().
        padded.resize(in.size() + static_cast<size_t>(shifter.Latency()), 0.0f);
        const std::vector<float> streamed = Stream(shifter, padded);
        for (int32_t threads : {1, 3}) {
            tv::OfflineShifter offline(rate, 1.0f, threads, c.analysis);
            if (c.moving) offline.SetPitchCurve(curve);
            offline.SetFormant(c.formant);
            offline.Write(in.data(), in.size());
            offline.Finish();
            std::vector<float> out(in.size());
            // Stops the test on a short read, as the comparison below would otherwise run over
            // frames never written.
            ASSERT_EQ(offline.Read(out.data(), out.size()), out.size());
            const size_t latency = static_cast<size_t>(shifter.Latency());
            size_t differ = 0;
            // Compares bit patterns, not values, so even 0.0 against -0.0 counts as a difference;
            // neither the thread count nor the whole-signal write may alter a single rounding.
            for (size_t t = 0; t < out.size(); ++t)
                differ += std::memcmp(&out[t], &streamed[t + latency], sizeof(float)) != 0;
            EXPECT_EQ(differ, 0u) << "curve " << c.moving << ", formant " << c.formant << ", " << threads
                                  << " threads: frames that differ";
            // Once the signal has been written and finished, the formant can no longer be changed,
            // and the attempt must be reported rather than ignored.
            EXPECT_THROW(offline.SetFormant(1.0f), std::logic_error);
        }
    }
}
