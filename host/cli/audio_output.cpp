#include "host/cli/audio_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "host/cli/messages.h"
#include "host/cli/sound_formats.h"

namespace tvcli {

namespace {

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string FolderOf(const std::string &path) {
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
}

// The text chunks (title, artist, ...) and the speaker of each channel,
// where the output's container holds them.
void CopyMetadata(SNDFILE *from, SNDFILE *to, int channels) {
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        const char *text = sf_get_string(from, kind);
        if (text) sf_set_string(to, kind, text);
    }
    std::vector<int> speakers(static_cast<size_t>(channels));
    const int bytes = static_cast<int>(sizeof(int) * speakers.size());
    if (sf_command(from, SFC_GET_CHANNEL_MAP_INFO, speakers.data(), bytes) == SF_TRUE)
        sf_command(to, SFC_SET_CHANNEL_MAP_INFO, speakers.data(), bytes);
}

// Whether the audio file open at `fd` can be read as one.
bool ReadsAsAudio(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    SF_INFO info{};
    std::lock_guard<std::mutex> guard(SndfileOpenLock());
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) return false;
    sf_close(file);
    return true;
}

}  // namespace

AudioOutput::~AudioOutput() {
    if (file_) sf_close(file_);
    if (kind_ == Kind::Device && fd_ >= 0) ::close(fd_);
}

bool AudioOutput::Check(const std::string &path, bool force, const AudioInput &input, std::string &reason) {
    struct stat st {};
    if (path == "-") {
        kind_ = Kind::Stdout;
        if (StandardStreamClosed(STDOUT_FILENO)) {
            reason = "standard output is closed; redirect it to a file or a pipe, or name an output file";
            return false;
        }
        if (::isatty(STDOUT_FILENO)) {
            reason = "is a terminal; redirect it to a file or a pipe, or name an output file";
            return false;
        }
        if (::fstat(STDOUT_FILENO, &st) == 0) {
            if (input.IsRegularFile() && SameFile(st, input.FileStatus())) {
                reason = "is the input file itself";
                return false;
            }
            toPipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
        }
        return true;
    }
    kind_ = Kind::File;
    // With --force a file that another run writes meanwhile is replaced too:
    // the user asked for this output, whoever got there first.
    replace_ = force;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            reason = ErrnoText(errno);
            return false;
        }
        return true;
    }
    struct stat resolved {};
    const bool resolves = ::stat(path.c_str(), &resolved) == 0;
    if (resolves && input.IsRegularFile() && SameFile(resolved, input.FileStatus())) {
        reason = "is the input file itself; choose another output";
        return false;
    }
    if (resolves && S_ISDIR(resolved.st_mode)) {
        reason = "is a folder";
        return false;
    }
    if (resolves && !S_ISREG(resolved.st_mode)) {
        // A device or a named pipe (e.g. /dev/null): nothing there to lose,
        // and it cannot be replaced by a rename; write to it in place.
        kind_ = Kind::Device;
        toPipe_ = S_ISFIFO(resolved.st_mode) || S_ISSOCK(resolved.st_mode);
        return true;
    }
    if (!force) {
        reason = "already exists (use --force to replace it)";
        return false;
    }
    return true;
}

bool AudioOutput::Open(const std::string &path, SF_INFO &info, SNDFILE *metadataFrom, std::string &reason) {
    switch (kind_) {
    case Kind::Stdout:
        fd_ = STDOUT_FILENO;
        break;
    case Kind::Device:
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            reason = ErrnoText(errno);
            return false;
        }
        break;
    case Kind::File:
        if (!replacement_.Begin(path)) {
            reason = "cannot create a file in " + FolderOf(path) + ": " + ErrnoText(errno);
            return false;
        }
        fd_ = replacement_.Descriptor();
        break;
    }
    {
        std::lock_guard<std::mutex> guard(SndfileOpenLock());
        file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
        if (!file_) {
            reason = "cannot write " + DescribeContainer(info.format) + " (" + LibraryReason(sf_strerror(nullptr)) + ")";
            return false;
        }
    }
    // Converting the engine's floats to integer samples must saturate: a
    // peak past full scale must not wrap round to the opposite sign. With
    // clipping on, libsndfile also scales by the same factor it reads with,
    // so integer samples survive the trip through float unchanged.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    format_ = info.format;
    channels_ = info.channels;
    // A float file's PEAK chunk carries the time of writing; without it the
    // same input always gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (metadataFrom) CopyMetadata(metadataFrom, file_, info.channels);
    return true;
}

bool AudioOutput::Write(const float *interleaved, size_t frames, std::string &reason) {
    if (frames == 0) return true;
    const sf_count_t count = static_cast<sf_count_t>(frames);
    // The MP3 encoder takes float samples as they come and fails its own
    // assertion (aborting the process) on huge ones; what it is handed
    // saturates at full scale, as integer samples do.
    if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        const size_t samples = frames * static_cast<size_t>(channels_);
        saturated_.resize(samples);
        for (size_t i = 0; i < samples; ++i) saturated_[i] = std::clamp(interleaved[i], -1.0f, 1.0f);
        interleaved = saturated_.data();
    }
    if (sf_writef_float(file_, interleaved, count) == count) {
        written_ += count;
        // The disk starts on what is written while the rest is made, so the
        // commit's flush waits for less.
        if (kind_ == Kind::File) replacement_.StartFlush();
        return true;
    }
    reason = "write failed: " + LibraryReason(sf_strerror(file_));
    return false;
}

bool AudioOutput::Commit(std::string &reason) {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        reason = "write failed: " + LibraryReason(sf_error_number(closed));
        return false;
    }
    if (kind_ != Kind::File) return true;
    // Without frames libsndfile writes FLAC and MP3 as an empty file and
    // Ogg Opus as a malformed one, which no reader takes.
    if (written_ == 0 && !ReadsAsAudio(replacement_.Descriptor())) {
        reason = DescribeContainer(format_) + " cannot hold audio without frames";
        replacement_.Discard();
        return false;
    }
    if (replacement_.Commit(replace_)) return true;
    const int failure = errno;
    if (failure == EEXIST)
        reason = "appeared while it was being written; left alone (use --force to replace it)";
    else if (failure == EINTR)
        reason = "interrupted";
    else if (failure == ENOSPC || failure == EDQUOT || failure == EFBIG || failure == EIO)
        reason = "write failed: " + ErrnoText(failure);
    else
        reason = "cannot rename the finished file into place: " + ErrnoText(failure);
    replacement_.Discard();
    return false;
}

}  // namespace tvcli
