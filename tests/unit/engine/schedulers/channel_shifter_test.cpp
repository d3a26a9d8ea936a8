// Several channels through the engine object: each policy against lone
// VoiceShifters fed what the policy promises, including a pitch change
// mid-stream, in-place calls of odd lengths and the pass-through.
#include "engine/api/channel_shifter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/support/signals.h"

namespace {

using Policy = tv::ChannelShifter::Policy;
using Channels = std::vector<std::vector<float>>;

// Channel c: a voice at its own f0 and level, so any mix-up of channels shows.
Channels TestInput(int32_t rate, int32_t channels, size_t frames) {
    Channels in;
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<float> x = tvtest::Voice(frames, rate, 110.0 + 37.0 * c, {730.0, 1090.0, 2440.0}, 3 + c);
        // Levels fall 1.0, 0.7, 0.4 for the three channels used here; from the fifth channel on
        // the factor would turn negative.
        for (float &v : x) v *= 1.0f - 0.3f * static_cast<float>(c);
        in.push_back(x);
    }
    return in;
}

// In place, in calls of `chunk` frames; the pitch changes to `later` halfway.
Channels RunChannelShifter(tv::ChannelShifter &s, Channels io, size_t chunk, float later) {
    // The first channel's length stands for all, so io needs at least one channel and equal
    // lengths. It is a copy, which leaves the caller's input intact for the reference runs.
    const size_t frames = io[0].size(), half = frames / 2;
    std::vector<float *> p(io.size());
    for (size_t at = 0; at < frames;) {
        if (at == half) s.SetPitch(later);
        // No run crosses the halfway frame, so the test for at == half is met exactly once. With
        // 16000 frames and calls of 37, 216 calls reach frame 7992, the next takes only 8, and the
        // pitch changes at 8000.
        const size_t run = std::min(chunk, (at < half ? half : frames) - at);
        for (size_t c = 0; c < io.size(); ++c) p[c] = io[c].data() + at;
        // The same pointers serve as input and output, so each call overwrites the samples it
        // reads.
        s.Process(p.data(), p.data(), run);
        at += run;
    }
    return io;
}

// The reference for one channel: two large calls into a separate buffer, with the pitch changed at
// the same size / 2 frame as in RunChannelShifter. Equal results therefore also show that neither
// call length nor working in place alters the output.
std::vector<float> RunVoiceShifter(int32_t rate, float ratio, const std::vector<float> &in, float later) {
    tv::VoiceShifter s(rate, ratio);
    std::vector<float> out(in.size());
    const size_t half = in.size() / 2;
    s.Process(in.data(), out.data(), half);
    s.SetPitch(later);
    s.Process(in.data() + half, out.data() + half, in.size() - half);
    return out;
}

// Runs each case through a ChannelShifter and demands exactly the samples of lone VoiceShifters:
// one per input channel for kPerChannel, a single one fed the average for kMonoMix.
TEST(ChannelShifter, ChannelsGetWhatThePolicyPromises) {
    struct Case {
        Policy policy;
        int32_t channels;
        float ratio, later;
        size_t chunk;
    };
    const Case cases[] = {
        {Policy::kPerChannel, 1, 1.5f, 0.7f, 37},  {Policy::kPerChannel, 2, 0.6f, 1.8f, 1},
        {Policy::kPerChannel, 3, 1.0f, 1.3f, 1000}, {Policy::kMonoMix, 1, 1.5f, 0.7f, 37},
        {Policy::kMonoMix, 2, 0.6f, 1.8f, 300},     {Policy::kMonoMix, 3, 1.3f, 1.0f, 513},
    };
    const int32_t rate = 16000;
    for (const Case &k : cases) {
        const Channels in = TestInput(rate, k.channels, static_cast<size_t>(rate));
        tv::ChannelShifter shifter(rate, k.ratio, k.channels, k.policy);
        const Channels got = RunChannelShifter(shifter, in, k.chunk, k.later);
        // The reference is built at ratio 1, so this also holds the latency independent of ratio,
        // channel count and policy.
        EXPECT_EQ(shifter.Latency(), tv::VoiceShifter(rate, 1.0f).Latency());
        std::vector<float> mix(in[0].size());
        for (size_t i = 0; i < mix.size(); ++i) {
            // Summed in float and in channel order, then divided once, because the comparison
            // below is exact and another order could round differently.
            float sum = 0.0f;
            for (const auto &ch : in) sum += ch[i];
            mix[i] = sum / static_cast<float>(k.channels);
        }
        const std::vector<float> mixed = RunVoiceShifter(rate, k.ratio, mix, k.later);
        for (int32_t c = 0; c < k.channels; ++c) {
            // Under kMonoMix every output channel must carry the same shifted mix.
            const std::vector<float> want = k.policy == Policy::kPerChannel
                                                ? RunVoiceShifter(rate, k.ratio, in[static_cast<size_t>(c)], k.later)
                                                : mixed;
            // ASSERT ends the test at the first differing frame instead of reporting thousands.
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got[static_cast<size_t>(c)][i], want[i])
                    << "policy " << static_cast<int>(k.policy) << ", " << k.channels << " channels, calls of " << k.chunk
                    << ": channel " << c << " differs at frame " << i;
        }
    }
}

// At ratio 1 the output must be the input, only delayed. The second channel is the first negated,
// so any mixing of the two would cancel to silence. The policy argument is left out, so the
// default has to keep channels apart.
TEST(ChannelShifter, PerChannelPassThroughKeepsOppositePhases) {
    const int32_t rate = 8000;
    const std::vector<float> x = tvtest::Noise(4000, 9);
    std::vector<float> neg(x.size());
    for (size_t i = 0; i < x.size(); ++i) neg[i] = -x[i];
    tv::ChannelShifter s(rate, 1.0f, 2);
    const size_t latency = static_cast<size_t>(s.Latency());
    // Room for the delayed signal: Process fills the first x.size() frames and Flush the remaining
    // latency frames.
    std::vector<float> l(x.size() + latency), r(x.size() + latency);
    const float *in[] = {x.data(), neg.data()};
    float *out[] = {l.data(), r.data()};
    s.Process(in, out, x.size());
    // Flush continues right where Process stopped writing, so the last input frames come out in
    // sequence.
    float *tail[] = {l.data() + x.size(), r.data() + x.size()};
    s.Flush(tail, latency);
    for (size_t i = 0; i < x.size(); ++i) {
        // Input frame i appears at i + latency, without any rounding.
        ASSERT_EQ(l[i + latency], x[i]) << "left, frame " << i;
        ASSERT_EQ(r[i + latency], -x[i]) << "right, frame " << i;
    }
}

TEST(ChannelShifter, RefusesWhatItCannotProcess) {
    struct Case {
        int32_t rate, channels;
        Policy policy;
    };
    // Each case breaks one argument and keeps the others valid, so a throw can be traced to it:
    // too few or too many channels, a rate just below or above the range, and a value that names
    // no policy.
    const Case cases[] = {{44100, 0, Policy::kPerChannel}, {44100, 65, Policy::kMonoMix},
                          {3999, 2, Policy::kPerChannel}, {192001, 1, Policy::kMonoMix},
                          {44100, 2, static_cast<Policy>(7)}};
    for (const Case &k : cases)
        EXPECT_THROW(tv::ChannelShifter(k.rate, 1.0f, k.channels, k.policy), std::invalid_argument)
            << k.rate << " Hz, " << k.channels << " channels, policy " << static_cast<int>(k.policy);
}

}  // namespace
