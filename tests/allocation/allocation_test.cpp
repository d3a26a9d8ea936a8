// Counts every allocation through the global allocation functions while a
// long stream runs, once its engine is set up: the engine object and the C
// stream driver must make none (hosts call them on real-time threads).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "engine/api/voice_shifter.h"
#include "tessivar/tessivar.h"
#include "tests/support/signals.h"

namespace {

// Plain globals: they are read and written before main and after it, from
// wherever operator new is called.
bool g_counting = false;
// Runs on for the whole program and isn't reset; Counting works with differences from its own
// starting value.
long g_allocations = 0;

// malloc(0) may return null, but operator new has to return a non-null pointer, hence the minimum
// of one byte. The count goes up before the attempt, so a failed allocation counts too.
void *Allocate(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// Over-aligned blocks keep the malloc'd pointer just before the aligned one.
void *AllocateAligned(std::size_t size, std::size_t alignment) {
    if (g_counting) ++g_allocations;
    // The extra room holds the saved pointer plus the bytes that rounding up may skip.
    void *raw = std::malloc(size + alignment + sizeof(void *));
    if (!raw) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    // The mask works because alignments are powers of two. With 8-byte pointers, alignment 64 and
    // raw at 1040, start is 1048, which rounds up to 1088; raw is then stored at 1080, still
    // inside the block.
    void **aligned = reinterpret_cast<void **>((start + alignment - 1) & ~(std::uintptr_t(alignment) - 1));
    aligned[-1] = raw;
    return aligned;
}

// Takes only pointers from AllocateAligned, since it reads the slot in front of the block.
// Deleting null is legal and there is no slot then, hence the test.
void ReleaseAligned(void *p) {
    if (p) std::free(static_cast<void **>(p)[-1]);
}

// Allocations made between the construction and the destruction of one.
class Counting {
public:
    // Scopes must not be nested: the inner one's destructor would switch counting off for the
    // outer one as well.
    Counting() : start_(g_allocations) { g_counting = true; }
    ~Counting() { g_counting = false; }
    long Count() const { return g_allocations - start_; }

private:
    long start_;
};

}  // namespace

// Replacing the global operators also catches allocations made inside standard containers. Direct
// calls to malloc aren't counted.
void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms report failure as null. They are noexcept, so letting bad_alloc escape would
// end the program.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, std::size_t(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, std::size_t(a)); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
// The aligned forms need their own release: the pointer handed out isn't the one malloc returned,
// so passing it to free directly would corrupt the heap.
void operator delete(void *p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void *p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }

namespace {

// Speech-like material that takes every path of the pipeline: voiced
// stretches from a low to a high voice (short and long periods, analyses of
// every size), hiss that opens the gate, silence, a burst of NaN and one of
// far too loud samples.
std::vector<float> Material(int32_t rate) {
    std::vector<float> x;
    const size_t part = static_cast<size_t>(rate) / 4;
    for (double f0 : {62.0, 95.0, 140.0, 230.0, 410.0, 590.0}) {
        const std::vector<float> v = tvtest::Voice(part, rate, f0);
        x.insert(x.end(), v.begin(), v.end());
        std::vector<float> hiss = tvtest::Noise(part / 3, static_cast<uint32_t>(f0), 0.2f);
        // Takes the difference of neighbouring samples, which favours high frequencies. Running
        // from the end downwards keeps hiss[i - 1] unmodified until it has been used, and the loop
        // does nothing for an empty vector.
        for (size_t i = hiss.size(); i-- > 1;) hiss[i] -= hiss[i - 1];
        x.insert(x.end(), hiss.begin(), hiss.end());
        x.insert(x.end(), part / 4, 0.0f);
    }
    for (size_t i = part; i < part + 300; ++i) x[i] = std::numeric_limits<float>::quiet_NaN();
    // Still finite, but close to the largest float (about 3.4e38), so even doubling it overflows
    // to infinity. At 4000 Hz part is 1000, which puts the NaN burst at 1000 to 1299 and this one
    // at 3000 to 3299.
    for (size_t i = 3 * part; i < 3 * part + 300; ++i) x[i] = 3e38f;
    return x;
}

TEST(Allocation, NoneInTheEngineObjectOnceMade) {
    {
        // Shows that the replaced operators are really in use; otherwise the zero counts below
        // would prove nothing.
        Counting probe;
        delete new int(1);
        ASSERT_EQ(probe.Count(), 1) << "the allocation counter is not in effect";
    }
    const struct {
        int32_t rate;
        std::vector<float> ratios;  // one after the other, changed while streaming
    } cases[] = {{4000, {0.33f, 2.5f}}, {22050, {0.33f, 1.0f, 2.5f, 0.5f}}, {44100, {1.5f, 0.33f, 1.0f}},
                 {96000, {0.33f, 2.5f}}, {192000, {0.4f, 1.0f}}};
    for (const auto &c : cases) {
        for (const tv::Analysis analysis : {tv::Analysis::kDesign, tv::Analysis::kRobust}) {
            const std::vector<float> in = Material(c.rate);
            std::vector<float> out(in.size());
            tv::VoiceShifter shifter(c.rate, c.ratios[0], analysis);
            // Starts after the input, output and shifter exist, so their set-up allocations stay
            // out of the count.
            Counting counting;
            const size_t share = in.size() / c.ratios.size();
            for (size_t k = 0; k < c.ratios.size(); ++k) {
                shifter.SetPitch(c.ratios[k]);
                // The last ratio runs to the end of the input and so takes the remainder: 10
                // samples over 4 ratios give a share of 2 and a last stretch from 6 to 10.
                for (size_t at = k * share, end = k + 1 == c.ratios.size() ? in.size() : (k + 1) * share; at < end;) {
                    // Mixes block sizes. From 0 the first block is 4096; as 4096 % 3 is 1 and 333
                    // is divisible by 3, the blocks after it stay at 333 until the stretch ends.
                    const size_t count = std::min<size_t>(at % 3 ? 333 : 4096, end - at);
                    shifter.Process(in.data() + at, out.data() + at, count);
                    at += count;
                }
            }
            shifter.Flush(out.data(), std::min<size_t>(out.size(), static_cast<size_t>(shifter.Latency())));
            shifter.Reset();
            // Streams again after Reset, so buffers released there and allocated anew on the next
            // call would be counted.
            shifter.Process(in.data(), out.data(), in.size() / 4);
            EXPECT_EQ(counting.Count(), 0) << c.rate << " Hz, analysis " << static_cast<int>(analysis)
                                           << ": allocations while streaming";
        }
    }
}

struct Host {
    const std::vector<float> *input;
    // Index of the next input sample to serve; it doesn't pass the input's size, so the
    // subtraction in Serve can't wrap around.
    size_t position;
};

uint32_t TESSIVAR_CALL Serve(uintptr_t user, StreamBuffer *buffer) {
    Host *host = reinterpret_cast<Host *>(user);
    // Near the end fewer frames than requested are served, and 0 once the input is used up.
    const size_t n = std::min<size_t>(buffer->Frames, host->input->size() - host->position);
    const int32_t channels = static_cast<int32_t>(buffer->Channels.Last - buffer->Channels.First);
    // Channel c gets the input times c + 1, so the channels differ. The loud burst thereby
    // overflows to infinity from the second channel on.
    for (int32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) buffer->Channels.First[c][i] = (*host->input)[host->position + i] * (c + 1);
    host->position += n;
    return static_cast<uint32_t>(n);
}

TEST(Allocation, NoneInProcessStreamOnceTheStreamIsOpen) {
    const struct {
        int32_t rate, pitch, channels;
        uint32_t request;
    } cases[] = {{8000, 33, 1, 100}, {44100, 150, 2, 512}, {48000, 250, 8, 4000}, {88200, 70, 1, 1}};
    for (const auto &c : cases) {
        const std::vector<float> in = Material(c.rate);
        EffectInstance *instance = nullptr;
        ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1);
        instance->Pitch = c.pitch;
        Host host{&in, 0};
        SetStreamCallBack(&Serve, reinterpret_cast<uintptr_t>(&host), instance);
        StreamFormat format{};
        format.nChannels = static_cast<uint16_t>(c.channels);
        format.nSamplesPerSec = static_cast<uint32_t>(c.rate);
        ASSERT_EQ(OpenStream(instance, &format), 0);
        std::vector<std::vector<float>> storage(static_cast<size_t>(c.channels), std::vector<float>(c.request));
        std::vector<float *> channels;
        // These pointers refer to the inner vectors' buffers, so storage must not be resized while
        // the stream runs.
        for (auto &s : storage) channels.push_back(s.data());
        StreamBuffer buffer{};
        buffer.Channels.First = channels.data();
        buffer.Channels.Last = buffer.Channels.End = channels.data() + channels.size();
        buffer.Frames = c.request;
        long calls = 0;
        {
            // The inner scope ends counting before CloseStream and Free. The loop stops at the
            // first result that isn't a full request.
            Counting counting;
            while (ProcessStream(&buffer, instance) == static_cast<int32_t>(c.request)) ++calls;
            EXPECT_EQ(counting.Count(), 0) << c.rate << " Hz, " << c.channels << " channels: allocations while streaming";
        }
        // Guards against a stream that stops early, where a zero count would mean little. At most
        // one full request may be missing: 10000 samples in requests of 4000 need at least 1 full
        // call.
        EXPECT_GT(calls, static_cast<long>(in.size() / c.request) - 2) << c.rate << " Hz";
        CloseStream(instance);
        Free(instance);
    }
}

}  // namespace
