// The robust analysis's period tracker on synthetic voices: the period along
// voices of every rate and the difficulties that trouble the design's
// detector (a weak or missing fundamental, noise, glides), no octave errors
// (also where the first frames of a voice favour the octave below), and
// noise and silence called unvoiced.
#include "engine/detection/robust_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/signals.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pushes frames `hop` apart over x and reads the period at each frame's
// middle once `lookahead` more frames are in; calls check(position, estimate)
// from `from` on.
void Follow(tv::RobustPeriodTracker &tracker, const std::vector<float> &x, size_t hop, size_t from,
            const std::function<void(double, const tv::RobustPeriodTracker::Estimate &)> &check) {
    const size_t reach = static_cast<size_t>(tracker.Reach());
    const size_t lookahead = 4;
    std::vector<double> middles;
    for (size_t at = 0; at + reach <= x.size(); at += hop) {
        tracker.Push(x.data() + at, static_cast<int64_t>(at));
        middles.push_back(static_cast<double>(at) + 0.5 * static_cast<double>(reach));
        if (middles.size() > lookahead) {
            const double middle = middles[middles.size() - 1 - lookahead];
            if (middle >= static_cast<double>(from)) check(middle, tracker.At(middle));
        }
    }
}

struct Case {
    const char *what;
    int32_t rate;
    double f0, f1;     // Hz, gliding from f0 to f1 over the second
    int32_t highPass;  // Hz, 0: none; removes the fundamental below it
    int32_t lowPass;   // Hz, 0: none
    float noise;       // uniform noise amplitude added (voice peak 0.5)
};

// A voice of one second whose fundamental glides from f0 to f1 (log-linear),
// harmonics falling 6 dB per octave through two formants.
std::vector<float> Glide(int32_t rate, double f0, double f1) {
    const size_t n = static_cast<size_t>(rate);
    std::vector<float> x(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double f = f0 * std::pow(f1 / f0, static_cast<double>(i) / n);
        phase += 2.0 * kPi * f / rate;
        double v = 0.0;
        for (int k = 1; k * f < 0.45 * rate && k <= 60; ++k) {
            const double h = k * f;
            const double formant = 1.0 / (1.0 + std::pow((h - 700.0) / 200.0, 2)) +
                                   0.5 / (1.0 + std::pow((h - 1800.0) / 300.0, 2));
            v += (0.2 + formant) / k * std::sin(k * phase);
        }
        x[i] = static_cast<float>(0.25 * v);
    }
    return x;
}

TEST(RobustPeriodTracker, FollowsThePeriodAlongTheVoice) {
    const Case cases[] = {
        {"low male", 44100, 62.0, 62.0, 0, 0, 0.0f},
        {"low male, weak fundamental", 44100, 70.0, 70.0, 110, 0, 0.0f},
        {"low male, weak fundamental", 8000, 65.0, 65.0, 100, 0, 0.0f},
        {"male", 16000, 95.0, 95.0, 0, 0, 0.0f},
        {"male, telephone band", 8000, 100.0, 100.0, 300, 3400, 0.0f},
        {"male, telephone band", 8000, 80.0, 80.0, 300, 3400, 0.0f},
        {"female, telephone band", 8000, 210.0, 210.0, 300, 3400, 0.0f},
        {"male in noise", 22050, 120.0, 120.0, 0, 0, 0.1f},
        {"female in noise", 48000, 230.0, 230.0, 0, 0, 0.1f},
        {"high voice", 44100, 480.0, 480.0, 0, 0, 0.0f},
        {"high voice", 8000, 420.0, 420.0, 0, 0, 0.0f},
        {"rising an octave", 44100, 90.0, 180.0, 0, 0, 0.0f},
        {"falling, telephone band", 8000, 220.0, 110.0, 300, 3400, 0.0f},
    };
    for (const auto &c : cases) {
        tv::RobustPeriodTracker tracker;
        tracker.Setup(c.rate);
        const size_t n = static_cast<size_t>(c.rate);  // one second
        std::vector<float> x = c.f0 == c.f1 ? tvtest::Voice(n, c.rate, c.f0, {730.0, 1090.0, 2440.0}, 5)
                                            : Glide(c.rate, c.f0, c.f1);
        if (c.highPass > 0) tvtest::BandLimit(x, c.rate, c.highPass, c.lowPass);
        if (c.noise > 0.0f) {
            const std::vector<float> noise = tvtest::Noise(n, 9, c.noise);
            for (size_t i = 0; i < n; ++i) x[i] += noise[i];
        }
        int frames = 0, right = 0;
        double worst = 0.0, worstAt = 0.0;
        // From 0.1 s on, so the band filters have settled.
        Follow(tracker, x, static_cast<size_t>(c.rate / 100), n / 10,
               [&](double at, const tv::RobustPeriodTracker::Estimate &e) {
                   const double f = c.f0 * std::pow(c.f1 / c.f0, at / n);
                   const double error = e.voiced ? std::fabs(e.period * f / c.rate - 1.0) : 1.0;
                   ++frames;
                   if (error < 0.01) ++right;
                   if (error > worst) {
                       worst = error;
                       worstAt = at / c.rate;
                   }
               });
        ASSERT_GT(frames, 50) << c.what;
        EXPECT_EQ(right, frames) << c.what << ", " << c.f0 << " to " << c.f1 << " Hz at " << c.rate << " Hz: "
                                 << right << " of " << frames << " frames within 1 %; worst error " << 100.0 * worst
                                 << " % at " << worstAt << " s";
    }
}

