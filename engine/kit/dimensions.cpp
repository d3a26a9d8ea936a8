#include "engine/kit/dimensions.h"

#include <algorithm>

namespace tv {

namespace {

// The histories never hold fewer samples than the design's fixed arrays.
constexpr int32_t kLeastHistory = 10000;

}  // namespace

float HeldRatio(float ratio) {
    // Written as a negated test so that NaN lands on the low bound.
    if (!(ratio >= kShortestRatio)) return kShortestRatio;
    return std::min(ratio, kLongestRatio);
}

int32_t SynthesisLength(int32_t target) {
    if (target > 64 && target % 4 != 0) return (target / 4 + 1) * 4;
    return target;
}

Dimensions::Dimensions(int32_t sampleRate)
    : rate(sampleRate),
      blockLength(static_cast<int32_t>(static_cast<int64_t>(sampleRate) * 1024 / 44100)),
      lpcOrder(static_cast<int32_t>(static_cast<int64_t>(sampleRate) * 10 / 8000)),
      shortestPeriodBound(sampleRate / 600),
      longestPeriodBound(sampleRate / 60) {
    const int32_t n = blockLength;
    longestAnalysed = std::max(longestPeriodBound - 1, 1);
    longestSynthesised =
        std::max(SynthesisLength(static_cast<int32_t>(static_cast<float>(longestAnalysed) / kShortestRatio)), 2);
    // A block's last period search starts below 4N - L, its crossing lies
    // up to 8L / 6 further (L <= 2N), and the analysis from there reads two
    // periods and one sample.
    const int32_t analysisReach = 4 * n + (2 * n) / 3 + 2 * longestAnalysed + 2;
    historyLength = std::max({kLeastHistory, 8 * n, analysisReach});
    // Out-of-range periods write up to 3N zeros from a start below N.
    outputLength = std::max(historyLength, n + std::max(3 * n, longestSynthesised) + 4);
    largestTransformOrder = 0;
    while ((int32_t{1} << largestTransformOrder) < std::max(longestSynthesised, longestAnalysed)) ++largestTransformOrder;
}

}  // namespace tv
