#include "engine/api/offline_shifter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/api/denormals.h"
#include "engine/api/voice_shifter.h"
#include "engine/kit/band_cascade.h"
#include "engine/kit/dimensions.h"
#include "engine/lpc/formant_warp.h"
#include "engine/pipeline/period_stages.h"
#include "engine/schedulers/offline_stages.h"
#include "engine/schedulers/work_pool.h"

namespace tv {

using offline::Window;
using offline::Worker;

struct OfflineShifter::State {
    Dimensions dims;
    int32_t rate;
    int32_t n;
    float pitch;
    bool passing;  // exactly 1, formants unmoved, no moving pitch: the input passes through
    bool robust;
    bool started = false;  // the pool and the ordered threads run
    bool written = false;  // input has come
    const RatioSource *source = nullptr;
    PitchCurve curve;
    float formant = 1.0f;
    int32_t threads;
    // Engine blocks per window: about kWindowSamples samples, enough to
    // keep every thread of a large machine busy between the hand-overs,
    // few enough for the memory to stay small.
    static constexpr int32_t kWindowSamples = 1 << 17;
    int32_t windowBlocks;
    // Blocks of the window being filled: the first windows are smaller, so
    // that the ordered stages, which wait for three windows, start sooner;
    // each is twice the one before, up to windowBlocks.
    int32_t takeBlocks;

    // Input of the window being filled: seven blocks of history, then up to
    // windowBlocks new blocks (filled samples past the history).
    std::vector<float> history;
    size_t filled = 0;
    uint64_t framesIn = 0;
    uint64_t blocksIn = 0;
    uint64_t nonFinite = 0;
    bool finished = false;

    // What the stages do to a window, and what they carry from one to the
    // next (offline_stages.h); here, which thread runs them and when.
    offline::Stages stages;

    std::unique_ptr<WorkPool> pool;
    std::vector<std::unique_ptr<Worker>> workers;

    // The ordered stages (the synthesis with the mix, and the gate) are each
    // one long chain of dependent arithmetic, so each runs on one thread at
    // a time.
    // Below kOrderedFrom threads both are items of the pool's batches (the
    static constexpr int32_t kOrderedFrom = 5, kGatedFrom = 6;
    // The robust analysis's low-pass of the output, and the handing out of
    // the output of either analysis. The low-pass takes the output block by
    // block, so it runs in order, but behind the synthesis rather than with
    // it: from kFilteredFrom threads, on one more thread of its own, which
    // takes each window's output blocks (and their bands' tops) in one of
    // two buffers and then hands them out; with the design's analysis it
    // only hands them out, a copy the synthesis, which sets the pace there,
    // then does not wait for. Below that the pool's stages, not the ordered
    // ones, set the pace, and a thread taken from the pool for it would slow
    // the whole (at 4 threads by 1.7 times).
    static constexpr int32_t kFilteredFrom = 8;
    struct Filtering {
        std::vector<float> output, bandTop;
    } filtering[2];
    std::vector<Filtering *> freeFiltering;
    std::deque<Filtering *> toFilter;

    // Windows: free ones, and ones waiting for (or in) the ordered stages.
    // Four windows: one just taken (its detector results), the one taken
    // before it (its band-limited copies, then its planning), the one
    // planned before that (its analyses), all three in one batch, and one in
    // the ordered stages.
    Window windows[4];
    Window *detected = nullptr, *planned = nullptr;
    Window *analysed = nullptr;  // for the next batch's synthesis, without an orderer
    // The batch started and not yet waited for (StartBatch): its windows,
    // any of them null, and its items.
    struct Batch {
        bool running = false;
        Window *ordered = nullptr, *copied = nullptr, *analysed = nullptr, *taken = nullptr;
        size_t leading = 0, copiedBlocks = 0, groups = 0, analyses = 0, pairs = 0;
    } batch;
    std::function<void(size_t item, int32_t worker)> batchWork;
    std::vector<Window *> free;
    std::deque<Window *> ordered, toGate;
    std::thread orderer, gater, filterer;
    bool stopping = false;
    std::exception_ptr failure;

