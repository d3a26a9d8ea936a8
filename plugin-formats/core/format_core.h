// What the LV2 and LADSPA plug-ins share: the controls as the host sees
// them, the settings that travel with a saved project, and one instance that
// turns a host's run() call into engine calls.
//
// Threads: an instance is made, activated and released on the host's main
// thread; Run is called on its audio thread, never at the same time as the
// others. Run allocates nothing, takes no lock and makes no system call.
#ifndef TESSIVAR_PLUGIN_FORMATS_CORE_FORMAT_CORE_H
#define TESSIVAR_PLUGIN_FORMATS_CORE_FORMAT_CORE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/channel_shifter.h"
#include "plugin-formats/core/format_rates.h"

namespace tv {
namespace formats {

// The pitch control, in semitones (fractions allowed): 0 leaves the pitch
// unchanged, the bounds are 12 log2 of TESSIVAR_PITCH_MIN and
// TESSIVAR_PITCH_MAX percent, rounded inwards to 4 decimals so that both ends
// are ratios the engine takes as they are (the plug-in descriptions in
// lv2/tessivar.ttl repeat them).
constexpr float kMinSemitones = -19.1935f;
constexpr float kMaxSemitones = 15.8631f;
constexpr float kDefaultSemitones = 0.0f;

// The pitch ratio for a control value: 2^(semitones / 12), held to the
// bounds above; exactly 1 at 0 semitones, so the audio then passes bit for
// bit. A value that is not a number gives 1.
float RatioForSemitones(float semitones);

// The settings the engine does not use but a saved project keeps, with the
// C entry points' defaults. Any 32-bit value is kept as it is.
struct StoredSettings {
    int32_t base = 400;
    int32_t excType = 2;
    int32_t excLen = 20;
};

// One plug-in instance with the ports both formats share, numbered alike:
// the audio inputs 0 .. c-1, the audio outputs c .. 2c-1, the pitch control
// 2c (semitones), the latency output 2c+1 (frames), for c channels.
class Instance {
public:
    static constexpr int32_t kMaxChannels = 2;

    // Null when the rate is outside kMinRate .. kMaxRate (or not a whole
    // number of Hz), the channel count outside 1 .. kMaxChannels, or memory
    // runs out. The host owns the result until it deletes it (cleanup).
    static Instance *Create(double sampleRate, int32_t channels) noexcept;

    int32_t Channels() const { return shifter_.Channels(); }
    // Frames of delay the plug-in adds at its rate: 5N + 1, N = floor(rate x
    // 1024 / 44100). Written to the latency port on activation and on every
    // run.
    int32_t Latency() const { return shifter_.Latency(); }

    // The host's connect_port; ports outside the layout are ignored. The
    // host may hand the same buffer to an input and an output, of the same
    // channel or of another.
    void Connect(uint32_t port, void *data);
    // Back to silence, as after construction, keeping the pitch: the stream
    // starts afresh.
    void Activate();
    // Processes `frames` frames of every channel. The pitch control's value
    // acts from the next engine block; a value that is not a number is
    // ignored, one out of range is held to it. An unconnected pitch counts as
    // 0 semitones.
    void Run(size_t frames);

    StoredSettings stored;

private:
    Instance(int32_t rate, int32_t channels);

    ChannelShifter shifter_;
    const float *in_[kMaxChannels] = {};
    float *out_[kMaxChannels] = {};
    const float *pitchPort_ = nullptr;
    float *latencyPort_ = nullptr;
    float semitones_ = kDefaultSemitones;
    // Inputs are staged here when an output buffer is also a later channel's
    // input, which writing the first channel would overwrite.
    std::unique_ptr<float[]> staging_;
};

}  // namespace formats
}  // namespace tv

#endif
