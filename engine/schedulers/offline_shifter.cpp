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

#include "engine/kit/band_cascade.h"
#include "engine/pipeline/band_follower.h"
#include "engine/api/denormals.h"
#include "engine/kit/dimensions.h"
#include "engine/kit/effects.h"
#include "engine/pipeline/excitation_shaper.h"
#include "engine/lpc/formant_warp.h"
#include "engine/pipeline/output_track.h"
#include "engine/lpc/period_analysis.h"
#include "engine/detection/period_estimator.h"
#include "engine/pipeline/period_pipeline.h"
#include "engine/detection/period_search.h"
#include "engine/detection/pitch_band_filter.h"
#include "engine/pipeline/resynthesis.h"
#include "engine/detection/robust_detector.h"
#include "engine/pipeline/step_planner.h"
#include "engine/api/voice_shifter.h"
#include "engine/schedulers/voices_analyzer.h"
#include "engine/schedulers/work_pool.h"

namespace tv {

namespace {

// One step of a block's period loop, as planned ahead: u zeros, or a period
// synthesised at `length` from analysis `analysis`.
struct Step {
    int32_t at;        // the write position, relative to the block
    int32_t length;    // samples written
    int32_t analysis;  // index into the window's analyses; -1: zeros
    size_t excitation; // offset of its excitation in the window
    bool fadeOut, fadeIn;  // StepPlanner::Step's
    bool refined, settle, blend;
};

struct AnalysedPeriod {
    size_t input;     // where the period starts in the window's input
    int32_t period;   // u
    // The steps synthesised from it lie in first .. last (between them,
    // only silent ones), so planning a window allocates nothing per period.
    int32_t first, last;
};

// One window of engine blocks on its way through the stages.
struct Window {
    int32_t blocks = 0;
    uint64_t firstBlock = 0;  // blocks of the stream before this window's first
    // The pipeline's input: block b's eight blocks of history start at b N.
    std::vector<float> input;
    // Block b's upward crossings in its band-limited copy from 3N - L
    // (ListCrossings, listed[b] of them from b CrossingRoom(0, 8N)): all the
    // planning needs of the copy.
    std::vector<int32_t> crossings, listed;
    std::vector<int32_t> estimate;
    // The robust analysis: each block's tracker frames, the tracker's
    // course as it stood after them, and the block's tracked period (0:
    // unvoiced, and always with the design's analysis).
    std::vector<RobustPeriodTracker::Frame> frames;
    std::vector<RobustPeriodTracker::Course> courses;
    std::vector<float> tracked;
    // And each block's spectrum for the band it keeps to, and that band's top.
    std::vector<float> edgePower;
    std::vector<float> bandTop;
    std::vector<size_t> firstStep;    // block b's steps: firstStep[b] .. firstStep[b + 1] - 1
    std::vector<Step> steps;
    std::vector<AnalysedPeriod> analyses;
    std::vector<float> coefficients;  // p per analysis
    std::vector<float> excitations;
    std::vector<float> gated;         // the dry path through the gate
    std::vector<float> levels;        // the gate's level after each sample
    bool gateDone = false;
    std::vector<float> output;        // the engine's output blocks
};

// Scratch of one pool thread: the stages that depend on the input alone.
struct Worker {
    Worker(const Dimensions &d, bool robust)
        : estimator(d.rate, d.blockLength),
          edge(d.rate, d.blockLength),
          analysis(d.lpcOrder, d.longestAnalysed),
          pairAnalysis(d.lpcOrder, d.longestAnalysed),
          shaper(d.largestTransformOrder),
          warp(d.lpcOrder, d.rate) {
        for (int32_t l = 0; l < kCascadeLanes; ++l) bandFilter.emplace_back(new PitchBandFilter(d.rate));
        if (robust) tracker.Setup(d.rate);
    }
    PeriodEstimator estimator;  // for its detector only
    RobustPeriodTracker tracker;  // for its measurements only
    BandEdge edge;                // for its measurements only
    std::vector<std::unique_ptr<PitchBandFilter>> bandFilter;  // for the blocks of a group
    PeriodAnalysis analysis, pairAnalysis;
    ExcitationShaper shaper;
    FormantWarp warp;
};

// Room for the band-limited copies of a group of blocks side by side
// (band_cascade.h), for the pool threads: as many rooms as groups are
// filtered at once, each made when first needed, however many threads
// there are.
class LaneRooms {
public:
    explicit LaneRooms(size_t floats) : floats_(floats) {}

