// The engine object as hosts drive it: calls of any length, its latency, the
// rates beyond the C records' block lanes, live pitch changes, and input that
// is not a number or far too loud.
#include "engine/api/voice_shifter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/support/signals.h"

namespace {

// Most tests loop over this list, so a mode added here is picked up by each of those loops. The
// loudness test names its own two modes instead.
constexpr tv::Analysis kAnalyses[] = {tv::Analysis::kRobust, tv::Analysis::kDesign};

const char *Named(tv::Analysis analysis) { return analysis == tv::Analysis::kRobust ? "robust analysis" : "design's analysis"; }

// Runs a new shifter over the input in consecutive calls; ten frames with a chunk of four go in as
// 4, 4 and 2. The chunk must not be zero, or the loop would not advance. Nothing is flushed, so
// the result is as long as the input and the input's last Latency() frames have not come out.
std::vector<float> ShiftInCalls(int32_t rate, float ratio, const std::vector<float> &in, size_t chunk,
                                tv::Analysis analysis) {
    tv::VoiceShifter shifter(rate, ratio, analysis);
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += chunk) {
        const size_t count = std::min(chunk, in.size() - at);
        shifter.Process(in.data() + at, out.data() + at, count);
    }
    return out;
}

// Compares the stored bytes, so 0.0 and -0.0 differ, and a subnormal flushed to zero cannot pass
// as equal under arithmetic that treats subnormals as zero.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The largest jump between neighbouring samples stands for a click. Fewer than two samples give 0.
float LargestStep(const std::vector<float> &x) {
    float largest = 0.0f;
    for (size_t i = 1; i < x.size(); ++i) largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
    return largest;
}

// The output's period over [from, from + window) against the one expected,
// as a relative error; fails the test where the stretch is not periodic.
double PeriodError(const std::vector<float> &x, size_t from, size_t window, double expected, const char *where) {
    double score = 0.0;
    const double period = tvtest::MeasurePeriod(x, from, window, expected, &score);
    // A non-fatal check, because GoogleTest's ASSERT macros need a function that returns void and
    // this one returns a double.
    EXPECT_GT(score, 0.5) << where << ": no steady period at frame " << from;
    // A measured period of 100 frames where 98 are expected gives |100/98 - 1|, about 0.02.
    return std::fabs(period / expected - 1.0);
}

}  // namespace

TEST(VoiceShifter, AnyCallLengthGivesTheSameOutput) {
    for (const tv::Analysis analysis : kAnalyses) {
        SCOPED_TRACE(Named(analysis));
        const int32_t rate = 22050;
        const std::vector<float> in = tvtest::Voice(rate * 2, rate, 140.0);
        // One call over the two seconds is the reference that the split runs are held against.
        const std::vector<float> whole = ShiftInCalls(rate, 1.5f, in, in.size(), analysis);
        // A temporary object is built just to read the block length, so that the chunks below can
        // straddle it.
        const size_t n = static_cast<size_t>(tv::VoiceShifter(rate, 1.5f).BlockLength());
        // One frame short of a block, a block and one frame more exercise the boundary; 1, 37 and
        // 1000 drive calls much shorter or unrelated to it.
        for (size_t chunk : {size_t{1}, size_t{37}, size_t{1000}, n - 1, n, n + 1}) {
            const std::vector<float> got = ShiftInCalls(rate, 1.5f, in, chunk, analysis);
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(whole[i], got[i]) << "calls of " << chunk << " frames differ at frame " << i;
        }
    }
}

