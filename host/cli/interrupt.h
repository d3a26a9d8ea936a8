// Ctrl-C and termination: temporary outputs are registered here while they
// are being written, so that an interrupted run removes them before it exits.
#ifndef TESSIVAR_HOST_CLI_INTERRUPT_H
#define TESSIVAR_HOST_CLI_INTERRUPT_H

#include <functional>
#include <string>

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

// Creates a new empty file beside `target` with an unused name, registered for
// removal on interruption; returns its descriptor (or -1 with errno set) and
// stores its path. Creation and registration happen under one lock, so an
// interruption never leaves an unregistered temporary behind.
int CreateTemporary(const std::string &target, std::string &path);

// Renames a registered temporary onto its target and forgets it. Without
// `replace`, an existing target is never replaced (the call fails with
// EEXIST), nor is anything renamed once an interruption has arrived (EINTR).
// Returns 0 or -1 with errno set; on failure the temporary stays registered.
int CommitTemporary(const std::string &path, const std::string &target, bool replace);

// The exit status for a run that ended with `status`: 128 + the signal when
// an interruption arrived before the end (the run's outputs were not
// committed after it), else `status`.
int FinishRun(int status);

// Removes a registered temporary and forgets it.
void DiscardTemporary(const std::string &path);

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
