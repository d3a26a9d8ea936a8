// The per-block work of the voice engine: estimate the voice's period, cut the
// input into pitch periods at upward zero crossings of a band-limited copy,
// model each period by linear prediction, emit one resynthesised period per
// period step, and mix the result with a gated dry path that carries the
// hissing sounds.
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

#include "engine/dimensions.h"
#include "engine/effects.h"
#include "engine/output_track.h"
#include "engine/period_analysis.h"
#include "engine/period_estimator.h"
#include "engine/period_search.h"
#include "engine/pitch_band_filter.h"
#include "engine/resynthesis.h"
#include "engine/robust_detector.h"

namespace tv {

class PeriodPipeline {
public:
    // Output factor of the synthesised-and-gated mix.
    static constexpr float kMixGain = 0.7f;

    // Everything sized for `dimensions` here. May throw std::bad_alloc.
    explicit PeriodPipeline(const Dimensions &dimensions);
    PeriodPipeline(const PeriodPipeline &) = delete;
    PeriodPipeline &operator=(const PeriodPipeline &) = delete;

    // The state right after construction.
    void Reset();

    // How periods are measured. kDesignAnalysis: the detector's median of
    // three and the crossings of the band-filtered copy. kRobustAnalysis:
    // where the robust tracker finds the block voiced, its period is the
    // estimate the band filter and the search use; where it finds a period
    // voiced, the tracked period (its course interpolated between frames)
    // is the length analysed and the one resynthesised, the crossings only
    // place the analysis; the synthesised lengths are whole samples (not
    // raised to a multiple of 4) that carry their fractions from period to
    // period, so they average the exact target; analyses stay locked to the
    // tracked period when raising the pitch; and the synthesised path fades
    // into and out of the silence of an out-of-range period. Unvoiced
    // periods go as in the design.
    static constexpr int32_t kDesignAnalysis = 0;
    static constexpr int32_t kRobustAnalysis = 1;
    void SetAnalysis(int32_t mode) { mode_ = mode == kRobustAnalysis ? kRobustAnalysis : kDesignAnalysis; }
    int32_t AnalysisMode() const { return mode_; }
    // How far (a fraction of the tracked period) a crossing may lie off the
    // grid of analyses locked to the tracked period and still be taken; and
    // how little its distance from the grid may change from one period to
    // the next for it to be taken however far off.
    static constexpr float kCrossingTolerance = 0.12f;
    static constexpr float kSteadyCrossing = 0.03f;

    // One block. `history` is the input's last 8N samples, the newest block
    // last (Dimensions::historyLength samples readable); `ratio` is held to
    // the pitch range. Writes the block's N output samples: the synthesised
    // periods mixed with the gated dry path, the input four blocks back.
    // Where the ratio changed since periods were last synthesised, the
    // block fades from the periods of the old ratio to those of the new one.
    void ProcessBlock(const float *history, float ratio, float *block);

    // --- The steps of ProcessBlock --------------------------------------
    // The block's period estimate L, from the detector's result on history
    // 3N ... 6N - 1.
    int32_t EstimatePeriod(const float *history) { return estimator_.Update(history + 3 * dims_.blockLength); }
    // The band-limited copy of history 0 ... 8N - 1 that the period search
    // reads (the band filter twice with the estimate). Only the part from
    // `from` up is finished.
    void BandLimit(const float *history, int32_t estimate, int32_t from = 0);
    const float *BandLimited() const { return analysisCopy_.data(); }
    // One period step: the period the search found from searchStart (in the
    // band-limited copy) is written to the output track at its write
    // position, resynthesised at `ratio` when its length lies strictly
    // inside the period bounds, else as silence. Its analysis is reused
    // while crossings keep the offset in `lastOffset` (which it updates).
    // Returns the length written.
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
        float tracked = 0.0f;  // the robust tracker's period (0: unvoiced, or the design's analysis)
        float gateLevel = 0.0f;
        int32_t steps = 0;  // entries of `step` used
        std::vector<Step> step;
    };
    const BlockTrace &LastBlock() const { return trace_; }
    const PeriodEstimator &Estimator() const { return estimator_; }

private:
    // The robust analysis's steps. The tracker's frames that the newest
    // block completes: two per block, the last one ending with the history,
    // so that the periods a block emits (about 3N in) are decided with some
    // 3N of the voice after them in view.
    void PushFrames(const float *history);
    // The tracked period at history index `at` (0: unvoiced there), held
    // strictly inside the period bounds so a voiced period is always
    // resynthesised.
    float TrackedAt(double at);
    // Where the period found at history `at` is analysed: the crossings of a
    // voice whose fundamental is weak fall at varying places within its
    // period, and output periods analysed at alternating places would come
    // out alternating, at the input's pitch. When raising the pitch the
    // analysis moves in whole tracked periods from where the last one was
    // made, to the multiple nearest the crossing (the crossing itself when
    // it lies within kCrossingTolerance of it); the same place again reuses
    // it. The crossing itself when lowering, at the start of a voiced run or
    // where the history would not hold the period.
    int32_t LockedPosition(int32_t at, int32_t period, float ratio);
    // The length to synthesise for periodLength_ at `ratio`: the nearest
    // whole length, the difference carried into the next period.
    int32_t CarriedLength(float ratio);
    // What the robust analysis carries from period to period, so a block
    // emitted twice (the fade between two ratios) carries it once.
    struct RobustState {
        float lengthCarry;
        double lockedStart;
        bool afterGap;
        double lastDeviation;  // of the last new crossing from the grid, samples
    };

    // The synthesised block mixed with the gated dry path, sample by sample,
    // since the mix weight is the gate's level after each sample.
    void Mix(const float *dry, const float *synthesised, float *block);
    void Record(int32_t searchStart, Crossing crossing, int32_t written);

    Dimensions dims_;
    PeriodEstimator estimator_;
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
    BlockTrace trace_;
    bool tracing_ = false;

    int32_t mode_ = kDesignAnalysis;
    RobustPeriodTracker tracker_;
    float trackedPeriod_ = 0.0f;
    float periodLength_ = 0.0f;  // of the period being emitted, samples
    RobustState robust_{0.0f, -1.0, false, 0.0};
    RobustState savedRobust_{0.0f, -1.0, false, 0.0};
};

}  // namespace tv

#endif
