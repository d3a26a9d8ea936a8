// The pitch-changing engine: one per open stream. It takes mono blocks of
// exactly N samples, keeps eight blocks of input history, cuts the input into
// pitch periods, resynthesises every period at the new length and mixes the
// result with a gated dry path. At a pitch ratio of exactly 1 it emits its
// input delayed by 4N + 1 samples.
#ifndef TESSIVAR_ENGINE_VOICES_ANALYZER_H
#define TESSIVAR_ENGINE_VOICES_ANALYZER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/effects.h"
#include "engine/lpc_model.h"
#include "engine/robust_detector.h"
#include "engine/tone_detector.h"
#include "tessivar/tessivar.h"
#include "tessivar/vect.h"

class CVoicesAnalyzer {
public:
    // The histories hold at least this many samples; higher rates get 8N.
    static constexpr int32_t kMinHistory = 10000;
    // The ratios the engine resynthesises at; the driver never asks for
    // others, and anything outside (zero, negative, not a number) is held to
    // the nearest of these so a period always has a usable length.
    static constexpr float kMinRatio = static_cast<float>(TESSIVAR_PITCH_MIN / 100.0);
    static constexpr float kMaxRatio = static_cast<float>(TESSIVAR_PITCH_MAX / 100.0);
    // Output factor of the synthesised-and-gated mix.
    static constexpr float kMixGain = 0.7f;
    // The pipeline sees input samples held to +-kLoudest: far beyond any
    // real audio (120 dB above full scale), and low enough that no energy,
    // autocorrelation or spectrum of a block can overflow. The pass-through
    // gives back the samples as they came.
    static constexpr float kLoudest = 1048576.0f;

    CVoicesAnalyzer();
    virtual ~CVoicesAnalyzer();
    CVoicesAnalyzer(const CVoicesAnalyzer &) = delete;
    CVoicesAnalyzer &operator=(const CVoicesAnalyzer &) = delete;

    // Block length for a rate: floor(rate * 1024 / 44100).
    static int32_t BlockLengthFor(int32_t rate);
    // LPC order for a rate: floor(rate * 10 / 8000).
    static int32_t LpcOrderFor(int32_t rate);
    // Periods strictly between these bounds are resynthesised (60 .. 600 Hz).
    static int32_t ShortestPeriodBound(int32_t rate) { return rate / 600; }
    static int32_t LongestPeriodBound(int32_t rate) { return rate / 60; }
    // Length a period of target length P is synthesised at: above 64 samples
    // it is raised to the next multiple of 4.
    static int32_t SynthesisLength(int32_t target);

    void SetSampleRate(int32_t rate);
    // Derives N from the rate, restarts the filters and clears the histories.
    void Reset();
    // Replaces the N samples of block in place. A sample that is not a
    // finite number enters as 0 (and is counted). Where the ratio changes
    // to or from exactly 1, the block crossfades between the synthesised
    // and the passed-through signal.
    void ProcessBlock(float *block);
    // Input samples replaced by 0 since construction or Reset.
    uint64_t NonFiniteCount() const { return nonFiniteCount; }
    // Delay of the pass-through output behind the newest input sample.
    int32_t Latency() const { return 4 * blockLength + 1; }

    // --- Resynthesis -------------------------------------------------------
    // One synthesised period: samples in an engine-owned buffer that stays
    // valid until the next call of SynthesizePeriod.
    struct Period {
        const float *samples;
        int32_t length;
    };
    // Builds one output period of target length P from the analysis model and
    // residual of the current input period; continues the synthesis and
    // de-emphasis filters from the previous period. The design's analysis
    // synthesises SynthesisLength(P) samples, the robust one P.
    Period SynthesizePeriod(int32_t target, const LpcModel &model, const vect<float> &residual);
    // The excitation pulse for a period of n samples, before shaping.
    static void PlacePulse(float *x, int32_t n);
    // Fills the excitation (length n) with the pulse for its length, shaped by
    // the spectrum of the residual.
    void ShapeExcitation(vect<float> &excitation, const vect<float> &residual);
    // Copies count samples to outputHistory from e on (relative to the current
    // block); null samples write silence. Never writes past the history.
    void WritePeriod(int32_t e, const float *samples, int32_t count);

