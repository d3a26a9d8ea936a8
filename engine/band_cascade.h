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

// One signal of a group for ZeroPhaseCascades: its sections, its samples
// (in place) and where its backward pass may stop.
struct CascadeSignal {
    Section first, second;
    float *samples;
    int32_t keepFrom;
};
constexpr int32_t kMostCascades = 4;

// ZeroPhaseCascade on 1 .. kMostCascades signals of one length at once, for
// a caller with several to filter: the cascades' recursions overlap, so the
// group takes less time than a call for each where the processor can run
// them side by side. The same bits as a call for each.
void ZeroPhaseCascades(const CascadeSignal *signals, int32_t signalCount, int32_t count);

}  // namespace tv

#endif
