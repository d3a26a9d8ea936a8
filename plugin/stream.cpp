// The stream driver: turns the host's pull-style, arbitrary-length,
// multi-channel calls into the fixed-length mono blocks the engine processes,
// and compensates the whole pipeline delay by reading ahead, so that a
// stream's output has exactly its input's length and alignment.
#include <algorithm>
#include <cstring>

#include "engine/denormals.h"
#include "engine/voice_shifter.h"
#include "module/module_state.h"
#include "plugin/stream_buffer.h"
#include "tessivar/tessivar.h"

namespace {

tv::VoiceShifter *EngineOf(EffectInstance *instance) { return static_cast<tv::VoiceShifter *>(instance->Engine); }

// Pitches outside the window's range (only a preset store can hold them)
// would give the engine a ratio it cannot use; the stored value is kept.
float RatioFor(int32_t pitch) {
    const int32_t held = std::min(TESSIVAR_PITCH_MAX, std::max(TESSIVAR_PITCH_MIN, pitch));
    return static_cast<float>(held / 100.0);
}

// Averages the channels of a complete block, runs the engine on it and copies
// the result to every channel lane.
void MixBlock(EffectInstance *instance, int32_t channels) {
    tv::VoiceShifter *engine = EngineOf(instance);
    const int32_t n = engine->BlockLength();
    float mono[TESSIVAR_LANE_FRAMES];
    const float divisor = static_cast<float>(channels);
    for (int32_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t c = 0; c < channels; ++c) sum += instance->OutputLanes[c][i];
        mono[i] = sum / divisor;
    }
    engine->ProcessBlock(mono);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(instance->OutputLanes[c], mono, sizeof(float) * static_cast<size_t>(n));
}

// Stores `frames` frames of the buffer into the input lanes and replaces them
// by the processed frames of the previous block. A block is processed when the
// first frame of the next one arrives, so the feeder delays by exactly N.
void FeedFrames(EffectInstance *instance, StreamBuffer &buffer, uint32_t frames) {
    const int32_t channels = tv::ChannelCount(buffer);
    const int32_t n = EngineOf(instance)->BlockLength();
    float *const *samples = buffer.Channels.First;
    uint32_t k = 0;
    while (k < frames) {
        if (instance->BlockPosition == n) {
            for (int32_t c = 0; c < channels; ++c)
                std::memcpy(instance->OutputLanes[c], instance->InputLanes[c], sizeof(float) * static_cast<size_t>(n));
            MixBlock(instance, channels);
            instance->BlockPosition = 0;
        }
        const int32_t pos = instance->BlockPosition;
        const uint32_t run = std::min(frames - k, static_cast<uint32_t>(n - pos));
        for (int32_t c = 0; c < channels; ++c) {
            float *s = samples[c] + k;
            float *in = instance->InputLanes[c] + pos;
            const float *out = instance->OutputLanes[c] + pos;
            for (uint32_t j = 0; j < run; ++j) {
                in[j] = s[j];
                s[j] = out[j];
            }
        }
        instance->BlockPosition = pos + static_cast<int32_t>(run);
        k += run;
    }
}

// Fewer frames than asked arrived: zeros after them push the delayed signal out.
void ApplyEndRule(EffectInstance *instance, StreamBuffer &buffer, uint32_t delivered) {
    const uint32_t d = std::min(buffer.Frames - delivered, instance->TailFrames);
    buffer.Frames = delivered + d;
    instance->TailFrames -= d;
    instance->InputEnded = 1;
}

uint32_t Pull(EffectInstance *instance, StreamBuffer &buffer) {
    const uint32_t asked = buffer.Frames;
    const uint32_t got = instance->CallBack(instance->CallBackUser, &buffer);
    buffer.Frames = asked;  // a callback that moved it cannot make us overrun
    return std::min(got, asked);
}

