#include "engine/voices_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/nsp.h"
#include "tessivar/tessivar.h"

namespace {

StreamFormat MonoFormat(int32_t rate) {
    StreamFormat f{};
    f.wFormatTag = 3;  // IEEE float; only the channel count and rate are read
    f.nChannels = 1;
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    return f;
}

void GrowTo(std::vector<float> &v, size_t n) {
    if (v.size() < n) v.resize(n, 0.0f);
}

}  // namespace

CVoicesAnalyzer::CVoicesAnalyzer()
    : sampleRate(44100),
      blockLength(1024),
      writePosition(0),
      synthesisModel(new LpcModel(LpcOrderFor(44100))),
      deEmphasisState(0.0f),
      pitchRatio(1.0f),
      periodHistory{0, 0, 0},
      periodCount(0) {
    detector.SetRate(sampleRate);
    const StreamFormat format = MonoFormat(sampleRate);
    gate.Setup(&format);
    tracker.Setup(sampleRate);
    SizeBuffers();
}

CVoicesAnalyzer::~CVoicesAnalyzer() = default;

int32_t CVoicesAnalyzer::BlockLengthFor(int32_t rate) {
    return static_cast<int32_t>(static_cast<int64_t>(rate) * 1024 / 44100);
}

int32_t CVoicesAnalyzer::LpcOrderFor(int32_t rate) {
    return static_cast<int32_t>(static_cast<int64_t>(rate) * 10 / 8000);
}

int32_t CVoicesAnalyzer::SynthesisLength(int32_t target) {
    if (target > 64 && target % 4 != 0) return (target / 4 + 1) * 4;
    return target;
}

float CVoicesAnalyzer::EffectiveRatio() const {
    // Written as a negated test so that NaN lands on the low bound.
    if (!(pitchRatio >= kMinRatio)) return kMinRatio;
    return std::min(pitchRatio, kMaxRatio);
}

// Sizes every buffer for the current rate and block length, keeping what they
// hold (Reset clears them afterwards). The bounds follow from the pipeline:
// the period search and the analysis read at most about 6.1N input samples;
// out-of-range periods write up to 3N zeros from a start below N; an in-range
// period of up to rate / 60 samples is synthesised at up to 1 / kMinRatio
// times its length, and its tail must survive into later blocks.
void CVoicesAnalyzer::SizeBuffers() {
    const int32_t n = blockLength;
    const int32_t longestU = std::max(LongestPeriodBound(sampleRate) - 1, 1);
    const int32_t longestOut = std::max(SynthesisLength(static_cast<int32_t>(static_cast<float>(longestU) / kMinRatio)), 2);
    const int32_t analysisReach = 4 * n + (2 * n) / 3 + 2 * longestU + 2;
    const size_t history = static_cast<size_t>(std::max({kMinHistory, 8 * n, analysisReach}));
    GrowTo(inputHistory, history);
    GrowTo(analysisBuffer, history);
    GrowTo(outputHistory, std::max(history, static_cast<size_t>(n + std::max(3 * n, longestOut) + 4)));
    GrowTo(residualBuffer, static_cast<size_t>(longestU));
    GrowTo(excitationBuffer, static_cast<size_t>(longestOut));
    GrowTo(periodOutput, static_cast<size_t>(longestOut));
    size_t m = 1;
    while (m < static_cast<size_t>(std::max(longestOut, longestU))) m *= 2;
    GrowTo(spectrumX, m + 2);
    GrowTo(spectrumY, m + 2);
    GrowTo(drySegment, static_cast<size_t>(n));
    GrowTo(passHistory, static_cast<size_t>(5 * n + 1));
    GrowTo(trackBackup, outputHistory.size());
    GrowTo(fadeFrom, static_cast<size_t>(n));
    GrowTo(memoryBackup, static_cast<size_t>(LpcOrderFor(sampleRate)));
    GrowTo(emphasised, 2 * static_cast<size_t>(longestU));
    const int32_t p = LpcOrderFor(sampleRate);
    if (!analysisModel || analysisModel->order != p) analysisModel.reset(new LpcModel(p));
    // Everything a block can need is made here, so that no block allocates:
    // the detector's scratch and the transforms' tables.
    detector.Reserve(3 * n);
    if (!bandHighPass.leftState.taps) {
        // Designed once for some period; later periods only change taps.
        const StreamFormat format = MonoFormat(sampleRate);
        bandHighPass.cutoff = 2 * (sampleRate / 200) / 3;
        bandLowPass.cutoff = (5 * sampleRate / 200) / 4;
        bandHighPass.Setup(&format);
        bandLowPass.Setup(&format);
    }
    int32_t order = 0;
    while ((size_t{1} << order) < m) ++order;
    nspsFftPrepare(order);
}