    // --- Period pipeline ---------------------------------------------------
    struct Crossing {
        int32_t offset;  // first upward crossing within 8L/6 samples
        int32_t period;  // distance to the next one at least L/2 later
    };
    // The period search over x with the estimate L; reads x[0] up to
    // x[floor(8L/6) + floor(L/2) + L].
    static Crossing FindPeriod(const float *x, int32_t L);
    // Zero-phase band-pass around rate / L, in place on count samples: the
    // high-pass and the low-pass forwards, then both backwards. Samples below
    // keepFrom are left unfinished (their backward pass is skipped).
    void PitchBandFilter(float *samples, int32_t count, int32_t L, int32_t keepFrom = 0);
    // The period estimate from the last three detector results, held to what
    // the pipeline can use.
    int32_t PeriodEstimate() const;
    // Largest estimate the period search can use inside 8N samples.
    int32_t LongestEstimate() const { return 2 * blockLength; }
    // Smallest estimate for which the band filter's cut-offs stay below half
    // the sample rate.
    static constexpr int32_t kShortestEstimate = 3;
    // One step of the period loop: the period found at analysisBuffer s (with
    // its crossing c) is analysed unless its offset equals lastOffset, and is
    // resynthesised at e if in range, else u zeros are written there. Returns
    // where the next period starts.
    int32_t EmitPeriod(int32_t e, int32_t s, Crossing c, int32_t &lastOffset);
    int32_t EmitPeriod(int32_t e, int32_t s, Crossing c, int32_t &lastOffset, float ratio);
    // The ratio periods are resynthesised at (pitchRatio, held to the
    // engine's range).
    float EffectiveRatio() const;

    // --- Analysis ----------------------------------------------------------
    // How periods are measured. kDesignAnalysis: the detector's median of
    // three and the crossings of the band-filtered copy. kRobustAnalysis:
    // where the robust tracker finds the block voiced, its period is the
    // estimate the band filter and the search use, a period the crossings
    // measure more than kCrossingTolerance off it takes the tracked one, and
    // the synthesised lengths are whole samples (not raised to a multiple of
    // 4) that carry their fractions from period to period, so they average
    // the exact target; unvoiced blocks go as in the design.
    static constexpr int32_t kDesignAnalysis = 0;
    static constexpr int32_t kRobustAnalysis = 1;
    void SetAnalysis(int32_t mode) { analysisMode = mode == kRobustAnalysis ? kRobustAnalysis : kDesignAnalysis; }
    // Where the period found at analysisBuffer `at` is analysed (the robust
    // analysis): the crossings of a voice whose fundamental is weak fall at
    // varying places within its period, and periods analysed at alternating
    // places would come out alternating, at the input's pitch. So the
    // analysis moves in whole tracked periods from where the last one was
    // made, to the multiple nearest the crossing (the crossing itself when
    // it lies within kCrossingTolerance of it); the same place again reuses
    // it. Only when raising the pitch; the crossing itself when lowering, at
    // the start of a voiced run or where the history would not hold the
    // period.
    int32_t LockedPosition(int32_t at, int32_t u, float ratio);
    // A period out of range is silence on the synthesised path; the robust
    // analysis fades into and out of it over FadeLength() samples (2.5 ms)
    // instead of stepping, which is heard as a click: the synthesised
    // samples before e fade out, and the period written at e after a gap
    // fades in.
    int32_t FadeLength() const;
    void FadeOutBefore(int32_t e);
    void FadeIn(int32_t e, int32_t length);
    // The length to synthesise for periodLength at `ratio` (the robust
    // analysis): the nearest whole length, the difference carried into the
    // next period.
    int32_t CarriedLength(float ratio);
    // What the robust analysis carries from period to period, so a block
    // emitted twice (the fade between two ratios) carries it once.
    struct RobustState {
        float lengthCarry;
        double lockedStart;
        bool afterGap;
    };
    RobustState SaveRobustState() const { return {lengthCarry, lockedStart, afterGap}; }
    void RestoreRobustState(const RobustState &state) {
        lengthCarry = state.lengthCarry;
        lockedStart = state.lockedStart;
        afterGap = state.afterGap;
    }

