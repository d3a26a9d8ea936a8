// All-pole model of one pitch period, with the memories of its two filters.
#ifndef TESSIVAR_ENGINE_LPC_MODEL_H
#define TESSIVAR_ENGINE_LPC_MODEL_H

#include <cstdint>

#include "tessivar/vect.h"

// Pre-emphasis before analysis; the resynthesis de-emphasises with it.
constexpr float kPreEmphasis = 0.98f;

class LpcModel {
public:
    explicit LpcModel(int32_t order);

    // Autocorrelation lags 0 .. order, then Levinson-Durbin into coefficients.
    // length >= order + 1.
    void Analyse(const float *signal, int32_t length);
    // Analyse on two models at once: the same results, in less time, since
    // the two recursions' chains of dependent sums overlap.
    static void AnalysePair(LpcModel &first, const float *firstSignal, int32_t firstLength, LpcModel &second,
                            const float *secondSignal, int32_t secondLength);
    // And on four (models[k] on signals[k], lengths[k] samples), whose four
    // chains keep more of the adder busy than two.
    static void AnalyseFour(LpcModel *const *models, const float *const *signals, const int32_t *lengths);
    // Each sample becomes its prediction error (memory carries over).
    void InverseFilter(float *samples, int32_t count);
    // Each sample becomes the output of 1 / A(z) (memory carries over).
    void SynthesisFilter(float *samples, int32_t count);
    // The same, and each output y[i] also through the de-emphasis into
    // deEmphasised (count floats, not samples): deEmphasised[i] =
    // deEmphasis = kPreEmphasis * deEmphasis + y[i], the state carried in
    // deEmphasis. The same bits as the filter and then the de-emphasis, in
    // less time: the two recursions' chains overlap.
    void SynthesisFilter(float *samples, int32_t count, float *deEmphasised, float &deEmphasis);

    int32_t order;
    vect<float> coefficients;     // a1 .. ap
    vect<float> autocorrelation;  // r0 .. rp
    vect<float> scratch;
    vect<float> analysisMemory;   // newest at entry 0
    vect<float> synthesisMemory;  // newest at entry 0
};

// Analyses the period starting at x (2u + 1 samples readable, u =
// residual->length) into a fresh model and fills the residual. `emphasised`
// is room for the 2u pre-emphasised samples; the form without it makes its
// own.
void AnalysePeriod(const float *x, LpcModel *model, vect<float> *residual, float *emphasised);
void AnalysePeriod(const float *x, LpcModel *model, vect<float> *residual);
// AnalysePeriod on two periods at once (each with its own model, residual
// and room), through LpcModel::AnalysePair: the same results.
void AnalysePeriods(const float *x0, LpcModel *model0, vect<float> *residual0, float *emphasised0, const float *x1,
                    LpcModel *model1, vect<float> *residual1, float *emphasised1);
// And on four, through LpcModel::AnalyseFour: x[k] into models[k] and
// residuals[k], with room emphasised[k].
void AnalyseFourPeriods(const float *const *x, LpcModel *const *models, vect<float> *const *residuals,
                        float *const *emphasised);

#endif
