// The plug-ins as an audio thread sees them: run() allocates nothing, takes
// no lock and makes no system call, in any block length, through pitch
// automation and switches of the analysis. The test program stands in for malloc and the lock calls and
// counts them while run() is inside; a seccomp filter turns every system
// call into a counted signal. Both are watched in a child process, so the
// filter ends with it. (Built where the sanitizers do not own malloc, for
// x86-64, whose system-call numbers the filter uses.)
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/plugin_formats/plugin_host.h"
#include "tests/support/signals.h"

namespace {

// What the child saw while run() was inside, in memory shared with the parent.
struct Counts {
    std::atomic<int> allocations, locks, systemCalls, lastSystemCall;
};
Counts *gCounts = nullptr;
std::atomic<bool> gCounting{false};

void Count(std::atomic<int> Counts::*which) {
    if (gCounting.load(std::memory_order_relaxed) && gCounts) (gCounts->*which).fetch_add(1);
}

}  // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    Count(&Counts::allocations);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    Count(&Counts::allocations);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    Count(&Counts::allocations);
    return __libc_realloc(p, n);
}
void *memalign(size_t align, size_t n) {
    Count(&Counts::allocations);
    return __libc_memalign(align, n);
}
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **out, size_t align, size_t n) {
    *out = memalign(align, n);
    return *out ? 0 : ENOMEM;
}
void free(void *p) {
    if (p) Count(&Counts::allocations);
    __libc_free(p);
}

// The lock calls, passed on to the C library's own.
using MutexCall = int (*)(pthread_mutex_t *);
using RwlockCall = int (*)(pthread_rwlock_t *);
MutexCall gMutexLock, gMutexTrylock;
RwlockCall gRdlock, gWrlock;
__attribute__((constructor)) void ResolveLockCalls() {
    gMutexLock = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    gMutexTrylock = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    gRdlock = reinterpret_cast<RwlockCall>(dlsym(RTLD_NEXT, "pthread_rwlock_rdlock"));
    gWrlock = reinterpret_cast<RwlockCall>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
}
int pthread_mutex_lock(pthread_mutex_t *m) {
    Count(&Counts::locks);
    return gMutexLock ? gMutexLock(m) : 0;
}
int pthread_mutex_trylock(pthread_mutex_t *m) {
    Count(&Counts::locks);
    return gMutexTrylock ? gMutexTrylock(m) : 0;
}
int pthread_rwlock_rdlock(pthread_rwlock_t *l) {
    Count(&Counts::locks);
    return gRdlock ? gRdlock(l) : 0;
}
int pthread_rwlock_wrlock(pthread_rwlock_t *l) {
    Count(&Counts::locks);
    return gWrlock ? gWrlock(l) : 0;
}
}  // extern "C"

namespace {

using tvtest::HostedPlugin;
using tvtest::kAllPlugins;

void OnSystemCall(int, siginfo_t *info, void *context) {
    if (gCounts) {
        gCounts->systemCalls.fetch_add(1);
        gCounts->lastSystemCall.store(info->si_syscall);
    }
    // The call did not happen; it fails as a call the kernel lacks would.
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// From here on every system call but the signal return and the exit traps.
bool TrapSystemCalls() {
    struct sigaction action = {};
    action.sa_sigaction = OnSystemCall;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(RealTime, RunAllocatesNothingLocksNothingCallsNoSystem) {
    const double rate = 48000;
    const size_t frames = 2 * 48000;
    const std::vector<float> voice = tvtest::Voice(frames, rate, 160.0);
    // Block lengths a host may choose, and pitch moves on most blocks,
    // across 1, to both bounds, past them and to a value that is not a number;
    // the analysis switched every 0.4 s, its crossfade reached each time.
    const uint32_t blocks[] = {1, 37, 1000, 4096, 64, 1, 777};
    const float pitches[] = {0.0f, -12.0f, 7.5f, 0.0f, 15.8631f, -19.1935f, 40.0f, NAN, -3.0f};
    for (const tvtest::PluginKind &kind : kAllPlugins) {
        auto *counts = static_cast<Counts *>(
            mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(counts, MAP_FAILED);
        new (counts) Counts{};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HostedPlugin p(kind, rate);
            if (!p.Instantiated()) _exit(3);
            std::vector<std::vector<float>> in(static_cast<size_t>(kind.channels), voice),
                out(static_cast<size_t>(kind.channels), std::vector<float>(frames));
            std::vector<float *> ip, op;
            for (size_t c = 0; c < in.size(); ++c) {
                ip.push_back(in[c].data());
                op.push_back(out[c].data());
            }
            p.Activate();
            if (!TrapSystemCalls()) _exit(4);
            gCounts = counts;
            size_t at = 0;
            for (size_t k = 0; at < frames; ++k) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[k % 7], frames - at));
                for (size_t c = 0; c < in.size(); ++c) {
                    ip[c] = in[c].data() + at;
                    op[c] = out[c].data() + at;
                }
                p.ConnectAudio(ip, op);
                if (k % 3 == 0) p.pitch = pitches[(k / 3) % 9];
                p.analysis = static_cast<float>((at / 19200) % 2);
                gCounting = true;
                p.Run(n);
                gCounting = false;
                at += n;
            }
            _exit(0);  // no destructors: they may free, and free is watched
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << kind.name << ": the child host failed (status " << status << ")";
        EXPECT_EQ(counts->allocations.load(), 0) << kind.name << ": allocations or frees inside run()";
        EXPECT_EQ(counts->locks.load(), 0) << kind.name << ": locks taken inside run()";
        EXPECT_EQ(counts->systemCalls.load(), 0)
            << kind.name << ": system calls inside run(), the last number " << counts->lastSystemCall.load();
        munmap(counts, sizeof(Counts));
    }
}

}  // namespace
