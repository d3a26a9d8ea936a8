// The stream driver through the C entry points only, under a host that the
// input scripts: the rate and pitch of each stream, the channels and frames
// of each ProcessStream call, and what the pull callback does each time it
// is called (how many frames it returns, what it writes, non-finite and huge
// samples among them, and what it leaves changed in the buffer: the channel
// list grown, shrunk, emptied, reversed or replaced, its entries replaced,
// Frames moved). Between calls a stream may be reopened or closed, the
// instance copied, the callback unregistered, or entry points called with
// null arguments.
//
// Whatever the callback does, the driver puts the buffer back, touches
// nothing outside the instance and the arrays it handed over (the
// sanitizers watch), produces no more than asked and keeps Frames as given;
// a stream ends by itself, its output is exactly as long as its input and
// finite, every channel carries the same signal, and at pitch 100 the output
// of a mono stream is its input (non-finite samples as 0).
//
// Input: a rate byte and a pitch byte, then operations until the input
// ends, each an operation byte and its arguments; the callback takes its
// action byte (and arguments) from the input as it is called.
//
// Built twice: with TESSIVAR_FUZZ_ROBUST every stream measures its periods
// with the robust analysis (a tracker with state of its own), else with the
// design's.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessivar/tessivar.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

#if defined(TESSIVAR_FUZZ_ROBUST)
constexpr const char *kTarget = "stream_robust";
constexpr uint8_t kAnalysis = TESSIVAR_ANALYSIS_ROBUST;
#else
constexpr const char *kTarget = "stream";
constexpr uint8_t kAnalysis = TESSIVAR_ANALYSIS_DESIGN;
#endif
// More channels than a stream may have, so that the lists the callback
// leaves behind can be too long.
constexpr int32_t kHostChannels = 12;
// Enough for any call: the callback never writes more than Frames.
constexpr uint32_t kMaxRequest = 5000;
// Input beyond this ends the stream, to keep each case short.
constexpr uint64_t kMaxInputFrames = 60000;

const uint32_t kRates[] = {44100, 48000, 8000, 22050, 88200, 4000, 11025, 32000,
                           16000, 3999, 88201, 0,    96000, 0xFFFFFFFFu, 7919, 44101};
const int32_t kPitches[] = {100, 150, 33, 250, 50, 200, 32, 251, 0, -100, INT32_MIN, INT32_MAX, 75, 125, 99, 101};

// Channel arrays the host owns, the list of them, and the record.
struct HostBuffer {
    std::vector<std::unique_ptr<float[]>> arrays;
    std::unique_ptr<float *[]> list;
    StreamBuffer record{};

    HostBuffer(int32_t channels, uint32_t frames) : list(new float *[channels > 0 ? channels : 1]) {
        for (int32_t c = 0; c < channels; ++c) {
            // Exactly the frames asked for, so that a write past them is caught.
            arrays.emplace_back(new float[frames]);
            list[c] = arrays.back().get();
        }
        record.Channels.Proxy = &record.Channels;
        record.Channels.First = channels > 0 ? list.get() : nullptr;
        record.Channels.Last = record.Channels.End = channels > 0 ? list.get() + channels : nullptr;
        record.Frames = frames;
        record.HostWord = 0x5EED;
    }
};

// Lists the callback may leave in a buffer in place of the one it was given:
// they point at arrays the host owns, large enough for any call.
struct SpareArrays {
    std::vector<std::unique_ptr<float[]>> arrays;
    float *list[kHostChannels];
    SpareArrays() {
        for (float *&p : list) {
            arrays.emplace_back(new float[kMaxRequest]());
            p = arrays.back().get();
        }
    }
};

float Sample(uint8_t shape, uint64_t frame, int32_t channel) {
    // Voice-like tones (so that the pitch tracker engages) and steps, with
    // now and then a sample no voice has.
    static const float kOdd[] = {NAN, INFINITY, -INFINITY, FLT_MAX, -3.4e38f, 1e-40f, 1e30f, -0.0f};
    const uint32_t period = 20u + (shape & 0x3F) * 3u;
    if ((shape & 0xC0) == 0xC0 && frame % 7 == 3) return kOdd[(frame / 7 + shape) % 8];
    if (shape & 1) return ((frame / period + static_cast<uint64_t>(channel)) & 1) ? 0.25f : -0.25f;
    const double phase = 2.0 * 3.14159265358979 * static_cast<double>(frame % period) / period;
    return static_cast<float>(0.5 * std::sin(phase) + 0.2 * std::sin(3.0 * phase + channel));
}

