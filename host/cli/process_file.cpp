#include "host/cli/process_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "host/cli/interrupt.h"

namespace tvcli {

namespace {

// Frames per ProcessStream call and per read from the file: the memory a
// file needs is a few of these blocks per channel, whatever its length.
constexpr uint32_t kRequestFrames = 4096;

// libsndfile reports a failed open only through a process-wide error, so
// opens are serialised to keep each job's reason its own.
std::mutex g_openLock;

mode_t CreationMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

std::string ErrnoText(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

// The input side: a libsndfile reader that the plug-in's pull callback drains.
struct Reader {
    SNDFILE *file = nullptr;
    int channels = 0;
    std::vector<float> scratch;  // interleaved, kRequestFrames frames
    int64_t consumed = 0;
    bool failed = false;
    std::string failure;
};

uint32_t TESSIVAR_CALL Pull(uintptr_t user, StreamBuffer *buffer) {
    Reader &r = *reinterpret_cast<Reader *>(user);
    const int channels = static_cast<int>(buffer->Channels.Last - buffer->Channels.First);
    const uint32_t wanted = buffer->Frames;
    uint32_t done = 0;
    while (done < wanted && !r.failed) {
        const uint32_t chunk = std::min<uint32_t>(wanted - done, kRequestFrames);
        const sf_count_t got = sf_readf_float(r.file, r.scratch.data(), chunk);
        if (got > 0) {
            for (int c = 0; c < channels && c < r.channels; ++c) {
                float *lane = buffer->Channels.First[c] + done;
                const float *from = r.scratch.data() + c;
                for (sf_count_t i = 0; i < got; ++i) lane[i] = from[i * r.channels];
            }
            done += static_cast<uint32_t>(got);
        }
        if (got < static_cast<sf_count_t>(chunk)) {
            if (sf_error(r.file) != SF_ERR_NO_ERROR) {
                r.failed = true;
                r.failure = sf_strerror(r.file);
            }
            break;
        }
    }
    r.consumed += done;
    return done;
}

struct InputFile {
    int fd = -1;
    bool ownsFd = false;
    SNDFILE *file = nullptr;
    SF_INFO info{};
    struct stat st {};
    bool regular = false;

    ~InputFile() {
        if (file) sf_close(file);
        if (ownsFd && fd >= 0) close(fd);
    }

    bool Open(const std::string &path, std::string &reason) {
        if (path == "-") {
            fd = STDIN_FILENO;
            if (isatty(fd)) {
                reason = "is a terminal; pipe audio into it, or name an input file";
                return false;
            }
        } else {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                reason = ErrnoText(errno);
                return false;
            }
            ownsFd = true;
        }
        if (fstat(fd, &st) != 0) {
            reason = ErrnoText(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            reason = "is a folder, not an audio file";
            return false;
        }
        regular = S_ISREG(st.st_mode);
        if (regular && st.st_size == 0) {
            reason = "empty file, not audio";
            return false;
        }
        std::lock_guard<std::mutex> guard(g_openLock);
        file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
        if (!file) {
            reason = std::string("not audio, or in a format libsndfile cannot read (") + sf_strerror(nullptr) + ")";
            return false;
        }
        return true;
    }
};

enum class TargetKind { Stdout, NewFile, Device };

struct OutputTarget {
    TargetKind kind = TargetKind::NewFile;
    bool toPipe = false;
    bool replace = false;
    mode_t mode = 0;
    int fd = -1;
    std::string temporary;
    SNDFILE *file = nullptr;

    ~OutputTarget() { Abandon(); }

    void Abandon() {
        if (file) sf_close(file);
        file = nullptr;
        if (kind != TargetKind::Stdout && fd >= 0) close(fd);
        fd = -1;
        if (!temporary.empty()) DiscardTemporary(temporary);
        temporary.clear();
    }
};

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Decides how the output is written and refuses what would lose data: an
// existing file without --force, and above all the input itself (compared as
// device and inode, so a symbolic or hard link to it is caught too).
bool CheckTarget(const std::string &path, bool force, const InputFile &in, OutputTarget &target, std::string &reason) {
    struct stat st {};
    if (path == "-") {
        target.kind = TargetKind::Stdout;
        if (isatty(STDOUT_FILENO)) {
            reason = "is a terminal; redirect it to a file or a pipe, or name an output file";
            return false;
        }
        if (fstat(STDOUT_FILENO, &st) == 0) {
            if (in.regular && SameFile(st, in.st)) {
                reason = "is the input file itself";
                return false;
            }
            target.toPipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
        }
        return true;
    }
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            reason = ErrnoText(errno);
            return false;
        }
        target.kind = TargetKind::NewFile;
        target.mode = CreationMode();
        return true;
    }
    struct stat resolved {};
    const bool resolves = stat(path.c_str(), &resolved) == 0;
    if (resolves && SameFile(resolved, in.st)) {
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
        target.kind = TargetKind::Device;
        target.toPipe = S_ISFIFO(resolved.st_mode) || S_ISSOCK(resolved.st_mode);
        return true;
    }
    if (!force) {
        reason = "already exists (use --force to replace it)";
        return false;
    }
    target.kind = TargetKind::NewFile;
    target.replace = true;
    target.mode = resolves ? (resolved.st_mode & 07777) : CreationMode();
    return true;
}

bool OpenTarget(const std::string &path, OutputTarget &target, SF_INFO &info, std::string &reason) {
    switch (target.kind) {
        case TargetKind::Stdout:
            target.fd = STDOUT_FILENO;
            break;
        case TargetKind::Device:
            target.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (target.fd < 0) {
                reason = ErrnoText(errno);
                return false;
            }
            break;
        case TargetKind::NewFile:
            target.fd = CreateTemporary(path, target.temporary);
            if (target.fd < 0) {
                const size_t cut = path.find_last_of('/');
                const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
                reason = "cannot create a file in " + folder + ": " + ErrnoText(errno);
                return false;
            }
            if (fchmod(target.fd, target.mode) != 0) {
                reason = ErrnoText(errno);
                return false;
            }
            break;
    }
    std::lock_guard<std::mutex> guard(g_openLock);
    target.file = sf_open_fd(target.fd, SFM_WRITE, &info, SF_FALSE);
    if (!target.file) {
        reason = std::string("cannot write ") + DescribeContainer(info.format) + " (" + sf_strerror(nullptr) + ")";
        return false;
    }
    return true;
}

bool CommitTarget(const std::string &path, bool force, OutputTarget &target, std::string &reason) {
    const int closed = sf_close(target.file);
    target.file = nullptr;
    if (closed != 0) {
        reason = std::string("write failed: ") + sf_error_number(closed);
        return false;
    }
    if (target.kind != TargetKind::NewFile) return true;
    if (fsync(target.fd) != 0 || close(target.fd) != 0) {
        target.fd = -1;
        reason = "write failed: " + ErrnoText(errno);
        return false;
    }
    target.fd = -1;
    if (CommitTemporary(target.temporary, path, force) != 0) {
        reason = errno == EEXIST  ? "appeared while it was being written; left alone (use --force to replace it)"
                 : errno == EINTR ? "interrupted"
                                  : "cannot rename the finished file into place: " + ErrnoText(errno);
        return false;
    }
    target.temporary.clear();
    return true;
}

struct InstanceHolder {
    const tvhost::PluginEntries &plugin;
    EffectInstance *instance = nullptr;
    ~InstanceHolder() {
        if (instance) {
            plugin.CloseStream(instance);
            plugin.Free(instance);
        }
    }
};

void CopyStrings(SNDFILE *from, SNDFILE *to) {
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        const char *text = sf_get_string(from, kind);
        if (text) sf_set_string(to, kind, text);
    }
}

}  // namespace

