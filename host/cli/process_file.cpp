#include "host/cli/process_file.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "engine/voice_shifter.h"
#include "host/cli/audio_input.h"
#include "host/cli/audio_output.h"
#include "host/cli/shift_stream.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

// Frames per read from the input: the memory a file needs is a few of these
// blocks per channel, whatever its length.
constexpr size_t kReadFrames = 4096;

class FileRun {
public:
    FileRun(const FileJob &job, Progress &progress)
        : job_(job), progress_(progress), inName_(InputName(job.input)), outName_(OutputName(job.output)) {}

    FileOutcome Run() {
        if (!OpenInput() || !CheckShape() || !PrepareOutput() || !ShiftFrames() || !Complete()) return outcome_;
        outcome_.ok = true;
        outcome_.message = Summary();
        return outcome_;
    }

private:
    bool Fail(const std::string &name, const std::string &reason) {
        outcome_.ok = false;
        outcome_.message = name + ": " + reason;
        return false;
    }

    bool OpenInput() {
        std::string reason;
        return input_.Open(job_.input, reason) || Fail(inName_, reason);
    }

    // What the engine takes.
    bool CheckShape() {
        const SF_INFO &info = input_.Info();
        if (info.channels < 1 || info.channels > TESSIVAR_MAX_CHANNELS)
            return Fail(inName_, std::to_string(info.channels) + " channels; the plug-in takes 1 to " +
                                     std::to_string(TESSIVAR_MAX_CHANNELS));
        if (info.samplerate < tv::VoiceShifter::kMinRate || info.samplerate > tv::VoiceShifter::kMaxRate)
            return Fail(inName_, "sample rate " + std::to_string(info.samplerate) +
                                     " Hz is not supported (the engine takes " +
                                     std::to_string(tv::VoiceShifter::kMinRate) + " to " +
                                     std::to_string(tv::VoiceShifter::kMaxRate) + " Hz)");
        return true;
    }

    bool PrepareOutput() {
        std::string reason;
        if (!output_.Check(job_.output, job_.force, input_, reason)) return Fail(outName_, reason);
        outInfo_.samplerate = input_.Info().samplerate;
        outInfo_.channels = input_.Info().channels;
        if (!ChooseOutputFormat(input_.Info(), job_.format, job_.output, output_.ToPipe(), outInfo_.format, reason))
            return Fail(outName_, reason);
        if (!output_.Open(job_.output, outInfo_, input_.Handle(), reason)) return Fail(outName_, reason);
        return true;
    }

    // The input's frames through the engine and into the output.
    bool ShiftFrames() {
        const SF_INFO &info = input_.Info();
        ShiftStream shifter(info.samplerate, job_.pitch, info.channels, job_.analysis);
        std::vector<float> frames(kReadFrames * static_cast<size_t>(info.channels));
        Progress::Track *track = progress_.Start(inName_, input_.KnownFrames(), info.samplerate);
        const auto started = std::chrono::steady_clock::now();
        std::string reason;
        bool written = true;
        for (bool more = true; more && written;) {
            const size_t got = input_.Read(frames.data(), kReadFrames);
            more = got == kReadFrames;
            size_t ready = 0;
            const float *shifted = shifter.Push(frames.data(), got, ready);
            written = output_.Write(shifted, ready, reason);
            produced_ += static_cast<int64_t>(ready);
            track->done.store(input_.FramesRead());
        }
        if (written && !input_.Failed()) {
            size_t ready = 0;
            const float *tail = shifter.Finish(ready);
            written = output_.Write(tail, ready, reason);
            produced_ += static_cast<int64_t>(ready);
        }
        elapsed_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        progress_.Finish(track, input_.FramesRead());
        if (!written) return Fail(outName_, reason);
        if (input_.Failed()) return Fail(inName_, input_.Failure());
        return true;
    }

    bool Complete() {
        if (const int64_t bad = input_.NonFiniteSamples())
            outcome_.warnings.push_back(inName_ + ": " + std::to_string(bad) +
                                        (bad == 1 ? " sample is" : " samples are") +
                                        " not a finite number (NaN or infinity)");
        const std::string shortfall = input_.Shortfall();
        if (!shortfall.empty()) outcome_.warnings.push_back(inName_ + ": " + shortfall);
        std::string reason;
        return output_.Commit(reason) || Fail(outName_, reason);
    }

    std::string Summary() const {
        const int rate = input_.Info().samplerate;
        const double seconds = static_cast<double>(produced_) / rate;
        char line[160];
        std::snprintf(line, sizeof line, ": %lld frames (%.2f s at %d Hz), pitch %d %%, %.1fx real time",
                      static_cast<long long>(produced_), seconds, rate, job_.pitch,
                      elapsed_ > 0 ? seconds / elapsed_ : 0.0);
        return inName_ + " -> " + outName_ + line;
    }

    const FileJob &job_;
    Progress &progress_;
    const std::string inName_, outName_;
    AudioInput input_;
    AudioOutput output_;
    SF_INFO outInfo_{};
    int64_t produced_ = 0;
    double elapsed_ = 0;
    FileOutcome outcome_;
};

}  // namespace

std::string InputName(const std::string &path) { return path == "-" ? "<stdin>" : path; }
std::string OutputName(const std::string &path) { return path == "-" ? "<stdout>" : path; }

FileOutcome ProcessFile(const FileJob &job, Progress &progress) { return FileRun(job, progress).Run(); }

}  // namespace tvcli
