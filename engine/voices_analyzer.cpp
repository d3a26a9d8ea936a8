#include "engine/voices_analyzer.h"

#include <algorithm>
#include <cstring>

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
    const int32_t p = LpcOrderFor(sampleRate);
    if (!analysisModel || analysisModel->order != p) analysisModel.reset(new LpcModel(p));
}

void CVoicesAnalyzer::SetSampleRate(int32_t rate) {
    sampleRate = rate;
    synthesisModel.reset(new LpcModel(LpcOrderFor(rate)));
    detector.SetRate(rate);
    tracker.Setup(rate);
    SizeBuffers();
    analysedStart = -1;
}

void CVoicesAnalyzer::Reset() {
    blockLength = BlockLengthFor(sampleRate);
    synthesisModel.reset(new LpcModel(LpcOrderFor(sampleRate)));
    deEmphasisState = 0.0f;
    const StreamFormat format = MonoFormat(sampleRate);
    gate.Setup(&format);
    SizeBuffers();
    std::fill(inputHistory.begin(), inputHistory.end(), 0.0f);
    std::fill(analysisBuffer.begin(), analysisBuffer.end(), 0.0f);
    std::fill(outputHistory.begin(), outputHistory.end(), 0.0f);
    historyStart = 0;
    analysedStart = -1;
    tracker.Reset();
    trackedPeriod = 0.0f;
    lengthCarry = 0.0f;
    lockedStart = -1.0;
    afterGap = false;
}

void CVoicesAnalyzer::ProcessBlock(float *block) {
    const int32_t n = blockLength;
    float *in = inputHistory.data();
    std::memmove(in, in + n, sizeof(float) * static_cast<size_t>(7 * n));
    std::memcpy(in + 7 * n, block, sizeof(float) * static_cast<size_t>(n));
    historyStart += n;

    ProcessPeriods(block);

    // At exactly 1 the pipeline still runs, so its state stays current, but
    // the input passes unchanged.
    if (pitchRatio == 1.0f) std::memcpy(block, in + 3 * n - 1, sizeof(float) * static_cast<size_t>(n));
}
