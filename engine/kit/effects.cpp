#include "engine/kit/effects.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

// ---------------------------------------------------------------------------
// CBaseEffect
// ---------------------------------------------------------------------------

CBaseEffect::CBaseEffect() : upstream(nullptr), rate(0), channelCount(0) {}

CBaseEffect::~CBaseEffect() = default;

void CBaseEffect::Setup(const StreamFormat *format) { Setup(format->nSamplesPerSec, format->nChannels); }

void CBaseEffect::Configure(uint32_t newRate, uint32_t channels) {
    rate = newRate;
    channelCount = channels;
}

int32_t CBaseEffect::ProcessChain(uint32_t count, float *left, float *right) {
    if (upstream) upstream->ProcessChain(count, left, right);
    return Process(count, left, right) != 0 ? 1 : 0;
}

void CBaseEffect::Reserved1() {}

void CBaseEffect::SetUpstream(CBaseEffect *effect) { upstream = effect; }

void CBaseEffect::Reserved2() {}

int32_t CBaseEffect::Process(uint32_t, float *, float *) { return 1; }

// ---------------------------------------------------------------------------
// Butterworth filters
// ---------------------------------------------------------------------------

namespace {

// tan in double from series for sin and cos, so that the coefficients do
// not depend on the C library of the platform. 0 < x < pi/2 here (a cut-off
// between 0 and half the sample rate).
double Tan(double x) {
    const double x2 = x * x;
    double sinSum = 0.0, cosSum = 0.0, sinTerm = x, cosTerm = 1.0;
    // At pi/2 the first omitted terms are below 1e-20 of the sums.
    for (int i = 1; i <= 16; ++i) {
        sinSum += sinTerm;
        cosSum += cosTerm;
        sinTerm *= -x2 / (double(2 * i) * double(2 * i + 1));
        cosTerm *= -x2 / (double(2 * i - 1) * double(2 * i));
    }
    return sinSum / cosSum;
}

// The single-precision value of pi, as the design has always used.
constexpr double kPiAsFloat = 3.1415927410125732;
constexpr double kSqrt2 = 1.4142135623730951;

}  // namespace

CEffectBWFilter::CEffectBWFilter(const CEffectBWFilter &other)
    : CBaseEffect(other),
      cutoff(other.cutoff),
      b0(other.b0),
      b1(other.b1),
      b2(other.b2),
      a1(other.a1),
      a2(other.a2) {
    nspIirCopy(other.leftState, &leftState);
    try {
        nspIirCopy(other.rightState, &rightState);
    } catch (...) {
        if (leftState.taps) nspIirFree(&leftState);
        throw;
    }
}

CEffectBWFilter::~CEffectBWFilter() {
    if (leftState.taps) nspIirFree(&leftState);
    if (rightState.taps) nspIirFree(&rightState);
}

void CEffectBWFilter::Design(uint32_t newRate, uint32_t channels, bool highPass) {
    CBaseEffect::Configure(newRate, channels);
    const float x = float(double(cutoff) * kPiAsFloat / double(rate));
    double k;
    if (highPass) {
        k = float(Tan(x));
    } else {
        const float t = float(Tan(x));
        k = float(1.0 / double(t));
    }
    const double k2 = k * k;
    const double c = k2 + kSqrt2 * k + 1.0;
    b0 = float(1.0 / c);
    b1 = float((highPass ? -2.0 : 2.0) / c);
    b2 = b0;
    a1 = float((highPass ? 2.0 * (k2 - 1.0) : 2.0 * (1.0 - k2)) / c);
    a2 = float((k2 - kSqrt2 * k + 1.0) / c);
    const float taps[6] = {b0, b1, b2, 1.0f, a1, a2};
    // A filter designed again (the pitch band filter is, whenever the period
    // changes) keeps its states' storage, so that costs no allocation.
    for (NSPIirState *state : {&leftState, &rightState}) {
        if (state->taps && state->order == 2) {
            nspsIirReinit(taps, state);
        } else {
            if (state->taps) nspIirFree(state);
            nspsIirInit(1, taps, 2, state);
        }
    }
}

