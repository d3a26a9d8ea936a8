/*
 * Lets a stream of calls of any length drive an engine that works on blocks of exactly N samples.
 * Process collects input in one buffer while it hands out the previous result from another, and
 * runs the engine between the two whenever a block is full. ProcessBlock goes straight to the
 * engine, and the settings are forwarded to it. A pitch curve is held here, and the engine only
 * points to it.
 */
#include "engine/api/voice_shifter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/api/denormals.h"
#include "engine/schedulers/tracing.h"
#include "engine/schedulers/voices_analyzer.h"

namespace tv {

struct VoiceShifter::Engine : CVoicesAnalyzer {
    using CVoicesAnalyzer::CVoicesAnalyzer;
};

// The reference is good only as long as the shifter lives.
const CVoicesAnalyzer &Tracing::BlockEngine(const VoiceShifter &shifter) { return *shifter.engine_; }

// The members depend on their order: blockLength_ asks engine_, and the buffers are sized by
// blockLength_. The zeroed handing_ makes the first N output samples silence.
VoiceShifter::VoiceShifter(int32_t sampleRate, float pitchRatio, tv::Analysis analysis)
    : engine_(new Engine(CheckedSampleRate(sampleRate), pitchRatio, analysis)),
      analysis_(analysis),
      sampleRate_(sampleRate),
      blockLength_(engine_->BlockLength()),
      collecting_(new float[static_cast<size_t>(blockLength_)]()),
      handing_(new float[static_cast<size_t>(blockLength_)]()) {}

VoiceShifter::VoiceShifter(const VoiceShifter &other)
    : engine_(new Engine(*other.engine_)),
      analysis_(other.analysis_),
      sampleRate_(other.sampleRate_),
      blockLength_(other.blockLength_),
      collecting_(new float[static_cast<size_t>(blockLength_)]),
      handing_(new float[static_cast<size_t>(blockLength_)]),
      position_(other.position_),
      curve_(other.curve_) {
    std::copy(other.collecting_.get(), other.collecting_.get() + blockLength_, collecting_.get());
    std::copy(other.handing_.get(), other.handing_.get() + blockLength_, handing_.get());
    // The original's own curve is its own: the copy reads its copy.
    if (other.engine_->Source() == &other.curve_) engine_->SetRatioSource(&curve_);
}

VoiceShifter::~VoiceShifter() = default;

// The pitch ratio and the stored curve are kept; only the signal state goes, so the next N samples
// out are silence again.
void VoiceShifter::Reset() {
    engine_->Reset();
    std::fill(collecting_.get(), collecting_.get() + blockLength_, 0.0f);
    std::fill(handing_.get(), handing_.get() + blockLength_, 0.0f);
    position_ = 0;
}

float VoiceShifter::Pitch() const { return engine_->Pitch(); }

void VoiceShifter::SetPitch(float ratio) { engine_->SetPitch(ratio); }

// The engine has one source, so this also displaces a curve set by SetPitchCurve. The source is
// not owned and must outlive its use.
void VoiceShifter::SetPitchSource(const RatioSource *source) { engine_->SetRatioSource(source); }

const RatioSource *VoiceShifter::PitchSource() const { return engine_->Source(); }

void VoiceShifter::SetPitchCurve(PitchCurve curve) {
    // The engine reads the curve it has until it is told of the new one.
    engine_->SetRatioSource(nullptr);
    curve_ = std::move(curve);
    // An empty curve leaves no source, so the fixed ratio applies.
    if (!curve_.Empty()) engine_->SetRatioSource(&curve_);
}

void VoiceShifter::SetFormant(float factor) { engine_->SetFormant(factor); }

float VoiceShifter::Formant() const { return engine_->Formant(); }

uint64_t VoiceShifter::NonFiniteSamples() const { return engine_->NonFiniteCount(); }

int32_t VoiceShifter::BlockLatency() const { return engine_->Latency(); }

// The FIFO's N on top of the engine's 4N + 1: with N = 256, 256 + 1025 = 1281 samples.
int32_t VoiceShifter::Latency() const { return blockLength_ + BlockLatency(); }

// Skips the FIFO, so the block must hold N samples and the delay is BlockLatency alone.
void VoiceShifter::ProcessBlock(float *block) { engine_->ProcessBlock(block); }

void VoiceShifter::Process(const float *in, float *out, size_t frames) {
    // The same arithmetic as the C stream driver, which flushes subnormals
    // for the length of each call.
    DenormalScope denormals;
    const int32_t n = blockLength_;
    size_t k = 0;
    while (k < frames) {
        // A block is processed when the first frame of the next one arrives,
        // so the FIFO delays by exactly N.
        if (position_ == n) {
            std::memcpy(handing_.get(), collecting_.get(), sizeof(float) * static_cast<size_t>(n));
            engine_->ProcessBlock(handing_.get());
            position_ = 0;
        }
        // Runs stop at the block's end. With N = 256, position 200 and 100 frames, 56 are moved,
        // the engine runs, then the other 44.
        const size_t run = std::min(frames - k, static_cast<size_t>(n - position_));
        float *collect = collecting_.get() + position_;
        const float *hand = handing_.get() + position_;
        for (size_t j = 0; j < run; ++j) {
            // Null input counts as silence. The sample is read before out is written, so in and
            // out may be the same buffer.
            const float x = in ? in[k + j] : 0.0f;
            out[k + j] = hand[j];
            collect[j] = x;
        }
        position_ += static_cast<int32_t>(run);
        k += run;
    }
}

}  // namespace tv
