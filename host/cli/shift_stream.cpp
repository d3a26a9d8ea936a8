#include "host/cli/shift_stream.h"

#include <algorithm>
#include <stdexcept>

#include "engine/channel_mix.h"
#include "engine/channel_shifter.h"
#include "engine/denormals.h"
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

ShiftStream::ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t threads, int32_t analysis)
    : channels_(static_cast<size_t>(CheckedChannels(channels))), planarIn_(channels_ * kChunk), mono_(kChunk) {
    offline_.reset(new tv::OfflineShifter(rate, RatioFor(pitch), std::max(threads, 1),
                                          analysis == TESSIVAR_ANALYSIS_ROBUST ? tv::Analysis::kRobust
                                                                               : tv::Analysis::kDesign));
    for (size_t channel = 0; channel < channels_; ++channel) inLanes_.push_back(planarIn_.data() + channel * kChunk);
}

void ShiftStream::Append(const float *mono, size_t frames) {
    const size_t start = ready_.size();
    ready_.resize(start + frames * channels_);
    float *to = ready_.data() + start;
    for (size_t frame = 0; frame < frames; ++frame)
        for (size_t channel = 0; channel < channels_; ++channel) *to++ = mono[frame];
}

void ShiftStream::Collect() {
    for (size_t count; (count = offline_->Read(mono_.data(), kChunk)) > 0;) Append(mono_.data(), count);
}

const float *ShiftStream::Push(const float *interleaved, size_t frames, size_t &ready) {
    ready_.clear();
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(kChunk, frames - done);
        const float *from = interleaved + done * channels_;
        for (size_t frame = 0; frame < run; ++frame)
            for (size_t channel = 0; channel < channels_; ++channel) planarIn_[channel * kChunk + frame] = *from++;
        {
            // The stream driver mixes the channels with subnormal numbers
            // flushed; so does this, for the same bits.
            tv::DenormalScope denormals;
            tv::MixToMono(inLanes_.data(), static_cast<int32_t>(channels_), 0, run, mono_.data());
        }
        offline_->Write(mono_.data(), run);
        Collect();
        done += run;
    }
    ready = ready_.size() / channels_;
    return ready_.data();
}

const float *ShiftStream::Finish(size_t &ready) {
    ready_.clear();
    offline_->Finish();
    Collect();
    ready = ready_.size() / channels_;
    return ready_.data();
}

}  // namespace tvcli
