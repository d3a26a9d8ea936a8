// The command's audio path on bytes of any kind: opened from memory through
// libsndfile's virtual I/O, checked as the command checks it, read to its
// end, shifted, and written as the command writes it (the input's container
// and encoding, or the one an output extension names), then read back.
//
// What cannot be opened or written gets a one-line reason and leaves no
// file. What is processed gives exactly as many frames as were read, all
// finite; each channel is shifted on its own, so channels that came in the
// same come out the same, and at pitch 100 every channel comes out as it
// went in (non-finite samples as 0). The file written reads back with
// the input's rate and channels and, where the encoding keeps it, its
// length.
//
// Input: a pitch byte, an output byte (0: the input's container, else an
// extension from a list), then the audio file's bytes.
//
// Built twice: with TESSIVAR_FUZZ_ROBUST the periods are measured with the
// robust analysis, else with the design's.
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/voice_shifter.h"
#include "host/cli/audio_input.h"
#include "host/cli/audio_output.h"
#include "host/cli/shift_stream.h"
#include "host/cli/sound_formats.h"
#include "tessivar/tessivar.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

#if defined(TESSIVAR_FUZZ_ROBUST)
constexpr const char *kTarget = "audio_file_robust";
constexpr int32_t kAnalysis = TESSIVAR_ANALYSIS_ROBUST;
#else
constexpr const char *kTarget = "audio_file";
constexpr int32_t kAnalysis = TESSIVAR_ANALYSIS_DESIGN;
#endif
// Frames read per call, as the command reads them.
constexpr size_t kReadFrames = 4096;
// A small compressed file can hold hours; this much is plenty to check.
constexpr int64_t kMaxFrames = 100000;

const int32_t kPitches[] = {100, 150, 33, 250, 80, 120, 60, 200};
const char *const kExtensions[] = {"", "wav", "flac", "aiff", "au", "caf", "w64", "ogg", "raw", "mp3", "opus", "rf64"};

void CheckReason(const std::string &reason, const std::string &what) {
    FUZZ_CHECK(kTarget, !reason.empty() && reason.find('\n') == std::string::npos,
               what + " without a one-line reason: \"" + fuzz::Shown(reason) + "\"");
}

