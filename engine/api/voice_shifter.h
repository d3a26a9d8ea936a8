// The voice pitch shifter as every host drives it: made in one call from a
// sample rate and a pitch ratio, then fed mono audio in calls of any length.
//
// Threads: one object is driven from one thread at a time; separate objects
// share nothing and may run on separate threads. After construction no call
// allocates, locks or touches files, so Process may run on a real-time audio
// thread.
#ifndef TESSIVAR_ENGINE_VOICE_SHIFTER_H
#define TESSIVAR_ENGINE_VOICE_SHIFTER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/api/analysis.h"
#include "engine/api/export.h"
#include "engine/api/pitch.h"
#include "engine/api/pitch_curve.h"
#include "engine/api/sample_rates.h"

namespace tv {

// The tracing hooks for benchmarks and tests (engine/schedulers/tracing.h).
class Tracing;

class TESSIVAR_ENGINE_API VoiceShifter {
public:
    // Sample rates this object processes, in Hz (sample_rates.h).
    static constexpr int32_t kMinRate = kMinSampleRate;
    static constexpr int32_t kMaxRate = kMaxSampleRate;

    // Ready to process at `sampleRate` Hz (kMinRate .. kMaxRate, else
    // std::invalid_argument), with output pitch = input pitch x pitchRatio
    // (Pitch::Ratio() of a pitch said another way).
    // A ratio of exactly 1 passes the input through unchanged, bit for bit;
    // other ratios are held to the pitch range (TESSIVAR_PITCH_MIN ..
    // TESSIVAR_PITCH_MAX percent). May throw std::bad_alloc.
    VoiceShifter(int32_t sampleRate, float pitchRatio, Analysis analysis = Analysis::kRobust);
    ~VoiceShifter();
    // A shifter of its own in the same state, mid-stream or not: both go on
    // from there independently, giving what the original alone would have
    // (so a caller can keep a copy to go back to). A pitch source set with
    // SetPitchSource is shared, a curve of SetPitchCurve copied. Allocates
    // (may throw std::bad_alloc), so not from a real-time thread.
    VoiceShifter(const VoiceShifter &other);
    VoiceShifter &operator=(const VoiceShifter &) = delete;

    int32_t SampleRate() const { return sampleRate_; }
    // Fixed for the object's life.
    tv::Analysis Analysis() const { return analysis_; }
    // Frames per engine block: floor(rate x 1024 / 44100).
    int32_t BlockLength() const { return blockLength_; }

    // The ratio in force, or the one the next block will take.
    float Pitch() const;
    // Takes effect from the next engine block, free of clicks: that block
    // fades from the periods the old ratio gives to those of the new one
    // (periods already synthesised keep their length), and a change to or
    // from exactly 1 crossfades over one block between the synthesised and
    // the passed-through signal. Any number of changes may come between two
    // blocks; the last one counts.
    void SetPitch(float ratio);

    // A pitch that moves (pitch_curve.h): from the next engine block on,
    // every period takes its ratio from `source` at the time of the input
    // it stands for (seconds since construction or Reset), so the pitch
    // moves smoothly within a block; SetPitch's ratio waits beneath it.
    // Not owned: it must outlive its use; null returns to the SetPitch
    // ratio, fading to it over one block. Allocates nothing.
    void SetPitchSource(const RatioSource *source);
    const RatioSource *PitchSource() const;
    // The same for a curve kept by this object (an empty curve: none).
    // Allocates, so not from a real-time thread.
    void SetPitchCurve(PitchCurve curve);

    // The formants move to `factor` times their frequency, independently of
    // the pitch: 0.5 to 2 (held there); exactly 1, the default, leaves them
    // where they were, bit for bit. From the periods the next engine block
    // analyses. Allocates nothing.
    void SetFormant(float factor);
    float Formant() const;

    // Frames from an input sample to its output in Process: output frame t
    // is the processed input frame t - Latency(). Fixed for the object's
    // life: 5N + 1.
    int32_t Latency() const;

    // Consumes `frames` input frames and writes as many output frames, for
    // any count from 0 up. `in` and `out` may be the same array. A null `in`
    // feeds silence. Input that is not a finite number counts as silence
    // (see NonFiniteSamples); samples beyond +-2^20 (far beyond any real
    // audio) are analysed as if held there, though the pass-through gives
    // them back as they came. The output is always finite. Allocates
    // nothing, as no call after construction does.
    void Process(const float *in, float *out, size_t frames);
    // The tail after the last input: the same as Process on silence. Flushing
    // Latency() frames gives back every frame still inside.
    void Flush(float *out, size_t frames) { Process(nullptr, out, frames); }

    // Input samples that were not finite numbers (NaN, infinities) and were
    // taken as 0, since construction or the last Reset. Nothing else of the
    // stream is affected by them; a host may warn that its input held them.
    uint64_t NonFiniteSamples() const;

    // Returns to the state right after construction (at the current pitch).
    void Reset();

    // --- The block engine, for drivers that keep their own block lanes ----
    // Processes exactly BlockLength() frames in place. Its output lags its
    // input by BlockLatency() frames. Process and ProcessBlock must not be
    // mixed on one object without a Reset in between. Unlike Process it
    // leaves the floating-point mode to the caller: a driver holds a
    // DenormalScope (denormals.h) around its calls, as Process does.
    void ProcessBlock(float *block);
    int32_t BlockLatency() const;

private:
    friend class Tracing;
    struct Engine;  // the block engine beneath
    std::unique_ptr<Engine> engine_;
    tv::Analysis analysis_;
    int32_t sampleRate_;
    int32_t blockLength_;
    // The FIFO into whole blocks: frames collected for the next block, and
    // the processed previous block being handed out, both at position_.
    std::unique_ptr<float[]> collecting_;
    std::unique_ptr<float[]> handing_;
    int32_t position_ = 0;
    PitchCurve curve_;
};

}  // namespace tv

#endif
