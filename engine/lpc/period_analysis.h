// The analysis of one input period: an LPC model fitted to the period and
// the next (pre-emphasised), and the first period's prediction residual.
// An analysis depends only on the input at its position, so the same period
// met again (by a later period step, or in the next block) is not analysed
// twice.
#ifndef TESSIVAR_ENGINE_PERIOD_ANALYSIS_H
#define TESSIVAR_ENGINE_PERIOD_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "engine/lpc/formant_warp.h"
#include "engine/lpc/lpc_model.h"
#include "tessivar/vect.h"

namespace tv {

class PeriodAnalysis {
public:
    // Models of `order`, for periods of up to `longestPeriod` samples; all
    // room is made here. May throw std::bad_alloc.
    PeriodAnalysis(int32_t order, int32_t longestPeriod);
    // An analysis of its own in the same state (the residual then borrows
    // the copy's storage).
    PeriodAnalysis(const PeriodAnalysis &other);
    PeriodAnalysis &operator=(const PeriodAnalysis &) = delete;

    // Analyses the period of u samples (1 .. longestPeriod) that starts at
    // x, with 2u + 1 samples readable there; `position` names where x lies
    // in the stream. The period at the position and length analysed last is
    // kept as it is. Returns whether it analysed afresh.
    bool Analyse(const float *x, int32_t u, int64_t position);
    // Analyse here and, at the same time, `other` on its own period (both
    // afresh, whatever their positions): the same results as two calls, in
    // less time.
    void AnalyseWith(PeriodAnalysis &other, const float *x, int32_t u, const float *otherX, int32_t otherU);
    // The same for four: four[k] on its period of u[k] samples at x[k].
    static void AnalyseFour(PeriodAnalysis *const *four, const float *const *x, const int32_t *u);
    // Moves the current model's formants by the warp's factor (FormantWarp)
    // and scales the residual by the gain that keeps the envelope's peaks
    // at their level; the model and residual the synthesis then takes.
    void Warp(FormantWarp &warp);
    // The next Analyse analyses afresh, whatever its position.
    void Forget() { position_ = -1; }

    // The current period's model and residual (u samples), valid until the
    // next Analyse.
    const LpcModel &Model() const { return model_; }
    const vect<float> &Residual() const { return residual_; }
    // Analyses made since construction (work actually done).
    int64_t Count() const { return count_; }

private:
    // Makes room for and points the residual at a period of u samples, with
    // the filters' memories at zero.
    void Begin(int32_t u, int64_t position);

    LpcModel model_;
    std::vector<float> residualStorage_;
    std::vector<float> emphasised_;  // the two periods, pre-emphasised
    std::vector<float> warpedStorage_;  // the residual Warp moved, up to 2u
    vect<float> residual_;           // borrows residualStorage_
    int64_t position_ = -1;
    int32_t analysed_ = 0;  // the length of the period analysed last
    int64_t count_ = 0;
};

}  // namespace tv

#endif
