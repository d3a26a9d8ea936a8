// The channel average every mixing host shares.
#include "engine/api/channel_mix.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Feeds tv::MixToMono one frame per case and compares the result bit for bit with a precomputed
// average. A lone channel must come through untouched, even a minus zero or a subnormal. With
// several channels, non-finite samples count as 0 but still count in the divisor, so {NaN, 0.5}
// gives 0.25, and a subnormal result becomes a zero of its own sign.
TEST(MixToMono, AveragesAndStaysFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *what;
        std::vector<float> frame;  // one sample per channel
        float expected;
    } cases[] = {
        {"one channel keeps minus zero", {-0.0f}, -0.0f},
        {"one channel keeps a subnormal", {1e-41f}, 1e-41f},
        {"two channels", {0.25f, 0.5f}, 0.375f},
        {"three channels, summed in order", {0.1f, 0.2f, 0.3f}, ((0.1f + 0.2f) + 0.3f) / 3.0f},
        {"a NaN counts as silence", {nan, 0.5f}, 0.25f},
        {"so do infinities", {inf, -inf, 0.3f}, 0.1f},
        {"eight largest floats", std::vector<float>(8, FLT_MAX), FLT_MAX},
        {"largest floats of both signs", {FLT_MAX, FLT_MAX, -FLT_MAX}, static_cast<float>(FLT_MAX / 3.0)},
        {"subnormals of several channels count as 0", {1e-40f, 3e-42f}, 0.0f},
        {"a subnormal average comes out as 0", {FLT_MIN, 0.0f}, 0.0f},
        {"of either sign", {-FLT_MIN, 0.0f, 0.0f}, -0.0f},
    };
    for (const auto &c : cases) {
        // Each channel holds the frame's sample after two others, read from
        // offset 2.
        std::vector<std::vector<float>> storage;
        std::vector<const float *> channels;
        // The 9.0f samples are decoys: a read from the wrong offset would pull them into the
        // average.
        for (float v : c.frame) storage.push_back({9.0f, 9.0f, v});
        for (const auto &s : storage) channels.push_back(s.data());
        // No case expects 7, so a call that writes nothing fails too.
        float mono = 7.0f;
        tv::MixToMono(channels.data(), static_cast<int32_t>(channels.size()), 2, 1, &mono);
        // Comparing bytes tells -0.0f from 0.0f, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&mono, &c.expected, sizeof mono), 0) << c.what << ": expected " << c.expected << ", got " << mono;
    }
}
