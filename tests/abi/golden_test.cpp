// Golden regression of the whole effect: fixed synthetic streams through the
// library, the output bits hashed and compared with stored hashes, so that
// speed work cannot change the output unnoticed. The inputs come from integer
// arithmetic and plain float operations only (no libm), so they are the same
// bits on every target; the same hashes hold natively and under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stream_host.h"

using namespace tvtest;

namespace {

class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_;
    }
    // Uniform in [-0.5, 0.5), exactly representable.
    float Unit() { return static_cast<float>(Next() >> 8) / 16777216.0f - 0.5f; }

private:
    uint32_t state_;
};

// A voiced signal: a glottal-like polynomial pulse every `period` samples
// (with a few samples of seeded jitter), through two resonators with fixed
// coefficients, plus a little seeded noise; every few hundred milliseconds a
// burst of noise stands in for a sibilant. With `sibilants`, the bursts
// replace the voice for a while, as hissing sounds do in speech, so that the
// dry path's gate opens.
std::vector<float> VoicedInput(size_t n, int32_t period, uint32_t seed, bool sibilants = false) {
    Lcg rng(seed);
    std::vector<float> x(n);
    int32_t next = 0, length = period;
    float a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t k = static_cast<int32_t>(i) - next;
        if (k >= length) {
            next = static_cast<int32_t>(i);
            length = period + static_cast<int32_t>(rng.Next() % 5u) - 2;
        }
        const int32_t phase = static_cast<int32_t>(i) - next;
        const float t = static_cast<float>(phase) / static_cast<float>(length);
        const float g = t < 0.5f ? t * t * (1.5f - 2.0f * t) * 8.0f : 0.0f;
        const float a = 0.3f * g + 1.85f * a1 - 0.9025f * a2;
        a2 = a1;
        a1 = a;
        const float b = a + 1.2f * b1 - 0.81f * b2;
        b2 = b1;
        b1 = b;
        if (sibilants) {
            const bool hiss = (i / 3000) % 4 == 3;
            x[i] = hiss ? 0.25f * rng.Unit() : 0.05f * b + 0.004f * rng.Unit();
            continue;
        }
        const bool hiss = (i / 2000) % 7 == 6;
        x[i] = 0.05f * b + (hiss ? 0.3f : 0.004f) * rng.Unit();
    }
    return x;
}

uint64_t Fnv1a(const Channels &channels) {
    uint64_t h = 14695981039346656037ull;
    for (const auto &c : channels)
        for (float v : c) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

}  // namespace

struct GoldenCase {
    int32_t rate;
    int32_t pitch;
    int32_t channels;
    int32_t period;
    uint64_t hash;
    bool sibilants = false;
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputBitsAreUnchanged) {
    const GoldenCase c = GetParam();
    const size_t n = static_cast<size_t>(c.rate) * 2;
    Channels input;
    for (int32_t ch = 0; ch < c.channels; ++ch)
        input.push_back(VoicedInput(n, c.period + 3 * ch, 100u + static_cast<uint32_t>(ch), c.sibilants));
    EffectInstance *instance = NewInstance(c.pitch);
    ASSERT_NE(instance, nullptr);
    // The entry points' defaults keep the design's analysis, whatever the
    // engine objects default to.
    ASSERT_EQ(instance->Analysis, TESSIVAR_ANALYSIS_DESIGN);
    const StreamResult r = RunStream(instance, input, c.rate, 1500);
    Plugin().Free(instance);
    ASSERT_EQ(r.openResult, 0);
    for (const auto &ch : r.output) ASSERT_EQ(ch.size(), n);
    const uint64_t got = Fnv1a(r.output);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, c.hash) << "rate " << c.rate << ", pitch " << c.pitch << ", " << c.channels
                           << " channels: output hash " << text;
}

INSTANTIATE_TEST_SUITE_P(Streams, Golden,
                         ::testing::Values(GoldenCase{22050, 50, 1, 160, 0xc27280a76a58596full},
                                           GoldenCase{44100, 150, 2, 300, 0x68385538675380c9ull},
                                           GoldenCase{48000, 250, 1, 250, 0xaa094b787eb364adull},
                                           GoldenCase{44100, 50, 1, 210, 0xe449d9cd40446c0aull},
                                           GoldenCase{48000, 150, 2, 400, 0x6143e932fa66ff21ull},
                                           GoldenCase{22050, 250, 2, 120, 0xfdb5fabfd2016b79ull},
                                           GoldenCase{44100, 100, 1, 300, 0xea74b444d93351d1ull},
                                           GoldenCase{44100, 150, 1, 210, 0xb8b6dfee7326d74aull, true}),
                         [](const ::testing::TestParamInfo<GoldenCase> &info) {
                             return "rate" + std::to_string(info.param.rate) + "_pitch" +
                                    std::to_string(info.param.pitch) + "_ch" + std::to_string(info.param.channels) +
                                    (info.param.sibilants ? "_sibilants" : "");
                         });
