// The gate run ahead of the mix, a block at a time with the level after each
// sample, against the engine's own way of one call per sample.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/kit/effects.h"
#include "tests/support/signals.h"

TEST(GateLevels, EqualOneCallPerSample) {
    // Voice (the gate mostly closed), noise (open), and a decay into
    // subnormal numbers, at low and high rates, in blocks of awkward sizes.
    for (uint32_t rate : {8000u, 44100u, 96000u}) {
        std::vector<float> x = tvtest::Voice(20000, rate, 150.0);
        std::mt19937 rng(rate);
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        for (size_t i = 8000; i < 14000; ++i) x[i] = noise(rng);
        for (size_t i = 14000; i < x.size(); ++i) x[i] = x[i - 1] * 0.97f;
        StreamFormat format{};
        format.wFormatTag = 3;
        format.nChannels = 1;
        format.nSamplesPerSec = rate;
        CEffectShh one, block;
        one.Setup(&format);
        block.Setup(&format);
        std::vector<float> expected = x, expectedLevels(x.size()), got = x, levels(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            one.ProcessMono(&expected[i], 1);
            expectedLevels[i] = one.level;
        }
        for (size_t at = 0, step = 1; at < x.size(); at += step, step = step * 3 + 1) {
            const size_t count = std::min(step, x.size() - at);
            block.ProcessWithLevels(static_cast<uint32_t>(count), got.data() + at, levels.data() + at);
        }
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(std::memcmp(&expected[i], &got[i], sizeof(float)), 0)
                << rate << " Hz, sample " << i << ": " << got[i] << ", one call per sample gives " << expected[i];
            ASSERT_EQ(std::memcmp(&expectedLevels[i], &levels[i], sizeof(float)), 0)
                << rate << " Hz, level after sample " << i << ": " << levels[i] << " against " << expectedLevels[i];
        }
        EXPECT_EQ(block.level, one.level) << rate;
    }
}
