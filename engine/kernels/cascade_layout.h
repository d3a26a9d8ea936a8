// The band cascade's sections as every form of its kernel reads them
// (engine/kit/band_cascade.h runs them): below both the kernels of each
// instruction set and the cascade that chooses among them.
#ifndef TESSIVAR_ENGINE_KERNELS_CASCADE_LAYOUT_H
#define TESSIVAR_ENGINE_KERNELS_CASCADE_LAYOUT_H

#include <cstdint>

namespace tv {

// One section: normalised taps b0, b1, b2, 1, a1, a2 and the block matrices
// DeriveBiquadBlock made from them. Both arrays are the caller's and are
// only read.
struct Section {
    const float *taps;
    const float *block;
};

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

}  // namespace tv

#endif
