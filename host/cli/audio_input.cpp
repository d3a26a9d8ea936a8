#include "host/cli/audio_input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/cli/messages.h"

namespace tvcli {

namespace {

bool g_closedAtStart[3] = {false, false, false};

// Header sizes that stand for "length unknown" (written by programs that
// stream a WAV or AU file into a pipe), not for a length: 0xFFFFFFFF, or
// sox's 0x7FFFF000 less the header it wrote before the samples.
bool UnknownLength(long long bytes) { return bytes >= 0x7FFF0000LL; }
// The same for an AIFF stream's sound data chunk (sox writes 0x7F000000
// and the chunk's own 8 bytes).
bool UnknownAiffLength(long long bytes) { return bytes >= 0x7F000000LL; }

// Encodings whose samples follow one another without blocks, so that a
// reader without the header can take them up at any frame.
bool PlainSamples(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return true;
        default:
            return false;
    }
}

// The first bytes of a file say whether libsndfile can read it from a pipe
// as it arrives, or only by seeking.
bool Streams(const unsigned char *magic, size_t size) {
    if (size < 4) return false;
    const auto is = [&](const char *text) { return std::memcmp(magic, text, 4) == 0; };
    if (is("RIFF") || is("FORM") || is(".snd") || is("dns.") || is("riff") || is("OggS")) return true;
    // MP3: an ID3 tag or a frame sync.
    return std::memcmp(magic, "ID3", 3) == 0 || (magic[0] == 0xFF && (magic[1] & 0xE0) == 0xE0);
}

std::string ContainerByMagic(const unsigned char *magic, size_t size) {
    if (size >= 4 && std::memcmp(magic, "fLaC", 4) == 0) return "FLAC";
    if (size >= 4 && std::memcmp(magic, "caff", 4) == 0) return "CAF";
    if (size >= 4 && (std::memcmp(magic, "RF64", 4) == 0 || std::memcmp(magic, "BW64", 4) == 0)) return "RF64";
    return "this container";
}

// Reads until `size` bytes or the end; false on a read error.
bool ReadFully(int fd, void *buffer, size_t size, size_t &got) {
    got = 0;
    while (got < size) {
        const ssize_t read = ::read(fd, static_cast<char *>(buffer) + got, size - got);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return false;
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    return true;
}

// Writes all of `size` bytes; false when the reading side has gone.
bool WriteBytes(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Where a WAV or AIFF stream whose header gives a stand-in length for its
// samples is cut: libsndfile reads the header and the whole frames of that
// length (and may read ahead, so it must see nothing more), the rest comes
// on a pipe of its own, read on as the same samples without a header. That
// works only for samples that follow one another singly (PCM, float, A-law,
// mu-law); an encoding in blocks (ADPCM, GSM) has no frame count without the
// stream's real length, so such a stream is taken into memory instead.
struct StandIn {
    bool found = false;
    bool plain = false;    // samples one after another, `frameBytes` each frame
    uint64_t through = 0;  // bytes from the stream's start to the cut
    uint64_t frames = 0;   // whole frames before the cut
    int endian = 0;        // of the samples: SF_ENDIAN_LITTLE or SF_ENDIAN_BIG
};

// The header of a stream, read from `fd` onto `head` (which holds its first
// bytes) up to the start of the samples, no further than kMaxHeader bytes.
// False on a read error; `cut` says whether the header gives a stand-in
// length.
class HeaderReader {
public:
    HeaderReader(int fd, std::string &head) : fd_(fd), head_(head) {}
    bool Need(size_t bytes) {
        if (head_.size() >= bytes) return true;
        if (bytes > kMaxHeader) return false;
        const size_t had = head_.size();
        head_.resize(bytes);
        size_t got = 0;
        const bool ok = ReadFully(fd_, &head_[had], bytes - had, got);
        head_.resize(had + got);
        return ok && head_.size() == bytes;
    }
    uint32_t Word(size_t at, bool big) const {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(head_[at + i])); };
        return big ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
    }
    uint32_t Half(size_t at, bool big) const {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(head_[at + i])); };
        return big ? b(0) << 8 | b(1) : b(1) << 8 | b(0);
    }
    bool Is(size_t at, const char *id) const { return head_.compare(at, 4, id) == 0; }

