// The passes of a zero-phase band-pass made of two second-order sections (a
// high-pass and a low-pass), each section running four samples per step
// (biquad4.h). The cascade is the pitch band filter's inner loop.
#ifndef TESSIVAR_ENGINE_BAND_CASCADE_H
#define TESSIVAR_ENGINE_BAND_CASCADE_H

#include <cstddef>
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

// Signals side by side for the lane form: sample t of signal l at
// lanes[kCascadeLanes * t + l], so that one vector holds one sample of
// several signals.
constexpr int32_t kCascadeLanes = 16;

// The sections of every lane, laid out for the lane form.
struct CascadeLanes {
    // Lane `lane` (0 .. kCascadeLanes - 1) runs `first` then `second`.
    void Set(int32_t lane, Section first, Section second);

    // Value v of a block (outputs 0 .. 3, then the next delay pair) against
    // unit u (inputs 0 .. 3, then the delay pair), section by section.
    alignas(64) float columns[2][6][6][kCascadeLanes];
    // b0, b1, b2, a1, a2 of each section.
    alignas(64) float taps[2][5][kCascadeLanes];
};

// ZeroPhaseCascade on each of the kCascadeLanes signals of `lanes`, lane l
// with the sections of lane l, one count and keepFrom for all: the same bits
// as a call for each, in every kernel set. Far faster per signal than those
// calls where the vectors are wide, as no instruction moves values between
// lanes.
void ZeroPhaseCascadeLanes(const CascadeLanes &sections, float *lanes, int32_t count, int32_t keepFrom);

// Signal l (l < signals <= kCascadeLanes) from first + l * stride, `count`
// samples of each, into `lanes`; the lanes from `signals` up are zeros.
void GatherLanes(const float *first, size_t stride, int32_t signals, int32_t count, float *lanes);

}  // namespace tv

#endif
