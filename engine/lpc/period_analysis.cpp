/*
 * Runs the LPC analysis of input periods on reusable buffers and remembers the last result by
 * position and length. Begin resets the filter memories, sizes the buffers and points the residual
 * at its storage, and the analysis then fills model and residual together. Warp may follow,
 * rewriting the coefficients and switching the residual to a second buffer.
 */
#include "engine/lpc/period_analysis.h"

#include <algorithm>

namespace tv {

// The warped buffer holds two periods because the lowest factor, 0.5, doubles the length: 400
// samples become 800.
PeriodAnalysis::PeriodAnalysis(int32_t order, int32_t longestPeriod)
    : model_(order),
      residualStorage_(static_cast<size_t>(std::max(longestPeriod, 1))),
      emphasised_(2 * residualStorage_.size()),
      warpedStorage_(2 * residualStorage_.size()),
      residual_(residualStorage_.data(), 0) {}

PeriodAnalysis::PeriodAnalysis(const PeriodAnalysis &other)
    : model_(other.model_),
      residualStorage_(other.residualStorage_),
      emphasised_(other.emphasised_),
      warpedStorage_(other.warpedStorage_),
      residual_(residualStorage_.data(), other.residual_.length),
      position_(other.position_),
      analysed_(other.analysed_),
      count_(other.count_) {
    // A warped source needs the copy's own warped buffer; its length can exceed what
    // residualStorage_ holds.
    if (other.residual_.data == other.warpedStorage_.data()) residual_.data = warpedStorage_.data();
}

void PeriodAnalysis::Begin(int32_t u, int64_t position) {
    // Reusing one model is the same as making a fresh one: the analysis
    // overwrites the coefficients and the autocorrelation, and only the
    // filters' memories would carry over, so they return to zero.
    std::fill(model_.analysisMemory.data, model_.analysisMemory.data + model_.analysisMemory.length, 0.0f);
    std::fill(model_.synthesisMemory.data, model_.synthesisMemory.data + model_.synthesisMemory.length, 0.0f);
    if (residualStorage_.size() < static_cast<size_t>(u)) {
        // Only a caller beyond its own bound gets here.
        residualStorage_.resize(static_cast<size_t>(u));
        emphasised_.resize(2 * static_cast<size_t>(u));
        warpedStorage_.resize(2 * static_cast<size_t>(u));
    }
    // Kept apart from residual_.length, which Warp changes: 400 samples at factor 2 leave 200, and
    // the next lookup must still compare 400.
    analysed_ = u;
    residual_.data = residualStorage_.data();
    residual_.length = u;
    position_ = position;
    ++count_;
}

bool PeriodAnalysis::Analyse(const float *x, int32_t u, int64_t position) {
    // A hit leaves an earlier Warp in place, so warping again after false would shift the formants
    // twice.
    if (position == position_ && u == analysed_) return false;
    Begin(u, position);
    AnalysePeriod(x, &model_, &residual_, emphasised_.data());
    return true;
}

void PeriodAnalysis::Warp(FormantWarp &warp) {
    const float gain = warp.Apply(model_.coefficients.data);
    // Input and output must be different buffers, so Warp runs at most once after each Begin.
    residual_.length = warp.Resample(residual_.data, residual_.length, warpedStorage_.data(),
                                     static_cast<int32_t>(warpedStorage_.size()), gain);
    residual_.data = warpedStorage_.data();
}

void PeriodAnalysis::AnalyseWith(PeriodAnalysis &other, const float *x, int32_t u, const float *otherX,
                                 int32_t otherU) {
    Begin(u, -1);
    other.Begin(otherU, -1);
    AnalysePeriods(x, &model_, &residual_, emphasised_.data(), otherX, &other.model_, &other.residual_,
                   other.emphasised_.data());
}

void PeriodAnalysis::AnalyseFour(PeriodAnalysis *const *four, const float *const *x, const int32_t *u) {
    LpcModel *models[4];
    vect<float> *residuals[4];
    float *emphasised[4];
    for (int k = 0; k < 4; ++k) {
        // Begin may reallocate, so the buffer pointers are taken after it.
        four[k]->Begin(u[k], -1);
        models[k] = &four[k]->model_;
        residuals[k] = &four[k]->residual_;
        emphasised[k] = four[k]->emphasised_.data();
    }
    AnalyseFourPeriods(x, models, residuals, emphasised);
}

}  // namespace tv