TEST(RobustPeriodTracker, TakesTheOctaveTheVoiceSettlesOn) {
    // A voice at 200 Hz whose first 30 ms alternate strong and weak periods,
    // so that its first frames look more periodic at 100 Hz.
    for (int32_t rate : {16000, 44100}) {
        const size_t n = static_cast<size_t>(rate) / 2;
        std::vector<float> x(n, 0.0f);
        const std::vector<float> voice = tvtest::Voice(n, rate, 200.0, {600.0, 1500.0, 2500.0}, 3);
        const size_t onset = n / 5, period = static_cast<size_t>(rate / 200);
        for (size_t i = onset; i < n; ++i) {
            const bool weak = i < onset + static_cast<size_t>(rate * 3 / 100) && ((i - onset) / period) % 2 == 1;
            x[i] = voice[i] * (weak ? 0.5f : 1.0f);
        }
        tv::RobustPeriodTracker tracker;
        tracker.Setup(rate);
        int voiced = 0, octave = 0;
        Follow(tracker, x, static_cast<size_t>(rate / 100), onset,
               [&](double, const tv::RobustPeriodTracker::Estimate &e) {
                   if (!e.voiced) return;
                   ++voiced;
                   if (std::fabs(std::log2(e.period * 200.0 / rate)) > 0.5) ++octave;
               });
        EXPECT_GT(voiced, 20) << rate << " Hz";
        EXPECT_EQ(octave, 0) << rate << " Hz: " << octave << " of " << voiced << " voiced frames an octave off";
    }
}

TEST(RobustPeriodTracker, CallsNoiseAndSilenceUnvoiced) {
    for (int32_t rate : {8000, 44100}) {
        tv::RobustPeriodTracker tracker;
        tracker.Setup(rate);
        int voiced = 0, frames = 0;
        Follow(tracker, tvtest::Noise(static_cast<size_t>(rate), 3), 200, 0,
               [&](double, const tv::RobustPeriodTracker::Estimate &e) {
                   ++frames;
                   voiced += e.voiced;
               });
        EXPECT_LE(voiced * 20, frames) << "white noise at " << rate << " Hz: " << voiced << " of " << frames
                                       << " frames voiced";
        const std::vector<float> silence(static_cast<size_t>(tracker.Reach()), 0.0f);
        tracker.Push(silence.data(), 1 << 20);
        const tv::RobustPeriodTracker::Estimate e = tracker.At(1 << 20);
        EXPECT_FALSE(e.voiced) << "silence at " << rate << " Hz";
        EXPECT_EQ(e.period, 0.0f) << "silence at " << rate << " Hz";
    }
    tv::RobustPeriodTracker fresh;
    fresh.Setup(16000);
    EXPECT_FALSE(fresh.At(0.0).voiced) << "no frame yet";
}

}  // namespace
