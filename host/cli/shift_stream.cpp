/*
 * Feeds interleaved audio to the engine in chunks of at most 4096 frames and gathers what comes
 * out, interleaved again, in ready_. Push and Finish each empty ready_ first and then let Collect
 * append to it, so a result must be used, or carried off with TakeReady, before the next call.
 */
#include "host/cli/shift_stream.h"

#include <algorithm>
#include <utility>

#include "engine/api/pitch.h"

namespace tvcli {

ShiftStream::ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t threads, int32_t analysis,
                         Policy policy, VoiceMotion motion)
    : channels_(static_cast<size_t>(std::max(channels, 0))),
      motion_(std::move(motion)),
      engine_(rate, tv::Pitch::FromStoredPercent(pitch).Ratio(), channels, std::max(threads, 1),
              tv::AnalysisForCode(analysis), policy),
      planar_(channels_ * kChunk) {
    // The engine gets a bare pointer; motion_ holds the shared owner and is declared before
    // engine_, so it is destroyed after it.
    if (motion_.pitchCurve) engine_.SetPitchSource(motion_.pitchCurve.get());
    if (motion_.formant != 1.0f) engine_.SetFormant(motion_.formant);
    // The lanes point into planar_, which must therefore never be resized.
    for (size_t channel = 0; channel < channels_; ++channel) lanes_.push_back(planar_.data() + channel * kChunk);
}

void ShiftStream::Collect() {
    size_t count = engine_.Available();
    if (channels_ == 1) {
        // One channel is already interleaved.
        const size_t start = ready_.size();
        ready_.resize(start + count);
        // Taken after the resize, which may move the buffer.
        float *to = ready_.data() + start;
        engine_.Read(&to, count);
        return;
    }
    while (count > 0) {
        const size_t run = engine_.Read(lanes_.data(), std::min(count, kChunk));
        const size_t start = ready_.size();
        ready_.resize(start + run * channels_);
        float *to = ready_.data() + start;
        for (size_t frame = 0; frame < run; ++frame)
            for (size_t channel = 0; channel < channels_; ++channel) *to++ = lanes_[channel][frame];
        count -= run;
    }
}

const float *ShiftStream::Push(const float *interleaved, size_t frames, size_t &ready) {
    ready_.clear();
    // 10000 frames go in as 4096, 4096 and 1808. The lanes carry input and then output, so each
    // chunk is written before Collect reuses them.
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(kChunk, frames - done);
        const float *from = interleaved + done * channels_;
        if (channels_ == 1) {
            engine_.Write(&from, run);
        } else {
            for (size_t frame = 0; frame < run; ++frame)
                for (size_t channel = 0; channel < channels_; ++channel) lanes_[channel][frame] = *from++;
            engine_.Write(lanes_.data(), run);
        }
        Collect();
        done += run;
    }
    ready = ready_.size() / channels_;
    return ready_.data();
}

std::vector<float> ShiftStream::TakeReady(std::vector<float> &&spare) {
    spare.clear();
    // The emptied spare keeps its capacity and becomes the next ready_.
    ready_.swap(spare);
    return std::move(spare);
}

const float *ShiftStream::Finish(size_t &ready) {
    ready_.clear();
    engine_.Finish();
    Collect();
    ready = ready_.size() / channels_;
    return ready_.data();
}

}  // namespace tvcli
