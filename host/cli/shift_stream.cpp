#include "host/cli/shift_stream.h"

#include <algorithm>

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

}  // namespace

ShiftStream::ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t analysis)
    : shifter_(rate, RatioFor(pitch), channels, tv::ChannelShifter::Policy::kMonoMix,
               analysis == TESSIVAR_ANALYSIS_ROBUST ? tv::Analysis::kRobust : tv::Analysis::kDesign),
      channels_(static_cast<size_t>(channels)),
      delayLeft_(static_cast<size_t>(shifter_.Latency())),
      planarIn_(channels_ * kChunk),
      planarOut_(channels_ * kChunk) {
    for (size_t channel = 0; channel < channels_; ++channel) {
        inLanes_.push_back(planarIn_.data() + channel * kChunk);
        outLanes_.push_back(planarOut_.data() + channel * kChunk);
    }
}

void ShiftStream::Run(size_t frames, bool feed) {
    {
        // The stream driver mixes the channels with subnormal numbers
        // flushed; so does this, for the same bits.
        tv::DenormalScope denormals;
        shifter_.Process(feed ? inLanes_.data() : nullptr, outLanes_.data(), frames);
    }
    const size_t dropped = std::min(delayLeft_, frames);
    delayLeft_ -= dropped;
    const size_t start = ready_.size();
    ready_.resize(start + (frames - dropped) * channels_);
    float *to = ready_.data() + start;
    for (size_t frame = dropped; frame < frames; ++frame)
        for (size_t channel = 0; channel < channels_; ++channel) *to++ = outLanes_[channel][frame];
}

const float *ShiftStream::Push(const float *interleaved, size_t frames, size_t &ready) {
    ready_.clear();
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(kChunk, frames - done);
        const float *from = interleaved + done * channels_;
        for (size_t frame = 0; frame < run; ++frame)
            for (size_t channel = 0; channel < channels_; ++channel) planarIn_[channel * kChunk + frame] = *from++;
        Run(run, true);
        done += run;
    }
    ready = ready_.size() / channels_;
    return ready_.data();
}

const float *ShiftStream::Finish(size_t &ready) {
    ready_.clear();
    // Silence pushes out what the delay holds: as many frames as the delay,
    // of which those still owed to the front are dropped as before.
    for (size_t left = static_cast<size_t>(shifter_.Latency()); left > 0;) {
        const size_t run = std::min(kChunk, left);
        Run(run, false);
        left -= run;
    }
    ready = ready_.size() / channels_;
    return ready_.data();
}

}  // namespace tvcli
