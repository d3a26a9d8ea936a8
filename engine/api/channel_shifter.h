// The voice pitch shifter for audio of several channels: how the channels
// share the engine is decided here once, for every host that processes more
// than one channel (plug-in formats, the language modules, the command line).
//
// Policies:
// - kPerChannel (the default): one VoiceShifter per channel. Each channel is
//   analysed and resynthesised on its own, so the stereo image survives and
//   at a ratio of exactly 1 every channel passes through bit for bit.
// - kMonoMix: one VoiceShifter on the average of the channels, its output
//   copied to every channel, as the C entry points' stream driver does. All
//   channels are identical: coherent, but the image collapses to the centre
//   and material in opposite phase cancels.
//
// Why per channel (bench/channel_policy.cpp, stereo voice at a fifth up):
// every channel gets its pitch right in every scene, where the mix misses a
// duet by up to 570 cents; the image stays (the mix moves it 2 to 7 dB to
// the centre); one voice panned or on a spaced pair stays as coherent as it
// came in (0.9994 against 0.9996), and the mono sum stays within 0.7 dB of
// the input's. The cost: channels that differ much (a room's reflections)
// are analysed apart and come out less alike (correlation 0.37 in, 0.05
// out), and twice the work. Sharing one analysis between the channels' own
// resyntheses would keep both, once the engine lets its period marks be
// shared.
//
// Threads and real time: as VoiceShifter. Construction allocates (and may
// throw std::bad_alloc); after it nothing allocates, locks or calls the
// system, so Process may run on a real-time audio thread.
#ifndef TESSIVAR_ENGINE_CHANNEL_SHIFTER_H
#define TESSIVAR_ENGINE_CHANNEL_SHIFTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/api/export.h"
#include "engine/api/voice_shifter.h"

namespace tv {

class TESSIVAR_ENGINE_API ChannelShifter {
public:
    enum class Policy : int32_t { kPerChannel = 0, kMonoMix = 1 };

    // Channels this object processes: 1 .. kMaxChannels.
    static constexpr int32_t kMaxChannels = 64;

    // Ready to process `channels` channels at `sampleRate` Hz
    // (VoiceShifter::kMinRate .. kMaxRate), output pitch = input pitch x
    // pitchRatio, periods measured by `analysis` (as VoiceShifter). A rate
    // or channel count out of range throws std::invalid_argument.
    ChannelShifter(int32_t sampleRate, float pitchRatio, int32_t channels, Policy policy = Policy::kPerChannel,
                   Analysis analysis = Analysis::kRobust);
    ~ChannelShifter();
    // Engines of its own in the same state (VoiceShifter's copy).
    ChannelShifter(const ChannelShifter &other);
    ChannelShifter &operator=(const ChannelShifter &) = delete;

    int32_t SampleRate() const { return sampleRate_; }
    int32_t Channels() const { return channels_; }
    Policy ChannelPolicy() const { return policy_; }

    // The ratio in force, or the one the next engine block will take.
    float Pitch() const { return pitch_; }
    // From the next engine block on, in every channel alike; click-free.
    void SetPitch(float ratio);
    // A moving pitch (not owned) and the formant factor, in every channel
    // alike, as VoiceShifter takes them.
    void SetPitchSource(const RatioSource *source);
    float Formant() const { return formant_; }
    void SetFormant(float factor);

    // Frames from an input frame to its output, the same for every channel
    // and fixed for the object's life (VoiceShifter::Latency).
    int32_t Latency() const;

    // Consumes `frames` frames of every channel and writes as many.
    // `in[c]` and `out[c]` point at Channels() arrays of at least `frames`
    // floats each (one array per channel, not interleaved); `out[c]` may be
    // `in[c]`, other overlaps are not allowed. A null `in` feeds silence.
    void Process(const float *const *in, float *const *out, size_t frames);
    // The tail after the last input: the same as Process on silence.
    void Flush(float *const *out, size_t frames) { Process(nullptr, out, frames); }

    // Back to the state right after construction, at the current pitch.
    void Reset();

private:
    int32_t sampleRate_;
    int32_t channels_;
    Policy policy_;
    float pitch_;
    float formant_ = 1.0f;
    std::vector<std::unique_ptr<VoiceShifter>> shifters_;
    std::unique_ptr<float[]> mix_;  // kMonoMix: one chunk of the average
};

}  // namespace tv

#endif
