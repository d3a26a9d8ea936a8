// The pool's batches started and waited for apart: every item runs once
// while the caller is away, and a failure or a misuse is reported at the
// call that can report it.
#include "engine/schedulers/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(WorkPool, StartedBatchRunsEveryItemOnceByWait) {
    for (int32_t threads : {1, 2, 5}) {
        tv::WorkPool pool(threads);
        for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            for (auto &r : runs) r.store(0);
            const std::function<void(size_t, int32_t)> work = [&](size_t item, int32_t worker) {
                ASSERT_GE(worker, 0);
                ASSERT_LT(worker, pool.Threads());
                runs[item].fetch_add(1);
            };
            pool.Start(count, work);
            pool.Wait();
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count << " on " << threads << " threads";
            pool.Wait();  // nothing started: returns at once
        }
    }
}

TEST(WorkPool, StartedBatchReportsItsFailureAtWaitAndMayNotBeStartedTwice) {
    tv::WorkPool pool(3);
    const std::function<void(size_t, int32_t)> failing = [](size_t item, int32_t) {
        if (item == 7) throw std::runtime_error("item 7");
    };
    pool.Start(20, failing);
    EXPECT_THROW(pool.Start(20, failing), std::logic_error);
    try {
        pool.Wait();
        ADD_FAILURE() << "Wait returned without the item's exception";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "item 7");
    }
    // The pool takes a new batch after a failed one.
    std::atomic<int> done{0};
    pool.Run(10, [&](size_t, int32_t) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), 10);
}

}  // namespace
