// The stream driver: turns the host's pull-style, arbitrary-length,
// multi-channel calls into the fixed-length mono blocks the engine processes,
// and compensates the whole pipeline delay by reading ahead, so that a
// stream's output has exactly its input's length and alignment.
#include "plugin/stream.h"

#include <algorithm>
#include <cstring>

#include "engine/api/channel_mix.h"
#include "engine/api/denormals.h"
#include "engine/api/pitch.h"
#include "engine/api/voice_shifter.h"
#include "module/module_state.h"
#include "plugin/stream_buffer.h"
#include "tessivar/tessivar.h"

namespace {

// What an open stream owns: its engine, and the buffer of its priming read,
// made with the stream so that no ProcessStream allocates.
struct StreamEngine {
    StreamEngine(int32_t rate, float ratio, tv::Analysis analysis)
        : shifter(rate, ratio, analysis), priming(static_cast<uint32_t>(shifter.Latency())) {}
    tv::VoiceShifter shifter;
    tv::OwnedStreamBuffer priming;
};

StreamEngine *EngineOf(EffectInstance *instance) { return static_cast<StreamEngine *>(instance->Engine); }

// Averages the channels of a complete block, runs the engine on it and copies
// the result to every channel lane.
void MixBlock(EffectInstance *instance, int32_t channels) {
    tv::VoiceShifter &shifter = EngineOf(instance)->shifter;
    const int32_t frames = shifter.BlockLength();
    float mono[TESSIVAR_LANE_FRAMES];
    const float *lanes[TESSIVAR_MAX_CHANNELS] = {};
    for (int32_t c = 0; c < channels; ++c) lanes[c] = instance->OutputLanes[c];
    tv::MixToMono(lanes, channels, 0, static_cast<size_t>(frames), mono);
    shifter.ProcessBlock(mono);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(instance->OutputLanes[c], mono, sizeof(float) * static_cast<size_t>(frames));
}

// Stores `frames` frames of the channels into the input lanes and replaces
// them by the processed frames of the previous block. A block is processed
// when the first frame of the next one arrives, so the feeder delays by
// exactly N.
void FeedFrames(EffectInstance *instance, float *const *samples, int32_t channels, uint32_t frames) {
    const int32_t blockLength = EngineOf(instance)->shifter.BlockLength();
    uint32_t done = 0;
    while (done < frames) {
        if (instance->BlockPosition == blockLength) {
            for (int32_t c = 0; c < channels; ++c)
                std::memcpy(instance->OutputLanes[c], instance->InputLanes[c],
                            sizeof(float) * static_cast<size_t>(blockLength));
            MixBlock(instance, channels);
            instance->BlockPosition = 0;
        }
        const int32_t position = instance->BlockPosition;
        const uint32_t run = std::min(frames - done, static_cast<uint32_t>(blockLength - position));
        // Every channel's input is taken before any output is written: a
        // host may hand one array for several channels.
        for (int32_t c = 0; c < channels; ++c)
            std::memcpy(instance->InputLanes[c] + position, samples[c] + done, sizeof(float) * run);
        for (int32_t c = 0; c < channels; ++c)
            std::memcpy(samples[c] + done, instance->OutputLanes[c] + position, sizeof(float) * run);
        instance->BlockPosition = position + static_cast<int32_t>(run);
        done += run;
    }
}

// Fewer frames than asked arrived: zeros after them push the delayed signal out.
void ApplyEndRule(EffectInstance *instance, StreamBuffer &buffer, uint32_t delivered) {
    const uint32_t pushed = std::min(buffer.Frames - delivered, instance->TailFrames);
    buffer.Frames = delivered + pushed;
    instance->TailFrames -= pushed;
    instance->InputEnded = 1;
}

// The host's callback on a buffer, which is put back as it was handed over
// (restore) before the driver looks at it again.
template <typename Restore>
uint32_t Pull(EffectInstance *instance, StreamBuffer &buffer, Restore restore) {
    const uint32_t asked = buffer.Frames;
    const uint32_t got = instance->CallBack(instance->CallBackUser, &buffer);
    restore();
    return std::min(got, asked);
}

void Prime(EffectInstance *instance, StreamBuffer &buffer, tv::ChannelGuard &host, uint32_t requested) {
    StreamEngine &stream = *EngineOf(instance);
    const int32_t channels = host.Count();
    const uint32_t length = static_cast<uint32_t>(stream.shifter.Latency());
    StreamBuffer &priming = stream.priming.Prepare(channels);
    const uint32_t primed = Pull(instance, priming, [&stream] { stream.priming.Restore(); });
    FeedFrames(instance, stream.priming.Samples(), channels, length);
    if (primed == length) {
        instance->TailFrames = length;
        instance->InputEnded = 0;
        const uint32_t delivered = Pull(instance, buffer, [&host] { host.Restore(); });
        if (delivered < buffer.Frames) ApplyEndRule(instance, buffer, delivered);
    } else {
        const uint32_t handed = std::min(primed, requested);
        instance->TailFrames = primed - handed;
        instance->InputEnded = 1;
        buffer.Frames = handed;
    }
    FeedFrames(instance, host.Samples(), channels, buffer.Frames);
    instance->StreamChannels = static_cast<uint8_t>(channels);
    instance->Primed = 1;
}

}  // namespace