struct Host {
    fuzz::Script script;
    SpareArrays spare;
    EffectInstance *instance = nullptr;

    // The open stream, as the host sees it.
    bool open = false;
    int32_t channels = 0;  // of the first call that could prime the stream, 0 before
    bool mono100 = false;
    bool inputEnded = false;
    bool finished = false;
    uint64_t inputFrames = 0, outputFrames = 0;
    std::vector<float> input, output;  // channel 0, for the pass-through check
    int calls = 0;                     // callback calls during one ProcessStream
    bool registered = true;            // the callback, not null, is registered

    Host(const uint8_t *data, size_t size) : script(data, size) {}

    void Open() {
        const uint8_t rate = script.Byte(), pitch = script.Byte();
        instance->Pitch = kPitches[pitch & 15];
        instance->Analysis = kAnalysis;
        StreamFormat format{};
        format.nSamplesPerSec = kRates[rate & 15];
        format.nChannels = 1;
        open = OpenStream(instance, &format) == 0;
        const bool supported = format.nSamplesPerSec >= TESSIVAR_MIN_RATE && format.nSamplesPerSec <= TESSIVAR_MAX_RATE;
        FUZZ_CHECK(kTarget, open == supported,
                   "OpenStream at " + std::to_string(format.nSamplesPerSec) + " Hz returned " + (open ? "0" : "non-zero"));
        channels = 0;
        mono100 = instance->Pitch == 100;
        inputEnded = finished = false;
        inputFrames = outputFrames = 0;
        input.clear();
        output.clear();
    }

