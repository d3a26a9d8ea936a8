// Audio coming into the command: a file, standard input, or bytes already in
// memory, opened with libsndfile and read as interleaved float frames, with
// what the command reports about the data (samples that are not numbers,
// data that ends before its header says).
//
// Containers that libsndfile reads only by seeking (FLAC, CAF, RF64 and the
// rarer ones) cannot be read from a pipe as it comes; from a pipe they are
// taken into memory first, up to kMaxBufferedInput bytes. The containers
// that stream (WAV, AIFF, AU, W64, Ogg, MP3) are read as they arrive. A
// WAV or AIFF stream whose header gives a stand-in length (a program that
// writes into a pipe cannot know the real one) is read to its end, however
// far past that length it goes; one whose encoding comes in blocks (ADPCM)
// is taken into memory like the containers that seek, since without
// the real length libsndfile would make up silence to fill the stand-in.
#ifndef TESSIVAR_HOST_CLI_AUDIO_INPUT_H
#define TESSIVAR_HOST_CLI_AUDIO_INPUT_H

#include <sndfile.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tvcli {

// The most of a pipe that is held in memory for a container that needs
// seeking.
constexpr size_t kMaxBufferedInput = size_t(1) << 30;

class AudioInput {
public:
    AudioInput();
    ~AudioInput();
    AudioInput(const AudioInput &) = delete;
    AudioInput &operator=(const AudioInput &) = delete;

    // Opens the file at `path`, or standard input for "-". False with a
    // one-line reason (without the name, which the caller adds).
    bool Open(const std::string &path, std::string &reason);
    // Opens `bytes` through libsndfile's virtual I/O, read as a file with
    // those contents would be. The object keeps the bytes.
    bool OpenMemory(std::string bytes, std::string &reason);

    const SF_INFO &Info() const { return info_; }
    SNDFILE *Handle() const { return file_; }
    // Whether the input is a regular file, and its status (for refusing to
    // write over it). Pipes and memory are not.
    bool IsRegularFile() const { return regular_; }
    const struct stat &FileStatus() const { return status_; }
    // The frames the input holds, -1 when that is not known before the end
    // (a pipe).
    int64_t KnownFrames() const;

    // Reads up to `frames` frames into `interleaved` (room for frames x
    // channels floats). Returns the frames read; fewer than asked at the
    // end of the data or on a failure (see Failed).
    size_t Read(float *interleaved, size_t frames);
    bool Failed() const { return !failure_.empty(); }
    const std::string &Failure() const { return failure_; }
    int64_t FramesRead() const { return framesRead_; }
    // Samples read that were NaN or infinite.
    int64_t NonFiniteSamples() const { return nonFinite_; }
    // Once the data has been read to its end: why it is shorter than its
    // header declares, or "" when it is not.
    std::string Shortfall() const;

private:
    struct Memory;
    bool OpenDescriptor(int fd, bool owned, std::string &reason);
    bool OpenStream(int fd, bool owned, std::string &reason);
    bool OpenSndfile(SNDFILE *file, std::string &reason);
    // Reads the rest of `fd` onto `bytes` and opens them from memory; past
    // kMaxBufferedInput, false with `why` it was held and what to do
    // `instead`.
    bool OpenTaken(int fd, bool owned, std::string bytes, const std::string &why, const std::string &instead,
                   std::string &reason);
    // Whether libsndfile knows no container in the first `bytes` of an
    // input (with the reason, as a failed open gives it).
    static bool Unrecognised(const std::string &bytes, std::string &reason);
    // Past a header's stand-in length: the rest of the stream, read as the
    // same samples without a header.
    size_t ReadRest(float *interleaved, size_t frames);

    SNDFILE *file_ = nullptr;
    SF_INFO info_{};
    int fd_ = -1;
    bool ownsFd_ = false;
    bool regular_ = false;
    struct stat status_ {};
    std::unique_ptr<Memory> memory_;
    // A stream whose header gives a stand-in length: the pipe the samples
    // after it arrive on, their byte order, and their reader once begun.
    bool standIn_ = false;
    int64_t standInFrames_ = 0;  // the frames before the cut
    int restFd_ = -1;
    int restEndian_ = 0;
    SNDFILE *rest_ = nullptr;
    int64_t framesRead_ = 0;
    int64_t nonFinite_ = 0;
    std::string failure_;
};

// libsndfile's words for a failure, tidied for the end of a message line.
std::string LibraryReason(const char *text);

// libsndfile reports a failed open only through a process-wide error, so
// every open (of inputs and outputs alike) holds this lock to keep its
// reason its own.
std::mutex &SndfileOpenLock();

// Standard input, output and error as the process found them: a stream
// that was closed at start-up is reopened on /dev/null (standard output on
// /dev/full, where writes fail) so that no file the command opens takes its
// number, and remembered as closed.
void SecureStandardStreams();
bool StandardStreamClosed(int fd);

}  // namespace tvcli

#endif
