// Where a file's frames go through the engine: interleaved frames of any
// number of channels in, as many frames out, aligned with the input. By
// default each channel is shifted by an engine of its own, as the LV2 and
// LADSPA plug-ins and the Python module shift them, so the stereo image
// stays; with the mono mix, every output channel carries the engine's output
// for the average of the input channels, exactly as the plug-in's stream
// driver gives it, so the command and the plug-in produce the same bits from
// the same file. One channel comes out the same either way. The engines are
// offline ones, sharing the threads the file is given, the channels' engines
// side by side: the same bits for any count.
#ifndef TESSIVAR_HOST_CLI_SHIFT_STREAM_H
#define TESSIVAR_HOST_CLI_SHIFT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/api/offline_channel_shifter.h"
#include "tessivar/tessivar.h"

namespace tvcli {

// What moves beyond the run's one pitch: a pitch that moves (it stands in
// for the pitch; shared, since every channel's engine reads it) and the
// formant factor (1: formants unmoved).
struct VoiceMotion {
    std::shared_ptr<const tv::RatioSource> pitchCurve;
    float formant = 1.0f;
};

class ShiftStream {
public:
    using Policy = tv::OfflineChannelShifter::Policy;

    // At `rate` Hz (tv::VoiceShifter::kMinRate .. kMaxRate, else
    // std::invalid_argument), `pitch` in percent (held to 33 .. 250 as the
    // plug-in holds it), `channels` 1 .. tv::ChannelShifter::kMaxChannels,
    // shared by the engines as `policy` says, on `threads` threads in all
    // (1 or more), periods measured by `analysis` (TESSIVAR_ANALYSIS_*;
    // others are the design's), with `motion` on top.
    ShiftStream(int32_t rate, int32_t pitch, int32_t channels, int32_t threads = 1,
                int32_t analysis = TESSIVAR_ANALYSIS_ROBUST,
                Policy policy = Policy::kPerChannel, VoiceMotion motion = {});

    // Takes `frames` interleaved input frames and returns the interleaved
    // output frames that are ready (`ready` of them); valid until the next
    // call.
    const float *Push(const float *interleaved, size_t frames, size_t &ready);
    // After the last input: the remaining output, so that the output has
    // exactly as many frames as the input had.
    const float *Finish(size_t &ready);
    // The frames the last Push or Finish returned, as a vector the caller
    // keeps (which the pointer they returned no longer reaches); `spare`,
    // emptied, takes its place, so that a caller handing back the vectors it
    // is done with spares this one making and filling new memory.
    std::vector<float> TakeReady(std::vector<float> &&spare);

private:
    // The engine's ready output, interleaved into ready_.
    void Collect();

    static constexpr size_t kChunk = 4096;
    const size_t channels_;
    VoiceMotion motion_;
    tv::OfflineChannelShifter engine_;
    std::vector<float> planar_;  // a chunk of each channel, in or out
    std::vector<float *> lanes_;
    std::vector<float> ready_;
};

}  // namespace tvcli

#endif