    // A room of `floats` floats, starting on a cache line, until Give.
    float *Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            const size_t line = 64 / sizeof(float);
            made_.emplace_back(new float[floats_ + line]);
            float *room = made_.back().get();
            const size_t misaligned = reinterpret_cast<uintptr_t>(room) / sizeof(float) % line;
            free_.push_back(room + (misaligned ? line - misaligned : 0));
        }
        float *room = free_.back();
        free_.pop_back();
        return room;
    }
    void Give(float *room) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(room);
    }

private:
    const size_t floats_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<float[]>> made_;
    std::vector<float *> free_;
};

}  // namespace

struct OfflineShifter::State {
    Dimensions dims;
    int32_t rate;
    int32_t n;
    int32_t order;
    float pitch;
    float ratio;   // the ratio periods are synthesised at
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

    // The order-independent stages' carried state: the detector results
    // behind the period estimate, the robust tracker's continuity, the
    // period steps' decisions and the period loop's write position.
    PeriodEstimator estimates;
    RobustPeriodTracker tracker;  // for its decisions only
    BandEdge edge;                // for its long-term spectrum only
    StepPlanner planner;
    int32_t writePosition = 0;

    std::unique_ptr<WorkPool> pool;
    std::vector<std::unique_ptr<Worker>> workers;
    LaneRooms laneRooms;