private:
    static constexpr size_t kMaxHeader = size_t(1) << 20;
    int fd_;
    std::string &head_;
};

// WAV (RIFF little-endian, RIFX big-endian) and AIFF (big-endian, AIFF-C
// 'sowt' little-endian): their chunks up to the samples. A header this does
// not follow is passed on as it is.
StandIn FindStandIn(HeaderReader &h) {
    StandIn cut;
    if (!h.Need(12)) return cut;
    const bool wav = (h.Is(0, "RIFF") || h.Is(0, "RIFX")) && h.Is(8, "WAVE");
    const bool aiff = h.Is(0, "FORM") && (h.Is(8, "AIFF") || h.Is(8, "AIFC"));
    if (!wav && !aiff) return cut;
    const bool big = !h.Is(0, "RIFF");
    cut.endian = big ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
    // libsndfile's own frame width: whole bytes per sample, whatever the
    // header's block align says.
    uint64_t frameBytes = 0;
    for (size_t at = 12; h.Need(at + 8);) {
        const uint64_t size = h.Word(at + 4, big);
        if (wav && h.Is(at, "fmt ") && h.Need(at + 8 + 16)) {
            uint32_t tag = h.Half(at + 8, big);
            if (tag == 0xFFFE && size >= 40 && h.Need(at + 8 + 26)) tag = h.Half(at + 8 + 24, big);
            const uint64_t channels = h.Half(at + 8 + 2, big), bits = h.Half(at + 8 + 14, big);
            // PCM, IEEE float, A-law, mu-law.
            cut.plain = tag == 1 || tag == 3 || tag == 6 || tag == 7;
            frameBytes = channels * ((bits + 7) / 8);
        } else if (aiff && h.Is(at, "COMM") && h.Need(at + 8 + 18)) {
            const uint64_t channels = h.Half(at + 8, big), bits = h.Half(at + 8 + 6, big);
            frameBytes = channels * ((bits + 7) / 8);
            cut.plain = true;
            if (h.Is(8, "AIFC") && h.Need(at + 8 + 22)) {
                const auto named = [&](const char *id) { return h.Is(at + 8 + 18, id); };
                if (named("sowt")) cut.endian = SF_ENDIAN_LITTLE;
                else if (named("fl32") || named("FL32")) frameBytes = channels * 4;
                else if (named("fl64") || named("FL64")) frameBytes = channels * 8;
                else if (named("ulaw") || named("alaw") || named("ULAW") || named("ALAW")) frameBytes = channels;
                else cut.plain = named("NONE") || named("twos") || named("in24") || named("in32") || named("raw ");
            }
        } else if (wav && h.Is(at, "data")) {
            if (!UnknownLength(static_cast<long long>(size))) return cut;
            cut.found = true;
            cut.plain = cut.plain && frameBytes > 0;
            if (!cut.plain) return cut;
            cut.frames = size / frameBytes;
            cut.through = at + 8 + cut.frames * frameBytes;
            return cut;
        } else if (aiff && h.Is(at, "SSND") && h.Need(at + 16)) {
            const uint64_t offset = h.Word(at + 8, big);
            if (!UnknownAiffLength(static_cast<long long>(size))) return cut;
            cut.found = true;
            cut.plain = cut.plain && frameBytes > 0 && size >= 8 + offset;
            if (!cut.plain) return cut;
            cut.frames = (size - 8 - offset) / frameBytes;
            cut.through = at + 16 + offset + cut.frames * frameBytes;
            return cut;
        }
        at += 8 + size + (size & 1);
    }
    return cut;
}

// Copies up to `limit` bytes from `from` to `to`; false at the input's end
// or when the reading side has gone (the write fails: the command ignores
// SIGPIPE).
bool Pass(int from, int to, uint64_t limit) {
    char chunk[65536];
    while (limit > 0) {
        const ssize_t got = ::read(from, chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, limit)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !WriteBytes(to, chunk, static_cast<size_t>(got))) return false;
        limit -= static_cast<uint64_t>(got);
    }
    return true;
}