int32_t CEffectBWFilter::Process(uint32_t count, float *left, float *right) {
    nspsbIir(&leftState, left, left, int(count));
    if (right) nspsbIir(&rightState, right, right, int(count));
    return 1;
}

void CEffectBWFilter::ClearHistory() {
    for (NSPIirState *s : {&leftState, &rightState})
        if (s->delay)
            for (int i = 0; i < s->order; ++i) s->delay[i] = 0.0f;
}

void CEffectBWHighPass::Configure(uint32_t newRate, uint32_t channels) { Design(newRate, channels, true); }

void CEffectBWLowPass::Configure(uint32_t newRate, uint32_t channels) { Design(newRate, channels, false); }

// ---------------------------------------------------------------------------
// Moving average
// ---------------------------------------------------------------------------

CEffectFIRFilter::CEffectFIRFilter() {
    std::memset(leftRing, 0, sizeof leftRing);
    std::memset(rightRing, 0, sizeof rightRing);
}

void CEffectFIRFilter::Configure(uint32_t newRate, uint32_t channels) {
    // The window is held inside the rings: a divisor of 0 asks for an
    // unbounded window and gets the longest, one that leaves no whole sample
    // gets one sample.
    uint32_t length = windowDivisor == 0 ? uint32_t(kMaxWindow) : newRate / uint32_t(windowDivisor);
    if (length < 1) length = 1;
    if (length > uint32_t(kMaxWindow)) length = kMaxWindow;
    windowLength = int32_t(length);
    position = 0;
    leftSum = 0.0f;
    rightSum = 0.0f;
    std::memset(leftRing, 0, sizeof leftRing);
    std::memset(rightRing, 0, sizeof rightRing);
    CBaseEffect::Configure(newRate, channels);
}