    // The ordered stages, carried from block to block: the output track,
    // the synthesis filter and de-emphasis, and the gate. Each is one long
    // chain of dependent arithmetic, so each runs on one thread at a time.
    // Below kOrderedFrom threads both are items of the pool's batches (the
    // gate's in the batch that takes its window, the synthesis's in the
    // batch after the window's analyses), so that no core waits while
    // another has work: a thread of their own would sit idle much of the
    // time, and at 2 to 4 threads it cost the pool a third of its cores.
    // From kOrderedFrom the synthesis, which then sets the pace, runs on a
    // thread of its own, and from kGatedFrom the gate too, which the batch
    // would otherwise wait for (its window takes longer than the batch's
    // other items spread over that many threads).
    static constexpr int32_t kOrderedFrom = 5, kGatedFrom = 6;
    OutputTrack track;
    Resynthesis resynthesis;
    CEffectShh gate;
    // The robust analysis's low-pass of the output. It takes the output
    // block by block, so it runs in order, but behind the synthesis rather
    // than with it: from kFilteredFrom threads, on one more thread of its
    // own, which takes each window's output blocks (and their bands' tops)
    // in one of two buffers and then hands them out. Below that the pool's
    // stages, not the ordered ones, set the pace, and a thread taken from
    // the pool for it would slow the whole (at 4 threads by 1.7 times).
    static constexpr int32_t kFilteredFrom = 8;
    BandLowPass lowPass;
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
    std::vector<int32_t> found;  // the detector results of the window taken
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
    void CopyGroup(Window &w, size_t first, size_t last, Worker &me);
    void Estimate(Window &w);
    void AnalyseSome(Window &w, size_t a, size_t count, Worker &me);
    void Plan(Window &w);
    void Order(Window &w);
    void Emit(const float *samples, size_t count);
    void Gate(Window &w);
    void RunOrderer();
    void LowPass(float *output, const float *bandTop, size_t blocks);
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
      order(dims.lpcOrder),
      pitch(pitchRatio),
      ratio(HeldRatio(pitchRatio)),
      passing(pitchRatio == 1.0f),
      robust(analysis == Analysis::kRobust),
      windowBlocks(std::min(128, std::max(16, kWindowSamples / dims.blockLength))),
      takeBlocks(std::min(windowBlocks, kCascadeLanes)),
      estimates(dims.rate, dims.blockLength),
      edge(dims.rate, dims.blockLength),
      planner(dims),
      laneRooms(8 * static_cast<size_t>(dims.blockLength) * kCascadeLanes),
      track(dims.blockLength, dims.outputLength),
      resynthesis(dims.lpcOrder, dims.longestAnalysed, dims.longestSynthesised, dims.largestTransformOrder),
      lowPass(dims.rate, dims.blockLength) {
    threads = std::min(threadCount > 0 ? threadCount : UsableCores(), kMostThreads);
    history.assign(static_cast<size_t>((7 + windowBlocks) * n), 0.0f);
    gate.Setup(static_cast<uint32_t>(rate));
    Decide();
}

void OfflineShifter::State::Decide() {
    passing = pitch == 1.0f && !source && formant == 1.0f;
    // The engine's output lags its input by 4N + 1 samples.
    dropLeft = passing ? 0 : static_cast<uint64_t>(4 * n + 1);
    if (!passing && !started) Start();
    for (auto &worker : workers) worker->warp.SetFactor(formant);
}

void OfflineShifter::State::Start() {
    started = true;
    planner.SetAnalysis(robust ? StepPlanner::kRobustAnalysis : StepPlanner::kDesignAnalysis);
    resynthesis.SetWidening(rate, robust ? PeriodPipeline::kRobustWidening : 0.0f);
    if (robust) tracker.Setup(rate);
    // From kOrderedFrom threads one runs the synthesis, from kGatedFrom one
    // more the gate, the others (the caller among them) the rest; below, the
    // pool runs everything. The robust analysis's low-pass is mostly
    // waiting, so it comes on top.
    const bool filtered = robust && threads >= kFilteredFrom;
    const bool ordering = threads >= kOrderedFrom, gating = threads >= kGatedFrom;
    pool.reset(new WorkPool(threads - (ordering ? 1 : 0) - (gating ? 1 : 0)));
    for (int32_t i = 0; i < pool->Threads(); ++i) workers.emplace_back(new Worker(dims, robust));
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

namespace {

// As the engine takes its input: a sample that is not a finite number as 0,
// and with `held` the rest held to +-kLoudest; returns how many were not.
// Without branches, so that the loop goes a vector at a time. What passes
// through unheld is only selected, never computed with, so that it keeps
// its bits (subnormals too, which arithmetic here would flush).
template <bool held>
uint64_t TakeSamples(const float *from, float *to, size_t count) {
    const float loudest = CVoicesAnalyzer::kLoudest;
    uint64_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
        const float x = from[i];
        const bool finite = std::fabs(x) <= std::numeric_limits<float>::max();
        bad += finite ? 0 : 1;
        const float y = finite ? x : 0.0f;
        to[i] = held ? (y > loudest ? loudest : (y < -loudest ? -loudest : y)) : y;
    }
    return bad;
}

}  // namespace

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
            nonFinite += passing ? TakeSamples<false>(in + k, to, run) : TakeSamples<true>(in + k, to, run);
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

// Analyses `count` (1 or 2) periods from a, and shapes the excitations
// made from each; two go through one paired analysis.
void OfflineShifter::State::AnalyseSome(Window &w, size_t a, size_t count, Worker &me) {
    const size_t p = static_cast<size_t>(order);
    PeriodAnalysis *done[2] = {&me.analysis, &me.pairAnalysis};
    const AnalysedPeriod &first = w.analyses[a];
    if (count == 1) {
        me.analysis.Forget();
        me.analysis.Analyse(w.input.data() + first.input, first.period, 0);
    } else {
        const AnalysedPeriod &second = w.analyses[a + 1];
        me.analysis.AnalyseWith(me.pairAnalysis, w.input.data() + first.input, first.period,
                                w.input.data() + second.input, second.period);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!me.warp.Unity()) done[i]->Warp(me.warp);
        const AnalysedPeriod &an = w.analyses[a + i];
        std::copy_n(done[i]->Model().coefficients.data, p, w.coefficients.data() + (a + i) * p);
        for (int32_t s = an.first; s <= an.last; ++s) {
            const Step &step = w.steps[static_cast<size_t>(s)];
            if (step.analysis != static_cast<int32_t>(a + i)) continue;
            vect<float> excitation(w.excitations.data() + step.excitation, step.length);
            me.shaper.Shape(excitation, done[i]->Residual(), step.refined);
        }
    }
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
    const size_t perBlock = StepPlanner::kFramesPerBlock;
    const int32_t blocks = taken ? taken->blocks : 0;
    found.resize(static_cast<size_t>(blocks));
    if (taken && robust) {
        taken->frames.resize(static_cast<size_t>(blocks) * perBlock);
        taken->edgePower.resize(static_cast<size_t>(blocks) * static_cast<size_t>(edge.Bins()));
    }
    // A block's searches start at 3N - L + its write position or later; the
    // position is not known yet, but it is never negative.
    const size_t room = static_cast<size_t>(CrossingRoom(0, 8 * n));
    batch.copiedBlocks = batch.copied ? static_cast<size_t>(batch.copied->blocks) : 0;
    if (batch.copied) {
        batch.copied->crossings.resize(batch.copiedBlocks * room);
        batch.copied->listed.resize(batch.copiedBlocks);
    }
    batch.groups = (batch.copiedBlocks + kCascadeLanes - 1) / kCascadeLanes;
    // The analyses go in pairs, whose recursions overlap.
    batch.analyses = batch.analysed ? batch.analysed->analyses.size() : 0;
    batch.pairs = (batch.analyses + 1) / 2;
    batch.leading = (batch.ordered ? 1 : 0) + (taken && !gater.joinable() ? 1 : 0);
    batch.running = true;
    pool->Start(batch.leading + batch.groups + batch.pairs + static_cast<size_t>(blocks), batchWork);
}

