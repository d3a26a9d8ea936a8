// The robust analysis's period tracker on synthetic voices: the period of
// every window across voices, rates and the difficulties that trouble the
// design's detector (a weak or missing fundamental, noise), no octave
// errors, and unvoiced windows called unvoiced.
#include "engine/robust_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/signals.h"

namespace {

// Feeds the period tracker signals whose answer is known and checks what it reports for successive
// windows. One test builds a second of voice from a table row, filters it or adds noise where the
// row asks, and compares the tracked period with the true one. The other expects noise and silence
// to come out unvoiced. Setup comes first, and both loops stop while Reach() samples still lie
// ahead of the pointer given to Track.
struct Case {
    const char *what;
    int32_t rate;
    double f0;
    int32_t highPass;  // Hz, 0: none; removes the fundamental below it
    int32_t lowPass;   // Hz, 0: none
    float noise;       // uniform noise amplitude added (voice peak 0.5)
};

TEST(RobustPeriodTracker, FindsThePeriodOfEveryWindow) {
    const Case cases[] = {
        {"low male", 44100, 62.0, 0, 0, 0.0f},
        {"low male, weak fundamental", 44100, 70.0, 110, 0, 0.0f},
        {"low male, weak fundamental", 8000, 65.0, 100, 0, 0.0f},
        {"male", 16000, 95.0, 0, 0, 0.0f},
        {"male, telephone band", 8000, 100.0, 300, 3400, 0.0f},
        {"male, telephone band", 8000, 80.0, 300, 3400, 0.0f},
        {"female, telephone band", 8000, 210.0, 300, 3400, 0.0f},
        {"male in noise", 22050, 120.0, 0, 0, 0.1f},
        {"female in noise", 48000, 230.0, 0, 0, 0.1f},
        {"high voice", 44100, 480.0, 0, 0, 0.0f},
        {"high voice", 8000, 420.0, 0, 0, 0.0f},
    };
    for (const auto &c : cases) {
        tv::RobustPeriodTracker tracker;
        tracker.Setup(c.rate);
        const size_t n = static_cast<size_t>(c.rate);  // one second
        std::vector<float> x = tvtest::Voice(n, c.rate, c.f0, {730.0, 1090.0, 2440.0}, 5);
        // The low-pass limit is used only together with a high-pass one, as in the 300 to 3400 Hz
        // rows.
        if (c.highPass > 0) tvtest::BandLimit(x, c.rate, c.highPass, c.lowPass);
        if (c.noise > 0.0f) {
            const std::vector<float> noise = tvtest::Noise(n, 9, c.noise);
            for (size_t i = 0; i < n; ++i) x[i] += noise[i];
        }
        // Periods are in samples: 8000 Hz over 420 Hz is about 19.05, so the 1 % limit below
        // leaves under a fifth of a sample.
        const double truth = c.rate / c.f0;
        const size_t hop = static_cast<size_t>(c.rate / 100);
        int windows = 0, right = 0;
        double worst = 0.0;
        // From 0.1 s on, so the band filters have settled.
        for (size_t at = n / 10; at + static_cast<size_t>(tracker.Reach()) <= n; at += hop) {
            const tv::RobustPeriodTracker::Estimate e = tracker.Track(x.data() + at);
            ++windows;
            // An unvoiced answer counts as 100 % error. Octave errors fail too: half the period
            // gives 0.5, double gives 1.0.
            const double error = e.voiced ? std::fabs(e.period / truth - 1.0) : 1.0;
            if (error < 0.01) ++right;
            worst = std::max(worst, error);
        }
        // Without this, a loop that never ran would pass with 0 right of 0. At a 10 ms hop from
        // 0.1 s on, it also holds Reach() to 0.4 s at most.
        ASSERT_GT(windows, 50) << c.what;
        EXPECT_EQ(right, windows) << c.what << ", " << c.f0 << " Hz at " << c.rate << " Hz: " << right << " of "
                                  << windows << " windows within 1 % of " << truth << " samples; worst error "
                                  << 100.0 * worst << " %";
    }
}

TEST(RobustPeriodTracker, CallsNoiseAndSilenceUnvoiced) {
    for (int32_t rate : {8000, 44100}) {
        tv::RobustPeriodTracker tracker;
        tracker.Setup(rate);
        const std::vector<float> noise = tvtest::Noise(static_cast<size_t>(rate), 3);
        const std::vector<float> silence(static_cast<size_t>(tracker.Reach()), 0.0f);
        int voiced = 0, windows = 0;
        for (size_t at = 0; at + static_cast<size_t>(tracker.Reach()) <= noise.size(); at += 200, ++windows)
            voiced += tracker.Track(noise.data() + at).voiced;
        // At most one window in twenty may be voiced: 40 windows allow 2, fewer than 20 allow
        // none.
        EXPECT_LE(voiced * 20, windows) << "white noise at " << rate << " Hz: " << voiced << " of " << windows
                                        << " windows voiced";
        const tv::RobustPeriodTracker::Estimate e = tracker.Track(silence.data());
        EXPECT_FALSE(e.voiced) << "silence at " << rate << " Hz";
        EXPECT_EQ(e.period, 0.0f) << "silence at " << rate << " Hz";
    }
}

}  // namespace
