// Where a file's frames go through the engine: interleaved frames of any
// number of channels in, as many frames out, aligned with the input. Every
// output channel carries the engine's output for the average of the input
// channels, exactly as the plug-in's stream driver gives it, so the command
// and the plug-in produce the same bits from the same file. The engine is
// the offline one, on as many threads as the file is given: the same bits
// for any count.
#ifndef TESSIVAR_HOST_CLI_SHIFT_STREAM_H
#define TESSIVAR_HOST_CLI_SHIFT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/offline_shifter.h"
#include "engine/voice_shifter.h"

namespace tvcli {

class ShiftStream {
public:
    // At `rate` Hz (tv::VoiceShifter::kMinRate .. kMaxRate, else
    // std::invalid_argument), `pitch` in percent (held to 33 .. 250 as the
    // plug-in holds it), `channels` 1 .. tv::ChannelShifter::kMaxChannels,
    // on `threads` threads in all (1 or more), periods measured by
    // `analysis` (TESSIVAR_ANALYSIS_*; others are the design's).
    ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t threads = 1, int32_t analysis = 0);

    // Takes `frames` interleaved input frames and returns the interleaved
    // output frames that are ready (`ready` of them); valid until the next
    // call.
    const float *Push(const float *interleaved, size_t frames, size_t &ready);
    // After the last input: the remaining output, so that the output has
    // exactly as many frames as the input had.
    const float *Finish(size_t &ready);

private:
    // The engine's ready output, copied to every channel of ready_.
    void Collect();
    void Append(const float *mono, size_t frames);

    static constexpr size_t kChunk = 4096;
    std::unique_ptr<tv::OfflineShifter> offline_;
    const size_t channels_;
    std::vector<float> planarIn_, mono_;
    std::vector<const float *> inLanes_;
    std::vector<float> ready_;
};

}  // namespace tvcli

#endif