void OfflineShifter::State::RunItem(size_t item, Worker &me) {
    const size_t nn = static_cast<size_t>(n);
    const size_t group = kCascadeLanes;
    if (item < batch.leading) {
        if (item == 0 && batch.ordered)
            Order(*batch.ordered);
        else
            Gate(*batch.taken);
        return;
    }
    item -= batch.leading;
    if (item < batch.groups) {
        CopyGroup(*batch.copied, group * item, std::min(group * item + group, batch.copiedBlocks), me);
        return;
    }
    item -= batch.groups;
    if (item < batch.pairs) {
        AnalyseSome(*batch.analysed, 2 * item, std::min<size_t>(2, batch.analyses - 2 * item), me);
        return;
    }
    const size_t b = item - batch.pairs;
    Window &w = *batch.taken;
    found[b] = me.estimator.Detect(w.input.data() + b * nn + 3 * nn);
    if (robust) {
        const size_t perBlock = StepPlanner::kFramesPerBlock;
        for (size_t k = 0; k < perBlock; ++k)
            w.frames[b * perBlock + k] = me.tracker.Measure(
                w.input.data() + b * nn + planner.TrackedFrame(static_cast<int32_t>(k), me.tracker.Reach()));
        // The newest block of the block's history.
        me.edge.Measure(w.input.data() + b * nn + 7 * nn, w.edgePower.data() + b * static_cast<size_t>(me.edge.Bins()));
    }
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
        Plan(*batch.copied);
        planned = batch.copied;
    }
    detected = batch.taken;
    if (batch.taken) Estimate(*batch.taken);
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

