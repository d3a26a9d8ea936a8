// The engine's public face: each way of saying a pitch gives the ratio the
// doors gave before it was said once; the analysis and the sample rates
// have one name and one message; the offline shifter for several channels
// gives each policy's promise against lone offline shifters; the contour
// finds a voice's fundamental.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/api/analysis.h"
#include "engine/api/channel_mix.h"
#include "engine/api/offline_channel_shifter.h"
#include "engine/api/pitch.h"
#include "engine/api/pitch_contour.h"
#include "engine/api/pitch_curve.h"
#include "engine/api/voice_shifter.h"
#include "engine/api/channel_shifter.h"
#include "engine/api/sample_rates.h"
#include "tests/support/signals.h"

namespace {

// Compares the stored bytes, so a result one rounding step off fails, and 0.0f and -0.0f count as
// different where == would call them equal.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(EngineApi, PitchGivesTheRatioEachDoorGave) {
    // Percent: the Python module's percent / 100; stored percent: the
    // plug-in's and the command's, held to the window's range first.
    for (double percent : {33.0, 57.5, 99.9, 100.0, 123.4567, 200.0, 250.0})
        EXPECT_TRUE(SameBits(tv::Pitch::FromPercent(percent).Ratio(), static_cast<float>(percent / 100.0))) << percent;
    // Stored percents are held to 33 to 250 before the division: 10 and -5 both end at 0.33f, 400
    // at 2.5f, while 149 passes through as 1.49f. The literals are floats, so the ratio has to
    // round to the very same float.
    const struct {
        int32_t stored;
        float ratio;
    } stored[] = {{10, 0.33f}, {33, 0.33f}, {100, 1.0f}, {149, 1.49f}, {250, 2.5f}, {400, 2.5f}, {-5, 0.33f}};
    for (const auto &c : stored) EXPECT_TRUE(SameBits(tv::Pitch::FromStoredPercent(c.stored).Ratio(), c.ratio)) << c.stored;
    // Semitones: the plug-in formats' 2^(s / 12), exactly 1 at 0.
    for (double s : {-19.0, -12.0, -7.0, -0.5, 0.25, 4.0, 7.0, 12.0, 15.8})
        EXPECT_TRUE(SameBits(tv::Pitch::FromSemitones(s).Ratio(), static_cast<float>(std::exp2(s / 12.0)))) << s;
    EXPECT_EQ(tv::Pitch::FromSemitones(0.0).Ratio(), 1.0f);
    // Both sides are exactly 2, from 2^(12 / 12) and from 200 / 100, so the two pitches can be
    // compared without a tolerance.
    EXPECT_EQ(tv::Pitch::FromSemitones(12.0), tv::Pitch::FromPercent(200.0));
    EXPECT_EQ(tv::Pitch().Ratio(), 1.0f);
}

TEST(EngineApi, AnalysisHasOneNameAndTheCRecordsCode) {
    for (tv::Analysis a : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
        // Starts at the other analysis, so a lookup that returned true without writing its result
        // would fail the next check.
        tv::Analysis named = a == tv::Analysis::kDesign ? tv::Analysis::kRobust : tv::Analysis::kDesign;
        ASSERT_TRUE(tv::AnalysisNamed(tv::AnalysisName(a), named));
        EXPECT_EQ(named, a);
        // The enumerator's own numeric value serves as the code, so renumbering the enumeration
        // would change what stored codes mean.
        EXPECT_EQ(tv::AnalysisForCode(static_cast<int32_t>(a)), a);
    }
    // Names match exactly: a capital letter or a trailing space is enough for a refusal. A refused
    // name must leave the caller's variable alone, which is checked once after all the attempts.
    // Starting from kRobust makes a silent fallback to the design visible.
    tv::Analysis untouched = tv::Analysis::kRobust;
    for (const char *wrong : {"", "Robust", "yin", "design "}) EXPECT_FALSE(tv::AnalysisNamed(wrong, untouched)) << wrong;
    EXPECT_EQ(untouched, tv::Analysis::kRobust);
    // Codes the C records do not define count as the design's.
    for (int32_t code : {-1, 2, 7}) EXPECT_EQ(tv::AnalysisForCode(code), tv::Analysis::kDesign) << code;
}