TEST(VoiceShifter, PassThroughLagsByTheLatencyAndKeepsEveryBit) {
    for (int32_t rate : {4000, 8000, 44100, 96000, 192000}) {
        tv::VoiceShifter shifter(rate, 1.0f);
        const size_t latency = static_cast<size_t>(shifter.Latency());
        // Pins the reported latency to five blocks and one frame; a block of 1024 frames gives
        // 5121. Hosts line up their tracks by this number, so a change in buffering has to show
        // here.
        EXPECT_EQ(latency, static_cast<size_t>(5 * shifter.BlockLength() + 1)) << rate;
        std::vector<float> in = tvtest::Noise(latency * 3, 5);
        // Subnormal samples, which flushing arithmetic would turn into 0.
        for (size_t i = 0; i < in.size(); i += 7) in[i] = (i % 2 ? 1.0e-40f : -3.0e-42f);
        // Room for the input and the delayed tail: Process fills the first in.size() frames and
        // Flush the remaining latency frames. Without the flush the last input samples could not
        // be compared.
        std::vector<float> out(in.size() + latency);
        shifter.Process(in.data(), out.data(), in.size());
        shifter.Flush(out.data() + in.size(), latency);
        // Until the first input sample has passed through the delay the output must be silence.
        for (size_t i = 0; i < latency; ++i) ASSERT_EQ(out[i], 0.0f) << rate << " Hz, frame " << i;
        // Input frame i is expected at i + latency. The last index read is in.size() + latency -
        // 1, the final flushed frame.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_TRUE(SameBits(out[i + latency], in[i]))
                << rate << " Hz, frame " << i << ": " << in[i] << " came out as " << out[i + latency];
    }
}

TEST(VoiceShifter, RefusesRatesOutsideItsRange) {
    // 3999 and 192001 lie one step outside 4000 and 192000, which the pass-through test constructs
    // successfully, so the two tests together fix both ends of the range.
    for (int32_t rate : {0, 3999, 192001, -44100}) EXPECT_THROW(tv::VoiceShifter(rate, 1.0f), std::invalid_argument) << rate;
}

TEST(VoiceShifter, PitchIsRightAtEveryRate) {
    for (const tv::Analysis analysis : kAnalyses) {
        SCOPED_TRACE(Named(analysis));
        const struct {
            int32_t rate;
            float ratio;
            double f0;
        } cases[] = {{8000, 1.5f, 150.0}, {44100, 0.75f, 180.0}, {96000, 1.5f, 150.0}, {96000, 0.5f, 220.0},
                     {192000, 1.5f, 150.0}, {192000, 0.75f, 120.0}};
        for (const auto &c : cases) {
            // One and a half seconds of voice. At 8000 Hz that is 12000 frames, and the
            // measurements start at 6000 and 9000, well after the start-up silence.
            const size_t n = static_cast<size_t>(c.rate) * 3 / 2;
            const std::vector<float> out = ShiftInCalls(c.rate, c.ratio, tvtest::Voice(n, c.rate, c.f0), 4096, analysis);
            // The output period in frames is the rate over the shifted pitch: 8000 / (150 * 1.5)
            // is about 35.6.
            const double expected = c.rate / (c.f0 * c.ratio);
            for (size_t from : {n / 2, 3 * n / 4}) {
                // The window spans four expected periods, cut to whole frames, so it scales with
                // rate and pitch; the first case gives 142 frames.
                const double error = PeriodError(out, from, static_cast<size_t>(4 * expected), expected, "rate");
                EXPECT_LT(error, 0.03) << c.rate << " Hz at ratio " << c.ratio << ": period off by " << 100 * error
                                       << " % at frame " << from;
            }
        }
    }
}

