#include "engine/schedulers/work_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#endif

#include "engine/api/denormals.h"
#include "engine/schedulers/cgroup_quota.h"

namespace tv {

namespace {

// How long a thread keeps looking for new work, or for the end of a batch,
// before it sleeps: the offline engine's batches follow each other within
// microseconds, and a sleep and a wake cost more than that.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

// Waits, without sleeping, up to kSpin for done() to hold.
template <class Done>
void SpinFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!done()) {
        for (int i = 0; i < 64; ++i) Pause();
        if (std::chrono::steady_clock::now() > until) return;
    }
}

int32_t AffinityCores() {
#if defined(__linux__)
    // The mask is as wide as the kernel's CPU count, which may exceed
    // cpu_set_t's fixed 1024.
    for (int count = 1024; count <= (1 << 20); count *= 2) {
        cpu_set_t *set = CPU_ALLOC(static_cast<size_t>(count));
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(count));
        const int got = sched_getaffinity(0, size, set);
        const int error = errno;
        const int usable = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return std::max(usable, 1);
        if (error != EINVAL) break;
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        int32_t usable = 0;
        for (; process; process &= process - 1) ++usable;
        return usable;
    }
#endif
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int32_t UsableCores() {
    const int32_t cores = AffinityCores();
#if defined(__linux__)
    const int32_t quota = CgroupCoreQuota();
    if (quota > 0 && quota < cores) return quota;
#endif
    return cores;
}

WorkPool::WorkPool(int32_t threads) {
    try {
        for (int32_t w = 1; w < threads; ++w) helpers_.emplace_back([this, w] { Help(w); });
    } catch (...) {
        Stop();
        throw;
    }
}

WorkPool::~WorkPool() { Stop(); }

void WorkPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    start_.notify_all();
    for (std::thread &t : helpers_) t.join();
    helpers_.clear();
}

// A batch's items are handed out by one atomic counter that also holds the
// batch's number and size, so a thread still reaching for an item of a
// finished batch can never take one of the next: it sees the count it drew
// against. The work function is only read by a thread holding an item of
// its batch, and the batch cannot end (and the function change) before
// that item is done.
void WorkPool::Take(int32_t worker) {
    for (;;) {
        const uint64_t ticket = next_.fetch_add(1);
        const size_t item = static_cast<size_t>(ticket & kItemMask);
        const size_t count = static_cast<size_t>((ticket >> kCountShift) & kItemMask);
        if (item >= count) return;
        try {
            (*work_)(item, worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        if (finished_.fetch_add(1) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

void WorkPool::Help(int32_t worker) {
    DenormalScope denormals;
    uint64_t seen = 0;
    for (;;) {
        auto batch = [this] { return next_.load() >> kBatchShift; };
        SpinFor([&] { return batch() != seen || stopping_.load(); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_.load() || batch() != seen; });
            if (stopping_.load()) return;
            seen = batch();
        }
        Take(worker);
    }
}

void WorkPool::Run(size_t count, const std::function<void(size_t, int32_t)> &work) {
    Start(count, work);
    Wait();
}

void WorkPool::Start(size_t count, const std::function<void(size_t, int32_t)> &work) {
    if (started_ != 0) throw std::logic_error("WorkPool::Start: a batch is already started");
    if (count == 0) return;
    if (count > kItemMask / 2) throw std::length_error("WorkPool::Run: too many items in one batch");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        finished_.store(0);
        failure_ = nullptr;
        const uint64_t batch = (next_.load() >> kBatchShift) + 1;
        next_.store((batch << kBatchShift) | (static_cast<uint64_t>(count) << kCountShift));
    }
    started_ = count;
    start_.notify_all();
}

void WorkPool::Wait() {
    const size_t count = started_;
    if (count == 0) return;
    {
        DenormalScope denormals;
        Take(0);
    }
    SpinFor([&] { return finished_.load() == count; });
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_.load() == count; });
        failure = failure_;
    }
    started_ = 0;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tv
