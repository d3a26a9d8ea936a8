// The input's band and the low-pass that keeps the robust analysis's output
// inside it: where band-limited noise ends, no band for full-band noise or
// silence, the filter's passband and stopband, and no step where it opens.
#include "engine/pipeline/band_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/signals.h"

namespace {

// The band's top once all of x has been taken, block by block.
float TopAfter(int32_t rate, const std::vector<float> &x) {
    const int32_t n = rate * 1024 / 44100;
    tv::BandEdge edge(rate, n);
    std::vector<float> power(static_cast<size_t>(edge.Bins()));
    float top = -1.0f;
    for (size_t at = 0; at + static_cast<size_t>(n) <= x.size(); at += static_cast<size_t>(n)) {
        edge.Measure(x.data() + at, power.data());
        top = edge.Take(power.data());
    }
    return top;
}

// A second and a half of sines every 50 Hz from `low` up to `high` (0:
// half the rate), of random phases: a band that ends sharply, as resampled
// speech's.
std::vector<float> Band(int32_t rate, double low, double high) {
    const double pi = 3.14159265358979323846;
    const size_t n = 3 * static_cast<size_t>(rate) / 2;
    std::vector<double> sum(n, 0.0);
    uint32_t seed = 3;
    const double top = high > 0.0 ? high : 0.5 * rate;
    for (double f = std::max(low, 50.0); f < top; f += 50.0) {
        seed = seed * 1664525u + 1013904223u;
        const double phase = 2.0 * pi * static_cast<double>(seed >> 8) / 16777216.0;
        // Turned by a fixed rotation each sample.
        const double c = std::cos(2.0 * pi * f / rate), s = std::sin(2.0 * pi * f / rate);
        double re = std::cos(phase), im = std::sin(phase);
        for (size_t i = 0; i < n; ++i) {
            sum[i] += im;
            const double next = re * c - im * s;
            im = re * s + im * c;
            re = next;
        }
    }
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.01 * sum[i]);
    return x;
}

TEST(BandEdge, FindsWhereTheInputsBandEnds) {
    const struct {
        int32_t rate;
        double low, high;  // the noise's band, Hz (0: open)
        double least, most;  // where its top may be found (0, 0: no band)
    } cases[] = {
        {44100, 300.0, 3400.0, 3300.0, 3600.0},  // telephone speech, resampled
        {44100, 0.0, 7000.0, 6900.0, 7300.0},    // 16 kHz speech, resampled
        {48000, 0.0, 4000.0, 3900.0, 4300.0},
        {48000, 0.0, 16000.0, 15900.0, 16500.0},  // a studio recording's band
        {44100, 0.0, 16000.0, 15900.0, 16500.0},
        {44100, 0.0, 0.0, 0.0, 0.0},      // full band
        {48000, 0.0, 20000.0, 0.0, 0.0},  // reaches near half the rate
        {8000, 300.0, 3400.0, 0.0, 0.0},  // its band reaches near half the rate
    };
    for (const auto &c : cases) {
        const float top = TopAfter(c.rate, Band(c.rate, c.low, c.high));
        if (c.most == 0.0)
            EXPECT_EQ(top, 0.0f) << c.low << " to " << c.high << " Hz at " << c.rate << " Hz: a band ending at " << top;
        else
            EXPECT_TRUE(top >= c.least && top <= c.most)
                << c.low << " to " << c.high << " Hz at " << c.rate << " Hz: the band ends at " << top << " Hz, not within "
                << c.least << " to " << c.most;
    }
    EXPECT_EQ(TopAfter(44100, std::vector<float>(44100, 0.0f)), 0.0f) << "silence";
    // Not yet known after a tenth of a second.
    std::vector<float> tenth = Band(44100, 0.0, 3000.0);
    tenth.resize(4410);
    EXPECT_EQ(TopAfter(44100, tenth), 0.0f) << "a tenth of a second";
}

