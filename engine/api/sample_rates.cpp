/*
 * Refuses an unsupported rate with an exception whose text comes from SampleRateProblem, which
 * words the message without testing the rate itself.
 */
#include "engine/api/sample_rates.h"

#include <stdexcept>

namespace tv {

std::string SampleRateProblem(int32_t rate) {
    return "sample rate " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinSampleRate) + " to " +
           std::to_string(kMaxSampleRate) + " Hz";
}

int32_t CheckedSampleRate(int32_t rate) {
    if (!SampleRateSupported(rate)) throw std::invalid_argument(SampleRateProblem(rate));
    return rate;
}

}  // namespace tv