// Feeds the bytes already taken from a pipe, then the rest of it, into
// another pipe for libsndfile: all of it, or (with a stand-in length) up to
// the cut, and what follows into `rest`. Ends at the input's end, or when
// the reading side has gone.
void Relay(int from, bool closeFrom, int to, int rest, std::string head, StandIn cut) {
    const uint64_t first = cut.found ? cut.through : UINT64_MAX;
    const size_t now = static_cast<size_t>(std::min<uint64_t>(head.size(), first));
    bool going = WriteBytes(to, head.data(), now) && Pass(from, to, first - now);
    ::close(to);
    if (rest >= 0) {
        going = going && WriteBytes(rest, head.data() + now, head.size() - now) && Pass(from, rest, UINT64_MAX);
        ::close(rest);
    }
    if (closeFrom) ::close(from);
}

// The first number after "label :" on a line of libsndfile's log, and the
// one after "(should be" when the library found the header's wrong.
struct LogNumber {
    long long value = -1;
    long long shouldBe = -1;
};

bool ParseLogLine(const std::string &line, const char *label, LogNumber &number) {
    size_t at = line.find_first_not_of(' ');
    const size_t length = std::strlen(label);
    if (at == std::string::npos || line.compare(at, length, label) != 0) return false;
    at = line.find_first_not_of(' ', at + length);
    if (at == std::string::npos || line[at] != ':') return false;
    char *end = nullptr;
    const char *text = line.c_str() + at + 1;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end == 'x') return false;
    number.value = value;
    const size_t should = line.find("(should be ");
    if (should != std::string::npos) number.shouldBe = std::strtoll(line.c_str() + should + 11, nullptr, 10);
    return true;
}

}  // namespace

struct AudioInput::Memory {
    std::string bytes;
    sf_count_t position = 0;

    static sf_count_t Length(void *user) { return static_cast<sf_count_t>(static_cast<Memory *>(user)->bytes.size()); }
    static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
        Memory &memory = *static_cast<Memory *>(user);
        const sf_count_t size = static_cast<sf_count_t>(memory.bytes.size());
        const sf_count_t base = whence == SEEK_CUR ? memory.position : whence == SEEK_END ? size : 0;
        if (offset < -base || offset > size - base) return -1;
        memory.position = base + offset;
        return memory.position;
    }
    static sf_count_t Read(void *to, sf_count_t count, void *user) {
        Memory &memory = *static_cast<Memory *>(user);
        const sf_count_t left = static_cast<sf_count_t>(memory.bytes.size()) - memory.position;
        const sf_count_t taken = count < left ? count : left;
        if (taken <= 0) return 0;
        std::memcpy(to, memory.bytes.data() + memory.position, static_cast<size_t>(taken));
        memory.position += taken;
        return taken;
    }
    static sf_count_t Write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t Tell(void *user) { return static_cast<Memory *>(user)->position; }
};

