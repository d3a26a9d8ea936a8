#include "plugin-formats/core/format_core.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

#include "engine/api/pitch.h"
#include "engine/api/sample_rates.h"

namespace tv {
namespace formats {

namespace {

constexpr size_t kStagingFrames = 256;

bool Overlaps(const float *a, const float *b, size_t frames) {
    const std::less<const float *> before;
    return !before(a + frames - 1, b) && !before(b + frames - 1, a);
}

constexpr int32_t kDesign = static_cast<int32_t>(Analysis::kDesign);
constexpr int32_t kRobust = static_cast<int32_t>(Analysis::kRobust);

}  // namespace

float RatioForSemitones(float semitones) {
    if (std::isnan(semitones)) return 1.0f;
    return Pitch::FromSemitones(std::min(std::max(semitones, kMinSemitones), kMaxSemitones)).Ratio();
}

int32_t AnalysisForControl(float value, int32_t otherwise) {
    if (std::isnan(value)) return otherwise;
    return value >= 0.5f ? kRobust : kDesign;
}

Instance *Instance::Create(double sampleRate, int32_t channels, ControlOrder order) noexcept {
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate) || sampleRate != std::floor(sampleRate)) return nullptr;
    if (channels < 1 || channels > kMaxChannels) return nullptr;
    try {
        return new Instance(static_cast<int32_t>(sampleRate), channels, order);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

Instance::Instance(int32_t rate, int32_t channels, ControlOrder order)
    : channels_(channels),
      blockLength_(BlockLengthAt(rate)),
      analysisPort_(static_cast<uint32_t>(2 * channels + (order == ControlOrder::kLatencyThenAnalysis ? 2 : 1))),
      latencyPort_(static_cast<uint32_t>(2 * channels + (order == ControlOrder::kLatencyThenAnalysis ? 1 : 2))),
      staging_(new float[kStagingFrames * static_cast<size_t>(channels)]),
      other_(new float[kStagingFrames * static_cast<size_t>(channels)]) {
    const float ratio = RatioForSemitones(kDefaultSemitones);
    const ChannelShifter::Policy policy = ChannelShifter::Policy::kPerChannel;
    engines_[kDesign].reset(new ChannelShifter(rate, ratio, channels, policy, Analysis::kDesign));
    engines_[kRobust].reset(new ChannelShifter(rate, ratio, channels, policy, Analysis::kRobust));
}

int32_t Instance::Latency() const { return engines_[current_]->Latency(); }

void Instance::Connect(uint32_t port, void *data) {
    const uint32_t c = static_cast<uint32_t>(channels_);
    if (port < c)
        in_[port] = static_cast<const float *>(data);
    else if (port < 2 * c)
        out_[port - c] = static_cast<float *>(data);
    else if (port == 2 * c)
        pitchControl_ = static_cast<const float *>(data);
    else if (port == latencyPort_)
        latencyControl_ = static_cast<float *>(data);
    else if (port == analysisPort_)
        analysisControl_ = static_cast<const float *>(data);
}

void Instance::Activate() {
    current_ = Analysis();
    switching_ = false;
    engines_[current_]->Reset();
    fresh_ = true;
    if (latencyControl_) *latencyControl_ = static_cast<float>(Latency());
}

void Instance::SetAnalysis(int32_t analysis) {
    target_.store(analysis == kRobust ? kRobust : kDesign, std::memory_order_relaxed);
}

void Instance::ReadControls() {
    const float semitones = pitchControl_ ? *pitchControl_ : kDefaultSemitones;
    if (!std::isnan(semitones) && semitones != semitones_) {
        semitones_ = semitones;
        // Both engines, so that one a switch starts has the pitch in force.
        for (const auto &engine : engines_) engine->SetPitch(RatioForSemitones(semitones));
    }
    if (analysisControl_) {
        const int32_t analysis = AnalysisForControl(*analysisControl_, analysisSeen_);
        if (analysis != analysisSeen_) {
            analysisSeen_ = analysis;
            target_.store(analysis, std::memory_order_relaxed);
        }
    }
}

void Instance::Run(size_t frames) {
    ReadControls();
    if (latencyControl_) *latencyControl_ = static_cast<float>(Latency());
    for (int32_t c = 0; c < channels_; ++c)
        if (!in_[c] || !out_[c]) return;  // nowhere to read or write yet
    if (frames == 0) return;
    const int32_t target = Analysis();
    if (target != current_ && !switching_) {
        engines_[target]->Reset();
        if (fresh_) {
            current_ = target;
        } else {
            switching_ = true;
            switched_ = 0;
        }
    } else if (switching_ && target == current_ && switched_ < SwitchSettling()) {
        // Changed back before anything of the other analysis was heard.
        switching_ = false;
    }
    fresh_ = false;
    size_t at = 0;
    while (at < frames && switching_) at += RunBoth(at, frames - at);
    if (at < frames) RunOne(at, frames - at);
}

void Instance::RunOne(size_t offset, size_t frames) {
    ChannelShifter &engine = *engines_[current_];
    const float *ins[kMaxChannels];
    float *outs[kMaxChannels];
    bool aliased = false;
    for (int32_t c = 0; c < channels_; ++c) {
        ins[c] = in_[c] + offset;
        outs[c] = out_[c] + offset;
    }
    for (int32_t c = 0; c < channels_; ++c)
        for (int32_t d = c + 1; d < channels_; ++d) aliased = aliased || Overlaps(outs[c], ins[d], frames);
    if (!aliased) {
        engine.Process(ins, outs, frames);
        return;
    }
    const float *staged[kMaxChannels];
    float *to[kMaxChannels];
    for (size_t at = 0; at < frames; at += kStagingFrames) {
        const size_t run = std::min(kStagingFrames, frames - at);
        for (int32_t c = 0; c < channels_; ++c) {
            float *s = staging_.get() + kStagingFrames * static_cast<size_t>(c);
            std::copy(ins[c] + at, ins[c] + at + run, s);
            staged[c] = s;
            to[c] = outs[c] + at;
        }
        engine.Process(staged, to, run);
    }
}

size_t Instance::RunBoth(size_t offset, size_t frames) {
    const size_t run = std::min(kStagingFrames, frames);
    const float *staged[kMaxChannels];
    float *outs[kMaxChannels];
    float *others[kMaxChannels];
    for (int32_t c = 0; c < channels_; ++c) {
        float *s = staging_.get() + kStagingFrames * static_cast<size_t>(c);
        std::copy(in_[c] + offset, in_[c] + offset + run, s);
        staged[c] = s;
        outs[c] = out_[c] + offset;
        others[c] = other_.get() + kStagingFrames * static_cast<size_t>(c);
    }
    const int32_t next = 1 - current_;
    engines_[current_]->Process(staged, outs, run);
    engines_[next]->Process(staged, others, run);
    const int64_t settling = SwitchSettling(), fade = SwitchFade();
    for (size_t i = 0; i < run; ++i) {
        const int64_t into = switched_ + static_cast<int64_t>(i) - settling;
        if (into < 0) continue;
        for (int32_t c = 0; c < channels_; ++c) {
            const float from = outs[c][i], to = others[c][i];
            // Written as a step from the old output, so that where both
            // agree (the pass-through) the output keeps every bit; the
            // crossfade ends on the new output itself.
            outs[c][i] = into + 1 >= fade ? to
                                          : from + static_cast<float>(into + 1) / static_cast<float>(fade) * (to - from);
        }
    }
    switched_ += static_cast<int64_t>(run);
    if (switched_ >= settling + fade) {
        current_ = next;
        switching_ = false;
    }
    return run;
}

}  // namespace formats
}  // namespace tv