namespace tv {

void DestroyStream(EffectInstance *instance) {
    delete EngineOf(instance);
    instance->Engine = nullptr;
}

}  // namespace tv

extern "C" {

TESSIVAR_API int32_t TESSIVAR_CALL OpenStream(EffectInstance *instance, const StreamFormat *format) {
    tv::ModuleStateScope scope;
    if (!instance || !format) return 1;
    // A stream still open is replaced, never leaked.
    tv::DestroyStream(instance);
    instance->BlockPosition = 0;
    std::memset(instance->InputLanes, 0, sizeof instance->InputLanes);
    std::memset(instance->OutputLanes, 0, sizeof instance->OutputLanes);
    instance->Primed = 0;
    instance->InputEnded = 0;
    instance->StreamChannels = 0;

    const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(format->nSamplesPerSec, 0x7FFFFFFF));
    if (rate < TESSIVAR_MIN_RATE || rate > TESSIVAR_MAX_RATE) return 1;

    // A pitch outside the window's range (only a preset store can hold one)
    // is held to it; the stored value is kept.
    instance->Engine = new StreamEngine(rate, tv::Pitch::FromStoredPercent(instance->Pitch).Ratio(),
                                        tv::AnalysisForCode(instance->Analysis));
    return 0;
}

TESSIVAR_API int32_t TESSIVAR_CALL ProcessStream(StreamBuffer *buffer, EffectInstance *instance) {
    tv::ModuleStateScope scope;
    if (!buffer || !instance) return 0;
    tv::DenormalScope denormals;
    const uint32_t requested = buffer->Frames;
    const int32_t channels = tv::ChannelCount(*buffer);
    buffer->ValidFrames = 0;
    if (channels < 1) return 0;
    // Every entry, also beyond the lanes' eight: the buffer is cleared
    // before a list too long for them is refused.
    for (float *const *p = buffer->Channels.First; p != buffer->Channels.Last; ++p)
        if (!*p) return 0;
    tv::ClearSamples(*buffer);
    // No engine (no stream, or a refused rate), no callback, more channels
    // than the lanes hold, or a channel count that changed within the
    // stream: nothing is produced and nothing but the buffer is touched.
    if (!instance->Engine || !instance->CallBack || channels > TESSIVAR_MAX_CHANNELS ||
        (instance->Primed && instance->StreamChannels != channels))
        return 0;

    tv::ChannelGuard host(*buffer);
    if (!instance->Primed) {
        Prime(instance, *buffer, host, requested);
    } else if (!instance->InputEnded) {
        const uint32_t delivered = Pull(instance, *buffer, [&host] { host.Restore(); });
        if (delivered != buffer->Frames) ApplyEndRule(instance, *buffer, delivered);
        FeedFrames(instance, host.Samples(), channels, buffer->Frames);
    } else {
        if (instance->TailFrames == 0) return 0;
        buffer->Frames = std::min(instance->TailFrames, buffer->Frames);
        FeedFrames(instance, host.Samples(), channels, buffer->Frames);
        instance->TailFrames -= buffer->Frames;
    }
    const uint32_t produced = buffer->Frames;
    buffer->Frames = requested;
    buffer->ValidFrames = static_cast<int32_t>(produced);
    return static_cast<int32_t>(produced);
}

TESSIVAR_API int32_t TESSIVAR_CALL CloseStream(EffectInstance *instance) {
    tv::ModuleStateScope scope;
    if (!instance) return 0;
    tv::DestroyStream(instance);
    return 1;
}

}  // extern "C"
