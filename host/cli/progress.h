// Progress on a terminal: one bar per file being processed and one for the
// whole run, with the speed as a multiple of real time, redrawn a few times a
// second on standard error. Messages (errors, summaries) print above the bars.
#ifndef TESSIVAR_HOST_CLI_PROGRESS_H
#define TESSIVAR_HOST_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvcli {

class Progress {
public:
    // `bars`: draw bars (standard error is a terminal and not --quiet).
    Progress(bool bars, size_t files);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    struct Track {
        std::string name;
        int64_t total = -1;  // frames, -1 when unknown (a pipe)
        int rate = 0;
        std::atomic<int64_t> done{0};
        std::chrono::steady_clock::time_point start;
    };

    // A file starts; the returned track is updated by the worker with
    // `done.store` and stays valid until Finish.
    Track *Start(const std::string &name, int64_t totalFrames, int rate);
    // A file ends (successfully or not).
    void Finish(Track *track, int64_t framesForTotal);
    // Prints a line above the bars (or alone when there are none).
    void Print(const std::string &line);
    // Clears the bars for good (the run is over or being interrupted).
    void Stop();
    bool Drawing() const { return bars_; }

private:
    void Loop();
    void DrawLocked();
    void ClearLocked();

    const bool bars_;
    const size_t files_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Track>> active_;
    size_t finished_ = 0;
    double finishedAudio_ = 0;        // audio seconds of finished files
    std::chrono::steady_clock::time_point start_;
    int drawnLines_ = 0;
    std::thread ticker_;
};

}  // namespace tvcli

#endif
