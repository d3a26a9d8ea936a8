/*
 * Carries a window of engine blocks from input samples to mixed output, each stage filling vectors
 * of the Window that a later stage reads. Measure feeds Estimate, whose period estimates steer
 * CopyGroup, whose crossings feed Plan. Plan lays out steps, analyses and buffer offsets;
 * AnalyseSome fills coefficients and excitations at those offsets, and Synthesize filters them and
 * mixes in what Gate left. PrepareTaken must run before Measure, and PrepareCopied before
 * CopyGroup, because they size the vectors those write to.
 */
#include "engine/schedulers/offline_stages.h"

#include <algorithm>

#include "engine/detection/period_search.h"
#include "engine/pipeline/period_stages.h"

namespace tv {
namespace offline {

// The robust flag goes to both periods_ and planner_, which have to agree: Estimate and Plan hand
// the planner a course only when it is set. A lane room holds 8N floats for each of kCascadeLanes
// blocks.
Stages::Stages(const Dimensions &dimensions, float ratio, bool robust)
    : dims_(dimensions),
      n_(dimensions.blockLength),
      order_(dimensions.lpcOrder),
      ratio_(HeldRatio(ratio)),
      robust_(robust),
      periods_(dimensions, robust ? Analysis::kRobust : Analysis::kDesign),
      edge_(dimensions.rate, dimensions.blockLength),
      planner_(dimensions),
      laneRooms_(8 * static_cast<size_t>(dimensions.blockLength) * kCascadeLanes),
      track_(dimensions.blockLength, dimensions.outputLength),
      resynthesis_(dimensions.lpcOrder, dimensions.longestAnalysed, dimensions.longestSynthesised,
                   dimensions.largestTransformOrder),
      lowPass_(dimensions.rate, dimensions.blockLength) {
    gate_.Setup(static_cast<uint32_t>(dimensions.rate));
    planner_.SetAnalysis(robust ? Analysis::kRobust : Analysis::kDesign);
    resynthesis_.SetWidening(dimensions.rate, robust ? Resynthesis::kRobustWidening : 0.0f);
}

// All resizing happens here, so that Measure calls running at once write only into their own slots
// and no vector moves under them.
void Stages::PrepareTaken(Window &w) const {
    const size_t blocks = static_cast<size_t>(w.blocks);
    w.measured.resize(blocks);
    if (robust_) w.edgePower.resize(blocks * static_cast<size_t>(edge_.Bins()));
}

// Writes nothing but measured[b] and row b of edgePower, so different blocks may be measured at
// once, given a Worker each.
void Stages::Measure(Window &w, size_t b, Worker &me) const {
    const size_t nn = static_cast<size_t>(n_);
    me.measurer.Measure(w.input.data() + b * nn, w.measured[b]);
    if (!robust_) return;
    // The newest block of the block's history.
    me.edge.Measure(w.input.data() + b * nn + 7 * nn, w.edgePower.data() + b * static_cast<size_t>(me.edge.Bins()));
}

void Stages::PrepareCopied(Window &w) const {
    // A block's searches start at 3N - L + its write position or later; the
    // position is not known yet, but it is never negative.
    const size_t room = static_cast<size_t>(CrossingRoom(0, 8 * n_));
    // Every block gets the room of a search starting at 0, the largest case. That gives a fixed
    // stride, which CopyGroup and Plan compute with the same expression; the three must stay
    // equal.
    w.crossings.resize(static_cast<size_t>(w.blocks) * room);
    w.listed.resize(static_cast<size_t>(w.blocks));
}

// Needs the window's estimates. The group may hold at most kCascadeLanes blocks, the size of the
// arrays below; lane k is block first + k.
void Stages::CopyGroup(Window &w, size_t first, size_t last, Worker &me) {
    const size_t nn = static_cast<size_t>(n_);
    const size_t room = static_cast<size_t>(CrossingRoom(0, 8 * n_));
    const int32_t count = static_cast<int32_t>(last - first);
    PitchBandFilter *filters[kCascadeLanes] = {};
    int32_t estimates[kCascadeLanes] = {}, searched[kCascadeLanes] = {};
    int32_t *lists[kCascadeLanes] = {};
    // Ends as the earliest search start in the group, since the lanes are filtered together. With
    // N = 256 and estimates 200 and 300, the searches start at 568 and 468, so keepFrom is 468.
    int32_t keepFrom = 8 * n_;
    for (int32_t k = 0; k < count; ++k) {
        const size_t b = first + static_cast<size_t>(k);
        filters[k] = me.bandFilter[static_cast<size_t>(k)].get();
        estimates[k] = w.estimate[b];
        searched[k] = 3 * n_ - estimates[k];
        keepFrom = std::min(keepFrom, searched[k]);
        lists[k] = w.crossings.data() + b * room;
    }
    // Gives the room back however the function is left, so an exception does not keep it from
    // other threads.
    struct Lease {
        LaneRooms &rooms;
        float *room;
        ~Lease() { rooms.Give(room); }
    } lanes{laneRooms_, laneRooms_.Take()};
    GatherLanes(w.input.data() + first * nn, nn, count, 8 * n_, lanes.room);
    // Both passes work in place on the same room, so their order matters; the second is told where
    // the earliest search begins.
    PitchBandFilter::ApplyLanes(filters, estimates, count, lanes.room, 8 * n_, 0);
    PitchBandFilter::ApplyLanes(filters, estimates, count, lanes.room, 8 * n_, keepFrom);
    ListCrossingsLanes(lanes.room, count, searched, 8 * n_, lists, w.listed.data() + first);
}

// Reads the plan and writes only the coefficients of analyses a .. a + count - 1 and the
// excitations of their steps. Those ranges do not overlap between groups, so groups may run at
// once.
void Stages::AnalyseSome(Window &w, size_t a, size_t count, Worker &me) const {
    const size_t p = static_cast<size_t>(order_);
    PeriodAnalysis *done[4] = {&me.analysis, &me.pairAnalysis, &me.thirdAnalysis, &me.fourthAnalysis};
    const AnalysedPeriod &first = w.analyses[a];
    if (count == 4) {
        const float *x[4];
        int32_t u[4];
        for (size_t i = 0; i < 4; ++i) {
            x[i] = w.input.data() + w.analyses[a + i].input;
            u[i] = w.analyses[a + i].period;
        }
        PeriodAnalysis::AnalyseFour(done, x, u);
    } else if (count == 1) {
        me.analysis.Forget();
        me.analysis.Analyse(w.input.data() + first.input, first.period, 0);
    } else {
        const AnalysedPeriod &second = w.analyses[a + 1];
        me.analysis.AnalyseWith(me.pairAnalysis, w.input.data() + first.input, first.period,
                                w.input.data() + second.input, second.period);
        if (count == 3) {
            me.thirdAnalysis.Forget();
            me.thirdAnalysis.Analyse(w.input.data() + w.analyses[a + 2].input, w.analyses[a + 2].period, 0);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        // The warp has to come before the copy below, so that Synthesize filters with the warped
        // model.
        if (!me.warp.Unity()) done[i]->Warp(me.warp);
        const AnalysedPeriod &an = w.analyses[a + i];
        std::copy_n(done[i]->Model().coefficients.data, p, w.coefficients.data() + (a + i) * p);
        for (int32_t s = an.first; s <= an.last; ++s) {
            const Step &step = w.steps[static_cast<size_t>(s)];
            // A silent step can lie between two steps of one analysis. If steps 4 and 6 share it
            // and step 5 is silent, the range is 4 .. 6 and step 5, with analysis -1, is passed
            // over.
            if (step.analysis != static_cast<int32_t>(a + i)) continue;
            vect<float> excitation(w.excitations.data() + step.excitation, step.length);
            if (step.refined)
                me.shaper.Shape(excitation, done[i]->Residual(), step.placement);
            else
                me.shaper.Shape(excitation, done[i]->Residual());
        }
    }
}

// Period detection's decisions and the band's top run on from block to block.
void Stages::Estimate(Window &w) {
    const size_t blocks = static_cast<size_t>(w.blocks);
    w.estimate.resize(blocks);
    w.tracked.assign(blocks, 0.0f);
    // Both stay 0 for every block under the design's analysis, except where the planner reports a
    // tracked period below.
    w.bandTop.assign(blocks, 0.0f);
    if (robust_) w.courses.resize(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        // As the streaming pipeline's history starts for the block.
        const int64_t historyStart = static_cast<int64_t>(w.firstBlock + b + 1) * n_;
        const BlockDecision decided = periods_.Decide(w.measured[b], historyStart);
        if (robust_) {
            // Copied, because Plan needs the course as it stood at this block after detection has
            // gone on to later ones.
            w.courses[b] = *decided.course;
            w.bandTop[b] = edge_.Take(w.edgePower.data() + b * static_cast<size_t>(edge_.Bins()));
        }
        const stages::BlockEstimate planned = stages::EstimateBlock(
            planner_, decided.estimate, robust_ ? &w.courses[b] : nullptr, historyStart);
        w.estimate[b] = planned.estimate;
        w.tracked[b] = planned.tracked;
    }
}

// Needs Estimate and CopyGroup finished for the whole window. Windows must come in stream order,
// as planner_ and writePosition_ carry over.
void Stages::Plan(Window &w) {
    const size_t nn = static_cast<size_t>(n_);
    w.steps.clear();
    w.analyses.clear();
    // One entry more than there are blocks, so the last block's steps have an end too.
    w.firstStep.assign(static_cast<size_t>(w.blocks) + 1, 0);
    size_t excitations = 0;
    // The analysis the last synthesised step was made from; a step that
    // analyses the same period again shares it.
    int32_t current = -1;
    for (int32_t b = 0; b < w.blocks; ++b) {
        const size_t bb = static_cast<size_t>(b);
        const int32_t L = w.estimate[bb];
        const int32_t *crossings = w.crossings.data() + bb * static_cast<size_t>(CrossingRoom(0, 8 * n_));
        const int32_t listed = w.listed[bb];
        w.firstStep[bb] = w.steps.size();
        // The same stream position Estimate used for this block: with firstBlock 10, b = 2 and N =
        // 256 it is 13 * 256 = 3328.
        planner_.BeginBlock(static_cast<int64_t>(w.firstBlock + bb + 1) * n_, robust_ ? &w.courses[bb] : nullptr);
        int32_t e = writePosition_;
        const auto find = [this, crossings, listed, L](int32_t s) {
            return FindPeriodAmong(crossings, listed, 8 * n_, s, L);
        };
        const auto take = [&](int32_t, const StepPlanner::Step &step) {
            // Silence takes no analysis and no excitation room, and leaves current alone, so a
            // later step can still share the period before it.
            if (step.silent) {
                w.steps.push_back({e, step.length, -1, 0, step.fadeOut, false, false, false, false, {0.0f, 0.0f}});
                e += step.length;
                return;
            }
            if (step.analysisAt >= 0) {
                const size_t input = bb * nn + static_cast<size_t>(step.analysisAt);
                const int32_t u = step.crossing.period;
                // Offsets count from the window's start, so a period can be recognised across
                // blocks. With N = 256, position 900 in block 2 and position 644 in block 3 are
                // both input 1412; with equal periods they share one analysis.
                if (current < 0 || w.analyses[static_cast<size_t>(current)].input != input ||
                    w.analyses[static_cast<size_t>(current)].period != u) {
                    w.analyses.push_back({input, u, static_cast<int32_t>(w.steps.size()), 0});
                    current = static_cast<int32_t>(w.analyses.size()) - 1;
                }
            }
            // Moved on with each step that uses the analysis, so the range closes at its last
            // user.
            w.analyses[static_cast<size_t>(current)].last = static_cast<int32_t>(w.steps.size());
            w.steps.push_back({e, step.length, current, excitations, false, step.fadeIn, step.refined, step.settle,
                               step.blend, {step.start, step.exact}});
            // Excitations are packed end to end: steps of 300 and 280 samples start at 0 and 300
            // and need 580 in all.
            excitations += static_cast<size_t>(step.length);
            e += step.length;
        };
        // The end position is relative to this block; taking off N makes it relative to the next.
        // Ending at 300 with N = 256, the next block starts writing at 44.
        writePosition_ = stages::PlanBlock(planner_, L, writePosition_, n_, ratio_, source_, find, take) - n_;
    }
    w.firstStep[static_cast<size_t>(w.blocks)] = w.steps.size();
    // Sized once the plan is complete, so AnalyseSome can fill them from several threads without a
    // resize.
    w.coefficients.resize(w.analyses.size() * static_cast<size_t>(order_));
    w.excitations.resize(excitations);
}

// The dry segment of each block (four blocks behind its newest) through the
// gate, keeping the level after each sample for the mix.
void Stages::Gate(Window &w) {
    const size_t nn = static_cast<size_t>(n_);
    w.gated.resize(static_cast<size_t>(w.blocks) * nn);
    w.levels.resize(w.gated.size());
    // gate_ runs on from block to block, so the blocks go through it in stream order.
    for (size_t b = 0; b < static_cast<size_t>(w.blocks); ++b)
        stages::GateDry(gate_, w.input.data() + b * nn + 3 * nn, n_, w.gated.data() + b * nn,
                        w.levels.data() + b * nn);
}

// The output track moves on, the periods go through the synthesis filter and
// the de-emphasis into it, and the block is mixed with the gated dry path.
void Stages::Synthesize(Window &w, bool lowPass) {
    const size_t nn = static_cast<size_t>(n_);
    const size_t p = static_cast<size_t>(order_);
    w.output.resize(static_cast<size_t>(w.blocks) * nn);
    for (int32_t b = 0; b < w.blocks; ++b) {
        const size_t bb = static_cast<size_t>(b);
        track_.BeginBlock();
        for (size_t s = w.firstStep[bb]; s < w.firstStep[bb + 1]; ++s) {
            const Step &step = w.steps[s];
            // Stays null for a silent step, which WriteStep then receives with only its length and
            // fades.
            const float *samples = nullptr;
            if (step.analysis >= 0)
                samples = resynthesis_
                              .Filter(w.excitations.data() + step.excitation, step.length,
                                      w.coefficients.data() + static_cast<size_t>(step.analysis) * p, order_,
                                      Resynthesis::Manner{false, false, step.settle, step.blend, {0.0f, 0.0f}})
                              .samples;
            stages::WriteStep(track_, samples, step.length, step.fadeOut, step.fadeIn, planner_.FadeLength());
        }
        // The block is closed before Mix reads it from the track.
        track_.EndBlock();
        float *block = w.output.data() + bb * nn;
        stages::Mix(track_.Block(), w.gated.data() + bb * nn, w.levels.data() + bb * nn, n_, block);
        // While the block is at hand.
        if (robust_ && lowPass) lowPass_.Apply(block, n_, w.bandTop[bb]);
    }
}

// For windows synthesised with lowPass false. Both ways run the same lowPass_, so a block goes
// through just one of them, in stream order, with bandTop[b] belonging to block b of output.
void Stages::LowPass(float *output, const float *bandTop, size_t blocks) {
    const size_t nn = static_cast<size_t>(n_);
    for (size_t b = 0; b < blocks; ++b) lowPass_.Apply(output + b * nn, n_, bandTop[b]);
}

}  // namespace offline
}  // namespace tv
