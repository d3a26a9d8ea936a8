// The passes of a zero-phase band-pass made of two second-order sections (a
// high-pass and a low-pass), each section running four samples per step
// (biquad4.h). The cascade is the pitch band filter's inner loop; its
// sections' layout is the kernels' (engine/kernels/cascade_layout.h).
#ifndef TESSIVAR_ENGINE_BAND_CASCADE_H
#define TESSIVAR_ENGINE_BAND_CASCADE_H

#include <cstddef>
#include <cstdint>

#include "engine/kernels/cascade_layout.h"

namespace tv {

// In place on samples[0 .. count): `first` then `second`, both from rest,
// forwards; then both again from rest over the samples read backwards from
// the last one. The backward pass stops once it has done every sample from
// keepFrom up (in whole steps of four, so up to three more below it); the
// samples it leaves keep their forward result. The same bits as running
// each pass with one Biquad4 per section, in every kernel set.
void ZeroPhaseCascade(Section first, Section second, float *samples, int32_t count, int32_t keepFrom);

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
