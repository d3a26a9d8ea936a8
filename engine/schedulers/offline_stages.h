// The offline engine's stages (period_stages.h) on windows of engine blocks:
// what each stage does to a window, and the state the stages carry from
// window to window. Which thread runs which stage, and when, is the
// scheduler's (offline_shifter.cpp).
//
// Of a window's work, some depends on the input alone and may run on any
// thread, for any blocks at once, each thread with its Worker: Measure (the
// detector, the robust tracker's and the band edge's measurements),
// CopyGroup (the band-limited copies and their crossings) and AnalyseSome
// (the periods' models and excitations). The rest is four chains, each run
// in order on one thread at a time, and each touching only its own carried
// state: Estimate then Plan (the block plan); Gate (the dry path); Synthesize
// (the synthesis filter, the de-emphasis, the output track and the mix);
// LowPass (the robust analysis's output).
#ifndef TESSIVAR_ENGINE_SCHEDULERS_OFFLINE_STAGES_H
#define TESSIVAR_ENGINE_SCHEDULERS_OFFLINE_STAGES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/api/pitch_curve.h"
#include "engine/detection/block_periods.h"
#include "engine/detection/pitch_band_filter.h"
#include "engine/detection/robust_detector.h"
#include "engine/kit/band_cascade.h"
#include "engine/kit/dimensions.h"
#include "engine/kit/effects.h"
#include "engine/lpc/formant_warp.h"
#include "engine/lpc/period_analysis.h"
#include "engine/pipeline/band_follower.h"
#include "engine/pipeline/excitation_shaper.h"
#include "engine/pipeline/output_track.h"
#include "engine/pipeline/resynthesis.h"
#include "engine/pipeline/step_planner.h"

namespace tv {
namespace offline {

// One step of a block's period loop, as planned ahead: u zeros, or a period
// synthesised at `length` from analysis `analysis`.
struct Step {
    int32_t at;        // the write position, relative to the block
    int32_t length;    // samples written
    int32_t analysis;  // index into the window's analyses; -1: zeros
    size_t excitation; // offset of its excitation in the window
    bool fadeOut, fadeIn;  // StepPlanner::Step's
    bool refined, settle, blend;
    ExcitationShaper::Placement placement;  // StepPlanner::Step's start and exact
};

struct AnalysedPeriod {
    size_t input;     // where the period starts in the window's input
    int32_t period;   // u
    // The steps synthesised from it lie in first .. last (between them,
    // only silent ones), so planning a window allocates nothing per period.
    int32_t first, last;
};

// One window of engine blocks on its way through the stages.
struct Window {
    int32_t blocks = 0;
    uint64_t firstBlock = 0;  // blocks of the stream before this window's first
    // The pipeline's input: block b's eight blocks of history start at b N.
    std::vector<float> input;
    // Block b's upward crossings in its band-limited copy from 3N - L
    // (ListCrossings, listed[b] of them from b CrossingRoom(0, 8N)): all the
    // planning needs of the copy.
    std::vector<int32_t> crossings, listed;
    std::vector<int32_t> estimate;
    // Each block's period measurement; with the robust analysis, the
    // tracker's course as it stood after the block's frames; and the
    // block's tracked period (0: unvoiced, and always with the design's
    // analysis).
    std::vector<BlockMeasurement> measured;
    std::vector<RobustPeriodTracker::Course> courses;
    std::vector<float> tracked;
    // And each block's spectrum for the band it keeps to, and that band's top.
    std::vector<float> edgePower;
    std::vector<float> bandTop;
    std::vector<size_t> firstStep;    // block b's steps: firstStep[b] .. firstStep[b + 1] - 1
    std::vector<Step> steps;
    std::vector<AnalysedPeriod> analyses;
    std::vector<float> coefficients;  // p per analysis
    std::vector<float> excitations;
    std::vector<float> gated;         // the dry path through the gate
    std::vector<float> levels;        // the gate's level after each sample
    bool gateDone = false;
    std::vector<float> output;        // the engine's output blocks
};

// Scratch of one pool thread: for the stages that depend on the input alone.
struct Worker {
    Worker(const Dimensions &d, bool robust)
        : measurer(d, robust ? Analysis::kRobust : Analysis::kDesign),
          edge(d.rate, d.blockLength),
          analysis(d.lpcOrder, d.longestAnalysed),
          pairAnalysis(d.lpcOrder, d.longestAnalysed),
          thirdAnalysis(d.lpcOrder, d.longestAnalysed),
          fourthAnalysis(d.lpcOrder, d.longestAnalysed),
          shaper(d.largestTransformOrder),
          warp(d.lpcOrder, d.rate) {
        for (int32_t l = 0; l < kCascadeLanes; ++l) bandFilter.emplace_back(new PitchBandFilter(d.rate));
    }
    BlockMeasurer measurer;
    BandEdge edge;                // for its measurements only
    std::vector<std::unique_ptr<PitchBandFilter>> bandFilter;  // for the blocks of a group
    PeriodAnalysis analysis, pairAnalysis, thirdAnalysis, fourthAnalysis;
    ExcitationShaper shaper;
    FormantWarp warp;
};

// Room for the band-limited copies of a group of blocks side by side
// (band_cascade.h), for the pool threads: as many rooms as groups are
// filtered at once, each made when first needed, however many threads
// there are.
class LaneRooms {
public:
    explicit LaneRooms(size_t floats) : floats_(floats) {}

