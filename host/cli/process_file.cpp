#include "host/cli/process_file.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/api/pitch_contour.h"
#include "engine/api/voice_shifter.h"
#include "host/cli/audio_input.h"
#include "host/cli/audio_output.h"
#include "host/cli/block_pipe.h"
#include "host/cli/shift_stream.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

// Frames per read from the input: the memory a file needs is a few of these
// blocks per channel, whatever its length. Blocks this long keep the
// threads' hand-overs rare (a few per second of audio), which matters on
// one core, where every hand-over is a switch.
constexpr size_t kReadFrames = 16384;
// Blocks each pipe between the threads holds.
constexpr size_t kPipeDepth = 4;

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
        Progress::Track *track = progress_.Start(inName_, input_.KnownFrames(), info.samplerate);
        const auto started = std::chrono::steady_clock::now();
        VoiceMotion motion = job_.motion;
        std::vector<std::vector<float>> held;
        if (job_.intonation) motion.pitchCurve = IntonationOf(held, *track);
        shifter_.reset(new ShiftStream(info.samplerate, job_.pitch, info.channels, job_.threads, job_.analysis,
                                       job_.channels, motion));
        ShiftStream &shifter = *shifter_;
        std::string reason;
        // A file with one core's share (one usable core, or as many files
        // at once as cores) reads and writes on the engine's thread: threads
        // of their own would only take turns with it, and every turn is a
        // switch.
        const bool written = job_.intonation ? ShiftHeld(shifter, held, reason)
                             : job_.threads > 1 ? ShiftOverlapped(shifter, *track, reason)
                                                : ShiftInline(shifter, *track, reason);
        elapsed_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        progress_.Finish(track, input_.FramesRead());
        if (!written) return Fail(outName_, reason);
        if (input_.Failed()) return Fail(inName_, input_.Failure());
        return true;
    }

    // Reads the next block (up to kReadFrames frames) into `block`; false
    // after the last.
    bool ReadBlock(std::vector<float> &block, Progress::Track &track) {
        const size_t channels = static_cast<size_t>(input_.Info().channels);
        block.resize(kReadFrames * channels);
        const size_t got = input_.Read(block.data(), kReadFrames);
        block.resize(got * channels);
        track.done.store(input_.FramesRead());
        return got == kReadFrames;
    }

    bool WriteFrames(const float *frames, size_t count, std::string &reason) {
        if (!output_.Write(frames, count, reason)) return false;
        produced_ += static_cast<int64_t>(count);
        return true;
    }

    // The whole input into `held`, and the curve its channels' mix asks for.
    std::shared_ptr<const tv::RatioSource> IntonationOf(std::vector<std::vector<float>> &held, Progress::Track &track) {
        const size_t channels = static_cast<size_t>(input_.Info().channels);
        for (bool more = true; more;) {
            held.emplace_back();
            more = ReadBlock(held.back(), track);
        }
        std::vector<float> mono;
        for (const std::vector<float> &block : held)
            for (size_t i = 0; i + channels <= block.size(); i += channels) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c) sum += block[i + c];
                mono.push_back(sum / static_cast<float>(channels));
            }
        const tv::PitchContour voice =
            tv::MeasurePitchContour(mono.data(), mono.size(), input_.Info().samplerate, tv::Analysis::kRobust);
        return std::make_shared<const tv::PitchCurve>(tv::IntonationCurve(voice, *job_.intonation));
    }

    // The engine's last frames, unless the input failed. False where the
    // output failed.
    bool WriteTail(ShiftStream &shifter, std::string &reason) {
        if (input_.Failed()) return true;
        size_t ready = 0;
        const float *tail = shifter.Finish(ready);
        return WriteFrames(tail, ready, reason);
    }

    // The input read ahead, through the engine on this thread.
    bool ShiftHeld(ShiftStream &shifter, const std::vector<std::vector<float>> &held, std::string &reason) {
        const size_t channels = static_cast<size_t>(input_.Info().channels);
        for (const std::vector<float> &block : held) {
            size_t ready = 0;
            const float *out = shifter.Push(block.data(), block.size() / channels, ready);
            if (!WriteFrames(out, ready, reason)) return false;
        }
        return WriteTail(shifter, reason);
    }

    // Everything on this thread, in turn. False where the output failed.
    bool ShiftInline(ShiftStream &shifter, Progress::Track &track, std::string &reason) {
        const size_t channels = static_cast<size_t>(input_.Info().channels);
        std::vector<float> block;
        for (bool more = true; more;) {
            more = ReadBlock(block, track);
            size_t ready = 0;
            const float *out = shifter.Push(block.data(), block.size() / channels, ready);
            if (!WriteFrames(out, ready, reason)) return false;
        }
        return WriteTail(shifter, reason);
    }

    // Reading and decoding, the engine, and encoding and writing each on a
    // thread of their own, handing blocks along two short pipes, so that on
    // more than one core the file's input and output overlap the
    // processing. The engine stays on this thread. False where the output
    // failed.
    bool ShiftOverlapped(ShiftStream &shifter, Progress::Track &track, std::string &reason) {
        const size_t channels = static_cast<size_t>(input_.Info().channels);
        BlockPipe decoded(kPipeDepth), shifted(kPipeDepth);
        // The written blocks go back for the engine's output to fill again,
        // so that it is not copied, nor new memory faulted in, for each. At
        // most this many are ever made (those in the output pipe, the
        // writer's, the engine's, and one made while none came back), so
        // handing one back never waits.
        BlockPipe returned(kPipeDepth + 3);
        bool written = true;
        std::thread reader([&] {
            for (bool more = true; more;) {
                std::vector<float> block;
                more = ReadBlock(block, track);
                if (!decoded.Push(std::move(block))) break;
            }
            decoded.Close();
        });
        std::thread writer([&] {
            for (std::vector<float> block; shifted.Pop(block);) {
                if (!WriteFrames(block.data(), block.size() / channels, reason)) {
                    written = false;
                    shifted.Close();
                    break;
                }
                returned.Push(std::move(block));
            }
        });
        // Whatever leaves this function, both threads stop and are joined.
        struct Join {
            BlockPipe &decoded, &shifted;
            std::thread &reader, &writer;
            ~Join() {
                decoded.Close();
                shifted.Close();
                if (reader.joinable()) reader.join();
                if (writer.joinable()) writer.join();
            }
        } join{decoded, shifted, reader, writer};
        auto hand = [&](size_t ready) {
            if (ready == 0) return true;
            std::vector<float> spare;
            returned.TryPop(spare);
            return shifted.Push(shifter.TakeReady(std::move(spare)));
        };
        bool flowing = true;
        for (std::vector<float> block; flowing && decoded.Pop(block);) {
            size_t ready = 0;
            shifter.Push(block.data(), block.size() / channels, ready);
            flowing = hand(ready);
        }
        // Nothing more is read once the output has failed.
        decoded.Close();
        if (flowing) {
            reader.join();
            if (!input_.Failed()) {
                size_t ready = 0;
                shifter.Finish(ready);
                hand(ready);
            }
        }
        shifted.Close();
        if (reader.joinable()) reader.join();
        writer.join();
        return written;
    }

    bool Complete() {
        if (const int64_t bad = input_.NonFiniteSamples())
            outcome_.warnings.push_back(inName_ + ": " + std::to_string(bad) +
                                        (bad == 1 ? " sample is" : " samples are") +
                                        " not a finite number (NaN or infinity)");
        const std::string shortfall = input_.Shortfall();
        if (!shortfall.empty()) outcome_.warnings.push_back(inName_ + ": " + shortfall);
        // The engine's threads and memory are given back while the output is
        // made durable: the commit waits on the disk, not the processor.
        std::thread release;
        try {
            release = std::thread([this] { shifter_.reset(); });
        } catch (const std::system_error &) {
            shifter_.reset();
        }
        struct Join {
            std::thread &thread;
            ~Join() {
                if (thread.joinable()) thread.join();
            }
        } join{release};
        std::string reason;
        return output_.Commit(reason) || Fail(outName_, reason);
    }

    std::string Summary() const {
        const int rate = input_.Info().samplerate;
        const double seconds = static_cast<double>(produced_) / rate;
        char frames[80], speed[40], formant[40] = "";
        std::snprintf(frames, sizeof frames, ": %lld frames (%.2f s at %d Hz), ", static_cast<long long>(produced_),
                      seconds, rate);
        std::snprintf(speed, sizeof speed, ", %.1fx real time", elapsed_ > 0 ? seconds / elapsed_ : 0.0);
        if (job_.motion.formant != 1.0f)
            std::snprintf(formant, sizeof formant, ", formants %g %%", 100.0 * job_.motion.formant);
        const std::string pitch = job_.intonation       ? "intonation " + job_.curveName
                                  : job_.motion.pitchCurve ? "pitch along " + job_.curveName
                                                           : "pitch " + std::to_string(job_.pitch) + " %";
        return inName_ + " -> " + outName_ + frames + pitch + formant + speed;
    }

    const FileJob &job_;
    Progress &progress_;
    const std::string inName_, outName_;
    AudioInput input_;
    AudioOutput output_;
    SF_INFO outInfo_{};
    int64_t produced_ = 0;
    double elapsed_ = 0;
    std::unique_ptr<ShiftStream> shifter_;
    FileOutcome outcome_;
};

}  // namespace

std::string InputName(const std::string &path) { return path == "-" ? "<stdin>" : path; }
std::string OutputName(const std::string &path) { return path == "-" ? "<stdout>" : path; }

FileOutcome ProcessFile(const FileJob &job, Progress &progress) { return FileRun(job, progress).Run(); }

}  // namespace tvcli
