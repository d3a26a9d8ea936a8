// Resynthesis of output periods: the shaped excitation of each period through
// the long-lived all-pole synthesis filter and de-emphasis. Periods follow
// one another without overlap; only the two filters' memories carry over,
// from period to period and block to block, so this step runs in order.
#ifndef TESSIVAR_ENGINE_RESYNTHESIS_H
#define TESSIVAR_ENGINE_RESYNTHESIS_H

#include <cstdint>
#include <vector>

#include "engine/pipeline/excitation_shaper.h"
#include "engine/lpc/lpc_model.h"
#include "tessivar/vect.h"

namespace tv {

class Resynthesis {
public:
    // Synthesis at LPC `order`, for residuals of up to `longestPeriod` and
    // periods of up to `longestSynthesised` samples, whose transforms need
    // at most 2^largestOrder points; all room is made here. May throw
    // std::bad_alloc.
    Resynthesis(int32_t order, int32_t longestPeriod, int32_t longestSynthesised, int32_t largestOrder);
    Resynthesis(const Resynthesis &) = default;
    Resynthesis &operator=(const Resynthesis &) = delete;

    // Both filters back to rest.
    void Reset();

    struct Period {
        const float *samples;  // valid until the next SynthesizePeriod
        int32_t length;
    };
    // How a period is made beyond the design's: its length P exactly
    // (the robust analysis's lengths carry their fractions) instead of
    // SynthesisLength(P); its excitation refined (ExcitationShaper::Shape
    // with `placement`: pulses at their exact places, between samples too,
    // and the residual's level not carried past where its spectrum ends);
    // settled, and blended (Filter).
    struct Manner {
        bool exactLength;
        bool refined;
        bool settle;
        bool blend;
        ExcitationShaper::Placement placement;
    };
    // One output period of target length P (SynthesisLength(P) samples)
    // from the model and residual of the input period it stands for,
    // continuing both filters from the period before. A period that leaves
    // the finite range (an unstable model fitted to extreme input) comes out
    // silent and both filters restart.
    Period SynthesizePeriod(int32_t target, const LpcModel &model, const vect<float> &residual, Manner manner = {});
    // The ordered half of SynthesizePeriod, for an excitation shaped ahead
    // (ExcitationShaper::Shape, for the period's length): through the
    // synthesis filter with `order` coefficients a1 .. ap (in place) and the
    // de-emphasis. The same output as SynthesizePeriod.
    // With `settle` (a model that was not the last period's) the period is
    // filtered twice, the second time from the memories the first left, so
    // that it is nearer the new model's steady response to its excitation:
    // what the last model's memory rang on with has had a period longer to
    // die away. A narrow resonance would otherwise ring on through the
    // periods of the new model, periods of one model alike and those of the
    // next different, a pattern at the input's pitch. With `settle` or `blend` (a model unlike the last one,
    // as where a voice ends or begins) the first half of the period fades in
    // from the last model carrying on with the period's excitation: a
    // filter's coefficients changed at once make a broadband step, and a
    // model that carries little of its memory over (one fitted to noise or
    // silence) would cut the last period's sound off. Only manner.settle and
    // manner.blend are read.
    Period Filter(float *excitation, int32_t length, const float *coefficients, int32_t order, Manner manner = {});

    // Widens every resonance of the synthesis filter by `hertz` at `rate`
    // (coefficient k scaled by g^k, g = exp(-pi hertz / rate)); 0 leaves
    // the models as they are. A model fitted to two periods rings with
    // bandwidths narrower than the voice's, whose open glottis damps its
    // formants in every period; synthesised from one pulse a period, such
    // a resonance rings on so clearly that a pitch tracker hears its own
    // period (the first formant's, two to five times the voice's) rather
    // than the period's.
    void SetWidening(int32_t rate, float hertz);
    // What the robust analysis widens by: enough that a lowered voice's
    // first formant no longer rings from pulse to pulse clearly enough for
    // a pitch tracker to take it for the period (on the demo voice at 80 %,
    // a quarter of the frames); more flattens the formants' peaks.
    static constexpr float kRobustWidening = 25.0f;

    // The filters' memories as they are now, and back to them: what a block
    // tries at one ratio can be taken back to synthesise it at another.
    void Checkpoint();
    void Rewind();

private:
    Period FilterOnce(float *excitation, int32_t length, const float *coefficients, int32_t order);

    ExcitationShaper shaper_;
    LpcModel synthesis_;
    float deEmphasis_ = 0.0f;
    std::vector<float> excitation_;
    std::vector<float> output_;
    std::vector<float> firstPass_;
    std::vector<float> lastModel_;        // the last model's, for a blend
    std::vector<float> lastMemory_;
    std::vector<float> savedMemory_;
    std::vector<float> widening_;  // g^k for coefficient k; empty: none
    float savedDeEmphasis_ = 0.0f;
};

}  // namespace tv

#endif
