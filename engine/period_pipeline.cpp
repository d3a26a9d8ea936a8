// The engine's per-block work: estimate the voice's period, cut the input into
// pitch periods at upward zero crossings of a band-limited copy, model each
// period by linear prediction, emit one resynthesised period per period step,
// and mix the result with a gated dry path that carries the hissing sounds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/band_cascade.h"
#include "engine/nsp.h"
#include "engine/voices_analyzer.h"
#include "tessivar/tessivar.h"

namespace {

// No real crossing offset equals this, so the first in-range period of every
// block is analysed afresh.
constexpr int32_t kNoOffset = -10000;

}  // namespace

CVoicesAnalyzer::Crossing CVoicesAnalyzer::FindPeriod(const float *x, int32_t L) {
    const int32_t limit = 8 * L / 6;
    int32_t i = 0;
    while (i < limit && !(x[i] < 0.0f && x[i + 1] > 0.0f)) ++i;
    const int32_t h = L / 2;
    const float *y = x + i + h;
    int32_t j = 0;
    while (j < L && !(y[j] < 0.0f && y[j + 1] > 0.0f)) ++j;
    return Crossing{i, h + j};
}

void CVoicesAnalyzer::PitchBandFilter(float *samples, int32_t count, int32_t L, int32_t keepFrom) {
    // A pass forwards and one backwards cancel the filters' phase, so the
    // crossings of the band-limited copy stay where the voice's are.
    const int32_t highCut = 2 * (sampleRate / L) / 3;
    const int32_t lowCut = (5 * sampleRate / L) / 4;
    // The passes below start from rest and take only the coefficients, so
    // filters designed for the same cut-offs and rate are designed once.
    if (!bandHighPass.leftState.taps || bandHighPass.cutoff != highCut || bandLowPass.cutoff != lowCut ||
        bandHighPass.rate != static_cast<uint32_t>(sampleRate)) {
        bandHighPass.cutoff = highCut;
        bandLowPass.cutoff = lowCut;
        StreamFormat format{};
        format.wFormatTag = 3;
        format.nChannels = 1;
        format.nSamplesPerSec = static_cast<uint32_t>(sampleRate);
        bandHighPass.Setup(&format);
        bandLowPass.Setup(&format);
    }
    const NSPIirState &h = bandHighPass.leftState, &l = bandLowPass.leftState;
    tv::ZeroPhaseCascade({h.taps, h.block}, {l.taps, l.block}, samples, count, keepFrom);
}

int32_t CVoicesAnalyzer::PeriodEstimate() const {
    int32_t sorted[3] = {periodHistory[0], periodHistory[1], periodHistory[2]};
    std::sort(sorted, sorted + 3, [](int32_t a, int32_t b) { return a > b; });
    // Below 3 samples the band filter's low-pass cut-off lies above half the
    // rate; above 2N the period search would read past the analysis copy.
    return std::min(std::max(sorted[1], kShortestEstimate), LongestEstimate());
}

void CVoicesAnalyzer::AnalyseInto(int32_t at, int32_t u) {
    const int32_t p = LpcOrderFor(sampleRate);
    const int64_t start = historyStart + at;
    if (analysisModel && analysisModel->order == p && analysedStart == start && residualLength == u) return;
    // Reusing one model is the same as making a fresh one: the analysis
    // overwrites the coefficients and autocorrelation, and only the inverse
    // filter's memory would carry over, so it is returned to zero here.
    if (!analysisModel || analysisModel->order != p) analysisModel.reset(new LpcModel(p));
    LpcModel &model = *analysisModel;
    std::fill(model.analysisMemory.data, model.analysisMemory.data + model.analysisMemory.length, 0.0f);
    std::fill(model.synthesisMemory.data, model.synthesisMemory.data + model.synthesisMemory.length, 0.0f);
    if (residualBuffer.size() < static_cast<size_t>(u)) residualBuffer.resize(static_cast<size_t>(u));
    if (emphasised.size() < 2 * static_cast<size_t>(u)) emphasised.resize(2 * static_cast<size_t>(u));
    residualLength = u;
    analysedStart = start;
    ++analysisCount;
    vect<float> residual(residualBuffer.data(), u);
    AnalysePeriod(inputHistory.data() + at, &model, &residual, emphasised.data());
}

int32_t CVoicesAnalyzer::EmitPeriod(int32_t e, int32_t s, Crossing c, int32_t &lastOffset) {
    return EmitPeriod(e, s, c, lastOffset, EffectiveRatio());
}

