// A short queue of sample blocks between two threads of one file's run: the
// reader hands decoded blocks to the engine, the engine hands processed
// blocks to the writer. Its depth bounds the memory a file takes whatever
// its length. Either side may close it: the producer when it has no more,
// the consumer when it wants no more (its write failed); a closed pipe
// refuses new blocks and still hands out those it holds.
#ifndef TESSIVAR_HOST_CLI_BLOCK_PIPE_H
#define TESSIVAR_HOST_CLI_BLOCK_PIPE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace tvcli {

class BlockPipe {
public:
    explicit BlockPipe(size_t depth) : depth_(depth) {}

    // Waits for room; false (and the block dropped) once the pipe is closed.
    bool Push(std::vector<float> &&block) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return closed_ || blocks_.size() < depth_; });
        if (closed_) return false;
        blocks_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }

    // Waits for a block; false once the pipe is closed and empty.
    bool Pop(std::vector<float> &block) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return closed_ || !blocks_.empty(); });
        if (blocks_.empty()) return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
        changed_.notify_all();
        return true;
    }

    // Takes a block if one is there, without waiting; false if none.
    bool TryPop(std::vector<float> &block) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (blocks_.empty()) return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
        changed_.notify_all();
        return true;
    }

    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> blocks_;
    bool closed_ = false;
};

}  // namespace tvcli

#endif