void CVoicesAnalyzer::RestartSynthesisModel() {
    // A model of the right order is returned to rest in place rather than
    // made anew, so that a reset allocates nothing.
    const int32_t p = LpcOrderFor(sampleRate);
    if (synthesisModel && synthesisModel->order == p) {
        LpcModel &m = *synthesisModel;
        for (vect<float> *v : {&m.coefficients, &m.autocorrelation, &m.scratch, &m.analysisMemory, &m.synthesisMemory})
            std::fill(v->data, v->data + v->length, 0.0f);
    } else {
        synthesisModel.reset(new LpcModel(p));
    }
}

void CVoicesAnalyzer::SetSampleRate(int32_t rate) {
    sampleRate = rate;
    RestartSynthesisModel();
    detector.SetRate(rate);
    tracker.Setup(rate);
    SizeBuffers();
    analysedStart = -1;
}

void CVoicesAnalyzer::Reset() {
    blockLength = BlockLengthFor(sampleRate);
    RestartSynthesisModel();
    deEmphasisState = 0.0f;
    const StreamFormat format = MonoFormat(sampleRate);
    gate.Setup(&format);
    SizeBuffers();
    std::fill(inputHistory.begin(), inputHistory.end(), 0.0f);
    std::fill(analysisBuffer.begin(), analysisBuffer.end(), 0.0f);
    std::fill(outputHistory.begin(), outputHistory.end(), 0.0f);
    std::fill(passHistory.begin(), passHistory.end(), 0.0f);
    // A reset stream starts as a new one: no period carried over, no
    // detector results remembered.
    writePosition = 0;
    periodCount = 0;
    historyStart = 0;
    analysedStart = -1;
    tracker.Reset();
    trackedPeriod = 0.0f;
    lengthCarry = 0.0f;
    lockedStart = -1.0;
    afterGap = false;
    nonFiniteCount = 0;
    wasPassing = -1;
    lastRatio = 0.0f;
}

void CVoicesAnalyzer::TakeInput(const float *block) {
    const int32_t n = blockLength;
    float *in = inputHistory.data();
    float *raw = passHistory.data();
    std::memmove(in, in + n, sizeof(float) * static_cast<size_t>(7 * n));
    std::memmove(raw, raw + n, sizeof(float) * static_cast<size_t>(4 * n + 1));
    float *newest = in + 7 * n;
    float *newestRaw = raw + 4 * n + 1;
    for (int32_t i = 0; i < n; ++i) {
        // A copy, not arithmetic, so that the pass-through keeps every bit
        // (subnormal samples too, whatever the floating-point mode).
        float x = block[i];
        if (!std::isfinite(x)) {
            x = 0.0f;
            ++nonFiniteCount;
        }
        newestRaw[i] = x;
        newest[i] = x > kLoudest ? kLoudest : (x < -kLoudest ? -kLoudest : x);
    }
    historyStart += n;
}

void CVoicesAnalyzer::PassThrough(float *block) {
    const int32_t n = blockLength;
    const float *raw = passHistory.data();
    const int32_t passing = pitchRatio == 1.0f ? 1 : 0;
    const int32_t was = wasPassing < 0 ? passing : wasPassing;
    wasPassing = passing;
    if (passing && was) {
        std::memcpy(block, raw, sizeof(float) * static_cast<size_t>(n));
    } else if (passing != was) {
        // One block of linear crossfade, ending on the new path's own
        // signal, so neither switch leaves a step in the output.
        const float span = static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
            const float w = static_cast<float>(i + 1) / span;
            const float toward = passing ? w : 1.0f - w;
            block[i] = (1.0f - toward) * block[i] + toward * raw[i];
        }
    }
}

void CVoicesAnalyzer::ProcessBlock(float *block) {
    TakeInput(block);
    ProcessPeriods(block);
    // At exactly 1 the pipeline still runs, so its state stays current, but
    // the input passes unchanged.
    PassThrough(block);
}
