#include "host/cli/interrupt.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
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

bool InterruptibleReplacement::Begin(const std::string &path) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!file_.Begin(path)) return false;
    g_temporaries.insert(file_.Temporary());
    return true;
}

bool InterruptibleReplacement::Commit(bool replace) {
    // Flushing a large file takes a while; an interruption need not wait.
    if (!file_.Flush()) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    // An interrupted run makes no new outputs, even complete ones: the user
    // stopped it, and the signal thread is about to remove the temporary.
    if (InterruptionLocked()) {
        errno = EINTR;
        return false;
    }
    const std::string temporary = file_.Temporary();
    if (!file_.Commit(replace)) return false;
    g_temporaries.erase(temporary);
    return true;
}

void InterruptibleReplacement::Discard() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_temporaries.erase(file_.Temporary());
    file_.Discard();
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
