// Layout of a second-order section's four-sample block matrices (see
// biquad4.h), apart from the code that uses them, so that forms of the
// kernel built for other instruction sets share it without sharing code.
#ifndef TESSIVAR_ENGINE_BIQUAD_LAYOUT_H
#define TESSIVAR_ENGINE_BIQUAD_LAYOUT_H

namespace tv {

// Columns of four floats: the outputs' response to input k (kOut + k) and to
// delay value m (kOutDelay + m), the next delay pair's response (lanes 0 and
// 1) to input k (kNext + k) and to delay value m (kNextDelay + m).
constexpr int kBiquadOut = 0, kBiquadOutDelay = 4, kBiquadNext = 6, kBiquadNextDelay = 10;
constexpr int kBiquadBlockFloats = 48;

}  // namespace tv

#endif