    // Output: engine samples still to drop (its delay), frames still owed,
    // and the frames ready to read.
    mutable std::mutex mutex;
    std::condition_variable changed;
    uint64_t dropLeft;
    uint64_t framesOut = 0;
    std::vector<float> ready;
    size_t readFrom = 0;

    State(int32_t sampleRate, float pitchRatio, int32_t threadCount, Analysis analysis);
    ~State();

    void Start();
    // Before the first input: whether it passes through, and so its delay.
    void Decide();

    void TakeInput(const float *in, size_t frames);
    void Submit();
    template <class Step>
    void Guarded(Step step);
    void StartBatch(Window *taken);
    void FinishBatch();
    void RunItem(size_t item, Worker &me);
    void Order(Window &w);
    void Emit(const float *samples, size_t count);
    void RunOrderer();
    void RunGater();
    void RunFilterer();
    template <class Item, class Work, class Done>
    void Serve(std::deque<Item *> &queue, Work work, Done done);
    void Hand(Window *w);
    Window *Acquire();
    void Drain();
};

OfflineShifter::State::State(int32_t sampleRate, float pitchRatio, int32_t threadCount, Analysis analysis)
    : dims(CheckedSampleRate(sampleRate)),
      rate(sampleRate),
      n(dims.blockLength),
      pitch(pitchRatio),
      passing(pitchRatio == 1.0f),
      robust(analysis == Analysis::kRobust),
      windowBlocks(std::min(128, std::max(16, kWindowSamples / dims.blockLength))),
      takeBlocks(std::min(windowBlocks, kCascadeLanes)),
      stages(dims, pitchRatio, robust) {
    threads = std::min(threadCount > 0 ? threadCount : UsableCores(), kMostThreads);
    history.assign(static_cast<size_t>((7 + windowBlocks) * n), 0.0f);
    Decide();
}

void OfflineShifter::State::Decide() {
    passing = pitch == 1.0f && !source && formant == 1.0f;
    // The engine's output lags its input by 4N + 1 samples.
    dropLeft = passing ? 0 : static_cast<uint64_t>(4 * n + 1);
    stages.SetPitchSource(source);
    if (!passing && !started) Start();
    for (auto &worker : workers) worker->warp.SetFactor(formant);
}

void OfflineShifter::State::Start() {
    started = true;
    // From kOrderedFrom threads one runs the synthesis, from kGatedFrom one
    // more the gate, the others (the caller among them) the rest; below, the
    // pool runs everything. The robust analysis's low-pass is mostly
    // waiting, so it comes on top.
    const bool filtered = threads >= kFilteredFrom;
    const bool ordering = threads >= kOrderedFrom, gating = threads >= kGatedFrom;
    pool.reset(new WorkPool(threads - (ordering ? 1 : 0) - (gating ? 1 : 0)));
    for (int32_t i = 0; i < pool->Threads(); ++i) workers.emplace_back(stages.NewWorker());
    batchWork = [this](size_t item, int32_t worker) { RunItem(item, *workers[static_cast<size_t>(worker)]); };
    for (Window &w : windows) free.push_back(&w);
    if (ordering) orderer = std::thread([this] { RunOrderer(); });
    if (gating) gater = std::thread([this] { RunGater(); });
    if (filtered) {
        for (Filtering &f : filtering) freeFiltering.push_back(&f);
        filterer = std::thread([this] { RunFilterer(); });
    }
}

OfflineShifter::State::~State() {
    // A batch still running reads the windows, which go before the pool.
    if (batch.running) {
        try {
            pool->Wait();
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (orderer.joinable()) orderer.join();
    if (gater.joinable()) gater.join();
    // After the orderer, which hands it work until it ends.
    if (filterer.joinable()) filterer.join();
}

void OfflineShifter::State::Emit(const float *samples, size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(dropLeft, count));
    dropLeft -= dropped;
    const size_t owed = static_cast<size_t>(std::min<uint64_t>(framesIn - framesOut, count - dropped));
    // What was read goes once it is most of what is held.
    if (readFrom > 0 && 2 * readFrom >= ready.size()) {
        ready.erase(ready.begin(), ready.begin() + static_cast<long>(readFrom));
        readFrom = 0;
    }
    ready.insert(ready.end(), samples + dropped, samples + dropped + owed);
    framesOut += owed;
}

void OfflineShifter::State::TakeInput(const float *in, size_t frames) {
    const size_t nn = static_cast<size_t>(n);
    const size_t room = static_cast<size_t>(takeBlocks) * nn;
    size_t k = 0;
    while (k < frames) {
        const size_t run = std::min(frames - k, room - filled);
        float *to = history.data() + 7 * nn + filled;
        if (!in) {
            std::fill_n(to, run, 0.0f);
        } else {
            // The input clamp; passed through, the samples as they came.
            nonFinite += stages::TakeInput(in + k, passing ? nullptr : to, passing ? to : nullptr, run);
        }
        filled += run;
        k += run;
        if (passing) {
            Emit(to, run);
            filled = 0;
        } else if (filled == room) {
            Submit();
        }
    }
}

Window *OfflineShifter::State::Acquire() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !free.empty() || failure; });
    if (failure) std::rethrow_exception(failure);
    Window *w = free.back();
    free.pop_back();
    return w;
}

