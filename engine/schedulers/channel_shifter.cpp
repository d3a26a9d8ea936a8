/*
 * Runs audio of one or more channels through VoiceShifter engines, either one engine a channel or
 * a single engine fed the channels' average. The policy given at construction fixes how many
 * engines exist, and each setting and reset goes to all of them, so they stay alike. Process
 * either pairs channel c with engine c, or mixes, shifts and copies out one chunk at a time.
 */
#include "engine/api/channel_shifter.h"

#include <algorithm>
#include <stdexcept>

#include "engine/api/channel_mix.h"

namespace tv {

namespace {

// The mono mix is made a chunk at a time, so scratch space stays small
// whatever the host's call length.
constexpr size_t kMixChunk = 256;

}  // namespace

ChannelShifter::ChannelShifter(int32_t sampleRate, float pitchRatio, int32_t channels, Policy policy,
                               Analysis analysis)
    : sampleRate_(sampleRate), channels_(channels), policy_(policy), pitch_(pitchRatio) {
    // At least one channel means at least one engine, which the front() calls below rely on.
    if (channels < 1 || channels > kMaxChannels) throw std::invalid_argument("channel count outside 1 .. 64");
    if (policy != Policy::kPerChannel && policy != Policy::kMonoMix) throw std::invalid_argument("unknown channel policy");
    const int32_t engines = policy == Policy::kPerChannel ? channels : 1;
    for (int32_t c = 0; c < engines; ++c) shifters_.emplace_back(new VoiceShifter(sampleRate, pitchRatio, analysis));
    if (policy == Policy::kMonoMix) mix_.reset(new float[kMixChunk]);
}

ChannelShifter::ChannelShifter(const ChannelShifter &other)
    : sampleRate_(other.sampleRate_),
      channels_(other.channels_),
      policy_(other.policy_),
      pitch_(other.pitch_),
      formant_(other.formant_) {
    // Engines are held by pointer, so the copy gets new ones built from the originals' state.
    for (const auto &s : other.shifters_) shifters_.emplace_back(new VoiceShifter(*s));
    // The mix chunk holds nothing between calls.
    if (other.mix_) mix_.reset(new float[kMixChunk]);
}

ChannelShifter::~ChannelShifter() = default;

void ChannelShifter::SetPitchSource(const RatioSource *source) {
    for (auto &s : shifters_) s->SetPitchSource(source);
}

void ChannelShifter::SetFormant(float factor) {
    for (auto &s : shifters_) s->SetFormant(factor);
    // Read back from an engine, so the field holds the factor in use even where the engine adjusts
    // the one given.
    formant_ = shifters_.front()->Formant();
}

void ChannelShifter::SetPitch(float ratio) {
    pitch_ = ratio;
    for (auto &s : shifters_) s->SetPitch(ratio);
}

// The engines share rate, pitch and analysis, so the first one's delay holds for all.
int32_t ChannelShifter::Latency() const { return shifters_.front()->Latency(); }

void ChannelShifter::Reset() {
    for (auto &s : shifters_) s->Reset();
}

void ChannelShifter::Process(const float *const *in, float *const *out, size_t frames) {
    if (policy_ == Policy::kPerChannel) {
        for (int32_t c = 0; c < channels_; ++c) shifters_[static_cast<size_t>(c)]->Process(in ? in[c] : nullptr, out[c], frames);
        return;
    }
    // The stream driver's mix, so one channel passes unchanged.
    float *mix = mix_.get();
    // 600 frames go as 256, 256 and 88. A chunk is mixed completely before its output is written,
    // so output buffers may be the input ones.
    for (size_t at = 0; at < frames; at += kMixChunk) {
        const size_t run = std::min(kMixChunk, frames - at);
        if (in) MixToMono(in, channels_, at, run, mix);
        shifters_.front()->Process(in ? mix : nullptr, mix, run);
        for (int32_t c = 0; c < channels_; ++c) std::copy(mix, mix + run, out[c] + at);
    }
}

}  // namespace tv
