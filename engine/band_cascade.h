// The passes of a zero-phase band-pass made of two second-order sections (a
// high-pass and a low-pass), each section running four samples per step
// (biquad4.h). The cascade is the pitch band filter's inner loop.
#ifndef TESSIVAR_ENGINE_BAND_CASCADE_H
#define TESSIVAR_ENGINE_BAND_CASCADE_H

#include <cstdint>

namespace tv {

// One section: normalised taps b0, b1, b2, 1, a1, a2 and the block matrices
// DeriveBiquadBlock made from them. Both arrays are the caller's and are
// only read.
struct Section {
    const float *taps;
    const float *block;
};

// In place on samples[0 .. count): `first` then `second`, both from rest,
// forwards; then both again from rest over the samples read backwards from
// the last one. The backward pass stops once it has done every sample from
// keepFrom up (in whole steps of four, so up to three more below it); the
// samples it leaves keep their forward result. The same bits as running
// each pass with one Biquad4 per section, in every kernel set.
void ZeroPhaseCascade(Section first, Section second, float *samples, int32_t count, int32_t keepFrom);

// ZeroPhaseCascade on two signals of one length at once (x with its
// sections, y with its own), for a caller with several to filter: the two
// cascades' recursions overlap, so the pair takes less time than two calls
// where the processor can run them side by side. The same bits as two calls.
void ZeroPhaseCascades(Section xFirst, Section xSecond, float *x, int32_t xKeepFrom, Section yFirst,
                       Section ySecond, float *y, int32_t yKeepFrom, int32_t count);

}  // namespace tv

#endif
