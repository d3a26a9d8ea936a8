// The offline shifter (offline_shifter.h) for recordings of several
// channels, the channels shared between engines as ChannelShifter's policies
// say: by default an engine per channel, so the stereo image stays; with the
// mono mix one engine on the average of the channels, its output in every
// channel, exactly as the plug-in's stream driver gives it. One channel
// comes out the same either way. The engines run side by side on their
// shares of the threads: the same bits for any count.
//
// Threads and memory: as OfflineShifter, of which it holds one per engine.
#ifndef TESSIVAR_ENGINE_API_OFFLINE_CHANNEL_SHIFTER_H
#define TESSIVAR_ENGINE_API_OFFLINE_CHANNEL_SHIFTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/api/channel_shifter.h"
#include "engine/api/export.h"
#include "engine/api/offline_shifter.h"

namespace tv {

class WorkPool;

class TESSIVAR_ENGINE_API OfflineChannelShifter {
public:
    using Policy = ChannelShifter::Policy;

    // At `sampleRate` Hz (VoiceShifter::kMinRate .. kMaxRate), `channels`
    // 1 .. ChannelShifter::kMaxChannels (else std::invalid_argument), on
    // `threads` threads in all (0: UsableCores()), otherwise as
    // OfflineShifter.
    OfflineChannelShifter(int32_t sampleRate, float pitchRatio, int32_t channels, int32_t threads = 0,
                          Analysis analysis = Analysis::kRobust, Policy policy = Policy::kPerChannel);
    ~OfflineChannelShifter();
    OfflineChannelShifter(const OfflineChannelShifter &) = delete;
    OfflineChannelShifter &operator=(const OfflineChannelShifter &) = delete;

    int32_t Channels() const { return channels_; }

    // A moving pitch and the formant factor, for every engine alike, as
    // OfflineShifter takes them: before the first Write.
    void SetPitchSource(const RatioSource *source);
    void SetFormant(float factor);

    // Takes the next `frames` frames of every channel: `in[c]` points at
    // `frames` floats of channel c (not interleaved).
    void Write(const float *const *in, size_t frames);
    // The input has ended: the output reaches as many frames as were
    // written. Write may not follow.
    void Finish();

    // Output frames ready in every channel; frame t is the shifted input
    // frame t.
    size_t Available() const;
    // Moves up to `maxFrames` ready frames of each channel to `out[c]`;
    // returns how many.
    size_t Read(float *const *out, size_t maxFrames);

    // Input samples, of all channels, that were not finite numbers.
    uint64_t NonFiniteSamples() const;

private:
    template <class Work>
    void ForEachEngine(Work work);

    int32_t channels_;
    std::vector<std::unique_ptr<OfflineShifter>> engines_;
    // Runs the channels' engines at once, each on its share of the threads.
    std::unique_ptr<WorkPool> pool_;
    std::vector<float> mono_;  // the mono mix: a chunk of the average
};

}  // namespace tv

#endif
