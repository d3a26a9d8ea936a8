// Ctrl-C and termination: temporary outputs are registered here while they
// are being written, so that an interrupted run removes them before it exits.
// (A run killed outright leaves its temporary; the next run writing into
// that folder on this machine removes it.)
#ifndef TESSIVAR_HOST_CLI_INTERRUPT_H
#define TESSIVAR_HOST_CLI_INTERRUPT_H

#include <functional>
#include <string>

#include "platform/posix/replace_file.h"

namespace tvcli {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every
// thread it starts later) and starts a thread that waits for them: on one, it
// removes every registered temporary, calls the terminal hook and exits with
// 128 + the signal number (130 for Ctrl-C). Call once, before any other thread
// starts.
void InstallInterruptHandling();

// Called on the signal thread just before the process exits (e.g. to end a
// progress display cleanly). Must not block on locks a worker may hold.
void SetInterruptHook(std::function<void()> hook);

// An output file written through a hidden temporary beside it (see
// platform/posix/replace_file.h), whose temporary an interruption removes
// before the process exits: creation and registration, commit and
// unregistration each happen under the lock the signal thread takes, so no
// temporary escapes the sweep and nothing is renamed into place once an
// interruption has arrived.
class InterruptibleReplacement {
public:
    InterruptibleReplacement() = default;
    ~InterruptibleReplacement() { Discard(); }
    InterruptibleReplacement(const InterruptibleReplacement &) = delete;
    InterruptibleReplacement &operator=(const InterruptibleReplacement &) = delete;

    // False with errno set.
    bool Begin(const std::string &path);
    int Descriptor() const { return file_.Descriptor(); }
    void StartFlush() { file_.StartFlush(); }
    // The file the commit replaces (links followed).
    const std::string &Target() const { return file_.Target(); }
    // Without `replace`, an existing target is never replaced (EEXIST); once
    // an interruption has arrived nothing is (EINTR). False with errno set.
    bool Commit(bool replace);
    void Discard();

private:
    tv::platform::posix::FileReplacement file_;
};

// The exit status for a run that ended with `status`: 128 + the signal when
// an interruption arrived before the end (the run's outputs were not
// committed after it), else `status`.
int FinishRun(int status);

// While one exists, an interruption waits: for writes that keep their own
// temporaries (a preset store rewritten in place), so that they either
// complete or never start. Must not be held around the calls above.
class DeferInterruption {
public:
    DeferInterruption();
    ~DeferInterruption();
    DeferInterruption(const DeferInterruption &) = delete;
    DeferInterruption &operator=(const DeferInterruption &) = delete;
};

}  // namespace tvcli

#endif