TEST(EngineApi, RatesOutsideTheRangeAreRefusedWithOneMessage) {
    EXPECT_EQ(tv::SampleRateProblem(3999), "sample rate 3999 Hz is outside 4000 to 192000 Hz");
    // 3999 and 192001 lie one step beyond each bound; the bounds themselves are accepted further
    // down.
    for (int32_t rate : {-44100, 0, 3999, 192001}) {
        EXPECT_FALSE(tv::SampleRateSupported(rate));
        // Caught by hand rather than with EXPECT_THROW because the text matters too: the
        // constructor must report the same message as SampleRateProblem. An exception of another
        // type is not caught here and fails the test.
        try {
            tv::OfflineShifter shifter(rate, 1.5f, 1);
            ADD_FAILURE() << rate << " Hz was taken";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), tv::SampleRateProblem(rate));
        }
        EXPECT_THROW(tv::VoiceShifter(rate, 1.5f), std::invalid_argument) << rate;
    }
    for (int32_t rate : {4000, 44100, 192000}) EXPECT_EQ(tv::CheckedSampleRate(rate), rate);
    EXPECT_EQ(tv::BlockLengthAt(44100), 1024);
    // The free function and a constructed shifter must agree on the block length, so callers can
    // size buffers before they have a shifter.
    EXPECT_EQ(tv::BlockLengthAt(48000), tv::VoiceShifter(48000, 1.0f).BlockLength());
}

// The whole of `in` through an offline shifter for several channels, in
// writes of `chunk` frames and reads of whatever is ready.
std::vector<std::vector<float>> RunChannels(tv::OfflineChannelShifter &s, const std::vector<std::vector<float>> &in,
                                            size_t chunk) {
    // The first channel sets the frame count, so `in` must not be empty and the other channels
    // must be at least as long.
    const size_t channels = in.size(), frames = in[0].size();
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    std::vector<const float *> from(channels);
    std::vector<float *> to(channels);
    size_t got = 0;
    // Takes whatever is ready and appends it at `got`. Asking for no more than frames - got keeps
    // the writes inside `out`, and a read that yields nothing simply leaves `got` where it was.
    const auto read = [&] {
        for (size_t c = 0; c < channels; ++c) to[c] = out[c].data() + got;
        got += s.Read(to.data(), frames - got);
    };
    for (size_t at = 0; at < frames; at += chunk) {
        for (size_t c = 0; c < channels; ++c) from[c] = in[c].data() + at;
        // The last write is cut to what remains: 40000 frames in chunks of 7001 make five full
        // writes and one of 4995.
        s.Write(from.data(), std::min(chunk, frames - at));
        read();
    }
    // Finish has to come before the last read, as it releases the frames still held back. That
    // read is a single call, so it must deliver the whole remainder for the count below to reach
    // `frames`.
    s.Finish();
    read();
    EXPECT_EQ(got, frames);
    return out;
}

TEST(EngineApi, OfflineChannelsGetWhatThePolicyPromises) {
    const int32_t rate = 16000;
    const size_t frames = 40000;
    std::vector<std::vector<float>> in;
    // The voices lie at 120, 161 and 202 Hz, so swapped or wrongly mixed channels cannot give
    // equal output.
    for (int32_t c = 0; c < 3; ++c) in.push_back(tvtest::Voice(frames, rate, 120.0 + 41.0 * c));
    const std::vector<const float *> lanes = {in[0].data(), in[1].data(), in[2].data()};
    std::vector<float> mono(frames);
    tv::MixToMono(lanes.data(), 3, 0, frames, mono.data());
    // The references below always use one thread and take the signal in one call. Exact equality
    // with them therefore also shows that neither the thread count nor the size of the writes
    // changes a sample.
    for (int32_t threads : {1, 4}) {
        const tv::Analysis design = tv::Analysis::kDesign;
        tv::OfflineChannelShifter perChannel(rate, 1.3f, 3, threads, design);
        const auto each = RunChannels(perChannel, in, 5000);
        tv::OfflineChannelShifter mixed(rate, 1.3f, 3, threads, design, tv::OfflineChannelShifter::Policy::kMonoMix);
        const auto all = RunChannels(mixed, in, 7001);
        for (size_t c = 0; c < 3; ++c) {
            std::vector<float> alone(frames), ofMix(frames);
            tv::Shift(in[c].data(), alone.data(), frames, rate, 1.3f, 1, design);
            EXPECT_EQ(each[c], alone) << "channel " << c << ", " << threads << " threads";
            tv::Shift(mono.data(), ofMix.data(), frames, rate, 1.3f, 1, design);
            EXPECT_EQ(all[c], ofMix) << "channel " << c << ", " << threads << " threads";
        }
    }
    EXPECT_THROW(tv::OfflineChannelShifter(rate, 1.3f, 0), std::invalid_argument);
    EXPECT_THROW(tv::OfflineChannelShifter(rate, 1.3f, tv::ChannelShifter::kMaxChannels + 1), std::invalid_argument);
}