// The gain of the low-pass for a band topped at `top` on a sine of f Hz, dB.
double GainDb(int32_t rate, float top, double f) {
    tv::BandLowPass filter(rate, 1024);
    const size_t n = static_cast<size_t>(rate);
    std::vector<float> x = tvtest::Sine(n, rate, f, 0.5f);
    for (size_t at = 0; at + 1024 <= n; at += 1024) filter.Apply(x.data() + at, 1024, top);
    double e = 0.0;
    for (size_t i = n / 2; i < n - n % 1024; ++i) e += static_cast<double>(x[i]) * x[i];
    const double rms = std::sqrt(e / static_cast<double>(n - n % 1024 - n / 2));
    return 20.0 * std::log10(rms / (0.5 / std::sqrt(2.0)));
}

TEST(BandLowPass, PassesTheBandAndStopsAboveIt) {
    const struct {
        int32_t rate;
        float top;
        double f, least, most;  // dB
    } cases[] = {
        {44100, 4000.0f, 1000.0, -0.1, 0.1}, {44100, 4000.0f, 3600.0, -1.0, 0.1}, {44100, 4000.0f, 4500.0, -200.0, -20.0},
        {44100, 4000.0f, 8000.0, -200.0, -80.0}, {16000, 3400.0f, 3060.0, -1.0, 0.1}, {16000, 3400.0f, 4000.0, -200.0, -15.0},
        {48000, 16000.0f, 12000.0, -0.1, 0.1}, {48000, 16000.0f, 18000.0, -200.0, -20.0},
        {44100, 0.0f, 15000.0, -0.01, 0.01},  // open
    };
    for (const auto &c : cases) {
        const double g = GainDb(c.rate, c.top, c.f);
        EXPECT_TRUE(g >= c.least && g <= c.most) << c.f << " Hz at " << c.rate << " Hz, band top " << c.top << ": "
                                                 << g << " dB, not within " << c.least << " to " << c.most;
    }
}

TEST(BandLowPass, OpensAndClosesWithoutAStep) {
    // A low tone through blocks open, then closing, then open again: every
    // sample within a little of the tone itself (the filter passes it with
    // a small delay), none jumping.
    const int32_t rate = 44100, n = 1024;
    std::vector<float> x = tvtest::Sine(static_cast<size_t>(8 * n), rate, 200.0, 0.5f);
    const std::vector<float> tone = x;
    tv::BandLowPass filter(rate, n);
    const float tops[8] = {0.0f, 0.0f, 4000.0f, 4000.0f, 4000.0f, 0.0f, 0.0f, 4000.0f};
    for (int b = 0; b < 8; ++b) filter.Apply(x.data() + b * n, n, tops[b]);
    double steepest = 0.0, tonesSteepest = 0.0;
    for (size_t i = 1; i < x.size(); ++i) {
        steepest = std::max(steepest, static_cast<double>(std::fabs(x[i] - x[i - 1])));
        tonesSteepest = std::max(tonesSteepest, static_cast<double>(std::fabs(tone[i] - tone[i - 1])));
    }
    EXPECT_LE(steepest, 1.1 * tonesSteepest) << "a step of " << steepest << " where the tone moves " << tonesSteepest
                                             << " at most";
}

TEST(BandLowPass, BlocksOfAnyLengthFilterAsOne) {
    // The engines hand the filter blocks of every length, down to one
    // sample (fewer than its sections): the result is that of one block.
    const int32_t rate = 44100;
    const std::vector<float> x = tvtest::Noise(4000, 7);
    // Both open the filter with one block alike (it fades in over it).
    std::vector<float> whole = x;
    tv::BandLowPass once(rate, 4000);
    once.Apply(whole.data(), 100, 5000.0f);
    once.Apply(whole.data() + 100, static_cast<int32_t>(whole.size()) - 100, 5000.0f);
    for (const int32_t length : {1, 3, 7, 8, 9, 100}) {
        std::vector<float> pieces = x;
        tv::BandLowPass filter(rate, 4000);
        filter.Apply(pieces.data(), 100, 5000.0f);
        for (size_t at = 100; at < pieces.size(); at += static_cast<size_t>(length)) {
            const int32_t count = std::min<int32_t>(length, static_cast<int32_t>(pieces.size() - at));
            filter.Apply(pieces.data() + at, count, 5000.0f);
        }
        size_t differing = 0, first = pieces.size();
        for (size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i] != whole[i]) {
                ++differing;
                first = std::min(first, i);
            }
        EXPECT_EQ(differing, 0u) << "blocks of " << length << ": " << differing << " samples differ, the first at "
                                 << first;
    }
}

}  // namespace