int32_t CVoicesAnalyzer::EmitPeriod(int32_t e, int32_t s, Crossing c, int32_t &lastOffset, float ratio) {
    const int32_t u = c.period;
    if (!(ShortestPeriodBound(sampleRate) < u && u < LongestPeriodBound(sampleRate))) {
        if (analysisMode == kRobustAnalysis && !afterGap) FadeOutBefore(e);
        WritePeriod(e, nullptr, u);
        afterGap = true;
        return e + u;
    }
    if (trackedPeriod > 0.0f) {
        AnalyseInto(LockedPosition(s + c.offset, u, ratio), u);
    } else if (c.offset != lastOffset) {
        lastOffset = c.offset;
        AnalyseInto(s + c.offset, u);
    }
    // At least two samples, so a period always advances the loop.
    const int32_t target =
        trackedPeriod > 0.0f ? CarriedLength(ratio) : std::max(static_cast<int32_t>(static_cast<float>(u) / ratio), 2);
    const vect<float> residual(residualBuffer.data(), residualLength);
    const Period period = SynthesizePeriod(target, *analysisModel, residual);
    WritePeriod(e, period.samples, period.length);
    if (analysisMode == kRobustAnalysis && afterGap) FadeIn(e, period.length);
    afterGap = false;
    return e + period.length;
}

int32_t CVoicesAnalyzer::FadeLength() const { return std::max(sampleRate / 400, 1); }

void CVoicesAnalyzer::FadeOutBefore(int32_t e) {
    // Only what the history still holds: samples before the current block
    // have been emitted already.
    const int32_t fade = FadeLength();
    float *out = outputHistory.data();
    for (int32_t k = 1; k <= fade; ++k) {
        const int32_t at = e - k;
        if (at < 0 || at >= static_cast<int32_t>(outputHistory.size())) break;
        out[at] *= static_cast<float>(k - 1) / static_cast<float>(fade);
    }
}

void CVoicesAnalyzer::FadeIn(int32_t e, int32_t length) {
    const int32_t fade = std::min(FadeLength(), length);
    float *out = outputHistory.data();
    for (int32_t k = 0; k < fade; ++k) {
        const int32_t at = e + k;
        if (at < 0 || at >= static_cast<int32_t>(outputHistory.size())) break;
        out[at] *= static_cast<float>(k + 1) / static_cast<float>(fade + 1);
    }
}

int32_t CVoicesAnalyzer::LockedPosition(int32_t at, int32_t u, float ratio) {
    const double crossing = static_cast<double>(historyStart + at);
    // Lowering the pitch analyses every input period once at most, so
    // nothing alternates; there the crossings follow the voice best.
    if (lockedStart >= 0.0 && ratio > 1.0f) {
        const double k = std::floor((crossing - lockedStart) / trackedPeriod + 0.5);
        double next = lockedStart + k * trackedPeriod;
        // A crossing close to where the grid expects it is the voice's own.
        if (std::fabs(crossing - next) < kCrossingTolerance * trackedPeriod) next = crossing;
        const int64_t local = std::llround(next) - historyStart;
        if (k >= 0.0 && local >= 0 && local + 2 * static_cast<int64_t>(u) + 1 <= static_cast<int64_t>(inputHistory.size())) {
            lockedStart = next;
            return static_cast<int32_t>(local);
        }
    }
    lockedStart = crossing;
    return at;
}

int32_t CVoicesAnalyzer::CarriedLength(float ratio) {
    const float exact = periodLength / ratio + lengthCarry;
    const int32_t length = std::max(static_cast<int32_t>(std::lround(exact)), 2);
    lengthCarry = exact - static_cast<float>(length);
    return length;
}


int32_t CVoicesAnalyzer::EmitPeriods(int32_t L, float ratio) {
    const int32_t n = blockLength;
    const float *analysis = analysisBuffer.data();
    int32_t e = writePosition;
    int32_t lastOffset = kNoOffset;
    while (e < n) {
        const int32_t s = 3 * n - L + e;
        Crossing c = FindPeriod(analysis + s, L);
        // The crossings follow the voice period by period; where they stray
        // from the tracked period (a missing fundamental, noise), the tracked
        // period stands in.
        periodLength = static_cast<float>(c.period);
        if (trackedPeriod > 0.0f && std::fabs(periodLength - trackedPeriod) > kCrossingTolerance * trackedPeriod) {
            periodLength = trackedPeriod;
            c.period = static_cast<int32_t>(std::lround(trackedPeriod));
        }
        e = EmitPeriod(e, s, c, lastOffset, ratio);
    }
    return e;
}

