#include "engine/voices_analyzer.h"

#include <algorithm>
#include <cstring>

CVoicesAnalyzer::CVoicesAnalyzer()
    : sampleRate(44100), blockLength(1024), writePosition(0), pitchRatio(1.0f) {
    SizeHistories();
}

CVoicesAnalyzer::~CVoicesAnalyzer() = default;

int32_t CVoicesAnalyzer::BlockLengthFor(int32_t rate) {
    return static_cast<int32_t>(static_cast<int64_t>(rate) * 1024 / 44100);
}

void CVoicesAnalyzer::SizeHistories() {
    const int32_t n = std::max(kMinHistory, 8 * BlockLengthFor(sampleRate));
    inputHistory.assign(static_cast<size_t>(n), 0.0f);
    outputHistory.assign(static_cast<size_t>(n), 0.0f);
}

void CVoicesAnalyzer::SetSampleRate(int32_t rate) { sampleRate = rate; }

void CVoicesAnalyzer::Reset() {
    blockLength = BlockLengthFor(sampleRate);
    SizeHistories();
}

void CVoicesAnalyzer::ProcessBlock(float *block) {
    const int32_t n = blockLength;
    float *in = inputHistory.data();
    std::memmove(in, in + n, sizeof(float) * static_cast<size_t>(7 * n));
    std::memcpy(in + 7 * n, block, sizeof(float) * static_cast<size_t>(n));

    ProcessPeriods(block);

    // At exactly 1 the pipeline still runs, so its state stays current, but
    // the input passes unchanged.
    if (pitchRatio == 1.0f) std::memcpy(block, in + 3 * n - 1, sizeof(float) * static_cast<size_t>(n));
}

void CVoicesAnalyzer::ProcessPeriods(float *block) {
    // The period pipeline is not wired in yet: emit what has been synthesised.
    const int32_t n = blockLength;
    float *out = outputHistory.data();
    std::memcpy(block, out, sizeof(float) * static_cast<size_t>(n));
    std::memmove(out, out + n, sizeof(float) * static_cast<size_t>(2 * n));
}