    uint32_t Pull(StreamBuffer *buffer) {
        ++calls;
        FUZZ_CHECK(kTarget, !inputEnded, "the callback was called again after it had ended the input");
        const uint32_t frames = buffer->Frames;
        const int32_t count = buffer->Channels.First ? static_cast<int32_t>(buffer->Channels.Last - buffer->Channels.First) : 0;
        FUZZ_CHECK(kTarget, count >= 1 && count <= TESSIVAR_MAX_CHANNELS,
                   "the callback got a buffer of " + std::to_string(count) + " channels");
        for (int32_t c = 0; c < count; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                FUZZ_CHECK(kTarget, buffer->Channels.First[c][i] == 0.0f,
                           "the callback got channel " + std::to_string(c) + " not cleared at frame " + std::to_string(i));

        const uint8_t action = script.Done() ? 0xFF : script.Byte();
        uint32_t returned = frames;
        switch (action & 3) {
        case 0: break;
        case 1: returned = frames ? script.U16() % frames : 0; break;
        case 2: returned = 0; break;
        case 3: returned = frames + 1 + script.Byte(); break;  // more than asked
        }
        if (script.Done() || inputFrames >= kMaxInputFrames) returned = 0;
        const uint32_t written = returned < frames ? returned : frames;
        const uint8_t shape = script.Byte();
        for (int32_t c = 0; c < count; ++c)
            for (uint32_t i = 0; i < written; ++i) buffer->Channels.First[c][i] = Sample(shape, inputFrames + i, c);
        for (uint32_t i = 0; i < written; ++i) input.push_back(buffer->Channels.First[0][i]);
        inputFrames += written;
        if (returned < frames) inputEnded = true;

        // What the callback leaves behind.
        StreamChannelList &list = buffer->Channels;
        const uint8_t n = script.Byte() % (kHostChannels + 1);
        switch ((action >> 2) & 7) {
        case 1: list.First = spare.list; list.Last = list.End = spare.list + n; break;  // another list
        case 2: list.First = list.Last = list.End = nullptr; break;                     // none
        case 3: list.First = spare.list + n; list.Last = spare.list; break;             // reversed
        case 4: list.Last = list.First; break;                                          // emptied
        case 5: buffer->Frames = script.U16(); break;                                   // a moved count
        case 6:                                                                         // other arrays
            for (int32_t c = 0; c < count; ++c) list.First[c] = spare.list[(c + n) % kHostChannels];
            break;
        case 7: buffer->HostFlag = 1; buffer->ValidFrames = -1; buffer->HostWord = 7; break;
        default: break;
        }
        return returned;
    }

    static uint32_t TESSIVAR_CALL CallBack(uintptr_t user, StreamBuffer *buffer) {
        return reinterpret_cast<Host *>(user)->Pull(buffer);
    }

    // One ProcessStream call on `target`, checked. A null array in place of
    // the first channel's when `nullArray`.
    int32_t Process(EffectInstance *target, int32_t count, uint32_t frames, bool nullArray = false) {
        HostBuffer buffer(count, frames);
        if (nullArray && count > 0) buffer.list[0] = nullptr;
        const StreamChannelList given = buffer.record.Channels;
        const std::vector<float *> entries(buffer.list.get(), buffer.list.get() + (count > 0 ? count : 0));
        calls = 0;
        const int32_t r = ProcessStream(&buffer.record, target);
        const std::string call = "ProcessStream(" + std::to_string(count) + " channels, " + std::to_string(frames) +
                                 " frames) returned " + std::to_string(r);
        FUZZ_CHECK(kTarget, r >= 0 && static_cast<uint32_t>(r) <= frames, call);
        FUZZ_CHECK(kTarget, buffer.record.ValidFrames == r, call + " with ValidFrames " +
                   std::to_string(buffer.record.ValidFrames));
        FUZZ_CHECK(kTarget, buffer.record.Frames == frames, call + " and left Frames at " +
                   std::to_string(buffer.record.Frames));
        FUZZ_CHECK(kTarget, std::memcmp(&buffer.record.Channels, &given, sizeof given) == 0 &&
                   std::equal(entries.begin(), entries.end(), buffer.list.get()),
                   call + " and left the channel list changed");
        if (target != instance) {
            FUZZ_CHECK(kTarget, r == 0 && calls == 0, "a copied instance, which has no stream: " + call);
            return r;
        }
        const bool usable = open && registered && !nullArray && count >= 1 && count <= TESSIVAR_MAX_CHANNELS &&
                            (channels == 0 || count == channels);
        if (!usable) {
            FUZZ_CHECK(kTarget, r == 0 && calls == 0, "a call that cannot be served: " + call + " after " +
                       std::to_string(calls) + " callback calls");
            return r;
        }
        FUZZ_CHECK(kTarget, !finished || r == 0, "a finished stream produced more: " + call);
        for (int32_t i = 0; i < r; ++i) {
            const float first = buffer.arrays[0][static_cast<size_t>(i)];
            FUZZ_CHECK(kTarget, std::isfinite(first), "output frame " + std::to_string(outputFrames + i) + " is " +
                       std::to_string(first));
            for (int32_t c = 1; c < count; ++c)
                FUZZ_CHECK(kTarget, std::memcmp(&buffer.arrays[c][static_cast<size_t>(i)], &first, sizeof first) == 0,
                           "channel " + std::to_string(c) + " differs from channel 0 at output frame " +
                           std::to_string(outputFrames + i));
            output.push_back(first);
        }
        if (channels == 0) channels = count;
        outputFrames += static_cast<uint64_t>(r);
        if (frames > 0 && static_cast<uint32_t>(r) < frames) finished = true;
        return r;
    }

    // Null arguments get the failure result and change nothing.
    void NullArguments() {
        HostBuffer buffer(channels ? channels : 1, 64);
        calls = 0;
        FUZZ_CHECK(kTarget, ProcessStream(nullptr, instance) == 0, "ProcessStream with a null buffer");
        FUZZ_CHECK(kTarget, ProcessStream(&buffer.record, nullptr) == 0 && calls == 0,
                   "ProcessStream with a null instance");
        StreamFormat format{};
        format.nSamplesPerSec = 44100;
        FUZZ_CHECK(kTarget, OpenStream(nullptr, &format) == 1, "OpenStream with a null instance");
        FUZZ_CHECK(kTarget, OpenStream(instance, nullptr) == 1, "OpenStream with a null format");
        FUZZ_CHECK(kTarget, CloseStream(nullptr) == 0, "CloseStream with a null instance");
        FUZZ_CHECK(kTarget, SetStreamCallBack(&CallBack, 0, nullptr) == 0, "SetStreamCallBack with a null instance");
        EffectInstance *copy = nullptr;
        FUZZ_CHECK(kTarget, CopySettings(nullptr, instance) == 0, "CopySettings with a null destination");
        FUZZ_CHECK(kTarget, CopySettings(&copy, nullptr) == 0 && !copy, "CopySettings with a null source");
        FUZZ_CHECK(kTarget, PlugInInfo(nullptr) == 0, "PlugInInfo with a null record");
        Free(nullptr);
    }

    // The rest of the stream, in calls the host would make.
    void Finish() {
        if (!open || !registered) return;
        const int32_t count = channels ? channels : 1;
        for (int guard = 0; !finished; ++guard) {
            FUZZ_CHECK(kTarget, guard < 1000, "the stream does not end after " + std::to_string(inputFrames) +
                       " frames of input and " + std::to_string(outputFrames) + " of output");
            Process(instance, count, 1024);
        }
        FUZZ_CHECK(kTarget, outputFrames == inputFrames, "a stream of " + std::to_string(inputFrames) +
                   " input frames gave " + std::to_string(outputFrames));
        if (mono100 && count == 1) {
            for (size_t i = 0; i < input.size(); ++i)
                FUZZ_CHECK(kTarget, fuzz::PassedThrough(input[i], output[i]),
                           "at pitch 100 output frame " + std::to_string(i) + " is " + std::to_string(output[i]) +
                           ", the input was " + std::to_string(input[i]));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::UseScratchDataFolders();
    Host host(data, size);
    FUZZ_CHECK(kTarget, Initialize(nullptr, nullptr, nullptr, &host.instance) == 1 && host.instance,
               "Initialize failed");
    SetStreamCallBack(&Host::CallBack, reinterpret_cast<uintptr_t>(&host), host.instance);
    host.Open();
    while (!host.script.Done()) {
        const uint8_t op = host.script.Byte();
        const int32_t own = host.channels ? host.channels : 1;  // the stream's channel count
        switch (op >> 5) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Mostly the stream's own channel count and whole blocks or less.
            const uint8_t c = op & 15;
            const int32_t count = c < 8 ? own : c - 7;
            const uint32_t frames = (op & 16) ? host.script.U16() % kMaxRequest : host.script.Byte() * 8u;
            host.Process(host.instance, count == 8 && (op & 1) ? 9 + (op & 2) : count, frames);
            break;
        }
        case 4:
            // No channels, or a null array among them.
            host.Process(host.instance, (op & 1) ? 0 : own, host.script.Byte(), !(op & 1));
            break;
        case 5: host.Open(); break;
        case 6:
            CloseStream(host.instance);
            host.open = false;
            break;
        default:
            switch (op & 3) {
            case 0: {
                EffectInstance *copy = nullptr;
                FUZZ_CHECK(kTarget, CopySettings(&copy, host.instance) == 1 && copy, "CopySettings failed");
                host.Process(copy, own, host.script.Byte());
                Free(copy);
                break;
            }
            case 1: host.NullArguments(); break;
            case 2:
                // Unregistered, the callback cannot be called; registered again, the stream goes on.
                SetStreamCallBack(nullptr, 0, host.instance);
                host.registered = false;
                host.Process(host.instance, own, host.script.Byte());
                SetStreamCallBack(&Host::CallBack, reinterpret_cast<uintptr_t>(&host), host.instance);
                host.registered = true;
                break;
            default:
                // Read at OpenStream only: the open stream keeps its pitch.
                host.instance->Pitch = kPitches[host.script.Byte() & 15];
                break;
            }
            break;
        }
    }
    host.Finish();
    Free(host.instance);
    return 0;
}
