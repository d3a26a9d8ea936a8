// A fixed set of threads that run the items of one batch at a time, the
// calling thread among them: the offline engine's way of spreading the
// independent stages of many blocks over the cores.
#ifndef TESSIVAR_ENGINE_WORK_POOL_H
#define TESSIVAR_ENGINE_WORK_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/api/offline_shifter.h"  // UsableCores

namespace tv {

class WorkPool {
public:
    // `threads` in all, the caller of Run included (1: Run does everything
    // itself and no thread is started). Each thread runs with subnormal
    // numbers flushed, as the engine computes. May throw std::system_error.
    explicit WorkPool(int32_t threads);
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    int32_t Threads() const { return static_cast<int32_t>(helpers_.size()) + 1; }

    // Runs work(item, worker) for every item in 0 .. count - 1, each once,
    // spread over the threads; `worker` (0 .. Threads() - 1) names the
    // thread, so that each can keep scratch of its own. Returns when all
    // are done; rethrows the first exception an item threw. One batch at a
    // time, from one thread.
    void Run(size_t count, const std::function<void(size_t item, int32_t worker)> &work);
    // Run in two halves, so that the calling thread can do something else
    // while the other threads start on the batch: Start hands the batch out
    // and returns at once (std::logic_error while one is started and not
    // waited for); Wait takes its remaining items alongside them, as Run
    // does, and returns when all are done, rethrowing the first exception
    // an item threw (nothing to do when none was started). `work` must
    // live until Wait returns; a pool of one thread does all of the work
    // in Wait.
    void Start(size_t count, const std::function<void(size_t item, int32_t worker)> &work);
    void Wait();

private:
    void Help(int32_t worker);
    void Take(int32_t worker);
    void Stop();

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    // Items of a batch: at most 2^19, so that the threads' last reaches past
    // the end stay inside the field. next_ holds the batch's number (from
    // bit 40), its item count (bits 20 to 39) and the next item (bits 0 to
    // 19).
    static constexpr uint64_t kItemMask = (uint64_t{1} << 20) - 1;
    static constexpr int kCountShift = 20, kBatchShift = 40;
    const std::function<void(size_t, int32_t)> *work_ = nullptr;
    std::atomic<uint64_t> next_{0};
    std::atomic<size_t> finished_{0};  // items of the batch done
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;
    size_t started_ = 0;  // items of the batch started and not waited for
};

}  // namespace tv

#endif