TEST(EngineApi, ContourFindsTheVoicesFundamental) {
    const int32_t rate = 22050;
    std::vector<float> x(static_cast<size_t>(rate), 0.0f);
    const std::vector<float> voice = tvtest::Voice(static_cast<size_t>(rate) / 2, rate, 150.0);
    // Half a second of voice in the middle of one second of silence: it runs from about 0.25 s to
    // 0.75 s.
    std::copy(voice.begin(), voice.end(), x.begin() + rate / 4);
    for (tv::Analysis analysis : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
        const tv::PitchContour contour = tv::MeasurePitchContour(x.data(), x.size(), rate, analysis);
        ASSERT_EQ(contour.times.size(), contour.f0.size());
        EXPECT_DOUBLE_EQ(contour.seconds, 1.0);
        size_t near = 0, silentOutside = 0, outside = 0;
        for (size_t k = 0; k < contour.times.size(); ++k) {
            const double t = contour.times[k];
            // Only points well inside the voice are judged, 0.1 s from its edges, and must come
            // within 3 Hz of 150. The silent check keeps 0.05 s away from the edges and wants
            // exactly 0, the value for no pitch. Points in between may fall either way.
            if (t > 0.35 && t < 0.65) near += std::fabs(contour.f0[k] - 150.0) < 3.0;
            if (t < 0.2 || t > 0.8) {
                ++outside;
                silentOutside += contour.f0[k] == 0.0;
            }
        }
        EXPECT_GE(near, 9u) << tv::AnalysisName(analysis);
        EXPECT_EQ(silentOutside, outside) << tv::AnalysisName(analysis);
    }
    EXPECT_THROW(tv::MeasurePitchContour(x.data(), x.size(), 2000, tv::Analysis::kDesign), std::invalid_argument);
}

// Measured as it arrives, in pieces of any length, the contour is the one
// of the whole signal: over voices, silences and the trimming of what the
// meter no longer needs (several seconds).
TEST(EngineApi, ContourMeasuredInPiecesIsTheWholeSignals) {
    const int32_t rate = 16000;
    std::vector<float> x;
    // A 0 stands for half a second of silence, any other value for one second of voice, which
    // makes 5 s or 80000 samples in all.
    for (double f0 : {110.0, 0.0, 180.0, 240.0, 0.0, 95.0}) {
        const std::vector<float> part =
            f0 > 0 ? tvtest::Voice(static_cast<size_t>(rate), rate, f0) : std::vector<float>(rate / 2, 0.0f);
        x.insert(x.end(), part.begin(), part.end());
    }
    for (tv::Analysis analysis : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
        const tv::PitchContour whole = tv::MeasurePitchContour(x.data(), x.size(), rate, analysis, 1.5);
        // From one sample at a time up to 100000, which is more than the signal holds, so that the
        // meter gets everything in one push.
        for (size_t piece : {1u, 37u, 4096u, 100000u}) {
            tv::PitchContourMeter meter(rate, analysis, 1.5);
            for (size_t at = 0; at < x.size(); at += piece) meter.Push(x.data() + at, std::min(piece, x.size() - at));
            const tv::PitchContour got = meter.Finish();
            EXPECT_EQ(got.times, whole.times) << tv::AnalysisName(analysis) << ", pieces of " << piece;
            EXPECT_EQ(got.f0, whole.f0) << tv::AnalysisName(analysis) << ", pieces of " << piece;
            EXPECT_EQ(got.seconds, whole.seconds);
        }
        // Two contours without any pitch would also be equal, so more than half of the points must
        // be voiced; four of the five seconds are voice.
        size_t voiced = 0;
        for (double f : whole.f0) voiced += f > 0;
        EXPECT_GT(voiced, whole.f0.size() / 2) << tv::AnalysisName(analysis);
    }
}

