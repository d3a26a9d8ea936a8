// tessivar info: the plug-in's information record, the library loaded, and
// the latency at a sample rate on each way to the engine: the plug-in's
// stream (as the plug-in itself reports it), the LV2 and LADSPA plug-ins,
// and the command.
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>

#include <string>

#include "engine/api/voice_shifter.h"
#include "host/cli/commands.h"
#include "platform/text.h"
#include "plugin-formats/core/format_rates.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

const char kUsage[] =
    "Usage: tessivar info [--rate R] [--plugin PATH]\n"
    "Show the plug-in's name, vendor and version, the library loaded, and the\n"
    "latency at a sample rate on each way to the engine:\n"
    "  latency:  the plug-in's stream, which reads that many frames ahead, so its\n"
    "            output stays aligned with its input (4000 to 88200 Hz);\n"
    "  formats:  the LV2 and LADSPA plug-ins, which report it on their latency\n"
    "            port for the host to compensate (8000 to 192000 Hz);\n"
    "  process:  tessivar process, which compensates it (4000 to 192000 Hz).\n"
    "A way that does not take the rate says so on its line.\n"
    "\n"
    "Options:\n";

const char kNotes[] =
    "\n"
    "Exit status: 0 ok, 1 no way takes the rate, 2 usage error, 3 plug-in not\n"
    "loaded.\n";

std::vector<Option> InfoOptions() {
    return {{"rate", 'r', "R", "sample rate in Hz (default 44100)"}, kPluginOption, kHelpOption};
}

// The plug-in's first request through the callback: what it reads ahead.
struct LatencyProbe {
    // Stays 0 if the plug-in never calls back.
    uint32_t firstAsk = 0;
    int calls = 0;
};

// The user value carries the address of the probe. Only the size of the first request is kept,
// since later ones say nothing about the initial read-ahead; the buffer is left untouched.
uint32_t TESSIVAR_CALL RecordAsk(uintptr_t user, StreamBuffer *buffer) {
    LatencyProbe &probe = *reinterpret_cast<LatencyProbe *>(user);
    if (probe.calls++ == 0) probe.firstAsk = buffer->Frames;
    return 0;
}

// For example, 2205 frames at 44100 Hz make 50 ms.
double Milliseconds(unsigned frames, long rate) { return 1000.0 * frames / static_cast<double>(rate); }

}  // namespace