// The band-limited copies of blocks first .. last - 1 of a window, filtered
// side by side, and the crossings in them.
void OfflineShifter::State::CopyGroup(Window &w, size_t first, size_t last, Worker &me) {
    const size_t nn = static_cast<size_t>(n);
    const size_t room = static_cast<size_t>(CrossingRoom(0, 8 * n));
    const int32_t count = static_cast<int32_t>(last - first);
    PitchBandFilter *filters[kCascadeLanes] = {};
    int32_t estimates[kCascadeLanes] = {}, searched[kCascadeLanes] = {};
    int32_t *lists[kCascadeLanes] = {};
    int32_t keepFrom = 8 * n;
    for (int32_t k = 0; k < count; ++k) {
        const size_t b = first + static_cast<size_t>(k);
        filters[k] = me.bandFilter[static_cast<size_t>(k)].get();
        estimates[k] = w.estimate[b];
        searched[k] = 3 * n - estimates[k];
        keepFrom = std::min(keepFrom, searched[k]);
        lists[k] = w.crossings.data() + b * room;
    }
    struct Lease {
        LaneRooms &rooms;
        float *room;
        ~Lease() { rooms.Give(room); }
    } lanes{laneRooms, laneRooms.Take()};
    GatherLanes(w.input.data() + first * nn, nn, count, 8 * n, lanes.room);
    PitchBandFilter::ApplyLanes(filters, estimates, count, lanes.room, 8 * n, 0);
    PitchBandFilter::ApplyLanes(filters, estimates, count, lanes.room, 8 * n, keepFrom);
    ListCrossingsLanes(lanes.room, count, searched, 8 * n, lists, w.listed.data() + first);
}

// The estimates of a window's blocks from their detector results, in order:
// the robust tracker's course and the band's top run on from block to block.
void OfflineShifter::State::Estimate(Window &w) {
    const size_t blocks = static_cast<size_t>(w.blocks);
    const size_t perBlock = StepPlanner::kFramesPerBlock;
    w.estimate.resize(blocks);
    w.tracked.assign(blocks, 0.0f);
    w.bandTop.assign(blocks, 0.0f);
    if (robust) w.courses.resize(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        if (robust) {
            // As the streaming pipeline's history starts for the block.
            const int64_t historyStart = static_cast<int64_t>(w.firstBlock + b + 1) * n;
            for (size_t k = 0; k < perBlock; ++k)
                tracker.Add(w.frames[b * perBlock + k],
                            historyStart + planner.TrackedFrame(static_cast<int32_t>(k), tracker.Reach()));
            w.courses[b] = tracker.Decided();
            w.tracked[b] = planner.BlockTracked(w.courses[b], historyStart);
            w.bandTop[b] = edge.Take(w.edgePower.data() + b * static_cast<size_t>(edge.Bins()));
        }
        w.estimate[b] = planner.Estimate(estimates.Take(found[b]), w.tracked[b]);
    }
}

// The period loop of every block, without the LPC work: where each period
// is written, how long it is and which input period it is made from.
void OfflineShifter::State::Plan(Window &w) {
    const size_t nn = static_cast<size_t>(n);
    w.steps.clear();
    w.analyses.clear();
    w.firstStep.assign(static_cast<size_t>(w.blocks) + 1, 0);
    size_t excitations = 0;
    // The analysis the last synthesised step was made from; a step that
    // analyses the same period again shares it.
    int32_t current = -1;
    for (int32_t b = 0; b < w.blocks; ++b) {
        const size_t bb = static_cast<size_t>(b);
        const int32_t L = w.estimate[bb];
        const int32_t *crossings = w.crossings.data() + bb * static_cast<size_t>(CrossingRoom(0, 8 * n));
        w.firstStep[bb] = w.steps.size();
        planner.BeginBlock(static_cast<int64_t>(w.firstBlock + bb + 1) * n, robust ? &w.courses[bb] : nullptr);
        int32_t lastOffset = StepPlanner::kNoOffset;
        int32_t e = writePosition;
        while (e < n) {
            const float r = source ? planner.RatioAt(*source, e, L) : ratio;
            const int32_t s = planner.SearchStart(L, e, r);
            const StepPlanner::Step step = planner.Next(s, FindPeriodAmong(crossings, w.listed[bb], 8 * n, s, L), lastOffset, r);
            if (step.silent) {
                w.steps.push_back({e, step.length, -1, 0, step.fadeOut, false, false, false, false});
                e += step.length;
                continue;
            }
            if (step.analysisAt >= 0) {
                const size_t input = bb * nn + static_cast<size_t>(step.analysisAt);
                const int32_t u = step.crossing.period;
                if (current < 0 || w.analyses[static_cast<size_t>(current)].input != input ||
                    w.analyses[static_cast<size_t>(current)].period != u) {
                    w.analyses.push_back({input, u, static_cast<int32_t>(w.steps.size()), 0});
                    current = static_cast<int32_t>(w.analyses.size()) - 1;
                }
            }
            w.analyses[static_cast<size_t>(current)].last = static_cast<int32_t>(w.steps.size());
            w.steps.push_back({e, step.length, current, excitations, false, step.fadeIn, step.refined, step.settle,
                               step.blend});
            excitations += static_cast<size_t>(step.length);
            e += step.length;
        }
        writePosition = e - n;
    }
    w.firstStep[static_cast<size_t>(w.blocks)] = w.steps.size();
    w.coefficients.resize(w.analyses.size() * static_cast<size_t>(order));
    w.excitations.resize(excitations);
}