int32_t CEffectFIRFilter::Process(uint32_t count, float *left, float *right) {
    const float length = float(windowLength);
    for (uint32_t i = 0; i < count; ++i) {
        leftSum = leftSum - leftRing[position];
        leftRing[position] = left[i];
        leftSum = left[i] + leftSum;
        left[i] = leftSum / length;
        if (right) {
            rightSum = rightSum - rightRing[position];
            rightRing[position] = right[i];
            rightSum = right[i] + rightSum;
            right[i] = rightSum / length;
        }
        if (++position >= windowLength) position = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Sibilance gate
// ---------------------------------------------------------------------------

CEffectShh::CEffectShh() { target = 0.0f; }

void CEffectShh::Configure(uint32_t newRate, uint32_t channels) {
    target = 0.0f;
    level = 1.0f;
    samplesSinceCrossing = 0;
    previousSample = 0.0f;
    interval = 0.0f;
    crossingThreshold = float(double(newRate) / 2000.0);
    CBaseEffect::Configure(newRate, channels);

    detectorLowPass.cutoff = 2500;
    detectorHighPass.cutoff = 150;
    outputHighPass.cutoff = 600;
    detectorHighPass.Setup(newRate, channels);
    outputHighPass.Setup(newRate, channels);
    detectorLowPass.Setup(newRate, channels);

    // A "rate" of 30 with a divisor of 1 makes the averager's window 30
    // intervals long.
    intervalAverager.windowDivisor = 1;
    intervalAverager.Setup(30, channels);

    // One coefficient for every rate above 8000 Hz; the formula is only
    // meaningful up to 44100 Hz, and higher rates keep its value there.
    const uint32_t q = rate <= 44100 ? (44100 - rate) / 36100 : 0;
    const float base = float(0.03 + 0.07 * double(q));
    attack = float(10.0 * double(base));
    decay = float(1.0 - double(attack));
}

namespace {

// One sample through a second-order state: the arithmetic of nspsbIir's
// second-order path for a call of one sample, memories included, without
// the call.
inline float Tick(NSPIirState &s, float x) {
    const float *t = s.taps;
    float *d = s.delay;
    const float y = t[0] * x + d[0];
    const float d0 = t[1] * x - t[4] * y + d[1];
    const float d1 = t[2] * x - t[5] * y;
    d[0] = std::fabs(d0) < FLT_MIN ? 0.0f : d0;
    d[1] = std::fabs(d1) < FLT_MIN ? 0.0f : d1;
    return y;
}

}  // namespace

inline float CEffectShh::Step(float detected, float &previous, float &gain, float &goal, int32_t &since) {
    if (detected > 0.0f && previous <= 0.0f) {
        interval = float(since);
        intervalAverager.Process(1, &interval, nullptr);
        goal = crossingThreshold > interval ? 1.0f : 0.0f;
        since = 0;
    } else {
        ++since;
    }
    previous = detected;
    gain = decay * gain + attack * goal;
    // What flush-to-zero would have made of it, where the arithmetic keeps
    // subnormals: a closed gate then settles at 0 instead of multiplying by
    // ever smaller subnormal gains.
    if (gain < FLT_MIN) gain = 0.0f;
    return gain;
}

inline float CEffectShh::Advance(float detected) {
    return Step(detected, previousSample, level, target, samplesSinceCrossing);
}

namespace {

inline bool Unlikely(bool condition) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_expect(condition, 0);
#else
    return condition;
#endif
}

// Tick on a state held in locals. The memories are flushed on a branch
// rather than by a select: each sample waits on the one before it, and a
// select would lie on that path every sample, where the branch is taken
// only as a signal dies away.
struct HeldTick {
    explicit HeldTick(const NSPIirState &s)
        : b0(s.taps[0]), b1(s.taps[1]), b2(s.taps[2]), a1(s.taps[4]), a2(s.taps[5]), d0(s.delay[0]), d1(s.delay[1]) {}
    float operator()(float x) {
        const float y = b0 * x + d0;
        const float n0 = b1 * x - a1 * y + d1;
        const float n1 = b2 * x - a2 * y;
        d0 = n0;
        d1 = n1;
        if (Unlikely(std::fabs(n0) < FLT_MIN || std::fabs(n1) < FLT_MIN)) {
            d0 = std::fabs(n0) < FLT_MIN ? 0.0f : n0;
            d1 = std::fabs(n1) < FLT_MIN ? 0.0f : n1;
        }
        return y;
    }
    void Store(NSPIirState &s) const {
        s.delay[0] = d0;
        s.delay[1] = d1;
    }
    float b0, b1, b2, a1, a2, d0, d1;
};

}  // namespace

void CEffectShh::ProcessWithLevels(uint32_t count, float *samples, float *levels) {
    HeldTick high(detectorHighPass.leftState), low(detectorLowPass.leftState), output(outputHighPass.leftState);
    float previous = previousSample, gain = level, goal = target;
    int32_t since = samplesSinceCrossing;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float d = low(high(x));
        const float y = output(x);
        Step(d, previous, gain, goal, since);
        samples[i] = y * gain;
        levels[i] = gain;
    }
    previousSample = previous;
    level = gain;
    target = goal;
    samplesSinceCrossing = since;
    high.Store(detectorHighPass.leftState);
    low.Store(detectorLowPass.leftState);
    output.Store(outputHighPass.leftState);
}

int32_t CEffectShh::Process(uint32_t count, float *left, float *right) {
    if (count == 1) {
        // The engine's way: one sample per call.
        const float d = Tick(detectorLowPass.leftState, Tick(detectorHighPass.leftState, left[0]));
        left[0] = Tick(outputHighPass.leftState, left[0]);
        if (right) right[0] = Tick(outputHighPass.rightState, right[0]);
        const float gain = Advance(d);
        left[0] = left[0] * gain;
        if (right) right[0] = right[0] * gain;
        return 1;
    }
    // The detector works on a copy of the block, filtered chunk by chunk in
    // a buffer on the stack: every filter keeps its memory across calls, so
    // the chunks give the result of one pass over the block, with nothing
    // allocated.
    constexpr uint32_t kChunk = 256;
    float d[kChunk];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kChunk ? count - done : kChunk;
        float *l = left + done;
        float *r = right ? right + done : nullptr;
        std::memcpy(d, l, n * sizeof(float));
        detectorHighPass.Process(n, d, nullptr);
        detectorLowPass.Process(n, d, nullptr);
        outputHighPass.Process(n, l, r);
        for (uint32_t i = 0; i < n; ++i) {
            const float gain = Advance(d[i]);
            l[i] = l[i] * gain;
            if (r) r[i] = r[i] * gain;
        }
        done += n;
    }
    return 1;
}