// Prints the plug-in's record before judging the rate, so name and version appear even for a rate
// that nothing takes. After that each way reports on its own line, and one way declining the rate
// does not stop the others.
int RunInfo(const Arguments &args) {
    if (!args.Operands().empty()) throw UsageError{"info takes no operands, got '" + args.Operands()[0] + "'"};
    long rate = 44100;
    if (args.Has("rate")) {
        rate = ParseInteger(args.Value("rate"), "rate");
        // A coarse limit only; which ways take the rate is settled further down.
        if (rate < 1 || rate > 10000000) throw UsageError{"--rate needs a sample rate in Hz"};
    }
    tvhost::PluginLibrary library;
    if (!LoadPlugin(args, library)) return kExitPlugin;
    const tvhost::PluginEntries &plugin = library.Entries();
    PlugInInfoRecord record{};
    record.Size = sizeof record;
    if (plugin.PlugInInfo(&record) != 1) {
        Error(library.Path() + ": the plug-in gave no information record");
        return kExitFailed;
    }
    char resolved[PATH_MAX];
    // Shows the file actually behind any links, or the path as opened when it cannot be resolved.
    const std::string path = realpath(library.Path().c_str(), resolved) ? resolved : library.Path();
    std::printf("name:     %s\n", tv::ToUtf8(record.Name).c_str());
    std::printf("vendor:   %s\n", tv::ToUtf8(record.Vendor).c_str());
    // The high 16 bits hold the major number and the low 16 the minor one: 0x00020001 prints as
    // 2.1.
    std::printf("version:  %u.%u\n", record.Version >> 16, record.Version & 0xFFFFu);
    std::printf("library:  %s\n", path.c_str());

    // Because of this, the early return for rates outside the engine's range can never skip a rate
    // the plug-in would take.
    static_assert(TESSIVAR_MIN_RATE >= tv::VoiceShifter::kMinRate && TESSIVAR_MAX_RATE <= tv::VoiceShifter::kMaxRate,
                  "the plug-in's rates are among the engine's");
    const bool pluginTakes = rate >= TESSIVAR_MIN_RATE && rate <= TESSIVAR_MAX_RATE;
    if (rate < tv::VoiceShifter::kMinRate || rate > tv::VoiceShifter::kMaxRate) {
        // Standard output may be buffered while the error is not; flushing keeps the lines above
        // ahead of it when both go to one place.
        std::fflush(stdout);
        Error("sample rate " + std::to_string(rate) + " Hz is not supported (the plug-in takes " +
              std::to_string(TESSIVAR_MIN_RATE) + " to " + std::to_string(TESSIVAR_MAX_RATE) +
              " Hz, the engine " + std::to_string(tv::VoiceShifter::kMinRate) + " to " +
              std::to_string(tv::VoiceShifter::kMaxRate) + " Hz)");
        return kExitFailed;
    }

    // The latency is what the plug-in itself reads ahead when a stream
    // starts: the size of its first request through the callback.
    EffectInstance *instance = nullptr;
    if (plugin.Initialize(nullptr, nullptr, nullptr, &instance) != 1 || !instance) {
        Error("the plug-in could not make an effect instance");
        return kExitFailed;
    }
    LatencyProbe probe;
    // Set before the stream opens, so that no request is missed. The plug-in holds the probe's
    // address from here on, so the probe must outlive the instance, which is freed below while it
    // is still in scope.
    plugin.SetStreamCallBack(&RecordAsk, reinterpret_cast<uintptr_t>(&probe), instance);
    StreamFormat format{};
    // Format tag 3 is IEEE float in the WAVE convention, matching the float lanes below. One
    // channel of 32 bits makes 4 bytes a frame, so 44100 Hz gives 176400 bytes a second.
    format.wFormatTag = 3;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    format.wBitsPerSample = 32;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
    int status = kExitOk;
    // Success is 0 here, unlike PlugInInfo and Initialize, which return 1.
    if (plugin.OpenStream(instance, &format) != 0) {
        // A refusal counts as a failure only at a rate the plug-in is meant to take; at other
        // rates it is an expected answer and the status stays 0.
        if (pluginTakes) {
            // A plug-in library of another build than this command's.
            std::fflush(stdout);
            Error("the plug-in refused a stream at " + std::to_string(rate) + " Hz");
            status = kExitFailed;
        } else {
            std::printf("latency:  none at %ld Hz: the plug-in's streams run at %d to %d Hz\n", rate,
                        TESSIVAR_MIN_RATE, TESSIVAR_MAX_RATE);
        }
    } else {
        // One mono frame is enough, as the call serves only to make the plug-in ask for input. The
        // channel pointers form a half-open range: First is the only lane, Last and End lie one
        // past it.
        float sample = 0;
        float *lanes[1] = {&sample};
        StreamBuffer buffer{};
        buffer.Channels.First = lanes;
        buffer.Channels.Last = lanes + 1;
        buffer.Channels.End = lanes + 1;
        buffer.Frames = 1;
        plugin.ProcessStream(&buffer, instance);
        std::printf("latency:  %u frames at %ld Hz (%.1f ms), compensated: the output is aligned with the input\n",
                    probe.firstAsk, rate, Milliseconds(probe.firstAsk, rate));
    }
    // Reached whether or not the stream opened; the instance has to be closed before it is freed.
    plugin.CloseStream(instance);
    plugin.Free(instance);
    // The engine object the other ways drive, at this rate.
    const unsigned latency = static_cast<unsigned>(tv::VoiceShifter(static_cast<int32_t>(rate), 1.0f).Latency());
    if (rate >= tv::formats::kMinRate && rate <= tv::formats::kMaxRate)
        std::printf("formats:  %u frames at %ld Hz (%.1f ms), on the LV2 and LADSPA plug-ins' latency port, for the host "
                    "to compensate\n",
                    latency, rate, Milliseconds(latency, rate));
    else
        std::printf("formats:  none at %ld Hz: the LV2 and LADSPA plug-ins run at %.0f to %.0f Hz\n", rate,
                    tv::formats::kMinRate, tv::formats::kMaxRate);
    // Needs no range test of its own: a rate the engine does not take has already returned.
    std::printf("process:  %u frames at %ld Hz (%.1f ms), compensated by tessivar process: its output is aligned "
                "with the input\n",
                latency, rate, Milliseconds(latency, rate));
    // Still carries a refused stream's failure, after the other two lines have been printed.
    return status;
}

const CommandParts kInfoCommand = {kUsage, kNotes, InfoOptions, RunInfo};

}  // namespace tvcli