std::string InputName(const std::string &path) { return path == "-" ? "<stdin>" : path; }
std::string OutputName(const std::string &path) { return path == "-" ? "<stdout>" : path; }

FileOutcome ProcessFile(const tvhost::PluginEntries &plugin, const InstanceFactory &factory, const FileJob &job,
                        Progress &progress) {
    FileOutcome outcome;
    const std::string inName = InputName(job.input);
    const std::string outName = OutputName(job.output);
    auto fail = [&outcome](const std::string &name, const std::string &reason) {
        outcome.ok = false;
        outcome.message = name + ": " + reason;
        return outcome;
    };

    InputFile in;
    std::string reason;
    if (!in.Open(job.input, reason)) return fail(inName, reason);
    const int channels = in.info.channels;
    const int rate = in.info.samplerate;
    if (channels < 1 || channels > TESSIVAR_MAX_CHANNELS)
        return fail(inName, std::to_string(channels) + " channels; the plug-in takes 1 to " +
                                std::to_string(TESSIVAR_MAX_CHANNELS));

    OutputTarget target;
    if (!CheckTarget(job.output, job.force, in, target, reason)) return fail(outName, reason);
    SF_INFO outInfo{};
    outInfo.samplerate = rate;
    outInfo.channels = channels;
    if (!ChooseOutputFormat(in.info, job.format, job.output, target.toPipe, outInfo.format, reason))
        return fail(outName, reason);

    InstanceHolder holder{plugin};
    holder.instance = factory(reason);
    if (!holder.instance) return fail(inName, reason);
    const int pitch = holder.instance->Pitch;
    Reader reader;
    reader.file = in.file;
    reader.channels = channels;
    reader.scratch.assign(static_cast<size_t>(channels) * kRequestFrames, 0.0f);
    plugin.SetStreamCallBack(&Pull, reinterpret_cast<uintptr_t>(&reader), holder.instance);
    StreamFormat format{};
    format.wFormatTag = 3;  // IEEE float, which is what the lanes carry
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    format.wBitsPerSample = 32;
    format.nBlockAlign = static_cast<uint16_t>(4 * channels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    if (plugin.OpenStream(holder.instance, &format) != 0)
        return fail(inName, "sample rate " + std::to_string(rate) + " Hz is not supported (the plug-in takes " +
                                std::to_string(TESSIVAR_MIN_RATE) + " to " + std::to_string(TESSIVAR_MAX_RATE) +
                                " Hz)");

    if (!OpenTarget(job.output, target, outInfo, reason)) return fail(outName, reason);
    // Converting the plug-in's floats to integer samples must saturate: a
    // peak past full scale must not wrap round to the opposite sign. With
    // clipping on, libsndfile also scales by the same factor it reads with,
    // so integer samples survive the trip through float unchanged.
    sf_command(target.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A float file's PEAK chunk carries the time of writing; without it the
    // same input always gives the same bytes.
    sf_command(target.file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    CopyStrings(in.file, target.file);

    std::vector<float> planar(static_cast<size_t>(channels) * kRequestFrames, 0.0f);
    std::vector<float *> lanes(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) lanes[static_cast<size_t>(c)] = planar.data() + static_cast<size_t>(c) * kRequestFrames;
    std::vector<float> interleaved(static_cast<size_t>(channels) * kRequestFrames, 0.0f);
    StreamBuffer buffer{};
    buffer.Channels.First = lanes.data();
    buffer.Channels.Last = lanes.data() + channels;
    buffer.Channels.End = buffer.Channels.Last;

    const int64_t total = in.regular ? static_cast<int64_t>(in.info.frames) : -1;
    Progress::Track *track = progress.Start(inName, total, rate);
    const auto started = std::chrono::steady_clock::now();
    int64_t produced = 0;
    bool ok = true;
    for (;;) {
        buffer.Frames = kRequestFrames;
        const int32_t got = plugin.ProcessStream(&buffer, holder.instance);
        if (got < 0 || static_cast<uint32_t>(got) > kRequestFrames) {
            reason = "the plug-in returned " + std::to_string(got) + " frames for a request of " +
                     std::to_string(kRequestFrames);
            ok = false;
            break;
        }
        for (int c = 0; c < channels; ++c) {
            const float *lane = lanes[static_cast<size_t>(c)];
            float *to = interleaved.data() + c;
            for (int32_t i = 0; i < got; ++i) to[static_cast<size_t>(i) * static_cast<size_t>(channels)] = lane[i];
        }
        if (got > 0 && sf_writef_float(target.file, interleaved.data(), got) != got) {
            reason = std::string("write failed: ") + sf_strerror(target.file);
            progress.Finish(track, produced);
            return fail(outName, reason);
        }
        produced += got;
        track->done.store(produced);
        if (static_cast<uint32_t>(got) < kRequestFrames) break;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.Finish(track, produced);
    if (reader.failed) return fail(inName, "read failed: " + reader.failure);
    if (ok && produced != reader.consumed) {
        reason = "the plug-in returned " + std::to_string(produced) + " frames for " + std::to_string(reader.consumed) +
                 " frames of input";
        ok = false;
    }
    if (!ok) return fail(inName, reason);
    if (!CommitTarget(job.output, job.force, target, reason)) return fail(outName, reason);

    const double seconds = static_cast<double>(produced) / rate;
    char line[160];
    std::snprintf(line, sizeof line, ": %lld frames (%.2f s at %d Hz), pitch %d %%, %.1fx real time",
                  static_cast<long long>(produced), seconds, rate, pitch, elapsed > 0 ? seconds / elapsed : 0.0);
    outcome.ok = true;
    outcome.message = inName + " -> " + outName + line;
    return outcome;
}

}  // namespace tvcli
