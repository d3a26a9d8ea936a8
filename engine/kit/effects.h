// The engine's filters: second-order Butterworth high- and low-pass filters,
// a moving average, and the sibilance gate built from them. Every effect
// filters one or two channels in place and keeps its state from block to
// block, so a block processed in one call and the same block processed one
// sample at a time give the same output.
#ifndef TESSIVAR_ENGINE_EFFECTS_H
#define TESSIVAR_ENGINE_EFFECTS_H

#include <cstdint>

#include "engine/kit/nsp.h"
#include "tessivar/tessivar.h"

// The base of the family. The virtual operations keep this slot order in
// every subclass.
class CBaseEffect {
public:
    CBaseEffect();
    virtual ~CBaseEffect();
    // The design's set-up from a wave-format record: only its sample rate
    // and channel count are read, and handed to Setup(rate, channels).
    virtual void Setup(const StreamFormat *format);
    // Runs `upstream`'s chain first (same arguments), then this effect's
    // Process; 1 if Process returned non-zero, else 0.
    virtual int32_t ProcessChain(uint32_t count, float *left, float *right);
    // Two operations without arguments that do nothing in any effect; they
    // keep the slots of the operations after them.
    virtual void Reserved1();
    virtual void SetUpstream(CBaseEffect *effect);
    virtual void Reserved2();
    // Filters count samples of left and, when right is not null, of right,
    // in place. Returns 1. The base leaves the samples alone.
    virtual int32_t Process(uint32_t count, float *left, float *right);

    int32_t ProcessMono(float *samples, uint32_t count) { return Process(count, samples, nullptr); }

    // Set-up for `rate` Hz: each effect designs itself for the rate and
    // restarts all its memories. The channel count is only stored.
    void Setup(uint32_t rate, uint32_t channels = 1) { Configure(rate, channels); }

    CBaseEffect *upstream;  // run before this effect by ProcessChain; not owned
    uint32_t rate;          // Hz, from Setup
    uint32_t channelCount;  // from Setup; processing looks at `right` instead

    CBaseEffect &operator=(const CBaseEffect &) = delete;

protected:
    // For the copies of an engine: an effect's own state, with the same
    // (not owned) upstream.
    CBaseEffect(const CBaseEffect &) = default;
    // What Setup does, per effect; the base stores the rate and channels.
    virtual void Configure(uint32_t rate, uint32_t channels);
};

// Second-order Butterworth filter by the bilinear transform; set `cutoff`
// (Hz), then Setup. Process before the first Setup is not allowed.
class CEffectBWFilter : public CBaseEffect {
public:
    ~CEffectBWFilter() override;
    // A filter of its own in the same state (its delay lines copied).
    CEffectBWFilter(const CEffectBWFilter &other);
    int32_t Process(uint32_t count, float *left, float *right) override;
    // Both delay lines back to rest; the coefficients stay.
    void ClearHistory();

    int32_t cutoff = 0;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;  // a0 = 1
    NSPIirState leftState;
    NSPIirState rightState;

protected:
    CEffectBWFilter() = default;
    // Stores the rate, then (re)initialises both states from the taps.
    void Design(uint32_t rate, uint32_t channels, bool highPass);
};

class CEffectBWHighPass : public CEffectBWFilter {
protected:
    void Configure(uint32_t rate, uint32_t channels) override;
};

class CEffectBWLowPass : public CEffectBWFilter {
protected:
    void Configure(uint32_t rate, uint32_t channels) override;
};

// Mean of the last windowLength inputs per channel; windowLength is the
// sample rate / windowDivisor, held within 1 ... kMaxWindow.
class CEffectFIRFilter : public CBaseEffect {
public:
    static constexpr int32_t kMaxWindow = 2300;

    CEffectFIRFilter();
    int32_t Process(uint32_t count, float *left, float *right) override;

    int32_t windowDivisor = 100;  // 100: a 10 ms window
    int32_t position = 0;         // next slot of the rings
    int32_t windowLength = 1;
    float leftSum = 0.0f;
    float rightSum = 0.0f;
    float leftRing[kMaxWindow];
    float rightRing[kMaxWindow];

protected:
    void Configure(uint32_t rate, uint32_t channels) override;
};

// Sibilance gate: opens (gain towards 1) while a 150 ... 2500 Hz copy of the
// signal crosses zero upwards often, as hiss does, and closes (gain towards
// 0) for the slower crossings of voiced sound. The output is high-passed at
// 600 Hz and scaled by `level`.
class CEffectShh : public CBaseEffect {
public:
    CEffectShh();
    int32_t Process(uint32_t count, float *left, float *right) override;
    // `count` mono samples gated in place exactly as as many calls of one
    // sample each would gate them, with the level after each sample in
    // levels[i]: the engine's mix weight, for a caller that runs the gate
    // ahead of the mix. Keeps the filters' memories in registers between
    // samples, so it runs far faster than the calls.
    void ProcessWithLevels(uint32_t count, float *samples, float *levels);

    CEffectFIRFilter intervalAverager;  // mean of the last 30 crossing intervals
    CEffectBWLowPass detectorLowPass;   // 2500 Hz
    CEffectBWHighPass detectorHighPass; // 150 Hz
    CEffectBWHighPass outputHighPass;   // 600 Hz, on the gated signal
    float crossingThreshold = 0.0f;     // mean interval (samples) below which the gate opens
    float previousSample = 0.0f;        // last detector sample
    float interval = 0.0f;
    int32_t samplesSinceCrossing = 0;
    float level = 1.0f;   // smoothed gain, read by the engine after each sample
    float decay = 0.0f;   // 1 - attack
    float attack = 0.0f;  // smoothing coefficient of level
    float target = 0.0f;  // 1 open, 0 closed

protected:
    void Configure(uint32_t rate, uint32_t channels) override;

private:
    // One detector sample: crossing bookkeeping, then the new level.
    float Advance(float detected);
    // The same on the state in the arguments, which a caller may hold in
    // locals: written through the gate's own members, a sample's level
    // would wait for the store of the one before it.
    float Step(float detected, float &previous, float &gain, float &goal, int32_t &since);
};

#endif
