// Where a file's frames go through the engine: interleaved frames of any
// number of channels in, as many frames out, aligned with the input. Every
// output channel carries the engine's output for the average of the input
// channels, exactly as the plug-in's stream driver gives it, so the command
// and the plug-in produce the same bits from the same file.
#ifndef TESSIVAR_HOST_CLI_SHIFT_STREAM_H
#define TESSIVAR_HOST_CLI_SHIFT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/channel_shifter.h"

namespace tvcli {

class ShiftStream {
public:
    // At `rate` Hz (tv::VoiceShifter::kMinRate .. kMaxRate, else
    // std::invalid_argument), `pitch` in percent (held to 33 .. 250 as the
    // plug-in holds it), `channels` 1 .. tv::ChannelShifter::kMaxChannels,
    // `analysis` a TESSIVAR_ANALYSIS_* value (others: the design's).
    ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t analysis);

    // The engine's delay, which this class takes off the front: an output
    // frame is ready this many input frames after its input frame.
    int32_t Latency() const { return shifter_.Latency(); }

    // Takes `frames` interleaved input frames and returns the interleaved
    // output frames that are ready (`ready` of them); valid until the next
    // call.
    const float *Push(const float *interleaved, size_t frames, size_t &ready);
    // After the last input: the remaining output, so that the output has
    // exactly as many frames as the input had.
    const float *Finish(size_t &ready);

private:
    // Runs `frames` (at most kChunk) planar frames, or silence when `feed`
    // is false, and appends the ones past the delay to the output.
    void Run(size_t frames, bool feed);

    static constexpr size_t kChunk = 4096;
    tv::ChannelShifter shifter_;
    const size_t channels_;
    size_t delayLeft_;    // output frames still to drop (the engine's delay)
    std::vector<float> planarIn_, planarOut_;
    std::vector<const float *> inLanes_;
    std::vector<float *> outLanes_;
    std::vector<float> ready_;
};

}  // namespace tvcli

#endif
