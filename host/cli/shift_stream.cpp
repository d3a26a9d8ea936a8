#include "host/cli/shift_stream.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/channel_mix.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

// The plug-in's own conversion of a stored pitch: held to the window's
// range, then a ratio.
float RatioFor(int32_t pitch) {
    const int32_t held = std::min(TESSIVAR_PITCH_MAX, std::max(TESSIVAR_PITCH_MIN, pitch));
    return static_cast<float>(held / 100.0);
}

int32_t CheckedChannels(int32_t channels) {
    if (channels < 1 || channels > tv::ChannelShifter::kMaxChannels)
        throw std::invalid_argument("channel count outside 1 .. " + std::to_string(tv::ChannelShifter::kMaxChannels));
    return channels;
}

}  // namespace

ShiftStream::ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t threads, int32_t analysis,
                         Policy policy, VoiceMotion motion)
    : channels_(static_cast<size_t>(CheckedChannels(channels))),
      motion_(std::move(motion)),
      planar_(channels_ * kChunk),
      mono_(kChunk) {
    const tv::Analysis chosen = analysis == TESSIVAR_ANALYSIS_ROBUST ? tv::Analysis::kRobust : tv::Analysis::kDesign;
    const int32_t engines = policy == Policy::kMonoMix ? 1 : static_cast<int32_t>(channels_);
    // Each engine's ordered stages run on one thread, so engines side by
    // side use more cores than one engine after another.
    const int32_t atOnce = std::min(engines, std::max(threads, 1));
    const int32_t each = std::max(std::max(threads, 1) / atOnce, 1);
    for (int32_t e = 0; e < engines; ++e) {
        engines_.emplace_back(new tv::OfflineShifter(rate, RatioFor(pitch), each, chosen));
        if (motion_.pitchCurve) engines_.back()->SetPitchSource(motion_.pitchCurve.get());
        if (motion_.formant != 1.0f) engines_.back()->SetFormant(motion_.formant);
    }
    if (atOnce > 1) channelPool_.reset(new tv::WorkPool(atOnce));
    for (size_t channel = 0; channel < channels_; ++channel) lanes_.push_back(planar_.data() + channel * kChunk);
}

void ShiftStream::ForEachEngine(const std::function<void(size_t)> &work) {
    if (channelPool_)
        channelPool_->Run(engines_.size(), [&](size_t e, int32_t) { work(e); });
    else
        for (size_t e = 0; e < engines_.size(); ++e) work(e);
}

void ShiftStream::Collect() {
    size_t count = engines_.front()->Available();
    for (const auto &engine : engines_) count = std::min(count, engine->Available());
    if (channels_ == 1) {
        // One channel is already interleaved.
        const size_t start = ready_.size();
        ready_.resize(start + count);
        engines_.front()->Read(ready_.data() + start, count);
        return;
    }
    const bool mixed = engines_.size() == 1;
    while (count > 0) {
        const size_t run = std::min(count, kChunk);
        for (size_t e = 0; e < engines_.size(); ++e) engines_[e]->Read(planar_.data() + e * kChunk, run);
        const size_t start = ready_.size();
        ready_.resize(start + run * channels_);
        float *to = ready_.data() + start;
        for (size_t frame = 0; frame < run; ++frame)
            for (size_t channel = 0; channel < channels_; ++channel)
                *to++ = planar_[(mixed ? 0 : channel) * kChunk + frame];
        count -= run;
    }
}

const float *ShiftStream::Push(const float *interleaved, size_t frames, size_t &ready) {
    ready_.clear();
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(kChunk, frames - done);
        const float *from = interleaved + done * channels_;
        if (channels_ == 1) {
            engines_.front()->Write(from, run);
        } else {
            for (size_t frame = 0; frame < run; ++frame)
                for (size_t channel = 0; channel < channels_; ++channel) planar_[channel * kChunk + frame] = *from++;
            if (engines_.size() == 1) {
                tv::MixToMono(lanes_.data(), static_cast<int32_t>(channels_), 0, run, mono_.data());
                engines_.front()->Write(mono_.data(), run);
            } else {
                ForEachEngine([&](size_t e) { engines_[e]->Write(lanes_[e], run); });
            }
        }
        Collect();
        done += run;
    }
    ready = ready_.size() / channels_;
    return ready_.data();
}

std::vector<float> ShiftStream::TakeReady(std::vector<float> &&spare) {
    spare.clear();
    ready_.swap(spare);
    return std::move(spare);
}

const float *ShiftStream::Finish(size_t &ready) {
    ready_.clear();
    ForEachEngine([&](size_t e) { engines_[e]->Finish(); });
    Collect();
    ready = ready_.size() / channels_;
    return ready_.data();
}

}  // namespace tvcli