TEST(VoiceShifter, PitchStepsWhileStreamingAreFreeOfClicksAndTakeEffect) {
    for (const tv::Analysis analysis : kAnalyses) {
        SCOPED_TRACE(Named(analysis));
        // The pitch steps between two ratios every 100 ms (calls of 100 ms, the
        // ratio set before each). No step in the output may be larger than the
        // largest of the same input at either ratio held constant, and after
        // each change (one block for it to reach the output, one for the period
        // in progress) the output's period is the new one.
        const struct {
            int32_t rate;
            float first, second;
            double f0;
        } cases[] = {{44100, 0.5f, 2.0f, 200.0}, {22050, 2.0f, 0.5f, 150.0}, {44100, 1.0f, 1.5f, 180.0},
                     {48000, 0.5f, 1.0f, 200.0}};
        for (const auto &c : cases) {
            // A tenth of a second in frames, 4410 at 44100 Hz.
            const size_t step = static_cast<size_t>(c.rate) / 10;
            const size_t steps = 14;
            const std::vector<float> in = tvtest::Voice(step * steps, c.rate, c.f0);
            // Both reference runs use the same call length as the stepped run, so the ratio
            // changes are the one difference between them.
            const std::vector<float> held = ShiftInCalls(c.rate, c.first, in, step, analysis);
            const std::vector<float> heldSecond = ShiftInCalls(c.rate, c.second, in, step, analysis);
            tv::VoiceShifter shifter(c.rate, c.first, analysis);
            std::vector<float> out(in.size());
            for (size_t k = 0; k < steps; ++k) {
                // Even steps take the first ratio and odd steps the second. Step 0 sets the ratio
                // the object was built with, so the first real change comes at step 1.
                shifter.SetPitch(k % 2 ? c.second : c.first);
                shifter.Process(in.data() + k * step, out.data() + k * step, step);
            }
            // The louder of the two references sets the limit, since the stepped output contains
            // stretches at both ratios.
            const float bound = std::max(LargestStep(held), LargestStep(heldSecond));
            EXPECT_LE(LargestStep(out), bound) << c.rate << " Hz, " << c.first << " <-> " << c.second;

            const size_t n = static_cast<size_t>(shifter.BlockLength());
            for (size_t k = 0; k < steps; ++k) {
                const size_t from = k * step + 2 * n;
                // With 1024-frame blocks at 44100 Hz, step 0 would start at 2048, before the limit
                // of 5121 + 1024 = 6145, and is skipped; step 1 starts at 6458 and is measured.
                if (from < static_cast<size_t>(shifter.Latency()) + n) continue;  // the voice has not arrived
                const double expected = c.rate / (c.f0 * (k % 2 ? c.second : c.first));
                // Ends the window 1.4 periods and two frames before the next change, so a
                // comparison one period later stays within this step. At 44100 Hz, 200 Hz and
                // ratio 0.5 the period is 441 frames; with 1024-frame blocks the window is 4410 -
                // 2048 - 617 - 2 = 1743.
                const size_t window = (k + 1) * step - from - static_cast<size_t>(1.4 * expected) - 2;
                // A period cannot be judged from less than about two repetitions, so a case with
                // too short a step stops the test here.
                ASSERT_GT(window, static_cast<size_t>(2 * expected));
                const double error = PeriodError(out, from, window, expected, "step");
                EXPECT_LT(error, 0.05) << c.rate << " Hz, step " << k << " to ratio " << (k % 2 ? c.second : c.first)
                                       << ": period off by " << 100 * error << " %";
            }
        }
    }
}

TEST(VoiceShifter, InputThatIsNoNumberOrFarTooLoud) {
    // Each corruption of a voice, at a ratio that resynthesises and at the
    // pass-through, with either analysis: the output stays finite, the non-finite samples are
    // counted, and the pass-through gives back every finite sample.
    const int32_t rate = 22050;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Two seconds at 22050 Hz are 44100 frames, the end used by the cases that cover the whole
    // voice. A shorter voice would put those writes out of bounds.
    const std::vector<float> voice = tvtest::Voice(static_cast<size_t>(rate) * 2, rate, 150.0);
    const struct {
        const char *what;
        float value;   // written at every `every`-th frame of [from, to)
        size_t from, to, every;
    } cases[] = {
        {"one NaN", nan, 20000, 20001, 1},
        {"infinities", inf, 10000, 30000, 997},
        {"minus infinities", -inf, 10001, 30000, 991},
        {"a NaN burst", nan, 15000, 17000, 1},
        {"the largest float throughout", FLT_MAX, 0, 44100, 1},
        {"plus and minus the largest float", -FLT_MAX, 0, 44100, 2},
        {"a loud burst", 1e30f, 12000, 16000, 3},
    };
    for (const auto &c : cases) {
        std::vector<float> in = voice;
        uint64_t bad = 0;
        // Counts the non-finite samples as they are written. The infinities, from 10000 below
        // 30000 in steps of 997, come to 21; the FLT_MAX and 1e30 cases are finite and leave the
        // count at 0.
        for (size_t i = c.from; i < c.to; i += c.every) {
            in[i] = c.value;
            if (!std::isfinite(c.value)) ++bad;
        }
        // Fills the odd frames with the opposite sign. Neighbours then differ by twice FLT_MAX,
        // which overflows a float, so differences and filters meet their worst case.
        if (c.value == -FLT_MAX)
            for (size_t i = c.from + 1; i < c.to; i += 2) in[i] = FLT_MAX;
        for (float ratio : {0.5f, 1.0f, 1.6f}) {
            for (const tv::Analysis analysis : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
                tv::VoiceShifter shifter(rate, ratio, analysis);
                const size_t latency = static_cast<size_t>(shifter.Latency());
                std::vector<float> out(in.size() + latency);
                shifter.Process(in.data(), out.data(), in.size());
                shifter.Flush(out.data() + in.size(), latency);
                const int mode = static_cast<int>(analysis);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_TRUE(std::isfinite(out[i])) << c.what << " at ratio " << ratio << ", analysis " << mode
                                                       << ": frame " << i << " is " << out[i];
                // The flush must not add to the count, and each object starts its own from zero.
                EXPECT_EQ(shifter.NonFiniteSamples(), bad) << c.what << " at ratio " << ratio << ", analysis " << mode;
                // Resynthesised output has no sample-for-sample counterpart in the input, so the
                // comparison below is for ratio 1 alone.
                if (ratio != 1.0f) continue;
                // A non-finite sample must come out as positive zero, to the bit; its finite
                // neighbours must be untouched.
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_TRUE(SameBits(out[i + latency], std::isfinite(in[i]) ? in[i] : 0.0f))
                        << c.what << ": frame " << i << " was " << in[i] << ", came out as " << out[i + latency];
            }
        }
    }
}

