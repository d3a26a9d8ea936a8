// The pitch band filter: a zero-phase band-pass around the voice's
// fundamental, applied to a copy of the input so that its upward zero
// crossings mark the voice's periods.
#ifndef TESSIVAR_ENGINE_PITCH_BAND_FILTER_H
#define TESSIVAR_ENGINE_PITCH_BAND_FILTER_H

#include <cstdint>

#include "engine/kit/effects.h"

namespace tv {

class PitchBandFilter {
public:
    // For samples at `rate` Hz. Its filter states are made here, so that
    // later designs for other periods allocate nothing. May throw
    // std::bad_alloc.
    explicit PitchBandFilter(int32_t rate);
    PitchBandFilter(const PitchBandFilter &) = default;
    PitchBandFilter &operator=(const PitchBandFilter &) = delete;

    // The cut-offs in Hz for a period estimate of L samples (2 .. 2N):
    // high-pass at 2/3 and low-pass at 5/4 of the fundamental rate / L.
    static int32_t HighCut(int32_t rate, int32_t estimate) { return 2 * (rate / estimate) / 3; }
    static int32_t LowCut(int32_t rate, int32_t estimate) { return (5 * rate / estimate) / 4; }

    // In place on count samples: the high-pass and the low-pass forwards
    // from rest, then both again from rest over the samples read backwards,
    // so the passes' phase cancels and the crossings stay where the voice's
    // are. Samples below keepFrom are left unfinished (their backward pass
    // is skipped, in whole steps of four).
    void Apply(float *samples, int32_t count, int32_t estimate, int32_t keepFrom = 0);
    // Apply on the kCascadeLanes signals side by side in `lanes`
    // (band_cascade.h), signal l (l < signals) with filters[l] for
    // estimates[l] and the lanes above with filters[0]'s design, one count
    // and keepFrom for all: the same bits as Apply on each, in far less
    // time per signal.
    static void ApplyLanes(PitchBandFilter *const *filters, const int32_t *estimates, int32_t signals, float *lanes,
                           int32_t count, int32_t keepFrom = 0);

private:
    // Designs the sections for an estimate where its cut-offs changed.
    void Design(int32_t estimate);

    int32_t rate_;
    CEffectBWHighPass highPass_;
    CEffectBWLowPass lowPass_;
};

}  // namespace tv

#endif