// The window in history goes through the stages; history keeps its last
// seven blocks for the next.
void OfflineShifter::State::Submit() {
    const size_t nn = static_cast<size_t>(n);
    const int32_t blocks = static_cast<int32_t>((filled + nn - 1) / nn);
    if (blocks == 0) return;
    // A partial last block is completed with silence.
    std::fill(history.begin() + static_cast<long>(7 * nn + filled), history.begin() + static_cast<long>(7 * nn + blocks * nn),
              0.0f);
    // The batch before first, so that its analysed window goes on to the
    // ordered stages while this one waits for a free window.
    Guarded([this] { FinishBatch(); });
    Window *w = Acquire();
    w->blocks = blocks;
    w->firstBlock = blocksIn;
    // The window takes the filled buffer as it is, and the next window's
    // history, the last seven blocks, goes into the window's old one.
    w->input.swap(history);
    history.resize(static_cast<size_t>((7 + windowBlocks) * n));
    std::copy(w->input.begin() + static_cast<long>(blocks * nn), w->input.begin() + static_cast<long>((7 + blocks) * nn),
              history.begin());
    filled = 0;
    blocksIn += static_cast<uint64_t>(blocks);
    takeBlocks = std::min(windowBlocks, 2 * takeBlocks);
    w->gateDone = false;
    if (gater.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            toGate.push_back(w);
        }
        changed.notify_all();
    }
    Guarded([this, w] { StartBatch(w); });
}

// One batch a window: the gate and the detector results of the window just
// taken, the band-limited copies of the window taken before it (whose
// estimates are known) and the analyses of the window planned before that
// (which then goes on to the ordered stages); without an orderer thread,
// also the synthesis of the window analysed before that. In order after
// the batch: the planning of the copies' window and the estimates of the
// new one. One batch, not one a stage, because the copies come in a few
// large items (a group of blocks each), and the gate and the synthesis in
// one each, that leave threads idle unless the small items of the other
// stages fill in around them; the largest go first. The batch runs while
// the caller goes on to fill the next window, and is waited for when that
// is full (FinishBatch). `taken` is null once the input has ended.
void OfflineShifter::State::StartBatch(Window *taken) {
    batch.ordered = analysed;
    batch.copied = detected;
    batch.analysed = planned;
    batch.taken = taken;
    analysed = detected = planned = nullptr;
    if (!batch.ordered && !batch.copied && !batch.analysed && !taken) return;
    const int32_t blocks = taken ? taken->blocks : 0;
    if (taken) stages.PrepareTaken(*taken);
    batch.copiedBlocks = batch.copied ? static_cast<size_t>(batch.copied->blocks) : 0;
    if (batch.copied) stages.PrepareCopied(*batch.copied);
    batch.groups = (batch.copiedBlocks + kCascadeLanes - 1) / kCascadeLanes;
    // The analyses go in fours, whose recursions overlap.
    batch.analyses = batch.analysed ? batch.analysed->analyses.size() : 0;
    batch.pairs = (batch.analyses + 3) / 4;
    batch.leading = (batch.ordered ? 1 : 0) + (taken && !gater.joinable() ? 1 : 0);
    batch.running = true;
    pool->Start(batch.leading + batch.groups + batch.pairs + static_cast<size_t>(blocks), batchWork);
}

