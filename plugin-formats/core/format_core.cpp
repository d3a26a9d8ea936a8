#include "plugin-formats/core/format_core.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

namespace tv {
namespace formats {

namespace {

constexpr size_t kStagingFrames = 256;

bool Overlaps(const float *a, const float *b, size_t frames) {
    const std::less<const float *> before;
    return !before(a + frames - 1, b) && !before(b + frames - 1, a);
}

}  // namespace

float RatioForSemitones(float semitones) {
    if (std::isnan(semitones)) return 1.0f;
    const float held = std::min(std::max(semitones, kMinSemitones), kMaxSemitones);
    if (held == 0.0f) return 1.0f;
    return static_cast<float>(std::exp2(static_cast<double>(held) / 12.0));
}

Instance *Instance::Create(double sampleRate, int32_t channels) noexcept {
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate) || sampleRate != std::floor(sampleRate)) return nullptr;
    if (channels < 1 || channels > kMaxChannels) return nullptr;
    try {
        return new Instance(static_cast<int32_t>(sampleRate), channels);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

Instance::Instance(int32_t rate, int32_t channels)
    : shifter_(rate, RatioForSemitones(kDefaultSemitones), channels),
      staging_(new float[kStagingFrames * static_cast<size_t>(channels)]) {}

void Instance::Connect(uint32_t port, void *data) {
    const uint32_t c = static_cast<uint32_t>(Channels());
    if (port < c)
        in_[port] = static_cast<const float *>(data);
    else if (port < 2 * c)
        out_[port - c] = static_cast<float *>(data);
    else if (port == 2 * c)
        pitchPort_ = static_cast<const float *>(data);
    else if (port == 2 * c + 1)
        latencyPort_ = static_cast<float *>(data);
}

void Instance::Activate() {
    shifter_.Reset();
    if (latencyPort_) *latencyPort_ = static_cast<float>(Latency());
}

void Instance::Run(size_t frames) {
    const float semitones = pitchPort_ ? *pitchPort_ : kDefaultSemitones;
    if (!std::isnan(semitones) && semitones != semitones_) {
        semitones_ = semitones;
        shifter_.SetPitch(RatioForSemitones(semitones));
    }
    if (latencyPort_) *latencyPort_ = static_cast<float>(Latency());
    const int32_t channels = Channels();
    for (int32_t c = 0; c < channels; ++c)
        if (!in_[c] || !out_[c]) return;  // nowhere to read or write yet
    if (frames == 0) return;
    bool aliased = false;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t d = c + 1; d < channels; ++d) aliased = aliased || Overlaps(out_[c], in_[d], frames);
    if (!aliased) {
        shifter_.Process(in_, out_, frames);
        return;
    }
    const float *staged[kMaxChannels];
    float *outs[kMaxChannels];
    for (size_t at = 0; at < frames; at += kStagingFrames) {
        const size_t run = std::min(kStagingFrames, frames - at);
        for (int32_t c = 0; c < channels; ++c) {
            float *s = staging_.get() + kStagingFrames * static_cast<size_t>(c);
            std::copy(in_[c] + at, in_[c] + at + run, s);
            staged[c] = s;
            outs[c] = out_[c] + at;
        }
        shifter_.Process(staged, outs, run);
    }
}

}  // namespace formats
}  // namespace tv
