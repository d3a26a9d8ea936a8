// The offline engine gives exactly the streaming engine's output, aligned
// with the input, for any number of threads and any way of feeding it.
#include "engine/api/offline_shifter.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/kit/band_cascade.h"
#include "engine/detection/period_search.h"
#include "engine/api/voice_shifter.h"
#include "engine/schedulers/cgroup_quota.h"
#include "engine/schedulers/work_pool.h"
#include "tests/support/signals.h"

namespace {

// The streaming engine's output with its latency taken off the front and
// its tail flushed: frame t for input frame t.
std::vector<float> Streamed(int32_t rate, float ratio, const std::vector<float> &in,
                            tv::Analysis analysis = tv::Analysis::kRobust) {
    tv::VoiceShifter shifter(rate, ratio, analysis);
    const size_t latency = static_cast<size_t>(shifter.Latency());
    std::vector<float> out(in.size() + latency);
    shifter.Process(in.data(), out.data(), in.size());
    shifter.Flush(out.data() + in.size(), latency);
    return std::vector<float>(out.begin() + static_cast<long>(latency), out.end());
}

// Speech-like input with what the engine must survive: a silent stretch,
// a sample far too loud and one that is not a number. `varied` adds what
// moves the robust analysis's decisions: a stretch of noise (unvoiced), and
// after the silence a lower voice without its fundamental.
std::vector<float> Input(int32_t rate, size_t frames, double f0 = 130.0, bool varied = false) {
    std::vector<float> x = tvtest::Voice(frames, rate, f0);
    if (varied) {
        const std::vector<float> noise = tvtest::Noise(frames, 5, 0.2f);
        for (size_t i = frames / 5; i < frames / 3; ++i) x[i] = noise[i];
        std::vector<float> low = tvtest::Voice(frames, rate, 0.6 * f0);
        tvtest::BandLimit(low, rate, 1.5 * f0, 0.0);
        std::copy(low.begin() + static_cast<long>(frames / 2), low.end(), x.begin() + static_cast<long>(frames / 2));
    }
    for (size_t i = frames / 3; i < frames / 3 + frames / 10; ++i) x[i] = 0.0f;
    if (frames > 100) {
        x[frames / 2] = 3e9f;
        x[frames / 2 + 7] = std::numeric_limits<float>::quiet_NaN();
    }
    return x;
}

void ExpectSameBits(const std::vector<float> &expected, const std::vector<float> &got, const std::string &what) {
    ASSERT_EQ(expected.size(), got.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(std::memcmp(&expected[i], &got[i], sizeof(float)), 0)
            << what << ": frame " << i << " is " << got[i] << ", the streaming engine gives " << expected[i];
}

}  // namespace

TEST(OfflineShifter, EqualsTheStreamingEngine) {
    // Lengths: none, shorter than a block, shorter than the latency, a few
    // windows with a partial block; rates from the lowest to the highest;
    // pitches down, up and the pass-through; one thread, several; a low
    // voice slowed so far that its periods reach beyond the next two blocks.
    // The robust analysis over the same spread, on input that turns voiced,
    // unvoiced, silent and voiced again with a missing fundamental, and with
    // threads enough for its output low-pass to run on one of its own.
    constexpr tv::Analysis D = tv::Analysis::kDesign, R = tv::Analysis::kRobust;
    const struct {
        int32_t rate;
        float ratio;
        double blocks;  // input length in engine blocks
        int32_t threads;
        double f0;
        tv::Analysis analysis;
    } cases[] = {
        {44100, 1.5f, 70.4, 1, 130, D},  {44100, 1.5f, 70.4, 4, 130, D},   {44100, 0.5f, 40.0, 3, 130, D},
        {48000, 2.5f, 33.7, 2, 210, D},  {22050, 0.33f, 35.2, 5, 130, D},  {8000, 1.25f, 66.6, 3, 130, D},
        {4000, 2.0f, 20.0, 2, 130, D},   {48000, 0.33f, 80.0, 3, 60.4, D}, {192000, 0.75f, 34.1, 4, 130, D},
        {44100, 1.5f, 0.3, 2, 130, D},   {44100, 1.5f, 4.6, 3, 130, D},    {44100, 1.5f, 0.0, 2, 130, D},
        {44100, 1.0f, 12.5, 3, 130, D},  {11025, 1.0f, 0.5, 1, 130, D},
        {44100, 1.5f, 70.4, 1, 130, R},  {44100, 1.5f, 70.4, 5, 130, R},   {44100, 0.5f, 40.0, 3, 110, R},
        {48000, 2.5f, 33.7, 2, 210, R},  {22050, 0.33f, 35.2, 4, 130, R},  {8000, 1.25f, 66.6, 3, 100, R},
        {8000, 0.75f, 66.6, 2, 170, R},  {4000, 2.0f, 20.0, 2, 130, R},    {48000, 0.33f, 80.0, 3, 90, R},
        {96000, 1.33f, 36.3, 6, 140, R}, {192000, 0.75f, 34.1, 4, 130, R}, {44100, 1.5f, 0.3, 2, 130, R},
        {44100, 2.0f, 4.6, 3, 130, R},   {16000, 1.0f, 12.5, 3, 130, R},
        // Several windows (of about 2^17 samples) with a partial last one,
        // on every way the threads share the stages: the pool alone, with a
        // thread for the synthesis, and one more for the gate.
        {8000, 1.5f, 400.3, 4, 130, D},  {4000, 0.6f, 1500.5, 2, 110, D},  {8000, 1.5f, 400.3, 5, 130, D},
        {8000, 1.5f, 400.3, 6, 130, D},  {8000, 1.5f, 400.3, 1, 130, D},  {8000, 1.5f, 400.3, 9, 130, D},
        {8000, 1.5f, 400.3, 4, 130, R},  {4000, 0.6f, 1500.5, 2, 110, R},  {8000, 1.5f, 400.3, 9, 130, R},
        {8000, 1.5f, 400.3, 5, 130, R},  {8000, 1.5f, 400.3, 6, 130, R},
    };
    for (const auto &c : cases) {
        const size_t n = static_cast<size_t>(tv::VoiceShifter(c.rate, c.ratio).BlockLength());
        const bool robust = c.analysis == R;
        const std::vector<float> in = Input(c.rate, static_cast<size_t>(c.blocks * static_cast<double>(n)), c.f0, robust);
        std::vector<float> got(in.size());
        tv::Shift(in.data(), got.data(), in.size(), c.rate, c.ratio, c.threads, c.analysis);
        ExpectSameBits(Streamed(c.rate, c.ratio, in, c.analysis), got,
                       std::string(robust ? "robust" : "design") + " analysis, " + std::to_string(c.rate) +
                           " Hz, ratio " + std::to_string(c.ratio) + ", " + std::to_string(in.size()) + " frames, " +
                           std::to_string(c.threads) + " threads");
    }
}

TEST(OfflineShifter, AnyWritesAndReadsGiveTheSameOutput) {
    const int32_t rate = 16000;
    const std::vector<float> in = Input(rate, 60000);
    const std::vector<float> expected = Streamed(rate, 1.7f, in);
    for (size_t chunk : {size_t{1}, size_t{371}, size_t{12000}}) {
        tv::OfflineShifter shifter(rate, 1.7f, 3);
        std::vector<float> got;
        float part[500];
        for (size_t at = 0; at < in.size(); at += chunk) {
            shifter.Write(in.data() + at, std::min(chunk, in.size() - at));
            // Reading a little at a time, as a writer of a file does.
            const size_t count = shifter.Read(part, 500);
            got.insert(got.end(), part, part + count);
        }
        shifter.Finish();
        for (size_t count; (count = shifter.Read(part, 500)) > 0;) got.insert(got.end(), part, part + count);
        EXPECT_EQ(shifter.Available(), 0u);
        EXPECT_EQ(shifter.NonFiniteSamples(), 1u);
        ExpectSameBits(expected, got, "writes of " + std::to_string(chunk) + " frames");
    }
}

TEST(OfflineShifter, RefusesWhatItCannotDo) {
    for (int32_t rate : {3999, 192001, 0, -44100}) EXPECT_THROW(tv::OfflineShifter(rate, 1.5f, 2), std::invalid_argument) << rate;
    EXPECT_EQ(tv::OfflineShifter(44100, 1.5f, 100000).Threads(), tv::OfflineShifter::kMostThreads);
    tv::OfflineShifter shifter(44100, 1.5f, 1);
    shifter.Finish();
    const float x = 0.0f;
    EXPECT_THROW(shifter.Write(&x, 1), std::logic_error);
}

#if defined(__linux__)
TEST(OfflineShifter, OneThreadPerCoreTheProcessMayRunOn) {
    // As taskset or a cgroup cpuset would: the first one and the first two
    // of the cores this thread may run on, then all of them again.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) cores.push_back(cpu);
    for (size_t count : {size_t{1}, size_t{2}}) {
        if (count > cores.size()) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < count; ++i) CPU_SET(cores[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        const int32_t usable = tv::UsableCores();
        const int32_t threads = tv::OfflineShifter(44100, 1.5f, 0).Threads();
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(usable, static_cast<int32_t>(count));
        EXPECT_EQ(threads, static_cast<int32_t>(count)) << "threads = 0 with " << count << " usable cores";
    }
    // Where this process runs under a processor-time quota, that holds the
    // count too.
    const int32_t quota = tv::CgroupCoreQuota();
    const int32_t allCores = static_cast<int32_t>(cores.size());
    EXPECT_EQ(tv::UsableCores(), quota > 0 ? std::min(quota, allCores) : allCores);
}
#endif

TEST(OfflineShifter, CrossingListFindsWhatTheSearchFinds) {
    // Every start and a spread of estimates over signals with runs of
    // zeros, exact zeros at crossings and values that are not numbers.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int32_t count = 3000;
    std::vector<float> x(count);
    for (int32_t i = 0; i < count; ++i) x[static_cast<size_t>(i)] = (i / 97) % 5 == 0 ? 0.0f : u(rng);
    for (int32_t i = 0; i < count; i += 41) x[static_cast<size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
    for (int32_t from : {0, 100}) {
        std::vector<int32_t> crossings(static_cast<size_t>(tv::CrossingRoom(from, count)));
        const int32_t listed = tv::ListCrossings(x.data(), from, count, crossings.data());
        for (int32_t estimate : {3, 4, 17, 100, 600}) {
            const int32_t reach = 8 * estimate / 6 + estimate / 2 + estimate + 1;
            for (int32_t start = from; start + reach < count; ++start) {
                const tv::Crossing expected = tv::FindPeriod(x.data() + start, estimate);
                const tv::Crossing got = tv::FindPeriodAmong(crossings.data(), listed, count, start, estimate);
                ASSERT_TRUE(got.offset == expected.offset && got.period == expected.period)
                    << "estimate " << estimate << ", start " << start << ": offset " << got.offset << ", period "
                    << got.period << "; the search gives " << expected.offset << ", " << expected.period;
            }
        }
    }
}

TEST(OfflineShifter, CrossingListsSideBySideAreEachSignalsOwn) {
    // Overlapping stretches of one signal (as a window's blocks are), taken
    // side by side, each listed from a start of its own; fewer signals than
    // lanes, and counts that leave part of a step of four.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(20000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 89) % 6 == 0 ? 0.0f : u(rng);
    for (size_t i = 0; i < x.size(); i += 37) x[i] = std::numeric_limits<float>::quiet_NaN();
    const struct {
        int32_t signals, count;
        size_t stride;
    } cases[] = {{16, 1024, 300}, {5, 1023, 1000}, {1, 3001, 7}, {16, 2, 1}, {9, 1, 11}};
    for (const auto &c : cases) {
        std::vector<float> lanes(static_cast<size_t>(c.count) * tv::kCascadeLanes, 7.0f);
        tv::GatherLanes(x.data(), c.stride, c.signals, c.count, lanes.data());
        const size_t room = static_cast<size_t>(tv::CrossingRoom(0, c.count));
        std::vector<int32_t> lists(room * tv::kCascadeLanes), from(tv::kCascadeLanes), listed(tv::kCascadeLanes, -1);
        std::vector<int32_t *> at;
        for (int32_t l = 0; l < tv::kCascadeLanes; ++l) {
            from[static_cast<size_t>(l)] = (l * 131) % (c.count + 3) - 2;
            at.push_back(lists.data() + static_cast<size_t>(l) * room);
        }
        tv::ListCrossingsLanes(lanes.data(), c.signals, from.data(), c.count, at.data(), listed.data());
        for (int32_t l = 0; l < tv::kCascadeLanes; ++l) {
            const size_t ll = static_cast<size_t>(l);
            for (int32_t t = 0; t < c.count; ++t) {
                const float expected = l < c.signals ? x[ll * c.stride + static_cast<size_t>(t)] : 0.0f;
                const float got = lanes[static_cast<size_t>(t) * tv::kCascadeLanes + ll];
                ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
                    << c.signals << " signals of " << c.count << ": lane " << l << " sample " << t << " is " << got
                    << ", " << expected << " expected";
            }
            if (l >= c.signals) continue;
            std::vector<int32_t> expected(room);
            const int32_t count = tv::ListCrossings(x.data() + ll * c.stride, from[ll], c.count, expected.data());
            expected.resize(static_cast<size_t>(count));
            const std::vector<int32_t> got(at[ll], at[ll] + std::max(listed[ll], 0));
            EXPECT_EQ(got, expected) << c.signals << " signals of " << c.count << ": signal " << l << " from " << from[ll];
        }
    }
}
