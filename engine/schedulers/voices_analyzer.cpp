/*
 * Runs the period pipeline on a sliding input history and swaps in the delayed raw input when
 * nothing is to be changed. ProcessBlock shifts the block into both histories first, since the
 * pipeline then overwrites it, and PassThrough decides last what stays.
 */
#include "engine/schedulers/voices_analyzer.h"

#include "engine/pipeline/period_stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CVoicesAnalyzer::CVoicesAnalyzer(int32_t sampleRate, float pitchRatio, tv::Analysis analysis)
    : dims_(sampleRate),
      pitchRatio_(pitchRatio),
      history_(static_cast<size_t>(dims_.historyLength), 0.0f),
      passHistory_(static_cast<size_t>(5 * dims_.blockLength + 1), 0.0f),
      pipeline_(dims_) {
    pipeline_.SetAnalysis(analysis);
}

CVoicesAnalyzer::~CVoicesAnalyzer() = default;

void CVoicesAnalyzer::Reset() {
    std::fill(history_.begin(), history_.end(), 0.0f);
    std::fill(passHistory_.begin(), passHistory_.end(), 0.0f);
    pipeline_.Reset();
    nonFinite_ = 0;
    wasPassing_ = -1;
}

void CVoicesAnalyzer::TakeInput(const float *block) {
    const int32_t n = dims_.blockLength;
    float *history = history_.data();
    float *raw = passHistory_.data();
    std::memmove(history, history + n, sizeof(float) * static_cast<size_t>(7 * n));
    // With N = 256, raw holds 1281 samples: 1025 are kept and the new block starts at raw[1025],
    // so raw[0] lies 4N + 1 behind it.
    std::memmove(raw, raw + n, sizeof(float) * static_cast<size_t>(4 * n + 1));
    nonFinite_ += tv::stages::TakeInput(block, history + 7 * n, raw + 4 * n + 1, static_cast<size_t>(n));
}

void CVoicesAnalyzer::PassThrough(float *block) {
    const int32_t n = dims_.blockLength;
    const float *raw = passHistory_.data();
    const int32_t passing = pitchRatio_ == 1.0f && !pipeline_.Source() && pipeline_.Formant() == 1.0f ? 1 : 0;
    // The first block has no predecessor, so it counts as unchanged and does not fade.
    const int32_t was = wasPassing_ < 0 ? passing : wasPassing_;
    wasPassing_ = passing;
    if (passing && was) {
        std::memcpy(block, raw, sizeof(float) * static_cast<size_t>(n));
    } else if (passing != was) {
        // One block of linear crossfade, ending on the new path's own
        // signal, so neither switch leaves a step in the output.
        const float span = static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i) {
            // Runs from 1 / N to exactly 1, so the last sample is wholly the new path's.
            const float weight = static_cast<float>(i + 1) / span;
            const float toward = passing ? weight : 1.0f - weight;
            block[i] = (1.0f - toward) * block[i] + toward * raw[i];
        }
    }
}

void CVoicesAnalyzer::ProcessBlock(float *block) {
    TakeInput(block);
    pipeline_.ProcessBlock(history_.data(), pitchRatio_, block);
    PassThrough(block);
}