// A regular file read through virtual I/O on our own descriptor: libsndfile
// then never closes it (on some failed opens it closes a descriptor it was
// told to leave open, which could then belong to another job's file).
namespace {

int DescriptorOf(void *user) { return *static_cast<const int *>(user); }

sf_count_t DescriptorLength(void *user) {
    struct stat st {};
    return ::fstat(DescriptorOf(user), &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}
sf_count_t DescriptorSeek(sf_count_t offset, int whence, void *user) {
    return static_cast<sf_count_t>(::lseek(DescriptorOf(user), static_cast<off_t>(offset), whence));
}
sf_count_t DescriptorRead(void *to, sf_count_t count, void *user) {
    size_t got = 0;
    if (!ReadFully(DescriptorOf(user), to, static_cast<size_t>(count), got)) return -1;
    return static_cast<sf_count_t>(got);
}
sf_count_t DescriptorWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t DescriptorTell(void *user) { return static_cast<sf_count_t>(::lseek(DescriptorOf(user), 0, SEEK_CUR)); }

}  // namespace

AudioInput::AudioInput() = default;

AudioInput::~AudioInput() {
    if (rest_) sf_close(rest_);
    if (file_) sf_close(file_);
    if (restFd_ >= 0) ::close(restFd_);
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

int64_t AudioInput::KnownFrames() const { return regular_ || memory_ ? static_cast<int64_t>(info_.frames) : -1; }

bool AudioInput::Open(const std::string &path, std::string &reason) {
    if (path == "-") {
        if (StandardStreamClosed(STDIN_FILENO)) {
            reason = "standard input is closed; pipe audio into it, or name an input file";
            return false;
        }
        if (::isatty(STDIN_FILENO)) {
            reason = "is a terminal; pipe audio into it, or name an input file";
            return false;
        }
        return OpenDescriptor(STDIN_FILENO, false, reason);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    return OpenDescriptor(fd, true, reason);
}

bool AudioInput::OpenDescriptor(int fd, bool owned, std::string &reason) {
    fd_ = fd;
    ownsFd_ = owned;
    if (::fstat(fd, &status_) != 0) {
        reason = ErrnoText(errno);
        return false;
    }
    if (S_ISDIR(status_.st_mode)) {
        reason = "is a folder, not an audio file";
        return false;
    }
    regular_ = S_ISREG(status_.st_mode);
    if (!regular_) return OpenStream(fd, owned, reason);
    if (status_.st_size == 0) {
        reason = "empty file, not audio";
        return false;
    }
    static SF_VIRTUAL_IO io = {&DescriptorLength, &DescriptorSeek, &DescriptorRead, &DescriptorWrite,
                               &DescriptorTell};
    std::lock_guard<std::mutex> guard(SndfileOpenLock());
    return OpenSndfile(sf_open_virtual(&io, SFM_READ, &info_, &fd_), reason);
}

// A pipe (or another input that cannot seek): streamed when its container
// allows, else taken into memory.
bool AudioInput::OpenStream(int fd, bool owned, std::string &reason) {
    unsigned char magic[4] = {};
    size_t got = 0;
    if (!ReadFully(fd, magic, sizeof magic, got)) {
        reason = ErrnoText(errno);
        return false;
    }
    if (got == 0) {
        reason = "no data, not audio";
        return false;
    }
    std::string head(reinterpret_cast<const char *>(magic), got);
    if (!Streams(magic, got))
        return OpenTaken(fd, owned, std::move(head),
                         ContainerByMagic(magic, got) + " is read by seeking, so from a pipe it is held in memory",
                         "name the file instead, or pipe WAV, AIFF, AU, W64, Ogg or MP3, which stream", reason);
    HeaderReader header(fd, head);
    const StandIn cut = FindStandIn(header);
    if (cut.found && !cut.plain)
        return OpenTaken(fd, owned, std::move(head),
                         "its header gives a stand-in length, and its encoding in blocks needs the real one, so from "
                         "a pipe it is held in memory",
                         "name the file instead, or pipe PCM, float, A-law or mu-law samples", reason);
    standIn_ = cut.found;
    standInFrames_ = static_cast<int64_t>(cut.frames);
    // libsndfile takes a pipe of its own, fed with what was read here and
    // then the rest of the input (past a stand-in length, on a second one).
    int relay[2], rest[2] = {-1, -1};
    if (::pipe2(relay, O_CLOEXEC) != 0) {
        reason = ErrnoText(errno);
        return false;
    }
    if (cut.found && ::pipe2(rest, O_CLOEXEC) != 0) {
        reason = ErrnoText(errno);
        ::close(relay[0]);
        ::close(relay[1]);
        return false;
    }
    restFd_ = rest[0];
    restEndian_ = cut.endian;
    // The input now belongs to the relay, which ends with the input or with
    // the process; libsndfile reads the relay's pipe.
    std::thread(Relay, fd, owned, relay[1], rest[1], std::move(head), cut).detach();
    // libsndfile owns the relay's reading end: it streams only from a
    // descriptor of its own.
    ownsFd_ = false;
    fd_ = -1;
    std::lock_guard<std::mutex> guard(SndfileOpenLock());
    return OpenSndfile(sf_open_fd(relay[0], SFM_READ, &info_, SF_TRUE), reason);
}

bool AudioInput::Unrecognised(const std::string &bytes, std::string &reason) {
    Memory probe;
    probe.bytes = bytes;
    static SF_VIRTUAL_IO io = {&Memory::Length, &Memory::Seek, &Memory::Read, &Memory::Write, &Memory::Tell};
    SF_INFO info{};
    std::lock_guard<std::mutex> guard(SndfileOpenLock());
    if (SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &probe)) {
        sf_close(file);
        return false;
    }
    if (sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT) return false;
    reason = "not audio, or damaged (" + LibraryReason(sf_strerror(nullptr)) + ")";
    return true;
}

bool AudioInput::OpenTaken(int fd, bool owned, std::string bytes, const std::string &why, const std::string &instead,
                           std::string &reason) {
    // An endless input that is no audio at all (/dev/zero, a text stream)
    // is told by its first bytes, before a gigabyte of it is held.
    constexpr size_t kProbe = size_t(1) << 16;
    bool probed = false;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = ErrnoText(errno);
            return false;
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<size_t>(got) > kMaxBufferedInput) {
            reason = why + ", and this one is larger than " + std::to_string(kMaxBufferedInput >> 20) + " MiB; " +
                     instead;
            return false;
        }
        bytes.append(chunk, static_cast<size_t>(got));
        if (!probed && bytes.size() >= kProbe) {
            probed = true;
            if (Unrecognised(bytes, reason)) return false;
        }
    }
    if (owned) ::close(fd);
    fd_ = -1;
    return OpenMemory(std::move(bytes), reason);
}