// A copy made mid-stream goes on as the original would have, and owes the
// original nothing: the original is gone before the copy runs on (the
// sanitizers watch). Both analyses, a pitch curve of the shifter's own, a
// formant shift, the channel policies.
TEST(EngineApi, CopiesGoOnAsTheOriginalWould) {
    const int32_t rate = 16000;
    std::vector<float> x = tvtest::Voice(static_cast<size_t>(3 * rate), rate, 130.0);
    std::vector<float> y = tvtest::Voice(static_cast<size_t>(3 * rate), rate, 210.0);
    const size_t cut = 20011;  // not at a block's edge
    for (tv::Analysis analysis : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
        // Variant 0 shifts each channel by itself, 1 adds a formant shift to that, and 2 uses the
        // mono mix.
        for (int variant = 0; variant < 3; ++variant) {
            const std::string what = std::string(tv::AnalysisName(analysis)) + ", variant " + std::to_string(variant);
            const auto make = [&] {
                tv::ChannelShifter s(rate, 1.4f, 2,
                                     variant == 2 ? tv::ChannelShifter::Policy::kMonoMix
                                                  : tv::ChannelShifter::Policy::kPerChannel,
                                     analysis);
                if (variant == 1) s.SetFormant(1.2f);
                return s;
            };
            // Works on copies of the range, so x and y stay intact for the next run, and processes
            // in place. The second channel is appended to the first, so one comparison covers
            // both.
            const auto run = [&](tv::ChannelShifter &s, size_t from, size_t to) {
                std::vector<float> a(x.begin() + from, x.begin() + to), b(y.begin() + from, y.begin() + to);
                float *lanes[] = {a.data(), b.data()};
                s.Process(lanes, lanes, to - from);
                a.insert(a.end(), b.begin(), b.end());
                return a;
            };
            // The yardstick is a shifter that is never copied. The output of its first part is
            // dropped, but that run is needed to bring its state to the cut.
            tv::ChannelShifter whole = make();
            run(whole, 0, cut);
            const std::vector<float> expected = run(whole, cut, x.size());
            // Held by pointer so that it can be destroyed at a chosen moment, before the copy
            // runs.
            auto original = std::make_unique<tv::ChannelShifter>(make());
            run(*original, 0, cut);
            tv::ChannelShifter copy(*original);
            // The original runs on before the copy does. If the two shared any changing state, the
            // copy would start from the wrong place and miss `expected`.
            const std::vector<float> fromOriginal = run(*original, cut, x.size());
            original.reset();
            EXPECT_EQ(run(copy, cut, x.size()), expected) << what;
            EXPECT_EQ(fromOriginal, expected) << what << ": the original, after it was copied";
        }
        // A curve of the shifter's own travels with the copy.
        auto curved = std::make_unique<tv::VoiceShifter>(rate, 1.0f, analysis);
        // The curve spans the whole 3 s signal and the cut falls at about 1.25 s, so the copy
        // needs the position along the curve as well as the curve itself.
        curved->SetPitchCurve(tv::PitchCurve({{0.0, 1.0}, {3.0, 1.8}}));
        tv::VoiceShifter plain(rate, 1.0f, analysis);
        plain.SetPitchCurve(tv::PitchCurve({{0.0, 1.0}, {3.0, 1.8}}));
        std::vector<float> a(x.begin(), x.begin() + cut), b = a;
        curved->Process(a.data(), a.data(), cut);
        plain.Process(b.data(), b.data(), cut);
        tv::VoiceShifter copy(*curved);
        curved.reset();
        // Both buffers are refilled with the rest of the signal, so the comparison below covers
        // only what was produced after the copy was made.
        a.assign(x.begin() + cut, x.end());
        b = a;
        copy.Process(a.data(), a.data(), a.size());
        plain.Process(b.data(), b.data(), b.size());
        EXPECT_EQ(a, b) << tv::AnalysisName(analysis) << ": a curve";
    }
}

}  // namespace
