#include "engine/pipeline/resynthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kit/dimensions.h"

namespace tv {

Resynthesis::Resynthesis(int32_t order, int32_t longestPeriod, int32_t longestSynthesised, int32_t largestOrder)
    : shaper_(largestOrder),
      synthesis_(order),
      excitation_(static_cast<size_t>(std::max({longestSynthesised, longestPeriod, 1}))),
      output_(excitation_.size()),
      firstPass_(excitation_.size()),
      lastModel_(excitation_.size()),
      lastMemory_(static_cast<size_t>(std::max(order, 0))),
      savedMemory_(static_cast<size_t>(std::max(order, 0))) {}

void Resynthesis::Reset() {
    for (vect<float> *v : {&synthesis_.coefficients, &synthesis_.autocorrelation, &synthesis_.scratch,
                           &synthesis_.analysisMemory, &synthesis_.synthesisMemory})
        std::fill(v->data, v->data + v->length, 0.0f);
    deEmphasis_ = 0.0f;
}

Resynthesis::Period Resynthesis::SynthesizePeriod(int32_t target, const LpcModel &model, const vect<float> &residual,
                                                  Manner manner) {
    // The design raises long periods to a multiple of 4 samples, a pitch
    // error of up to 3 samples per period.
    const int32_t length = manner.exactLength ? std::max(target, 0) : SynthesisLength(std::max(target, 0));
    if (excitation_.size() < static_cast<size_t>(length)) {
        // Only a caller beyond its own bound gets here.
        excitation_.resize(static_cast<size_t>(length));
        output_.resize(static_cast<size_t>(length));
    }
    vect<float> excitation(excitation_.data(), length);
    if (manner.refined)
        shaper_.Shape(excitation, residual, manner.placement);
    else
        shaper_.Shape(excitation, residual);
    return Filter(excitation.data, length, model.coefficients.data, model.order, manner);
}

Resynthesis::Period Resynthesis::Filter(float *excitation, int32_t length, const float *coefficients, int32_t order,
                                        Manner manner) {
    const int32_t fade = length / 2;
    if (!(manner.settle || manner.blend) || fade == 0) return FilterOnce(excitation, length, coefficients, order);
    if (lastModel_.size() < static_cast<size_t>(length)) {
        // Only a caller beyond its own bound gets here.
        lastModel_.resize(static_cast<size_t>(length));
        firstPass_.resize(static_cast<size_t>(length));
    }
    // What the output fades from: after a model unlike the last one, the
    // last model carrying on with this excitation, from copies of the
    // memories; else the new model carrying on from the last one's memories,
    // a first pass that leaves the memories the new model's own.
    const int32_t p = synthesis_.order;
    float *from = lastModel_.data();
    if (manner.blend) {
        std::copy_n(excitation, fade, from);
        std::copy_n(synthesis_.synthesisMemory.data, p, lastMemory_.data());
        synthesis_.SynthesisFilter(from, fade);
        std::copy_n(lastMemory_.data(), p, synthesis_.synthesisMemory.data);
        float state = deEmphasis_;
        for (int32_t i = 0; i < fade; ++i) from[i] = state = kPreEmphasis * state + from[i];
    }
    if (manner.settle) {
        // The filters work in place, so the first pass runs on a copy.
        float *first = firstPass_.data();
        std::copy_n(excitation, length, first);
        const Period once = FilterOnce(first, length, coefficients, order);
        if (!manner.blend) std::copy_n(once.samples, fade, from);
    }
    const Period made = FilterOnce(excitation, length, coefficients, order);
    float *out = output_.data();
    for (int32_t i = 0; i < fade; ++i) {
        const float toward = static_cast<float>(i + 1) / static_cast<float>(fade + 1);
        if (std::isfinite(from[i])) out[i] = (1.0f - toward) * from[i] + toward * out[i];
    }
    return made;
}

Resynthesis::Period Resynthesis::FilterOnce(float *excitation, int32_t length, const float *coefficients,
                                            int32_t order) {
    if (output_.size() < static_cast<size_t>(length)) output_.resize(static_cast<size_t>(length));
    const int32_t used = std::min(order, synthesis_.order);
    std::memcpy(synthesis_.coefficients.data, coefficients, sizeof(float) * static_cast<size_t>(used));
    if (!widening_.empty())
        for (int32_t k = 0; k < used; ++k) synthesis_.coefficients.data[k] *= widening_[static_cast<size_t>(k)];
    float *out = output_.data();
    float state = deEmphasis_;
    synthesis_.SynthesisFilter(excitation, length, out, state);
    // The recursion carries any overflow into every later sample, so the
    // last state tells whether the period left the finite range.
    if (!std::isfinite(state)) {
        std::fill(out, out + length, 0.0f);
        std::fill(synthesis_.synthesisMemory.data, synthesis_.synthesisMemory.data + synthesis_.synthesisMemory.length,
                  0.0f);
        state = 0.0f;
    }
    deEmphasis_ = state;
    return Period{out, length};
}

void Resynthesis::SetWidening(int32_t rate, float hertz) {
    widening_.clear();
    if (!(hertz > 0.0f) || rate <= 0) return;
    const double g = std::exp(-3.14159265358979323846 * hertz / rate);
    double power = g;
    for (int32_t k = 0; k < synthesis_.order; ++k, power *= g) widening_.push_back(static_cast<float>(power));
}

void Resynthesis::Checkpoint() {
    std::copy_n(synthesis_.synthesisMemory.data, synthesis_.order, savedMemory_.data());
    savedDeEmphasis_ = deEmphasis_;
}

void Resynthesis::Rewind() {
    std::copy_n(savedMemory_.data(), synthesis_.order, synthesis_.synthesisMemory.data);
    deEmphasis_ = savedDeEmphasis_;
}

}  // namespace tv