void OfflineShifter::State::RunItem(size_t item, Worker &me) {
    const size_t group = kCascadeLanes;
    if (item < batch.leading) {
        if (item == 0 && batch.ordered)
            Order(*batch.ordered);
        else
            stages.Gate(*batch.taken);
        return;
    }
    item -= batch.leading;
    if (item < batch.groups) {
        stages.CopyGroup(*batch.copied, group * item, std::min(group * item + group, batch.copiedBlocks), me);
        return;
    }
    item -= batch.groups;
    if (item < batch.pairs) {
        stages.AnalyseSome(*batch.analysed, 4 * item, std::min<size_t>(4, batch.analyses - 4 * item), me);
        return;
    }
    stages.Measure(*batch.taken, item - batch.pairs, me);
}

// Waits for the batch StartBatch started, then its ordered stages.
void OfflineShifter::State::FinishBatch() {
    if (!batch.running) return;
    batch.running = false;
    pool->Wait();
    if (batch.ordered) {
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(batch.ordered);
    }
    if (batch.analysed) Hand(batch.analysed);
    if (batch.copied) {
        stages.Plan(*batch.copied);
        planned = batch.copied;
    }
    detected = batch.taken;
    if (batch.taken) stages.Estimate(*batch.taken);
}

// Runs one of the batch steps; a failure is kept for every later call.
template <class Step>
void OfflineShifter::State::Guarded(Step step) {
    try {
        step();
    } catch (...) {
        // The windows may still be in the ordered stages: they are not used again,
        // and nor is this object.
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        throw;
    }
}

// The synthesis and the mix of a window, once its dry path is gated; then
// its output goes out, or to the low-pass's thread.
void OfflineShifter::State::Order(Window &w) {
    if (gater.joinable()) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&w] { return w.gateDone; });
    }
    stages.Synthesize(w, !filterer.joinable());
    if (!filterer.joinable()) {
        Emit(w.output.data(), w.output.size());
    } else {
        Filtering *f = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !freeFiltering.empty(); });
            f = freeFiltering.back();
            freeFiltering.pop_back();
        }
        // The window's buffer goes to the filterer and the filterer's last
        // one comes back for the window's next use: nothing is copied.
        f->output.swap(w.output);
        f->bandTop.assign(w.bandTop.begin(), w.bandTop.end());
        {
            std::lock_guard<std::mutex> lock(mutex);
            toFilter.push_back(f);
        }
        changed.notify_all();
    }
}

// Works through `queue` on a thread of its own until the object stops:
// `work` on each item in turn, then `done` with it under the lock. An item
// leaves the queue only when it is done, so that an empty queue has nothing
// left in hand (Drain). A failure is kept for every later call.
template <class Item, class Work, class Done>
void OfflineShifter::State::Serve(std::deque<Item *> &queue, Work work, Done done) {
    DenormalScope denormals;
    for (;;) {
        Item *item = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this, &queue] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            item = queue.front();
        }
        try {
            work(item);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.pop_front();
            done(item);
        }
        changed.notify_all();
    }
}

void OfflineShifter::State::RunOrderer() {
    Serve(ordered, [this](Window *w) { Order(*w); }, [this](Window *w) { free.push_back(w); });
}

void OfflineShifter::State::RunGater() {
    Serve(toGate, [this](Window *w) { stages.Gate(*w); }, [](Window *w) { w->gateDone = true; });
}

void OfflineShifter::State::RunFilterer() {
    Serve(
        toFilter,
        [this](Filtering *f) {
            if (robust) stages.LowPass(f->output.data(), f->bandTop.data(), f->bandTop.size());
            Emit(f->output.data(), f->output.size());
        },
        [this](Filtering *f) { freeFiltering.push_back(f); });
}