// The ordered stages of a window's blocks: the output track moves on, the
// periods go through the synthesis filter and the de-emphasis into it, and
// the block is mixed with the gated dry path.
void OfflineShifter::State::Order(Window &w) {
    const size_t nn = static_cast<size_t>(n);
    const size_t p = static_cast<size_t>(order);
    w.output.resize(static_cast<size_t>(w.blocks) * nn);
    if (gater.joinable()) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&w] { return w.gateDone; });
    }
    for (int32_t b = 0; b < w.blocks; ++b) {
        const size_t bb = static_cast<size_t>(b);
        track.BeginBlock();
        for (size_t s = w.firstStep[bb]; s < w.firstStep[bb + 1]; ++s) {
            const Step &step = w.steps[s];
            if (step.analysis < 0) {
                if (step.fadeOut) track.FadeOutBefore(planner.FadeLength());
                track.Write(nullptr, step.length);
                continue;
            }
            const Resynthesis::Period period =
                resynthesis.Filter(w.excitations.data() + step.excitation, step.length,
                                   w.coefficients.data() + static_cast<size_t>(step.analysis) * p, order,
                                   Resynthesis::Manner{false, false, step.settle, step.blend});
            track.Write(period.samples, period.length);
            if (step.fadeIn) track.FadeInLast(period.length, planner.FadeLength());
        }
        track.EndBlock();
        const float *synthesised = track.Block();
        const float *gated = w.gated.data() + bb * nn, *levels = w.levels.data() + bb * nn;
        float *block = w.output.data() + bb * nn;
        for (int32_t i = 0; i < n; ++i) {
            const float level = levels[i];
            block[i] = ((1.0f - level) * synthesised[i] + level * gated[i]) * PeriodPipeline::kMixGain;
        }
        // While the block is at hand.
        if (robust && !filterer.joinable()) lowPass.Apply(block, n, w.bandTop[bb]);
    }
    if (!robust || !filterer.joinable()) {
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

// The low-pass of `blocks` output blocks, each for its band's top.
void OfflineShifter::State::LowPass(float *output, const float *bandTop, size_t blocks) {
    const size_t nn = static_cast<size_t>(n);
    for (size_t b = 0; b < blocks; ++b) lowPass.Apply(output + b * nn, n, bandTop[b]);
}

// The dry segment of each block (four blocks behind its newest) through the
// gate, sample by sample, keeping the level after each for the mix.
void OfflineShifter::State::Gate(Window &w) {
    const size_t nn = static_cast<size_t>(n);
    w.gated.resize(static_cast<size_t>(w.blocks) * nn);
    w.levels.resize(w.gated.size());
    for (int32_t b = 0; b < w.blocks; ++b) {
        const size_t bb = static_cast<size_t>(b);
        float *gated = w.gated.data() + bb * nn;
        std::copy_n(w.input.data() + bb * nn + 3 * nn, nn, gated);
        gate.ProcessWithLevels(static_cast<uint32_t>(nn), gated, w.levels.data() + bb * nn);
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
    Serve(toGate, [this](Window *w) { Gate(*w); }, [](Window *w) { w->gateDone = true; });
}

void OfflineShifter::State::RunFilterer() {
    Serve(
        toFilter,
        [this](Filtering *f) {
            LowPass(f->output.data(), f->bandTop.data(), f->bandTop.size());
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
