// The engine object as hosts drive it: calls of any length, its latency, and
// the rates beyond the C records' block lanes.
#include "engine/voice_shifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tests/support/signals.h"

namespace {

// Runs whole signals through the voice shifter and checks the output frame by frame. This helper
// cuts the input into calls of a given length, the last one shorter if need be, and never flushes,
// so the output is as long as the input and its end stays in the shifter. The latency test drives
// the object directly, with Flush after Process to bring out that remainder. The other tests cover
// the accepted rates and the output at high ones.
std::vector<float> ShiftInCalls(int32_t rate, float ratio, const std::vector<float> &in, size_t chunk) {
    tv::VoiceShifter shifter(rate, ratio);
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += chunk) {
        const size_t count = std::min(chunk, in.size() - at);
        shifter.Process(in.data() + at, out.data() + at, count);
    }
    return out;
}

TEST(VoiceShifter, AnyCallLengthGivesTheSameOutput) {
    const int32_t rate = 22050;
    const std::vector<float> in = tvtest::Voice(rate * 2, rate, 140.0);
    const std::vector<float> whole = ShiftInCalls(rate, 1.5f, in, in.size());
    const size_t n = static_cast<size_t>(tv::VoiceShifter(rate, 1.5f).BlockLength());
    // The lengths around one block, n - 1, n and n + 1, make calls end just before, on and just
    // after a block boundary. The comparison is exact, with no tolerance.
    for (size_t chunk : {size_t{1}, size_t{37}, size_t{1000}, n - 1, n, n + 1}) {
        const std::vector<float> got = ShiftInCalls(rate, 1.5f, in, chunk);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(whole[i], got[i]) << "calls of " << chunk << " frames differ at frame " << i;
    }
}

TEST(VoiceShifter, PassThroughLagsByTheLatency) {
    // 4000 and 192000 are the ends of the accepted range; the next test refuses the rates one step
    // beyond them.
    for (int32_t rate : {4000, 8000, 44100, 96000, 192000}) {
        tv::VoiceShifter shifter(rate, 1.0f);
        const size_t latency = static_cast<size_t>(shifter.Latency());
        EXPECT_EQ(latency, static_cast<size_t>(5 * shifter.BlockLength() + 1)) << rate;
        std::vector<float> in = tvtest::Noise(latency * 3, 5);
        // The extra room takes the last frames, which only Flush delivers. Input frame i must come
        // out unchanged at i + latency, after exactly that many zeros.
        std::vector<float> out(in.size() + latency);
        shifter.Process(in.data(), out.data(), in.size());
        shifter.Flush(out.data() + in.size(), latency);
        for (size_t i = 0; i < latency; ++i) ASSERT_EQ(out[i], 0.0f) << rate << " Hz, frame " << i;
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i + latency], in[i]) << rate << " Hz, frame " << i;
    }
}

TEST(VoiceShifter, RefusesRatesOutsideItsRange) {
    for (int32_t rate : {0, 3999, 192001, -44100}) EXPECT_THROW(tv::VoiceShifter(rate, 1.0f), std::invalid_argument) << rate;
}

TEST(VoiceShifter, HighRatesGiveFiniteOutput) {
    for (int32_t rate : {96000, 192000}) {
        const std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate), rate, 120.0);
        const std::vector<float> out = ShiftInCalls(rate, 1.5f, in, 512);
        double energy = 0.0;
        for (float v : out) {
            // An infinite sample would otherwise pass the energy check below.
            ASSERT_TRUE(std::isfinite(v)) << rate;
            energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(energy, 1.0) << rate << " Hz gave silence";
    }
}

}  // namespace
