// The robust analysis through the engine object: the output's pitch is the
// asked multiple of the input's on synthetic voices that defeat the design's
// detector, and it is the engine objects' default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/api/channel_shifter.h"
#include "engine/api/offline_shifter.h"
#include "engine/api/voice_shifter.h"
#include "tests/support/signals.h"

namespace {

std::vector<float> Shift(int32_t rate, float ratio, tv::Analysis analysis, const std::vector<float> &in) {
    tv::VoiceShifter shifter(rate, ratio, analysis);
    std::vector<float> out(in.size());
    shifter.Process(in.data(), out.data(), in.size());
    return out;
}

// The period of x near `expected` samples: the best normalised
// autocorrelation over lags of 0.6 to 1.6 times it, refined by a parabola.
double PeriodNear(const float *x, double expected) {
    const int lo = static_cast<int>(0.6 * expected), hi = static_cast<int>(1.6 * expected) + 1;
    const int w = static_cast<int>(2.0 * expected);
    std::vector<double> score(static_cast<size_t>(hi + 2), -2.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double c = 0.0, e0 = 0.0, e1 = 0.0;
        for (int j = 0; j < w; ++j) {
            c += static_cast<double>(x[j]) * x[j + lag];
            e0 += static_cast<double>(x[j]) * x[j];
            e1 += static_cast<double>(x[j + lag]) * x[j + lag];
        }
        score[static_cast<size_t>(lag)] = e0 * e1 > 0.0 ? c / std::sqrt(e0 * e1) : 0.0;
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (score[static_cast<size_t>(lag)] > score[static_cast<size_t>(best)]) best = lag;
    const double l = score[static_cast<size_t>(best) - 1], c = score[static_cast<size_t>(best)],
                 r = score[static_cast<size_t>(best) + 1];
    const double curve = l - 2.0 * c + r;
    return best + (curve < 0.0 ? 0.5 * (l - r) / curve : 0.0);
}

TEST(RobustAnalysis, OutputPitchIsTheAskedMultiple) {
    const struct {
        const char *what;
        int32_t rate;
        double f0, highPass, lowPass;
        float ratio;
    } cases[] = {
        {"low voice, weak fundamental", 8000, 70.0, 100.0, 0.0, 1.5f},
        {"telephone band", 8000, 100.0, 300.0, 3400.0, 1.5f},
        {"telephone band, lowered", 8000, 120.0, 300.0, 3400.0, 0.75f},
        {"low voice", 16000, 75.0, 0.0, 0.0, 2.0f},
        {"low voice, weak fundamental", 44100, 62.0, 100.0, 0.0, 1.5f},
        {"female voice", 48000, 220.0, 0.0, 0.0, 1.5f},
    };
    for (const auto &c : cases) {
        const size_t n = static_cast<size_t>(c.rate) * 3 / 2;
        std::vector<float> in = tvtest::Voice(n, c.rate, c.f0, {600.0, 1200.0, 2500.0}, 11);
        tvtest::BandLimit(in, c.rate, c.highPass, c.lowPass);
        const std::vector<float> out = Shift(c.rate, c.ratio, tv::Analysis::kRobust, in);
        const double expected = c.rate / (c.f0 * c.ratio);
        const size_t latency = static_cast<size_t>(tv::VoiceShifter(c.rate, c.ratio).Latency());
        std::vector<double> errors;
        for (size_t at = latency + static_cast<size_t>(c.rate / 5); at + static_cast<size_t>(4 * expected) < n;
             at += static_cast<size_t>(c.rate / 100))
            errors.push_back(PeriodNear(out.data() + at, expected) / expected - 1.0);
        ASSERT_GT(errors.size(), 20u) << c.what;
        const size_t right = static_cast<size_t>(
            std::count_if(errors.begin(), errors.end(), [](double e) { return std::fabs(e) < 0.02; }));
        std::sort(errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        EXPECT_GE(right * 100, errors.size() * 95)
            << c.what << ", " << c.f0 << " Hz at " << c.rate << " Hz, ratio " << c.ratio << ": " << right << " of "
            << errors.size() << " windows within 2 % of " << expected << " samples";
        EXPECT_LT(std::fabs(median), 0.005) << c.what << ", " << c.f0 << " Hz at " << c.rate << " Hz, ratio "
                                            << c.ratio << ": median error " << 100.0 * median << " %";
    }
}

// A voice whose fundamental stands out alone (its harmonics `overtones`
// times 1 / k of it), with vibrato and a random jitter (2 %) and shimmer
// (30 %) from period to period, so that no two periods' models are alike.
std::vector<float> LoneFundamental(int32_t rate, double f0, double overtones) {
    const double pi = 3.14159265358979323846;
    const size_t n = static_cast<size_t>(rate) * 3 / 2;
    std::vector<float> x(n);
    uint32_t seed = 5;
    const auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    };
    double phase = 0.0, jitter = 1.0, shimmer = 1.0;
    for (size_t i = 0; i < n; ++i) {
        const double f = f0 * jitter * (1.0 + 0.03 * std::sin(2.0 * pi * 5.5 * static_cast<double>(i) / rate));
        const double before = phase;
        phase += 2.0 * pi * f / rate;
        if (std::floor(phase / (2.0 * pi)) != std::floor(before / (2.0 * pi))) {
            jitter = 1.0 + 0.02 * random();
            shimmer = 1.0 + 0.3 * random();
        }
        double v = 0.0;
        for (int k = 1; k * f < 0.45 * rate && k < 30; ++k) v += (k == 1 ? 1.0 : overtones / k) * std::sin(k * phase + 0.3 * k);
        x[i] = static_cast<float>(0.4 * shimmer * v);
    }
    return x;
}

// The normalised correlation of x[0, w) with the w samples `lag` later.
double Correlation(const float *x, int w, int lag) {
    double c = 0.0, e0 = 0.0, e1 = 0.0;
    for (int j = 0; j < w; ++j) {
        c += static_cast<double>(x[j]) * x[j + lag];
        e0 += static_cast<double>(x[j]) * x[j];
        e1 += static_cast<double>(x[j + lag]) * x[j + lag];
    }
    return e0 * e1 > 0.0 ? c / std::sqrt(e0 * e1) : 0.0;
}

TEST(RobustAnalysis, RaisedVoiceCarriesNoPatternAtTheInputsPitch) {
    // Each model stands for two output periods at ratio 2; a model that
    // took over a narrow resonance's ringing from the one before would make
    // each pair differ from the next, a pattern of twice the output period.
    const struct {
        int32_t rate;
        double f0, overtones;
    } cases[] = {{48000, 250.0, 0.1}, {48000, 250.0, 0.2}, {16000, 200.0, 0.1}};
    for (const auto &c : cases) {
        const std::vector<float> in = LoneFundamental(c.rate, c.f0, c.overtones);
        const std::vector<float> out = Shift(c.rate, 2.0f, tv::Analysis::kRobust, in);
        const double period = c.rate / (2.0 * c.f0);
        const int w = static_cast<int>(3.0 * period);
        const size_t latency = static_cast<size_t>(tv::VoiceShifter(c.rate, 2.0f).Latency());
        int windows = 0, patterned = 0;
        for (size_t at = latency + static_cast<size_t>(c.rate / 5); at + static_cast<size_t>(6.0 * period) < out.size();
             at += static_cast<size_t>(c.rate / 100)) {
            double once = -1.0, twice = -1.0;
            for (int lag = static_cast<int>(0.9 * period); lag <= static_cast<int>(1.1 * period) + 1; ++lag)
                once = std::max(once, Correlation(out.data() + at, w, lag));
            for (int lag = static_cast<int>(1.9 * period); lag <= static_cast<int>(2.1 * period) + 1; ++lag)
                twice = std::max(twice, Correlation(out.data() + at, w, lag));
            ++windows;
            if (twice > once + 0.05) ++patterned;
        }
        ASSERT_GT(windows, 50);
        EXPECT_LE(patterned * 20, windows) << c.f0 << " Hz at " << c.rate << " Hz (overtones " << c.overtones
                                           << "): " << patterned << " of " << windows
                                           << " windows more periodic at twice the output's period";
    }
}

TEST(RobustAnalysis, LoudnessKeepsTimeWithTheInput) {
    // A steady voice stepping between two levels 12 dB apart at irregular
    // times: the lag that best lines the output's loudness up with the
    // input's (log levels a millisecond apart, cross-correlated) is 3 ms at
    // most, raising and lowering (each output period fades in from the last
    // over its first half). Each output period is made from the input period
    // centred on it; from the design's search start the loudness lags 9 to
    // 11 ms when lowering.
    const struct {
        int32_t rate;
        double f0;
        float ratio;
    } cases[] = {{16000, 90.0, 0.75f}, {44100, 110.0, 0.75f}, {44100, 110.0, 1.5f}, {8000, 150.0, 0.6f}};
    for (const auto &c : cases) {
        const size_t n = 2 * static_cast<size_t>(c.rate), ms = static_cast<size_t>(c.rate / 1000);
        std::vector<float> in = tvtest::Voice(n, c.rate, c.f0, {600.0, 1200.0, 2500.0}, 4);
        uint32_t seed = 9;
        bool quiet = false;
        for (size_t at = 0; at < n;) {
            seed = seed * 1664525u + 1013904223u;
            const size_t run = (60 + (seed >> 24) % 90) * ms;  // 60 to 150 ms
            for (size_t i = at; i < std::min(n, at + run); ++i) in[i] *= quiet ? 0.25f : 1.0f;
            quiet = !quiet;
            at += run;
        }
        const std::vector<float> out = Shift(c.rate, c.ratio, tv::Analysis::kRobust, in);
        const size_t latency = static_cast<size_t>(tv::VoiceShifter(c.rate, c.ratio).Latency());
        // The log level of 12 ms from each millisecond on: longer than the
        // periods, so their own rise and fall does not count.
        const auto loudness = [&](const float *x, size_t count) {
            std::vector<double> level(count / ms - 12);
            for (size_t k = 0; k < level.size(); ++k) {
                double e = 0.0;
                for (size_t i = k * ms; i < (k + 12) * ms; ++i) e += static_cast<double>(x[i]) * x[i];
                level[k] = std::log(e / static_cast<double>(12 * ms) + 1e-12);
            }
            return level;
        };
        // From a fifth of a second in, past the engine's start.
        const size_t from = n / 10, count = n - from - latency;
        const std::vector<double> a = loudness(in.data() + from, count), b = loudness(out.data() + latency + from, count);
        int best = 0;
        double bestScore = -1e300;
        for (int lag = -20; lag <= 20; ++lag) {
            double score = 0.0;
            for (size_t k = 20; k + 20 < a.size(); ++k) score += a[k] * b[static_cast<size_t>(static_cast<int>(k) + lag)];
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        EXPECT_LE(std::abs(best), 3) << c.f0 << " Hz at " << c.rate << " Hz, ratio " << c.ratio
                                     << ": the output's loudness lags the input's by " << best << " ms";
    }
}

TEST(RobustAnalysis, OutputStaysInsideTheInputsBand) {
    // Telephone speech at 44.1 kHz (a voice of harmonics up to 3.4 kHz only,
    // with a little vibrato): above the band (from 5 kHz) the output holds
    // next to nothing (the input some -150 dB), where the resynthesis alone
    // leaves its models' floor 57 to 76 dB below the voice.
    const int32_t rate = 44100;
    const size_t n = static_cast<size_t>(rate) * 2;
    const double pi = 3.14159265358979323846;
    std::vector<float> in(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double f0 = 120.0 * (1.0 + 0.02 * std::sin(2.0 * pi * 4.0 * static_cast<double>(i) / rate));
        phase += 2.0 * pi * f0 / rate;
        double v = 0.0;
        for (int k = 2; k * 124.0 < 3400.0; ++k)
            v += (1.0 / (1.0 + std::pow((k * f0 - 700.0) / 250.0, 2)) + 0.3) / k * std::sin(k * phase);
        in[i] = static_cast<float>(0.3 * v);
    }
    const auto above = [&](const std::vector<float> &x) {
        std::vector<float> high = x;
        for (int k = 0; k < 8; ++k) tvtest::BandLimit(high, rate, 5000.0, 0.0);
        // From half a second on, once the band is known.
        double total = 0.0, top = 0.0;
        for (size_t i = n / 4; i < n; ++i) {
            total += static_cast<double>(x[i]) * x[i];
            top += static_cast<double>(high[i]) * high[i];
        }
        return 10.0 * std::log10(top / total);
    };
    for (const float ratio : {0.75f, 1.5f}) {
        const double out = above(Shift(rate, ratio, tv::Analysis::kRobust, in));
        EXPECT_LT(out, -100.0) << "ratio " << ratio << ": " << out << " dB of the output lie above the band (input "
                              << above(in) << " dB)";
    }
}

// The engine objects default to the robust analysis; the design's is one
// argument away.
TEST(RobustAnalysis, IsTheEngineObjectsDefault) {
    const int32_t rate = 22050;
    const std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate), rate, 95.0);
    tv::VoiceShifter plain(rate, 1.5f);
    EXPECT_EQ(plain.Analysis(), tv::Analysis::kRobust);
    std::vector<float> byDefault(in.size());
    plain.Process(in.data(), byDefault.data(), in.size());
    EXPECT_EQ(Shift(rate, 1.5f, tv::Analysis::kRobust, in), byDefault);
    EXPECT_NE(Shift(rate, 1.5f, tv::Analysis::kDesign, in), byDefault) << "the design's analysis takes effect";

    tv::ChannelShifter channels(rate, 1.5f, 1);
    std::vector<float> byChannels = in;
    float *lanes[] = {byChannels.data()};
    channels.Process(lanes, lanes, in.size());
    EXPECT_EQ(byChannels, byDefault) << "ChannelShifter's default";

    std::vector<float> offline(in.size()), offlineDesign(in.size());
    tv::Shift(in.data(), offline.data(), in.size(), rate, 1.5f, 2);
    tv::Shift(in.data(), offlineDesign.data(), in.size(), rate, 1.5f, 2, tv::Analysis::kDesign);
    tv::OfflineShifter shifter(rate, 1.5f, 2);
    shifter.Write(in.data(), in.size());
    shifter.Finish();
    std::vector<float> streamed(in.size());
    ASSERT_EQ(shifter.Read(streamed.data(), streamed.size()), in.size());
    EXPECT_EQ(streamed, offline) << "OfflineShifter's default is Shift's";
    EXPECT_NE(offline, offlineDesign) << "Shift's default is not the design's analysis";
}

}  // namespace
