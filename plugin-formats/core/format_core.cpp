/*
 * Carries a host's controls into two pitch-shifting engines, one per analysis, and passes the
 * audio through the one in use. Each run sets the controls, reports the latency and then
 * processes. A change of analysis only stores a target; the next Process call with frames compares
 * it with the engine being heard, then either swaps at once or runs both engines side by side
 * until a crossfade has ended. The target is atomic because a host may read it while audio runs;
 * the rest of the switch state is plain and belongs to the audio path and activation.
 */
#include "plugin-formats/core/format_core.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

#include "engine/api/pitch.h"
#include "engine/api/sample_rates.h"

namespace tv {
namespace formats {

namespace {

constexpr size_t kStagingFrames = 256;

// Compares last elements, so `frames` must be at least 1. std::less orders pointers into unrelated
// buffers, which a plain < does not promise. With 256 frames and b = a + 256, a + 255 lies before
// b: no overlap.
bool Overlaps(const float *a, const float *b, size_t frames) {
    const std::less<const float *> before;
    return !before(a + frames - 1, b) && !before(b + frames - 1, a);
}

constexpr int32_t kDesign = static_cast<int32_t>(Analysis::kDesign);
constexpr int32_t kRobust = static_cast<int32_t>(Analysis::kRobust);

}  // namespace

float RatioForSemitones(float semitones) {
    // Tested first because min and max as nested below would let a NaN through.
    if (std::isnan(semitones)) return 1.0f;
    return Pitch::FromSemitones(std::min(std::max(semitones, kMinSemitones), kMaxSemitones)).Ratio();
}

int32_t AnalysisForControl(float value, int32_t otherwise) {
    if (std::isnan(value)) return otherwise;
    return value >= 0.5f ? kRobust : kDesign;
}

Instance *Instance::Create(double sampleRate, int32_t channels) noexcept {
    // The negated range test also refuses a NaN rate, and the whole-number test keeps the cast
    // below exact.
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate) || sampleRate != std::floor(sampleRate)) return nullptr;
    if (channels < 1 || channels > kMaxChannels) return nullptr;
    try {
        return new Instance(static_cast<int32_t>(sampleRate), channels);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

Instance::Instance(int32_t rate, int32_t channels)
    : channels_(channels),
      blockLength_(BlockLengthAt(rate)),
      staging_(new float[kStagingFrames * static_cast<size_t>(channels)]),
      other_(new float[kStagingFrames * static_cast<size_t>(channels)]) {
    const float ratio = RatioForSemitones(kDefaultSemitones);
    const ChannelShifter::Policy policy = ChannelShifter::Policy::kPerChannel;
    // The analysis value is the index, and RunBoth finds the other engine as 1 - current_, so the
    // two values must stay 0 and 1.
    engines_[kDesign].reset(new ChannelShifter(rate, ratio, channels, policy, Analysis::kDesign));
    engines_[kRobust].reset(new ChannelShifter(rate, ratio, channels, policy, Analysis::kRobust));
}

int32_t Instance::Latency() const { return engines_[current_]->Latency(); }

void Instance::Activate() {
    current_ = Analysis();
    switching_ = false;
    // The other engine may keep old audio; Process resets it before a switch uses it.
    engines_[current_]->Reset();
    fresh_ = true;
}

// Leaves analysisSeen_ alone, so a port still holding its old value does not undo a restored
// choice on the next run.
void Instance::SetAnalysis(int32_t analysis) {
    target_.store(analysis == kRobust ? kRobust : kDesign, std::memory_order_relaxed);
}

void Instance::SetPitch(float semitones) {
    if (std::isnan(semitones) || semitones == semitones_) return;
    semitones_ = semitones;
    // Both engines, so that one a switch starts has the pitch in force.
    for (const auto &engine : engines_) engine->SetPitch(RatioForSemitones(semitones));
}

void Instance::SetFormant(float percent) {
    if (std::isnan(percent)) percent = kDefaultFormant;
    // Held to the range before the comparison: 250 followed by 300 is 200 both times, and the
    // engines are not called again.
    percent = std::min(std::max(percent, kMinFormant), kMaxFormant);
    if (percent == formant_) return;
    formant_ = percent;
    for (const auto &engine : engines_) engine->SetFormant(percent / 100.0f);
}

void Instance::SetAnalysisControl(float value) {
    // Passing the last value as the fallback makes a NaN compare equal and return.
    const int32_t analysis = AnalysisForControl(value, analysisSeen_);
    if (analysis == analysisSeen_) return;
    analysisSeen_ = analysis;
    target_.store(analysis, std::memory_order_relaxed);
}

void Instance::Process(const float *const *in, float *const *out, size_t frames) {
    if (frames == 0) return;
    // Read once, so a store from another thread cannot split the decisions below. A change back
    // during the crossfade matches neither branch; the switch finishes, and a later call starts
    // the reverse one.
    const int32_t target = Analysis();
    if (target != current_ && !switching_) {
        engines_[target]->Reset();
        if (fresh_) {
            current_ = target;
        } else {
            switching_ = true;
            switched_ = 0;
        }
    } else if (switching_ && target == current_ && switched_ < SwitchSettling()) {
        // Changed back before anything of the other analysis was heard.
        switching_ = false;
    }
    fresh_ = false;
    size_t at = 0;
    while (at < frames && switching_) at += RunBoth(in, out, at, frames - at);
    if (at < frames) RunOne(in, out, at, frames - at);
}

void Instance::RunOne(const float *const *in, float *const *out, size_t offset, size_t frames) {
    ChannelShifter &engine = *engines_[current_];
    const float *ins[kMaxChannels];
    float *outs[kMaxChannels];
    bool aliased = false;
    for (int32_t c = 0; c < channels_; ++c) {
        ins[c] = in[c] + offset;
        outs[c] = out[c] + offset;
    }
    // Only later channels matter: with out[0] the same buffer as in[1], writing channel 0 would
    // destroy channel 1's input.
    for (int32_t c = 0; c < channels_; ++c)
        for (int32_t d = c + 1; d < channels_; ++d) aliased = aliased || Overlaps(outs[c], ins[d], frames);
    if (!aliased) {
        engine.Process(ins, outs, frames);
        return;
    }
    const float *staged[kMaxChannels];
    float *to[kMaxChannels];
    for (size_t at = 0; at < frames; at += kStagingFrames) {
        const size_t run = std::min(kStagingFrames, frames - at);
        for (int32_t c = 0; c < channels_; ++c) {
            float *s = staging_.get() + kStagingFrames * static_cast<size_t>(c);
            std::copy(ins[c] + at, ins[c] + at + run, s);
            staged[c] = s;
            to[c] = outs[c] + at;
        }
        engine.Process(staged, to, run);
    }
}

size_t Instance::RunBoth(const float *const *in, float *const *out, size_t offset, size_t frames) {
    const size_t run = std::min(kStagingFrames, frames);
    const float *staged[kMaxChannels];
    float *outs[kMaxChannels];
    float *others[kMaxChannels];
    for (int32_t c = 0; c < channels_; ++c) {
        float *s = staging_.get() + kStagingFrames * static_cast<size_t>(c);
        // Staged every time, since the first engine may write over input the second still needs.
        std::copy(in[c] + offset, in[c] + offset + run, s);
        staged[c] = s;
        outs[c] = out[c] + offset;
        others[c] = other_.get() + kStagingFrames * static_cast<size_t>(c);
    }
    const int32_t next = 1 - current_;
    engines_[current_]->Process(staged, outs, run);
    engines_[next]->Process(staged, others, run);
    const int64_t settling = SwitchSettling(), fade = SwitchFade();
    for (size_t i = 0; i < run; ++i) {
        // Negative while the new engine settles, when the old output stands. With a fade of 1024
        // frames, `into` 0 gives the new engine a weight of 1/1024 and 1023 gives its output
        // alone.
        const int64_t into = switched_ + static_cast<int64_t>(i) - settling;
        if (into < 0) continue;
        for (int32_t c = 0; c < channels_; ++c) {
            const float from = outs[c][i], to = others[c][i];
            // Written as a step from the old output, so that where both
            // agree (the pass-through) the output keeps every bit; the
            // crossfade ends on the new output itself.
            outs[c][i] = into + 1 >= fade ? to
                                          : from + static_cast<float>(into + 1) / static_cast<float>(fade) * (to - from);
        }
    }
    switched_ += static_cast<int64_t>(run);
    if (switched_ >= settling + fade) {
        current_ = next;
        switching_ = false;
    }
    return run;
}

void Activate(Instance &instance, const Ports &ports) {
    instance.Activate();
    if (ports.latency) *ports.latency = static_cast<float>(instance.Latency());
}

void Run(Instance &instance, const Ports &ports, size_t frames) {
    instance.SetPitch(ports.pitch ? *ports.pitch : kDefaultSemitones);
    if (ports.analysis) instance.SetAnalysisControl(*ports.analysis);
    instance.SetFormant(ports.formant ? *ports.formant : kDefaultFormant);
    // Written before the connection check, so the host gets the latency even when no audio can
    // pass.
    if (ports.latency) *ports.latency = static_cast<float>(instance.Latency());
    for (int32_t c = 0; c < instance.Channels(); ++c)
        if (!ports.in[c] || !ports.out[c]) return;  // nowhere to read or write yet
    instance.Process(ports.in, ports.out, frames);
}

}  // namespace formats
}  // namespace tv
