/*
 * Applies a band-pass whose cut-offs follow the period estimate, to one signal or to several side
 * by side. Both paths first bring the sections up to date through Design, then hand their
 * coefficients to the zero-phase cascade, which does the filtering. The filter objects thus serve
 * as a cache of the last design, and an estimate must never be zero, since the cut-offs divide by
 * it.
 */
#include "engine/detection/pitch_band_filter.h"

#include "engine/kit/band_cascade.h"

namespace tv {

PitchBandFilter::PitchBandFilter(int32_t rate) : rate_(rate) {
    // Designed once for some period; later periods only change taps.
    highPass_.cutoff = HighCut(rate, 200);
    lowPass_.cutoff = LowCut(rate, 200);
    highPass_.Setup(static_cast<uint32_t>(rate));
    lowPass_.Setup(static_cast<uint32_t>(rate));
}

void PitchBandFilter::Design(int32_t estimate) {
    const int32_t highCut = HighCut(rate_, estimate);
    // Integer division lets close estimates share a design: at 48000 Hz, 480 and 479 both give 66
    // and 125 Hz, while 481 gives 66 and 124 and is designed anew.
    const int32_t lowCut = LowCut(rate_, estimate);
    // Every pass starts from rest and takes only the coefficients, so
    // filters for the same cut-offs are designed once.
    if (highPass_.cutoff != highCut || lowPass_.cutoff != lowCut) {
        highPass_.cutoff = highCut;
        lowPass_.cutoff = lowCut;
        highPass_.Setup(static_cast<uint32_t>(rate_));
        lowPass_.Setup(static_cast<uint32_t>(rate_));
    }
}

void PitchBandFilter::Apply(float *samples, int32_t count, int32_t estimate, int32_t keepFrom) {
    Design(estimate);
    const NSPIirState &high = highPass_.leftState, &low = lowPass_.leftState;
    ZeroPhaseCascade({high.taps, high.block}, {low.taps, low.block}, samples, count, keepFrom);
}

void PitchBandFilter::ApplyLanes(PitchBandFilter *const *filters, const int32_t *estimates, int32_t signals,
                                 float *lanes, int32_t count, int32_t keepFrom) {
    CascadeLanes sections;
    for (int32_t l = 0; l < kCascadeLanes; ++l) {
        // Spare lanes borrow filters[0], already designed by the first turn of the loop, so
        // signals must be at least 1.
        PitchBandFilter &f = *filters[l < signals ? l : 0];
        if (l < signals) f.Design(estimates[l]);
        const NSPIirState &high = f.highPass_.leftState, &low = f.lowPass_.leftState;
        sections.Set(l, {high.taps, high.block}, {low.taps, low.block});
    }
    ZeroPhaseCascadeLanes(sections, lanes, count, keepFrom);
}

}  // namespace tv
