// The per-block work of the voice engine: estimate the voice's period, cut the
// input into pitch periods at upward zero crossings of a band-limited copy,
// model each period by linear prediction, emit one resynthesised period per
// period step, and mix the result with a gated dry path that carries the
// hissing sounds. The streaming scheduler of the stages (period_stages.h),
// which the offline engine runs too.
//
// The stages are separate steps, in the order ProcessBlock runs them:
//   EstimatePeriod and BandLimit depend on the input alone;
//   the period steps (positions and lengths) follow from the band-limited
//   copy and the ratio, without any LPC work;
//   each period's analysis and excitation depend only on its own input;
//   only the synthesis filter, the de-emphasis, the output track and the
//   gate carry state from period to period and must run in order.
#ifndef TESSIVAR_ENGINE_PERIOD_PIPELINE_H
#define TESSIVAR_ENGINE_PERIOD_PIPELINE_H

#include <cstdint>
#include <vector>

#include "engine/pipeline/band_follower.h"
#include "engine/kit/dimensions.h"
#include "engine/kit/effects.h"
#include "engine/lpc/formant_warp.h"
#include "engine/pipeline/output_track.h"
#include "engine/lpc/period_analysis.h"
#include "engine/detection/block_periods.h"
#include "engine/detection/period_search.h"
#include "engine/api/pitch_curve.h"
#include "engine/detection/pitch_band_filter.h"
#include "engine/pipeline/resynthesis.h"
#include "engine/detection/robust_detector.h"
#include "engine/pipeline/step_planner.h"

namespace tv {

class PeriodPipeline {
public:
    // Everything sized for `dimensions` here. May throw std::bad_alloc.
    explicit PeriodPipeline(const Dimensions &dimensions);
    PeriodPipeline(const PeriodPipeline &) = default;
    PeriodPipeline &operator=(const PeriodPipeline &) = delete;

    // The state right after construction.
    void Reset();

    // How periods are measured. Analysis::kDesign: the detector's median of
    // three and the crossings of the band-filtered copy. Analysis::kRobust:
    // where the robust tracker's course is voiced at the block's middle, its
    // period is the estimate the band filter and the search use; where it is
    // voiced at a period, the tracked period is the length resynthesised
    // (StepPlanner), the synthesised lengths are whole samples (not raised
    // to a multiple of 4) that carry their fractions from period to period,
    // so they average the exact target, analyses stay locked to the tracked
    // period when raising the pitch, each new model settles into its own
    // response (Resynthesis::Filter), the synthesis filter's resonances are
    // widened by Resynthesis::kRobustWidening, pulses lie at the exact places
    // of the carried lengths (ExcitationShaper::Placement), the
    // synthesised path fades into and out of the silence of an out-of-range
    // period, and the output is low-passed where the input's band ends
    // (BandEdge);
    // unvoiced periods go as in the design.
    void SetAnalysis(tv::Analysis mode);
    tv::Analysis AnalysisMode() const { return planner_.AnalysisMode(); }
    // How far (a fraction of the tracked period) the crossings may measure a
    // period off the tracked one and still give the analysis its length.
    static constexpr float kCrossingTolerance = StepPlanner::kCrossingTolerance;

    // A moving pitch: each period step takes its ratio from `source` (not
    // owned; null for the constant ratio ProcessBlock is given), with no
    // block fade between ratios, since a source moves smoothly.
    void SetRatioSource(const RatioSource *source) { source_ = source; }
    const RatioSource *Source() const { return source_; }
    // Formants moved by `factor` (FormantWarp; exactly 1 leaves every
    // period as it was), for periods analysed from the next step on.
    void SetFormant(float factor) { warp_.SetFactor(factor); }
    float Formant() const { return warp_.Factor(); }

    // One block. `history` is the input's last 8N samples, the newest block
    // last (Dimensions::historyLength samples readable); `ratio` is held to
    // the pitch range. Writes the block's N output samples: the synthesised
    // periods mixed with the gated dry path, the input four blocks back.
    // Where the ratio changed since periods were last synthesised, the
    // block fades from the periods of the old ratio to those of the new one.
    void ProcessBlock(const float *history, float ratio, float *block);

    // --- The steps of ProcessBlock --------------------------------------
    // The band-limited copy of history 0 ... 8N - 1 that the period search
    // reads (the band filter twice with the estimate). Only the part from
    // `from` up is finished.
    void BandLimit(const float *history, int32_t estimate, int32_t from = 0);
    const float *BandLimited() const { return analysisCopy_.data(); }
    // One period step, as the step planner decides it: the period the
    // search found from searchStart (in the band-limited copy) is written to
    // the output track at its write position, resynthesised at `ratio` when
    // its length lies strictly inside the period bounds, else as silence.
    // Its analysis is reused while crossings keep the offset in `lastOffset`
    // (which it updates). Returns the length written.
    int32_t EmitPeriod(const float *history, int32_t searchStart, Crossing crossing, int32_t &lastOffset,
                       float ratio);
    // Every period step of the block at `ratio`, from the track's write
    // position up to the end of the block.
    void EmitPeriods(const float *history, int32_t estimate, float ratio);

    const PeriodAnalysis &Analysis() const { return analysis_; }
    const OutputTrack &Track() const { return track_; }

    // What the last block did, for tools that trace the pipeline.
    struct Step {
        int32_t searchStart;  // in the history of its block
        Crossing crossing;
        int32_t written;  // samples written to the track
        float tracked;    // the robust tracker's period it took (0: unvoiced, or the design's analysis)
    };
    struct BlockTrace {
        int32_t detected = 0;  // the detector's result
        int32_t estimate = 0;  // L
        float tracked = 0.0f;  // the tracked period at the block's middle (0: as for Step)
        float gateLevel = 0.0f;
        int32_t steps = 0;  // entries of `step` used
        std::vector<Step> step;
    };
    const BlockTrace &LastBlock() const { return trace_; }
    const BlockPeriods &Periods() const { return periods_; }

private:
    // The synthesised block mixed with the gated dry path, sample by sample,
    // since the mix weight is the gate's level after each sample.
    void Mix(const float *dry, const float *synthesised, float *block);
    // One planned step: its period analysed (unless the step before's model
    // stands), synthesised and written to the track, or its silence.
    void EmitStep(const float *history, int32_t searchStart, const StepPlanner::Step &step);
    void Record(int32_t searchStart, Crossing crossing, int32_t written, float tracked);

    Dimensions dims_;
    // Period detection: the block's measurement, and what runs on from
    // block to block.
    BlockMeasurer measurer_;
    BlockPeriods periods_;
    PitchBandFilter bandFilter_;
    std::vector<float> analysisCopy_;
    PeriodAnalysis analysis_;
    Resynthesis resynthesis_;
    OutputTrack track_;
    CEffectShh gate_;
    // Stream position of history[0] (blocks since Reset, times N): where an
    // analysed period lies, so the same period is never analysed twice.
    int64_t historyStart_ = 0;
    // The ratio the last periods were synthesised at (0: none since Reset),
    // and the block of the old ratio a change fades from.
    float lastRatio_ = 0.0f;
    std::vector<float> fadeFrom_;
    std::vector<float> gated_, levels_;  // the mix's dry path and weights
    BlockTrace trace_;
    bool tracing_ = false;

    StepPlanner planner_;
    StepPlanner::State savedPlan_{};
    const RatioSource *source_ = nullptr;
    FormantWarp warp_;
    // The robust analysis keeps its output inside the input's band.
    BandEdge bandEdge_;
    BandLowPass bandLowPass_;
    std::vector<float> edgePower_;
};

}  // namespace tv

#endif
