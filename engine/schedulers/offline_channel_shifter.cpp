/*
 * Shifts whole recordings of several channels with OfflineShifter engines, one a channel or one
 * for the mono mix, and splits the threads among them. Settings come before the first Write, since
 * the engines refuse them afterwards; then come Write, Finish and Read. Engines may progress at
 * different speeds, so reading is held to the frames that all of them have ready.
 */
#include "engine/api/offline_channel_shifter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/api/channel_mix.h"
#include "engine/schedulers/work_pool.h"

namespace tv {

namespace {

constexpr size_t kMixChunk = 4096;

// Called from the initializer list, so a bad count throws before any engine is built.
int32_t CheckedChannels(int32_t channels) {
    if (channels < 1 || channels > ChannelShifter::kMaxChannels)
        throw std::invalid_argument("channel count outside 1 .. " + std::to_string(ChannelShifter::kMaxChannels));
    return channels;
}

}  // namespace

OfflineChannelShifter::OfflineChannelShifter(int32_t sampleRate, float pitchRatio, int32_t channels,
                                             int32_t threads, Analysis analysis, Policy policy)
    : channels_(CheckedChannels(channels)) {
    if (policy != Policy::kPerChannel && policy != Policy::kMonoMix) throw std::invalid_argument("unknown channel policy");
    const int32_t all = std::max(threads > 0 ? threads : UsableCores(), 1);
    const int32_t engines = policy == Policy::kMonoMix ? 1 : channels_;
    // Each engine's ordered stages run on one thread, so engines side by
    // side use more cores than one engine after another.
    const int32_t atOnce = std::min(engines, all);
    // Two channels on 8 threads give two engines of 4 threads; six channels on 4 threads give 1
    // thread each, with four engines running at once.
    const int32_t each = std::max(all / atOnce, 1);
    for (int32_t e = 0; e < engines; ++e)
        engines_.emplace_back(new OfflineShifter(sampleRate, pitchRatio, each, analysis));
    if (atOnce > 1) pool_.reset(new WorkPool(atOnce));
    // A non-empty mono_ is what tells Write to mix. A single channel needs no mix and goes
    // straight to its engine under either policy.
    if (engines == 1 && channels_ > 1) mono_.resize(kMixChunk);
}

OfflineChannelShifter::~OfflineChannelShifter() = default;

// Each item works on its own engine, so the work needs no lock between items.
template <class Work>
void OfflineChannelShifter::ForEachEngine(Work work) {
    if (pool_)
        pool_->Run(engines_.size(), [&](size_t e, int32_t) { work(*engines_[e], e); });
    else
        for (size_t e = 0; e < engines_.size(); ++e) work(*engines_[e], e);
}

// The engines keep the pointer, not a copy, so the source must outlive their use of it.
void OfflineChannelShifter::SetPitchSource(const RatioSource *source) {
    for (auto &engine : engines_) engine->SetPitchSource(source);
}

void OfflineChannelShifter::SetFormant(float factor) {
    for (auto &engine : engines_) engine->SetFormant(factor);
}

void OfflineChannelShifter::Write(const float *const *in, size_t frames) {
    if (mono_.empty()) {
        ForEachEngine([&](OfflineShifter &engine, size_t e) { engine.Write(in[e], frames); });
        return;
    }
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(kMixChunk, frames - done);
        // The engine copies its input before Write returns, so the one buffer serves every chunk:
        // 10000 frames go as 4096, 4096 and 1808.
        MixToMono(in, channels_, done, run, mono_.data());
        engines_.front()->Write(mono_.data(), run);
        done += run;
    }
}

void OfflineChannelShifter::Finish() {
    ForEachEngine([](OfflineShifter &engine, size_t) { engine.Finish(); });
}

size_t OfflineChannelShifter::Available() const {
    // With 300 frames ready in one engine and 500 in another, 300 can be read; the other 200 stay
    // in their engine.
    size_t count = engines_.front()->Available();
    for (const auto &engine : engines_) count = std::min(count, engine->Available());
    return count;
}

size_t OfflineChannelShifter::Read(float *const *out, size_t maxFrames) {
    // Output waiting in an engine shrinks only through Read, so each engine still has these frames
    // when its turn comes and the channels stay aligned.
    const size_t count = std::min(maxFrames, Available());
    for (size_t e = 0; e < engines_.size(); ++e) engines_[e]->Read(out[e], count);
    // The mono mix: the one engine's output in every channel.
    if (engines_.size() == 1)
        for (int32_t c = 1; c < channels_; ++c) std::memcpy(out[c], out[0], sizeof(float) * count);
    return count;
}

uint64_t OfflineChannelShifter::NonFiniteSamples() const {
    uint64_t count = 0;
    for (const auto &engine : engines_) count += engine->NonFiniteSamples();
    return count;
}

}  // namespace tv