// Whether a file of `format` into which `frames` were written may hold
// `held`, as far as libsndfile (1.2) keeps the count: exactly for
// whole-sample encodings, except that an odd count of 8-bit samples in AIFF
// may read one more (the pad byte taken for a frame), and that float AIFF
// audio shorter than the PEAK chunk libsndfile left room for (16 + 8 bytes
// a channel; the command turns the chunk off) reads as long as that room;
// anything for block and lossy encodings, which round up or do not say.
bool FramesKept(int format, int64_t frames, int channels, int64_t held) {
    const bool aiff = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: {
        const int64_t frameBytes = channels * ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 4 : 8);
        // The reader counts whole frames in that room.
        const int64_t room = (16 + 8 * channels) / frameBytes;
        return held == frames || (aiff && frames < room && held == room);
    }
    case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24: case SF_FORMAT_PCM_32:
        return held == frames;
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
        return held == frames || (aiff && (frames * channels) % 2 && held == frames + 1);
    default: return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    const int32_t pitch = kPitches[script.Byte() % 8];
    const char *extension = kExtensions[script.Byte() % 12];

    tvcli::AudioInput input;
    std::string reason;
    if (!input.OpenMemory(script.Rest(), reason)) {
        CheckReason(reason, "an input that does not open");
        return 0;
    }
    const SF_INFO info = input.Info();
    // What the command refuses before it reads a frame.
    if (info.channels < 1 || info.channels > TESSIVAR_MAX_CHANNELS || info.samplerate < tv::VoiceShifter::kMinRate ||
        info.samplerate > tv::VoiceShifter::kMaxRate)
        return 0;
    const size_t channels = static_cast<size_t>(info.channels);

    tvcli::ShiftStream shifter(info.samplerate, pitch, info.channels, 1, kAnalysis);
    std::vector<float> in, out, block(kReadFrames * channels);
    const auto take = [&](const float *frames, size_t ready) { out.insert(out.end(), frames, frames + ready * channels); };
    for (size_t got = kReadFrames; got == kReadFrames && input.FramesRead() < kMaxFrames;) {
        got = input.Read(block.data(), kReadFrames);
        in.insert(in.end(), block.begin(), block.begin() + static_cast<long>(got * channels));
        size_t ready = 0;
        const float *shifted = shifter.Push(block.data(), got, ready);
        take(shifted, ready);
    }
    input.Shortfall();
    // The command stops at a failure in the data, and writes nothing.
    if (input.Failed()) {
        CheckReason(input.Failure(), "an input that failed while reading");
        return 0;
    }
    size_t ready = 0;
    const float *tail = shifter.Finish(ready);
    take(tail, ready);

    const size_t frames = in.size() / channels;
    FUZZ_CHECK(kTarget, out.size() == in.size(), std::to_string(frames) + " frames in, " +
               std::to_string(out.size() / channels) + " out");
    // Channels whose input is channel 0's, bit for bit.
    std::vector<bool> likeFirst(channels, true);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 1; c < channels; ++c)
            likeFirst[c] = likeFirst[c] && std::memcmp(&in[i * channels + c], &in[i * channels], sizeof(float)) == 0;
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const float x = in[i * channels + c], y = out[i * channels + c];
            const std::string where = "frame " + std::to_string(i) + ", channel " + std::to_string(c);
            FUZZ_CHECK(kTarget, std::isfinite(y), "output " + where + " is " + std::to_string(y));
            if (c > 0 && likeFirst[c])
                FUZZ_CHECK(kTarget, std::memcmp(&y, &out[i * channels], sizeof y) == 0,
                           "output " + where + " differs from channel 0, whose input it had");
            if (pitch == 100)
                FUZZ_CHECK(kTarget, fuzz::PassedThrough(x, y), "at pitch 100 " + where + " is " + std::to_string(y) +
                           ", the input was " + std::to_string(x));
        }
    }

    // Written as the command writes a file.
    const std::string path = fuzz::ScratchFolder() + "/out" + (*extension ? "." : "") + extension;
    ::unlink(path.c_str());
    SF_INFO written{};
    written.samplerate = info.samplerate;
    written.channels = info.channels;
    if (!tvcli::ChooseOutputFormat(info, tvcli::FormatRequest{}, path, false, written.format, reason)) {
        CheckReason(reason, "a format that cannot be written");
        return 0;
    }
    const int format = written.format;
    tvcli::AudioOutput output;
    bool ok = output.Check(path, true, input, reason) && output.Open(path, written, input.Handle(), reason) &&
              output.Write(out.data(), frames, reason) && output.Commit(reason);
    if (!ok) {
        CheckReason(reason, "an output that could not be written");
        FUZZ_CHECK(kTarget, ::access(path.c_str(), F_OK) != 0, "a failed output left " + path);
        return 0;
    }
    // Raw samples carry no header to read them back by.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) return 0;
    tvcli::AudioInput back;
    FUZZ_CHECK(kTarget, back.Open(path, reason), "the output does not open: " + reason);
    FUZZ_CHECK(kTarget, back.Info().samplerate == info.samplerate && back.Info().channels == info.channels,
               "the output has " + std::to_string(back.Info().channels) + " channels at " +
               std::to_string(back.Info().samplerate) + " Hz, the input " + std::to_string(info.channels) + " at " +
               std::to_string(info.samplerate));
    FUZZ_CHECK(kTarget, FramesKept(format, static_cast<int64_t>(frames), info.channels, back.Info().frames),
               "the output holds " + std::to_string(back.Info().frames) + " frames, " + std::to_string(frames) +
               " were written (" + tvcli::DescribeContainer(format) + ", " + tvcli::DescribeEncoding(format) + ")");
    return 0;
}
