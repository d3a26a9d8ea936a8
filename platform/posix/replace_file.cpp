#include "platform/posix/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace tv::platform::posix {

namespace {

// What marks our temporaries, between the target's name and the host name.
const char kMarker[] = "~tessivar~";

// Links followed before giving up, as the system does (SYMLOOP_MAX).
constexpr int kMaxLinks = 40;

std::string FolderPart(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NamePart(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const std::string &text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool Alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The mode a new file gets: 0666 less the umask. The umask is read where
// the system shows it, so that no other thread ever sees it changed; only
// without /proc is it set and restored to be read.
mode_t CreationMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        bool found = false;
        if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (!found && std::fgets(line, sizeof line, status)) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    found = true;
                }
            }
            std::fclose(status);
        }
        if (!found) {
            mask = ::umask(022);
            ::umask(mask);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

void FlushFolder(const std::string &folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// Each folder is swept once per process: a batch writing thousands of files
// into one folder reads it once.
void SweepOnce(const std::string &folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(folder).second) return;
    }
    RemoveDeadTemporaries(folder);
}

bool RenameNoReplace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename get the same guarantee
    // from a hard link, which fails when the target exists.
    if (::link(from, to) != 0) return false;
    ::unlink(from);
    return true;
}

}  // namespace

bool ResolveLinks(const std::string &path, std::string &target) {
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Not there (yet), or not a link: this is the file written.
            target = current;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : FolderPart(current) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

std::string HostNameForFiles() {
    static const std::string host = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "localhost");
        std::string clean;
        for (const char *c = name; *c && clean.size() < 64; ++c) {
            const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                               *c == '.' || *c == '-' || *c == '_';
            clean.push_back(plain ? *c : '_');
        }
        return clean;
    }();
    return host;
}

std::string TemporaryName(const std::string &base, const std::string &host, long pid, unsigned serial,
                          std::size_t nameMax) {
    const std::string suffix = kMarker + host + "~" + std::to_string(pid) + "~" + std::to_string(serial);
    std::size_t keep = base.size();
    if (1 + keep + suffix.size() > nameMax) {
        keep = nameMax > 1 + suffix.size() ? nameMax - 1 - suffix.size() : 0;
        // Not inside a UTF-8 sequence, so the name still reads.
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + base.substr(0, keep) + suffix;
}

bool IsTemporaryOf(const std::string &name, const std::string &host, long &pid) {
    // From the end: "~serial", "~pid", "~host", then the marker.
    const auto serialAt = name.rfind('~');
    if (serialAt == std::string::npos || serialAt == 0 || !AllDigits(name, serialAt + 1, name.size())) return false;
    const auto pidAt = name.rfind('~', serialAt - 1);
    if (pidAt == std::string::npos || pidAt == 0 || !AllDigits(name, pidAt + 1, serialAt)) return false;
    const auto hostAt = name.rfind('~', pidAt - 1);
    if (hostAt == std::string::npos || name.compare(hostAt + 1, pidAt - hostAt - 1, host) != 0 ||
        pidAt - hostAt - 1 != host.size())
        return false;
    const std::size_t markerAt = hostAt + 1 - (sizeof kMarker - 1);
    if (hostAt + 1 < sizeof kMarker || markerAt < 1 || name[0] != '.' ||
        name.compare(markerAt, sizeof kMarker - 1, kMarker) != 0)
        return false;
    if (serialAt - pidAt - 1 > 9) return false;
    pid = std::stol(name.substr(pidAt + 1, serialAt - pidAt - 1));
    return pid > 0;
}

int RemoveDeadTemporaries(const std::string &folder) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const std::string host = HostNameForFiles();
    const long self = static_cast<long>(::getpid());
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        long pid = 0;
        const std::string name = entry->d_name;
        if (!IsTemporaryOf(name, host, pid) || pid == self || Alive(pid)) continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Begin(const std::string &path) {
    Discard();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string target;
    if (!ResolveLinks(path, target)) return false;
    // A rename would put a plain file where /dev/null or a pipe was.
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const std::string folder = FolderPart(target);
    const std::string base = NamePart(target);
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    SweepOnce(folder);
    static std::atomic<unsigned> serials{0};
    const std::string host = HostNameForFiles();
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name =
            TemporaryName(base, host, pid, serials.fetch_add(1), nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255);
        const std::string temporary = folder + "/" + name;
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            target_ = target;
            temporary_ = temporary;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void FileReplacement::StartFlush() {
#if defined(__linux__)
    // Best effort: a failure here leaves it all to Flush.
    if (fd_ >= 0 && !flushed_) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool FileReplacement::Flush() {
    if (flushed_) return true;
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    struct stat old;
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    bool ok = ::fchmod(fd_, exists ? (old.st_mode & 07777) : CreationMode()) == 0;
    if (ok && exists && ::geteuid() == 0) {
        // Replacing someone else's file keeps it theirs.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0) { /* best effort */ }
    }
    ok = ok && ::fsync(fd_) == 0;
    int failure = errno;
    // A failed close can be the first news of a failed write (NFS).
    if (::close(fd_) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    fd_ = -1;
    flushed_ = ok;
    errno = failure;
    return ok;
}

bool FileReplacement::Commit(bool replaceExisting) {
    if (!Flush()) return false;
    const bool renamed = replaceExisting ? ::rename(temporary_.c_str(), target_.c_str()) == 0
                                         : RenameNoReplace(temporary_.c_str(), target_.c_str());
    if (!renamed) return false;
    temporary_.clear();
    flushed_ = false;
    // The rename itself must reach the disk too.
    FlushFolder(FolderPart(target_));
    return true;
}

void FileReplacement::Discard() {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    flushed_ = false;
    errno = saved;
}

bool WriteAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tv::platform::posix