bool AudioInput::OpenMemory(std::string bytes, std::string &reason) {
    if (bytes.empty()) {
        reason = "no data, not audio";
        return false;
    }
    memory_ = std::make_unique<Memory>();
    memory_->bytes = std::move(bytes);
    static SF_VIRTUAL_IO io = {&Memory::Length, &Memory::Seek, &Memory::Read, &Memory::Write, &Memory::Tell};
    std::lock_guard<std::mutex> guard(SndfileOpenLock());
    return OpenSndfile(sf_open_virtual(&io, SFM_READ, &info_, memory_.get()), reason);
}

// Called with the open lock held, so that a failure's reason is this one's.
bool AudioInput::OpenSndfile(SNDFILE *file, std::string &reason) {
    file_ = file;
    if (!file_) {
        reason = "not audio, or damaged (" + LibraryReason(sf_strerror(nullptr)) + ")";
        return false;
    }
    return true;
}

size_t AudioInput::ReadRest(float *interleaved, size_t frames) {
    if (!rest_) {
        const int fd = restFd_;
        restFd_ = -1;
        // The samples after the cut continue the ones before only where
        // libsndfile took the header as this reader did.
        if (!PlainSamples(info_.format) || static_cast<int64_t>(info_.frames) != standInFrames_) {
            // Nothing lost unnoticed: whether the stream goes on.
            char byte = 0;
            size_t more = 0;
            if (ReadFully(fd, &byte, 1, more) && more > 0)
                failure_ = "the stream goes on past the " + std::to_string(framesRead_) +
                           " frames its header stands in for, and its encoding cannot be read on without the header";
            ::close(fd);
            return 0;
        }
        SF_INFO raw{};
        raw.samplerate = info_.samplerate;
        raw.channels = info_.channels;
        raw.format = SF_FORMAT_RAW | (info_.format & SF_FORMAT_SUBMASK) | restEndian_;
        std::lock_guard<std::mutex> guard(SndfileOpenLock());
        rest_ = sf_open_fd(fd, SFM_READ, &raw, SF_TRUE);
        if (!rest_) {
            failure_ = "the stream goes on past its header's stand-in length and cannot be read on (" +
                       LibraryReason(sf_strerror(nullptr)) + ")";
            ::close(fd);
            return 0;
        }
    }
    const sf_count_t got = sf_readf_float(rest_, interleaved, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t AudioInput::Read(float *interleaved, size_t frames) {
    if (!file_ || Failed()) return 0;
    sf_count_t got = rest_ ? 0 : sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames));
    if (got < 0) got = 0;
    // Where the header's stand-in length (or the stream before it) ends,
    // the samples after it follow.
    if (static_cast<size_t>(got) < frames && (restFd_ >= 0 || rest_) && sf_error(file_) == SF_ERR_NO_ERROR) {
        const size_t at = static_cast<size_t>(got) * static_cast<size_t>(info_.channels);
        got += static_cast<sf_count_t>(ReadRest(interleaved + at, frames - static_cast<size_t>(got)));
    }
    const size_t read = static_cast<size_t>(got);
    const size_t samples = read * static_cast<size_t>(info_.channels);
    for (size_t sample = 0; sample < samples; ++sample)
        if (!std::isfinite(interleaved[sample])) ++nonFinite_;
    framesRead_ += static_cast<int64_t>(read);
    if (read < frames && failure_.empty() && sf_error(rest_ ? rest_ : file_) != SF_ERR_NO_ERROR)
        failure_ = "the audio data is damaged or cut short after frame " + std::to_string(framesRead_) + " (" +
                   LibraryReason(sf_strerror(rest_ ? rest_ : file_)) + ")";
    return read;
}

