// The pitch-changing block engine beneath tv::VoiceShifter. It takes mono
// blocks of exactly N samples, keeps the input's last eight blocks, and runs
// the period pipeline on them (period_pipeline.h): every pitch period is
// resynthesised at its new length and mixed with a gated dry path. At a
// pitch ratio of exactly 1 it gives back its input instead, delayed by
// 4N + 1 samples; the pipeline keeps running beneath, so either way may
// follow the other with a one-block crossfade.
#ifndef TESSIVAR_ENGINE_VOICES_ANALYZER_H
#define TESSIVAR_ENGINE_VOICES_ANALYZER_H

#include <cstdint>
#include <vector>

#include "engine/kit/dimensions.h"
#include "engine/pipeline/period_pipeline.h"
#include "engine/pipeline/period_stages.h"

class CVoicesAnalyzer {
public:
    // The pipeline sees input samples held to +-kLoudest (the input clamp,
    // period_stages.h); the pass-through gives back the samples as they
    // came.
    static constexpr float kLoudest = tv::stages::kLoudest;

    // Ready for blocks at `sampleRate` Hz (4000 or more) and the ratio of
    // output to input pitch, periods measured by `analysis`. May throw
    // std::bad_alloc.
    CVoicesAnalyzer(int32_t sampleRate, float pitchRatio, tv::Analysis analysis = tv::Analysis::kDesign);
    virtual ~CVoicesAnalyzer();
    CVoicesAnalyzer(const CVoicesAnalyzer &) = default;
    CVoicesAnalyzer &operator=(const CVoicesAnalyzer &) = delete;

    const tv::Dimensions &Sizes() const { return dims_; }
    int32_t BlockLength() const { return dims_.blockLength; }
    // Delay of the output behind the newest input sample: 4N + 1.
    int32_t Latency() const { return 4 * dims_.blockLength + 1; }

    float Pitch() const { return pitchRatio_; }
    // From the next block on.
    void SetPitch(float ratio) { pitchRatio_ = ratio; }

    // A moving pitch (PeriodPipeline::SetRatioSource; not owned) and the
    // formant factor, from the next block on.
    void SetRatioSource(const tv::RatioSource *source) { pipeline_.SetRatioSource(source); }
    const tv::RatioSource *Source() const { return pipeline_.Source(); }
    void SetFormant(float factor) { pipeline_.SetFormant(factor); }
    float Formant() const { return pipeline_.Formant(); }

    // The state right after construction, at the current ratio.
    void Reset();

    // Replaces the N samples of block in place. A sample that is not a
    // finite number enters as 0 (and is counted). Where the ratio changes
    // to or from exactly 1 (with formants unmoved and no moving pitch), the
    // block crossfades between the synthesised and the passed-through
    // signal.
    void ProcessBlock(float *block);

    // Input samples replaced by 0 since construction or Reset.
    uint64_t NonFiniteCount() const { return nonFinite_; }

    // The input's last 8N samples as the pipeline sees them, the newest
    // block last, and the pipeline, for tools that trace it.
    const float *History() const { return history_.data(); }
    const tv::PeriodPipeline &Pipeline() const { return pipeline_; }

private:
    // Appends the block to both histories: as it came (non-finite as 0) for
    // the pass-through, held to +-kLoudest for the pipeline.
    void TakeInput(const float *block);
    // Replaces the pipeline's block by the pass-through, whole or in a
    // crossfade when the ratio has just changed to or from 1.
    void PassThrough(float *block);

    tv::Dimensions dims_;
    float pitchRatio_;
    std::vector<float> history_;
    // The raw input for the pass-through: 5N + 1 samples, the newest block
    // last, so its first N are 4N + 1 behind.
    std::vector<float> passHistory_;
    tv::PeriodPipeline pipeline_;
    uint64_t nonFinite_ = 0;
    // Whether the previous block passed its input through (-1: no block
    // since Reset, so the first takes its own ratio's path whole).
    int32_t wasPassing_ = -1;
};

#endif