void OfflineShifter::State::Hand(Window *w) {
    if (!orderer.joinable()) {
        analysed = w;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ordered.push_back(w);
    }
    changed.notify_all();
}

void OfflineShifter::State::Drain() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return (ordered.empty() && toFilter.empty()) || failure; });
    if (failure) std::rethrow_exception(failure);
}

OfflineShifter::OfflineShifter(int32_t sampleRate, float pitchRatio, int32_t threads, Analysis analysis)
    : state_(new State(sampleRate, pitchRatio, threads, analysis)) {}

OfflineShifter::~OfflineShifter() = default;

void OfflineShifter::SetPitchSource(const RatioSource *source) {
    State &s = *state_;
    if (s.written) throw std::logic_error("OfflineShifter::SetPitchSource after Write");
    s.source = source;
    s.Decide();
}

void OfflineShifter::SetPitchCurve(PitchCurve curve) {
    State &s = *state_;
    if (s.written) throw std::logic_error("OfflineShifter::SetPitchCurve after Write");
    s.curve = std::move(curve);
    s.source = s.curve.Empty() ? nullptr : &s.curve;
    s.Decide();
}

void OfflineShifter::SetFormant(float factor) {
    State &s = *state_;
    if (s.written) throw std::logic_error("OfflineShifter::SetFormant after Write");
    FormantWarp held(1, VoiceShifter::kMinRate);
    held.SetFactor(factor);
    s.formant = held.Factor();
    s.Decide();
}

int32_t OfflineShifter::Threads() const { return state_->threads; }

void OfflineShifter::Write(const float *in, size_t frames) {
    State &s = *state_;
    if (s.finished) throw std::logic_error("OfflineShifter::Write after Finish");
    s.written = true;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.framesIn += frames;
    }
    DenormalScope denormals;
    s.TakeInput(in, frames);
}

void OfflineShifter::Finish() {
    State &s = *state_;
    if (s.finished) return;
    s.finished = true;
    if (!s.passing) {
        DenormalScope denormals;
        // Blocks until the last input frame's output has left the engine:
        // its delay of 4N + 1 samples, past the block holding that frame.
        const uint64_t nn = static_cast<uint64_t>(s.n);
        const uint64_t needed = (s.framesIn + 4 * nn + 1 + nn - 1) / nn;
        while (s.blocksIn + s.filled / nn < needed) {
            const size_t room = static_cast<size_t>(s.takeBlocks) * s.n - s.filled;
            const uint64_t missing = (needed - s.blocksIn) * nn - s.filled;
            s.TakeInput(nullptr, static_cast<size_t>(std::min<uint64_t>(missing, room)));
        }
        s.Submit();
        while (s.batch.running || s.analysed || s.detected || s.planned)
            s.Guarded([&s] {
                s.FinishBatch();
                s.StartBatch(nullptr);
            });
        s.Drain();
    }
}

size_t OfflineShifter::Available() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ready.size() - state_->readFrom;
}

size_t OfflineShifter::Read(float *out, size_t maxFrames) {
    State &s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.failure) std::rethrow_exception(s.failure);
    const size_t count = std::min(maxFrames, s.ready.size() - s.readFrom);
    std::copy_n(s.ready.data() + s.readFrom, count, out);
    s.readFrom += count;
    return count;
}

uint64_t OfflineShifter::NonFiniteSamples() const { return state_->nonFinite; }

void Shift(const float *in, float *out, size_t frames, int32_t sampleRate, float pitchRatio, int32_t threads,
           Analysis analysis) {
    OfflineShifter shifter(sampleRate, pitchRatio, threads, analysis);
    // In steps, reading after each, so that `out` may be `in`: the output
    // read after a step never reaches input not yet written.
    const size_t step = size_t{1} << 16;
    size_t done = 0;
    for (size_t k = 0; k < frames; k += step) {
        shifter.Write(in + k, std::min(step, frames - k));
        done += shifter.Read(out + done, frames - done);
    }
    shifter.Finish();
    done += shifter.Read(out + done, frames - done);
}

}  // namespace tv