std::string AudioInput::Shortfall() const {
    // A stand-in length is no length the data could fall short of.
    if (!file_ || standIn_) return std::string();
    // The header's own numbers, as libsndfile logged them while opening.
    std::string log(16384, '\0');
    sf_command(file_, SFC_GET_LOG_INFO, &log[0], static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    std::istringstream lines(log);
    std::string line;
    long long fileLength = -1;
    bool unknown = false;
    LogNumber data, frames;
    while (std::getline(lines, line)) {
        LogNumber number;
        if (ParseLogLine(line, "Length", number)) {
            fileLength = number.value;
        } else if (ParseLogLine(line, "data", number) || ParseLogLine(line, "Data Size", number) ||
                   ParseLogLine(line, "Data size", number)) {
            if (UnknownLength(number.value)) unknown = true;
            else if (data.value < 0 || number.shouldBe >= 0) data = number;
        } else if (ParseLogLine(line, "Frames", number) && frames.value < 0) {
            frames = number;
        } else if (line.find("Chunk size") != std::string::npos && line.find("> file length") != std::string::npos) {
            return "its header declares a chunk longer than the file; the data ends after " +
                   std::to_string(framesRead_) + " frames";
        }
    }
    if (unknown) return std::string();
    const std::string after = "; processed the " + std::to_string(framesRead_) + " frames there are";
    if (data.shouldBe >= 0 && data.value > data.shouldBe)
        return "its header declares " + std::to_string(data.value) + " bytes of audio data, the file holds " +
               std::to_string(data.shouldBe) + after;
    if (data.value >= 0 && fileLength >= 0 && data.value > fileLength)
        return "its header declares " + std::to_string(data.value) + " bytes of audio data, the whole file is " +
               std::to_string(fileLength) + after;
    const long long declared = frames.value > info_.frames ? frames.value : static_cast<long long>(info_.frames);
    if (declared > framesRead_ && declared < (1LL << 31))
        return "its header declares " + std::to_string(declared) + " frames, the data ends after " +
               std::to_string(framesRead_);
    return std::string();
}

std::string LibraryReason(const char *text) {
    std::string reason = text ? text : "unknown error";
    for (const char *prefix : {"Error : ", "System error : "})
        if (reason.compare(0, std::strlen(prefix), prefix) == 0) reason.erase(0, std::strlen(prefix));
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    // What libsndfile says when a decoder finds nothing it can use in a file
    // that was opened without trouble.
    if (reason.find("does not exist or is not a regular file") != std::string::npos)
        reason = "the decoder finds no audio in it";
    return reason;
}

std::mutex &SndfileOpenLock() {
    static std::mutex lock;
    return lock;
}

void SecureStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        g_closedAtStart[fd] = true;
        // Standard output goes to /dev/full where there is one, so that
        // text printed to it fails as the closed stream would have, rather
        // than vanishing.
        int opened = fd == 1 ? ::open("/dev/full", O_WRONLY) : -1;
        if (opened < 0) opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool StandardStreamClosed(int fd) { return fd >= 0 && fd < 3 && g_closedAtStart[fd]; }

}  // namespace tvcli
