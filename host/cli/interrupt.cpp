#include "host/cli/interrupt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace tvcli {

namespace {

// A plain mutex rather than async-signal-safe tricks: signals are taken by a
// thread of their own with sigwait, so cleanup runs as ordinary code and can
// serialise with the workers that create and rename temporaries.
std::mutex g_lock;
std::set<std::string> g_temporaries;
std::function<void()> g_hook;
// The signal the waiting thread has taken, 0 before; set before it waits for
// the lock, so code holding the lock sees an interruption under way.
std::atomic<int> g_caught{0};

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void WaitForSignals() {
    sigset_t set = InterruptSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    g_caught.store(signal);
    {
        // Held until exit: no worker can create or rename a temporary after
        // this point, so none escapes the sweep.
        g_lock.lock();
        for (const std::string &path : g_temporaries) unlink(path.c_str());
        if (g_hook) g_hook();
    }
    _exit(128 + signal);
}

std::string Folder(const std::string &target) {
    const size_t cut = target.find_last_of('/');
    return cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
}

std::string BaseName(const std::string &target) {
    const size_t cut = target.find_last_of('/');
    return cut == std::string::npos ? target : target.substr(cut + 1);
}

// An interruption taken or still pending, 0 for none. Called with the lock held.
int InterruptionLocked() {
    if (int caught = g_caught.load()) return caught;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&pending, signal)) return signal;
    return 0;
}

}  // namespace

void InstallInterruptHandling() {
    sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WaitForSignals).detach();
}

void SetInterruptHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hook = std::move(hook);
}

int CreateTemporary(const std::string &target, std::string &path) {
    // Hidden, beside the target (same file system, so the final rename is
    // atomic), and named after it so a user who sees one knows what it was.
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    std::mt19937 random(seed() ^ (static_cast<unsigned>(getpid()) << 8) ^ counter.fetch_add(1));
    const char *digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard<std::mutex> guard(g_lock);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) suffix.push_back(digits[random() % 36]);
        path = Folder(target) + "." + BaseName(target) + ".tessivar-" + suffix;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            g_temporaries.insert(path);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int CommitTemporary(const std::string &path, const std::string &target, bool replace) {
    std::lock_guard<std::mutex> guard(g_lock);
    // An interrupted run makes no new outputs, even complete ones: the user
    // stopped it, and the signal thread is about to remove the temporary.
    if (InterruptionLocked()) {
        errno = EINTR;
        return -1;
    }
    if (replace) {
        if (rename(path.c_str(), target.c_str()) != 0) return -1;
    } else {
        // Never replaces a file that appeared while we worked. File systems
        // without the no-replace rename get the same guarantee from a hard
        // link, which fails when the target exists.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return -1;
            if (link(path.c_str(), target.c_str()) != 0) return -1;
            unlink(path.c_str());
        }
    }
    g_temporaries.erase(path);
    return 0;
}

void DiscardTemporary(const std::string &path) {
    std::lock_guard<std::mutex> guard(g_lock);
    unlink(path.c_str());
    g_temporaries.erase(path);
}

DeferInterruption::DeferInterruption() { g_lock.lock(); }
DeferInterruption::~DeferInterruption() { g_lock.unlock(); }

int FinishRun(int status) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (const int signal = InterruptionLocked()) {
        if (g_hook) g_hook();
        return 128 + signal;
    }
    return status;
}

}  // namespace tvcli