void CVoicesAnalyzer::ProcessPeriods(float *block) {
    const int32_t n = blockLength;
    const float *in = inputHistory.data();
    float *analysis = analysisBuffer.data();
    float *out = outputHistory.data();

    // Detection and the period estimate. Until three results exist the
    // missing older ones repeat the first, so the first blocks use it alone.
    const int32_t detected = detector.DetectPeriod(in + 3 * n, 3 * n);
    if (periodCount == 0) {
        periodHistory[0] = periodHistory[1] = periodHistory[2] = detected;
    } else {
        periodHistory[0] = periodHistory[1];
        periodHistory[1] = periodHistory[2];
        periodHistory[2] = detected;
    }
    periodCount = std::min(periodCount + 1, 3);
    int32_t L = PeriodEstimate();
    trackedPeriod = 0.0f;
    if (analysisMode == kRobustAnalysis) {
        // Centred on the input the periods of this block come from, which
        // start from about 3N - L on.
        const int32_t reach = tracker.Reach();
        const int32_t start = std::min(std::max(3 * n + n / 2 - reach / 2, 0), 8 * n - reach);
        const tv::RobustPeriodTracker::Estimate estimate = tracker.Track(in + start);
        if (estimate.voiced) {
            trackedPeriod = estimate.period;
            L = std::min(std::max(static_cast<int32_t>(std::lround(estimate.period)), kShortestEstimate),
                         LongestEstimate());
        }
    }
    if (trackedPeriod == 0.0f) {
        lengthCarry = 0.0f;
        lockedStart = -1.0;
    }

    // The analysis copy, band-limited twice with the same estimate.
    // The searches of this block start at 3N - L + writePosition or later, so
    // the last backward pass stops there; a block that searches nothing
    // (its periods were synthesised earlier) needs no copy at all.
    if (writePosition < n) {
        std::memcpy(analysis, in, sizeof(float) * static_cast<size_t>(8 * n));
        PitchBandFilter(analysis, 8 * n, L, 0);
        PitchBandFilter(analysis, 8 * n, L, 3 * n - L + std::max(writePosition, 0));
    }

    // The dry segment, four blocks behind the newest.
    std::memcpy(drySegment.data(), in + 3 * n, sizeof(float) * static_cast<size_t>(n));

    // Output shift. Beyond the 2N samples after the current block, a long
    // period synthesised at a low ratio may reach further: everything written
    // so far moves along with it.
    const int32_t live = std::max(2 * n, writePosition);
    const int32_t room = static_cast<int32_t>(outputHistory.size()) - n;
    std::memmove(out, out + n, sizeof(float) * static_cast<size_t>(std::min(live, room)));

    // The periods of this block. Where the ratio has changed since the
    // periods last synthesised, the block fades from the periods the old
    // ratio would have given to the new ones: the first periods of a new
    // length start from filter memories left by the old length, and would
    // overshoot.
    const float ratio = EffectiveRatio();
    const bool fading = writePosition < n && lastRatio > 0.0f && lastRatio != ratio;
    if (fading) {
        std::memcpy(trackBackup.data(), out, sizeof(float) * outputHistory.size());
        float *memory = synthesisModel->synthesisMemory.data;
        const int32_t order = synthesisModel->order;
        std::copy(memory, memory + order, memoryBackup.data());
        const float state = deEmphasisState;
        const RobustState robust = SaveRobustState();
        EmitPeriods(L, lastRatio);
        RestoreRobustState(robust);
        std::memcpy(fadeFrom.data(), out, sizeof(float) * static_cast<size_t>(n));
        std::memcpy(out, trackBackup.data(), sizeof(float) * outputHistory.size());
        std::copy(memoryBackup.data(), memoryBackup.data() + order, memory);
        deEmphasisState = state;
    }
    if (writePosition < n) lastRatio = ratio;
    // Carry into the next block.
    writePosition = EmitPeriods(L, ratio) - n;
    if (fading) {
        const float span = static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
            const float w = static_cast<float>(i + 1) / span;
            fadeFrom[static_cast<size_t>(i)] = (1.0f - w) * fadeFrom[static_cast<size_t>(i)] + w * out[i];
        }
    }
    const float *synthesised = fading ? fadeFrom.data() : out;

    // The synthesised block, mixed with the gated dry path sample by
    // sample, since the mix weight is the gate's level after each sample.
    const float *dry = drySegment.data();
    for (int32_t i = 0; i < n; ++i) {
        float d = dry[i];
        gate.ProcessMono(&d, 1);
        const float m = gate.level;
        block[i] = ((1.0f - m) * synthesised[i] + m * d) * kMixGain;
    }
}