    // Members, in the order they are built.
    int32_t sampleRate;
    int32_t blockLength;
    std::vector<float> inputHistory;
    std::vector<float> analysisBuffer;
    std::vector<float> outputHistory;
    int32_t writePosition;
    CEffectShh gate;
    std::unique_ptr<LpcModel> synthesisModel;
    float deEmphasisState;
    float pitchRatio;
    CToneDetector2 detector;
    int32_t periodHistory[3];
    // How many detector results periodHistory holds (at most 3); until it is
    // full the missing older entries repeat the first result.
    int32_t periodCount;

    // The current period's analysis: reused from period to period (a model
    // and a residual of residualLength samples), so steady-state processing
    // never allocates.
    std::unique_ptr<LpcModel> analysisModel;
    std::vector<float> residualBuffer;
    int32_t residualLength = 0;
    // Stream position of inputHistory[0] (blocks processed since Reset, times
    // N), and the stream position of the period the current analysis was
    // made from (-1: none). The same period analysed again gives the same
    // model and residual, so it is not analysed twice.
    int64_t historyStart = 0;
    int64_t analysedStart = -1;
    // Periods analysed afresh since construction (work actually done).
    int64_t analysisCount = 0;
    // The raw input (non-finite samples as 0) for the pass-through: 5N + 1
    // samples, the newest block last, so its first N are 4N + 1 behind.
    std::vector<float> passHistory;
    uint64_t nonFiniteCount = 0;
    // Whether the previous block passed its input through (-1: no block
    // since Reset, so the first takes its own ratio's path whole).
    int32_t wasPassing = -1;

    int32_t analysisMode = kDesignAnalysis;
    tv::RobustPeriodTracker tracker;
    // This block's tracked period in samples (0: unvoiced, or the design's
    // analysis), and the length owed to or by the next synthesised period.
    float trackedPeriod = 0.0f;
    float lengthCarry = 0.0f;
    // The last period written was silence (out of range).
    bool afterGap = false;
    // Stream position (fractional) of the last robust analysis, -1: none.
    double lockedStart = -1.0;
    // The length of the period being emitted, in samples.
    float periodLength = 0.0f;
    // How far (a fraction of the tracked period) the crossings may measure a
    // period off the tracked one and still be taken.
    static constexpr float kCrossingTolerance = 0.12f;

private:
    // Period processing: writes the synthesised-and-mixed block.
    void ProcessPeriods(float *block);
    // The period loop of the block from writePosition on, at `ratio`;
    // returns where the next period starts.
    int32_t EmitPeriods(int32_t L, float ratio);
    void SizeBuffers();
    void RestartSynthesisModel();
    // Appends the block to both histories: as it came (non-finite as 0) for
    // the pass-through, held to +-kLoudest for the pipeline.
    void TakeInput(const float *block);
    // Replaces the pipeline's block by the pass-through, whole or in a
    // crossfade when the ratio has just changed to or from 1.
    void PassThrough(float *block);
    // Analyses the period of u samples at inputHistory[at] into
    // analysisModel and the residual.
    void AnalyseInto(int32_t at, int32_t u);

    // Scratch reused from period to period, sized at Reset (grown only if a
    // period ever needs more).
    std::vector<float> excitationBuffer;
    std::vector<float> periodOutput;
    std::vector<float> spectrumX;
    std::vector<float> spectrumY;
    // The excitation length and transform size spectrumY holds the pulse's
    // spectrum for (0: none yet).
    int32_t pulseSpectrumLength = 0;
    int32_t pulseSpectrumSize = 0;
    std::vector<float> drySegment;
    // Room for the pre-emphasised two periods of an analysis.
    std::vector<float> emphasised;
    // The ratio the last periods were synthesised at (0: none since Reset),
    // and the room for a block's fade from it to a new one.
    float lastRatio = 0.0f;
    std::vector<float> trackBackup;
    std::vector<float> memoryBackup;
    std::vector<float> fadeFrom;
    CEffectBWHighPass bandHighPass;
    CEffectBWLowPass bandLowPass;
};

#endif
