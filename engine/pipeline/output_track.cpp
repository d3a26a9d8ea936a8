#include "engine/pipeline/output_track.h"

#include <algorithm>
#include <cstring>

namespace tv {

OutputTrack::OutputTrack(int32_t blockLength, int32_t capacity)
    : blockLength_(blockLength),
      samples_(static_cast<size_t>(std::max(capacity, 3 * blockLength)), 0.0f),
      saved_(samples_.size(), 0.0f) {}

void OutputTrack::Reset() {
    std::fill(samples_.begin(), samples_.end(), 0.0f);
    position_ = 0;
}

void OutputTrack::BeginBlock() {
    // Beyond the 2N samples after the block, a long period synthesised at a
    // low ratio may reach further: everything written so far moves along.
    const int32_t live = std::max(2 * blockLength_, position_);
    const int32_t room = static_cast<int32_t>(samples_.size()) - blockLength_;
    std::memmove(samples_.data(), samples_.data() + blockLength_, sizeof(float) * static_cast<size_t>(std::min(live, room)));
}

void OutputTrack::Write(const float *samples, int32_t count) {
    const int32_t size = static_cast<int32_t>(samples_.size());
    const int32_t at = position_;
    position_ += count;
    // The track is sized so that every period fits; the bound only guards
    // against a caller that goes beyond what the pipeline produces.
    if (at < 0 || count <= 0 || at >= size) return;
    const int32_t written = std::min(count, size - at);
    float *to = samples_.data() + at;
    if (samples)
        std::memcpy(to, samples, sizeof(float) * static_cast<size_t>(written));
    else
        std::memset(to, 0, sizeof(float) * static_cast<size_t>(written));
}

void OutputTrack::FadeOutBefore(int32_t count) {
    // Samples before the block being made have been handed out already.
    const int32_t size = static_cast<int32_t>(samples_.size());
    for (int32_t k = 1; k <= count; ++k) {
        const int32_t at = position_ - k;
        if (at < 0) break;
        if (at < size) samples_[static_cast<size_t>(at)] *= static_cast<float>(k - 1) / static_cast<float>(count);
    }
}

void OutputTrack::FadeInLast(int32_t written, int32_t count) {
    const int32_t size = static_cast<int32_t>(samples_.size());
    const int32_t from = position_ - written;
    const int32_t fade = std::min(count, written);
    for (int32_t k = 0; k < fade; ++k) {
        const int32_t at = from + k;
        if (at >= 0 && at < size)
            samples_[static_cast<size_t>(at)] *= static_cast<float>(k + 1) / static_cast<float>(fade + 1);
    }
}

void OutputTrack::Checkpoint() {
    std::copy(samples_.begin(), samples_.end(), saved_.begin());
    savedPosition_ = position_;
}

void OutputTrack::Rewind() {
    std::copy(saved_.begin(), saved_.end(), samples_.begin());
    position_ = savedPosition_;
}

}  // namespace tv
