// What the LV2 and LADSPA plug-ins share: the controls as the host sees
// them, the settings that travel with a saved project, and one instance with
// a parameter for each control, which the formats' wrappers set from their
// ports (each numbers its own) before they hand it the audio.
//
// Threads: an instance is made, activated and released on the host's main
// thread; Run is called on its audio thread, never at the same time as the
// others. Run allocates nothing, takes no lock and makes no system call.
#ifndef TESSIVAR_PLUGIN_FORMATS_CORE_FORMAT_CORE_H
#define TESSIVAR_PLUGIN_FORMATS_CORE_FORMAT_CORE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/api/channel_shifter.h"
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

// The analysis control: 0 the design's analysis, 1 the robust one (the
// values of tv::Analysis). New instances take the robust one, which holds
// the asked pitch on more of a voice; a project that saved the control (or
// the state key) keeps what it saved.
constexpr int32_t kDefaultAnalysis = static_cast<int32_t>(Analysis::kRobust);
// The analysis for a control value: one between goes to the nearer, one
// beyond to the nearer end; a value that is not a number gives `otherwise`.
int32_t AnalysisForControl(float value, int32_t otherwise);

// The formant control, in percent of the formants' frequency (fractions
// allowed): 100 leaves them where they are (and the audio at 0 semitones
// passes bit for bit), 50 to 200 moves them apart from the pitch. A value
// out of range is held to it; one that is not a number gives 100.
constexpr float kMinFormant = 50.0f;
constexpr float kMaxFormant = 200.0f;
constexpr float kDefaultFormant = 100.0f;

// The settings the engine does not use but a saved project keeps, with the
// C entry points' defaults. Any 32-bit value is kept as it is.
struct StoredSettings {
    int32_t base = 400;
    int32_t excType = 2;
    int32_t excLen = 20;
};

// One plug-in instance.
//
// The analysis: both engines are made here, so that a change of the
// analysis control never allocates. Before any audio since activation a
// change takes effect at once. While audio runs the engine of the new
// analysis starts from silence beside the one in use (twice the work for a
// while), and once it has settled (SwitchSettling() frames: its latency and
// eight engine blocks more) the output crossfades to it over one engine
// block (about 23 ms), so the switch has no gap and no click; it is heard
// about 0.3 s after the change. A change back before the crossfade begins
// is dropped; one during the crossfade follows it.
class Instance {
public:
    static constexpr int32_t kMaxChannels = 2;

    // Null when the rate is outside kMinRate .. kMaxRate (or not a whole
    // number of Hz), the channel count outside 1 .. kMaxChannels, or memory
    // runs out. The host owns the result until it deletes it (cleanup).
    static Instance *Create(double sampleRate, int32_t channels) noexcept;

    int32_t Channels() const { return channels_; }
    // Frames of delay the plug-in adds at its rate: 5N + 1, N = floor(rate x
    // 1024 / 44100), the same for either analysis. The wrappers write it to
    // their latency port on activation and on every run.
    int32_t Latency() const;

    // Back to silence, as after construction, keeping the pitch and the
    // analysis (a change pending takes effect now): the stream starts
    // afresh.
    void Activate();

    // The pitch control's value, in semitones: acts from the next engine
    // block; a value that is not a number is ignored, one out of range is
    // held to it.
    void SetPitch(float semitones);
    // The formant control's value, in percent: acts on the periods the next
    // engine block analyses.
    void SetFormant(float percent);
    // The analysis control's value (AnalysisForControl): a value that names
    // another analysis than the control's last one starts a switch (see
    // above); one that is not a number changes nothing.
    void SetAnalysisControl(float value);

    // Processes `frames` frames of every channel, in[c] to out[c], with the
    // parameters last set. The host may hand the same buffer to an input
    // and an output, of the same channel or of another.
    void Process(const float *const *in, float *const *out, size_t frames);

    // The analysis in force, or the one a switch is moving to: what a saved
    // project keeps (TESSIVAR_ANALYSIS_*). Any thread, also while Process runs
    // (an LV2 host may save the state then).
    int32_t Analysis() const { return target_.load(std::memory_order_relaxed); }
    // From a restored project: as a change of the control, though the
    // control's own value stays as the host left it until the host changes
    // it. Values other than 1 are the design's.
    void SetAnalysis(int32_t analysis);
    // Input frames from a change of the analysis while audio runs to the
    // start of the crossfade, and the crossfade's length.
    int32_t SwitchSettling() const { return Latency() + 8 * blockLength_; }
    int32_t SwitchFade() const { return blockLength_; }

    StoredSettings stored;

private:
    Instance(int32_t rate, int32_t channels);

    // Frames offset .. offset + frames - 1 through the engine in use alone.
    void RunOne(const float *const *in, float *const *out, size_t offset, size_t frames);
    // Up to kStagingFrames frames from offset through both engines, mixed
    // as the switch has come; returns how many.
    size_t RunBoth(const float *const *in, float *const *out, size_t offset, size_t frames);

    int32_t channels_;
    int32_t blockLength_;
    std::unique_ptr<ChannelShifter> engines_[2];  // by analysis
    float semitones_ = kDefaultSemitones;
    float formant_ = kDefaultFormant;
    int32_t analysisSeen_ = kDefaultAnalysis;  // the analysis control's last value, as an analysis
    int32_t current_ = kDefaultAnalysis;       // the engine whose output is heard
    std::atomic<int32_t> target_{kDefaultAnalysis};
    bool switching_ = false;    // the other engine runs beside the current one
    int64_t switched_ = 0;      // frames since the switch began
    bool fresh_ = true;         // no audio since activation
    // Inputs are staged here when an output buffer is also a later channel's
    // input, which writing the first channel would overwrite, and during a
    // switch, when both engines read them; the other engine's output goes to
    // `other_`.
    std::unique_ptr<float[]> staging_;
    std::unique_ptr<float[]> other_;
};

// Where a host connected a wrapper's ports (null: not connected). Each
// wrapper numbers its ports its own way and files them here.
struct Ports {
    const float *in[Instance::kMaxChannels] = {};
    float *out[Instance::kMaxChannels] = {};
    const float *pitch = nullptr;     // semitones
    const float *analysis = nullptr;  // AnalysisForControl
    const float *formant = nullptr;   // percent
    float *latency = nullptr;         // frames, written
};

// A host's activate() call: the instance back to silence, its latency out.
void Activate(Instance &instance, const Ports &ports);
// A host's run() call: the controls connected into the instance's
// parameters (an unconnected pitch counts as 0 semitones, an unconnected
// formant as 100 %, an unconnected analysis keeps the analysis as it is), the latency out, and the audio
// through once every channel's input and output are connected.
void Run(Instance &instance, const Ports &ports, size_t frames);

}  // namespace formats
}  // namespace tv

#endif