    // A room of `floats` floats, starting on a cache line, until Give.
    float *Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            const size_t line = 64 / sizeof(float);
            made_.emplace_back(new float[floats_ + line]);
            float *room = made_.back().get();
            const size_t misaligned = reinterpret_cast<uintptr_t>(room) / sizeof(float) % line;
            free_.push_back(room + (misaligned ? line - misaligned : 0));
        }
        float *room = free_.back();
        free_.pop_back();
        return room;
    }
    void Give(float *room) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(room);
    }

private:
    const size_t floats_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<float[]>> made_;
    std::vector<float *> free_;
};

class Stages {
public:
    // At the rate of `dimensions`, periods synthesised at `ratio` (held to
    // the pitch range), measured by the robust analysis or the design's.
    Stages(const Dimensions &dimensions, float ratio, bool robust);

    const Dimensions &Sizes() const { return dims_; }
    // A pitch that moves: the ratio of each step asked of `source` (null:
    // the ratio given above for every step). Before the first window.
    void SetPitchSource(const RatioSource *source) { source_ = source; }
    bool Robust() const { return robust_; }
    Worker *NewWorker() const { return new Worker(dims_, robust_); }

    // --- Any thread ---------------------------------------------------------
    // Room for the stages of a window just taken (its measurements).
    void PrepareTaken(Window &w) const;
    // Block b's measurements: its periods (BlockMeasurer), and with the
    // robust analysis its newest block's spectrum.
    void Measure(Window &w, size_t b, Worker &me) const;
    // Room for the band-limited copies' crossings of a window estimated.
    void PrepareCopied(Window &w) const;
    // The band-limited copies of blocks first .. last - 1 of a window,
    // filtered side by side, and the crossings in them.
    void CopyGroup(Window &w, size_t first, size_t last, Worker &me);
    // Analyses `count` (1 to 4) periods from a (their models warped by the
    // worker's formant warp, unless it is 1), and shapes the excitations
    // made from each; four go through one analysis of four, two or three
    // through a paired one (and one alone).
    void AnalyseSome(Window &w, size_t a, size_t count, Worker &me) const;

    // --- The block plan, in order -------------------------------------------
    // The estimates of a window's blocks from their measurements.
    void Estimate(Window &w);
    // The period loop of every block, without the LPC work: where each
    // period is written, how long it is and which input period it is made
    // from.
    void Plan(Window &w);

    // --- The dry path, in order ---------------------------------------------
    void Gate(Window &w);

    // --- The synthesis and the mix, in order, after Gate and AnalyseSome ----
    // The window's output blocks into w.output; with `lowPass`, also the
    // robust analysis's low-pass (else LowPass does it later).
    void Synthesize(Window &w, bool lowPass);

    // --- The robust analysis's low-pass, in order ---------------------------
    // `blocks` output blocks, each for its band's top.
    void LowPass(float *output, const float *bandTop, size_t blocks);

private:
    Dimensions dims_;
    int32_t n_, order_;
    float ratio_;  // the ratio periods are synthesised at
    const RatioSource *source_ = nullptr;
    bool robust_;
    // The block plan's carried state: what period detection carries from
    // block to block, the band's top, the period steps' decisions and the
    // period loop's write position.
    BlockPeriods periods_;
    BandEdge edge_;  // for its long-term spectrum only
    StepPlanner planner_;
    int32_t writePosition_ = 0;
    LaneRooms laneRooms_;
    // The synthesis's, the gate's and the low-pass's: each one long chain
    // of dependent arithmetic.
    OutputTrack track_;
    Resynthesis resynthesis_;
    CEffectShh gate_;
    BandLowPass lowPass_;
};

}  // namespace offline
}  // namespace tv

#endif
