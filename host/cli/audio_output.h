// Audio going out of the command: a new or replaced file (written through a
// hidden temporary beside it and renamed into place when complete, so a
// failed or interrupted run leaves no partial file), standard output, or a
// device written in place (/dev/null, a named pipe).
#ifndef TESSIVAR_HOST_CLI_AUDIO_OUTPUT_H
#define TESSIVAR_HOST_CLI_AUDIO_OUTPUT_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/audio_input.h"
#include "host/cli/interrupt.h"

namespace tvcli {

class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    // Decides how `path` ("-" for standard output) is written, and refuses
    // what would lose data: an existing file without `force`, and above all
    // the input itself (compared as device and inode, so a symbolic or hard
    // link to it is caught too). A symbolic link is written through: the
    // file it leads to is replaced and the link stays. False with a reason.
    bool Check(const std::string &path, bool force, const AudioInput &input, std::string &reason);
    // Whether the output is a pipe or socket (nothing that can seek back).
    bool ToPipe() const { return toPipe_; }

    // Opens the output in `info`'s format, with the text chunks (title,
    // artist, ...) and the channels' speakers of `metadataFrom` (null: none)
    // where the container holds them. False with a reason.
    bool Open(const std::string &path, SF_INFO &info, SNDFILE *metadataFrom, std::string &reason);
    // Appends interleaved frames; for MP3 they saturate at full scale, as
    // integer samples do (the encoder cannot take huge ones). False with a
    // reason.
    bool Write(const float *interleaved, size_t frames, std::string &reason);
    // Completes the output: a file is flushed and renamed into place (never
    // over a file that appeared meanwhile, unless forced). False with a
    // reason; the temporary is then removed. A file without frames that
    // would not read back as audio (FLAC, MP3, Ogg Opus) is refused.
    bool Commit(std::string &reason);

private:
    enum class Kind { Stdout, File, Device };
    Kind kind_ = Kind::File;
    bool toPipe_ = false;
    bool replace_ = false;
    int fd_ = -1;
    SNDFILE *file_ = nullptr;
    int format_ = 0;
    int channels_ = 0;
    std::vector<float> saturated_;  // the samples handed to an MP3 encoder
    int64_t written_ = 0;  // frames
    InterruptibleReplacement replacement_;
};

}  // namespace tvcli

#endif