void Prime(EffectInstance *instance, StreamBuffer &buffer, uint32_t requested) {
    const int32_t channels = tv::ChannelCount(buffer);
    const uint32_t length = static_cast<uint32_t>(EngineOf(instance)->Latency());
    StreamBuffer priming{};
    tv::AllocateChannels(priming, channels, length);
    tv::ClearSamples(priming);
    const uint32_t c = Pull(instance, priming);
    priming.Frames = length;
    FeedFrames(instance, priming, length);
    if (c == length) {
        instance->TailFrames = length;
        instance->InputEnded = 0;
        const uint32_t r = Pull(instance, buffer);
        if (r < buffer.Frames) ApplyEndRule(instance, buffer, r);
    } else {
        const uint32_t m = std::min(c, requested);
        instance->TailFrames = c - m;
        instance->InputEnded = 1;
        buffer.Frames = m;
    }
    FeedFrames(instance, buffer, buffer.Frames);
    tv::ReleaseChannels(priming);
    tv::FreeChannelList(priming);
    instance->StreamChannels = static_cast<uint8_t>(channels);
    instance->Primed = 1;
}

void DestroyEngine(EffectInstance *instance) {
    delete EngineOf(instance);
    instance->Engine = nullptr;
}

}  // namespace

extern "C" {

TESSIVAR_API int32_t TESSIVAR_CALL OpenStream(EffectInstance *instance, const StreamFormat *format) {
    tv::ModuleStateScope scope;
    // A stream still open is replaced, never leaked.
    DestroyEngine(instance);
    instance->BlockPosition = 0;
    std::memset(instance->InputLanes, 0, sizeof instance->InputLanes);
    std::memset(instance->OutputLanes, 0, sizeof instance->OutputLanes);
    instance->Primed = 0;
    instance->InputEnded = 0;
    instance->StreamChannels = 0;

    const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(format->nSamplesPerSec, 0x7FFFFFFF));
    if (rate < TESSIVAR_MIN_RATE || rate > TESSIVAR_MAX_RATE) return 1;

    const tv::Analysis analysis =
        instance->Analysis == TESSIVAR_ANALYSIS_ROBUST ? tv::Analysis::kRobust : tv::Analysis::kDesign;
    instance->Engine = new tv::VoiceShifter(rate, RatioFor(instance->Pitch), analysis);
    return 0;
}

TESSIVAR_API int32_t TESSIVAR_CALL ProcessStream(StreamBuffer *buffer, EffectInstance *instance) {
    tv::ModuleStateScope scope;
    tv::DenormalScope denormals;
    const uint32_t requested = buffer->Frames;
    const int32_t channels = tv::ChannelCount(*buffer);
    buffer->ValidFrames = 0;
    if (channels < 1) return 0;
    tv::ClearSamples(*buffer);
    // No engine (no stream, or a refused rate), more channels than the lanes
    // hold, or a channel count that changed within the stream: nothing is
    // produced and nothing but the buffer is touched.
    if (!instance->Engine || channels > TESSIVAR_MAX_CHANNELS ||
        (instance->Primed && instance->StreamChannels != channels))
        return 0;

    if (!instance->Primed) {
        Prime(instance, *buffer, requested);
    } else if (!instance->InputEnded) {
        const uint32_t r = Pull(instance, *buffer);
        if (r != buffer->Frames) ApplyEndRule(instance, *buffer, r);
        FeedFrames(instance, *buffer, buffer->Frames);
    } else {
        if (instance->TailFrames == 0) return 0;
        buffer->Frames = std::min(instance->TailFrames, buffer->Frames);
        FeedFrames(instance, *buffer, buffer->Frames);
        instance->TailFrames -= buffer->Frames;
    }
    const uint32_t produced = buffer->Frames;
    buffer->Frames = requested;
    buffer->ValidFrames = static_cast<int32_t>(produced);
    return static_cast<int32_t>(produced);
}

TESSIVAR_API int32_t TESSIVAR_CALL CloseStream(EffectInstance *instance) {
    tv::ModuleStateScope scope;
    DestroyEngine(instance);
    return 1;
}

}  // extern "C"