TEST(VoiceShifter, VoiceAfterANanBurstComesThroughAtItsPitch) {
    for (const tv::Analysis analysis : kAnalyses) {
        SCOPED_TRACE(Named(analysis));
        for (float ratio : {0.7f, 1.5f}) {
            const int32_t rate = 44100;
            std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate) * 2, rate, 170.0);
            for (size_t i = 20000; i < 24000; ++i) in[i] = std::numeric_limits<float>::quiet_NaN();
            const std::vector<float> out = ShiftInCalls(rate, ratio, in, 512, analysis);
            const double expected = rate / (170.0 * ratio);
            // From half a second after the burst has passed through the latency.
            for (size_t from : {size_t{24000 + 5121 + 22050}, size_t{70000}}) {
                // The first window starts at 24000 + 5121 + 22050 = 51171. Its 2048 frames hold
                // about 5.5 periods at ratio 0.7 (371 frames each) and 11.8 at 1.5 (173 frames
                // each).
                const double error = PeriodError(out, from, 2048, expected, "after the burst");
                EXPECT_LT(error, 0.03) << "ratio " << ratio << ": period off by " << 100 * error << " % at frame " << from;
            }
        }
    }
}

TEST(VoiceShifter, ResetGivesTheOutputOfAFreshObject) {
    for (const tv::Analysis analysis : kAnalyses) {
        SCOPED_TRACE(Named(analysis));
        const int32_t rate = 16000;
        std::vector<float> in = tvtest::Voice(static_cast<size_t>(rate), rate, 130.0);
        in[100] = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> fresh = ShiftInCalls(rate, 0.8f, in, 700, analysis);
        tv::VoiceShifter shifter(rate, 0.8f, analysis);
        std::vector<float> out(in.size());
        // A voice of another pitch fills the object's buffers and pitch tracking with different
        // content, so anything that survived Reset would show as a difference from the fresh run.
        const std::vector<float> other = tvtest::Voice(static_cast<size_t>(rate), rate, 210.0);
        shifter.Process(other.data(), out.data(), other.size());
        shifter.Reset();
        EXPECT_EQ(shifter.NonFiniteSamples(), 0u);
        for (size_t at = 0; at < in.size(); at += 700) shifter.Process(in.data() + at, out.data() + at, std::min<size_t>(700, in.size() - at));
        // The single NaN at frame 100 is counted once, from the zero that Reset left.
        EXPECT_EQ(shifter.NonFiniteSamples(), 1u);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], fresh[i]) << "frame " << i;
    }
}
