// The voice pitch shifter for whole recordings, on several cores: the output
// VoiceShifter gives for the same input and analysis, bit for bit, whatever
// the number of threads, aligned with the input (no latency in front,
// exactly as many frames out as in).
//
// Why it can run in parallel: of an engine block's work, the detector's
// result and the band-limited copy of the input depend on the input alone;
// from the copies, the period search and the ratio give every period's
// position and length without any LPC work; each period's analysis and
// excitation shaping depend only on its own position. Only the synthesis
// filter, the de-emphasis and the gate must run in order, and the robust
// analysis's low-pass of the output, which runs behind the synthesis on a
// thread of its own where there are eight threads or more. The robust
// analysis adds its tracker, whose measurement of each frame depends on the
// input alone and runs with the detector; its course through the frames
// (each block's as it stood after the block's frames) and the period steps'
// decisions (fractions of a sample carried, the place of the last analysis)
// are cheap and run in order with the planning.
// The input is taken in windows of engine blocks (about 2^17 samples): a
// pool of threads runs the independent stages of several windows at once
// and, on few threads, the ordered stages of an earlier window among them
// (each an item of its own); on five threads or more the synthesis, on six
// or more the gate, and on eight or more the handing out of the output
// (with the robust analysis's low-pass before it) runs on a thread of its
// own.
//
// Threads: an object is driven from one thread at a time. It starts
// Threads() - 1 threads of its own (none for 1; one more, mostly waiting,
// for the output from 8) and ends them when it is destroyed. Not for real
// time: Write and Finish work and wait.
//
// Memory: four windows (each about 14 floats per input sample: the input
// history, the band-limited copies' crossing tables, the periods' models and
// excitations, the gate's output and levels), from 8 threads two windows'
// output on their way out, each pool thread's scratch,
// the band-limited copies of the groups of blocks being filtered (16
// blocks of 8N samples a group) and the output not yet read, whatever the
// recording's length: the whole command peaks at about 40 MiB on 15
// threads, 44 MiB with the robust analysis. Read after each Write to keep
// it so.
#ifndef TESSIVAR_ENGINE_OFFLINE_SHIFTER_H
#define TESSIVAR_ENGINE_OFFLINE_SHIFTER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/api/export.h"
#include "engine/api/voice_shifter.h"

namespace tv {

// The cores this process may run on, at least 1: its affinity mask, which
// taskset, cgroup cpusets and a job scheduler's binding set (on Linux and
// Windows), else every core of the machine; on Linux no more than its
// cgroups' quota of processor time grants (cgroup v2's cpu.max, v1's
// cpu.cfs_quota_us over cpu.cfs_period_us), in cores rounded up, which
// Slurm without task binding and container runtimes set. How many threads
// a pool should have, for every host that asks the engine for "one per
// core".
TESSIVAR_ENGINE_API int32_t UsableCores();

class TESSIVAR_ENGINE_API OfflineShifter {
public:
    static constexpr int32_t kMostThreads = 256;

    // At `sampleRate` Hz (VoiceShifter::kMinRate .. kMaxRate, else
    // std::invalid_argument), output pitch = input pitch x pitchRatio as
    // VoiceShifter takes it (exactly 1 passes the input through), periods
    // measured by `analysis`. `threads` in all, 0 for one per core this
    // process may run on (UsableCores), at most kMostThreads
    // (more are held to it). May throw std::bad_alloc or std::system_error.
    OfflineShifter(int32_t sampleRate, float pitchRatio, int32_t threads = 0, Analysis analysis = Analysis::kRobust);
    ~OfflineShifter();
    OfflineShifter(const OfflineShifter &) = delete;
    OfflineShifter &operator=(const OfflineShifter &) = delete;

    int32_t Threads() const;

    // A moving pitch and the formant factor, as VoiceShifter takes them,
    // for the whole recording: before the first Write (after it,
    // std::logic_error). The source is not owned and is read from the
    // thread that plans the periods (a caller's Write or Finish).
    void SetPitchSource(const RatioSource *source);
    void SetPitchCurve(PitchCurve curve);
    void SetFormant(float factor);

    // Takes the next `frames` input frames (mono). Processes every window
    // they complete before returning.
    void Write(const float *in, size_t frames);
    // The input has ended: processes the rest, so that the output reaches
    // as many frames as were written. Write may not follow.
    void Finish();

    // Output frames ready to be read: output frame t is the shifted input
    // frame t.
    size_t Available() const;
    // Moves up to `maxFrames` ready frames to `out`; returns how many.
    size_t Read(float *out, size_t maxFrames);

    // Input samples that were not finite numbers (processed as 0), as
    // VoiceShifter::NonFiniteSamples.
    uint64_t NonFiniteSamples() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A whole mono signal: out[t] is the shifted in[t], t = 0 .. frames - 1, as
// OfflineShifter(sampleRate, pitchRatio, threads, analysis) gives it. `in`
// and `out` may be the same array.
TESSIVAR_ENGINE_API void Shift(const float *in, float *out, size_t frames, int32_t sampleRate, float pitchRatio,
                               int32_t threads = 0, Analysis analysis = Analysis::kRobust);

}  // namespace tv

#endif
