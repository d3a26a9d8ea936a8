// The stream driver through the exported entry points: priming, alignment,
// end of input and flush, with the pass-through at Pitch 100.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>

#include "tests/support/signals.h"
#include "tests/support/stream_host.h"

using namespace tvtest;

namespace {

// The number of frames the first callback is asked for. The scaled block is cut to a whole number
// before it is multiplied: 44100 gives 5 * 1024 + 1 = 5121, and 48000 gives 1114.55, cut to 1114,
// so 5571.
uint32_t DelayFor(int32_t rate) { return 5u * static_cast<uint32_t>(rate * 1024 / 44100) + 1u; }

// Owns one effect instance and frees it when the scope ends, including when a failed ASSERT leaves
// the test early. Hand on p rather than a copy of this object, since two copies would free the
// same instance.
struct Instance {
    EffectInstance *p;
    explicit Instance(int32_t pitch = 100) : p(NewInstance(pitch)) {}
    ~Instance() {
        if (p) Plugin().Free(p);
    }
};

// Where two channel sets first differ, or -1.
long FirstDifference(const std::vector<float> &a, const std::vector<float> &b) {
    // The comparison is exact, without a tolerance. If one vector is the start of the other, the
    // shorter length is returned, so 98 frames against 100 give 98 and a lost tail is reported as
    // a difference.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

}  // namespace

// One run of the pass-through test: the sample rate, the channel count and the frames requested
// per ProcessStream call.
struct PassCase {
    int32_t rate;
    int32_t channels;
    uint32_t request;
};

class PassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThrough, OutputEqualsInputForEveryLength) {
    const PassCase c = GetParam();
    const uint32_t L = DelayFor(c.rate);
    // The lengths sit on both sides of the delay, where priming ends short, exactly full or one
    // frame over. At 8000 they include 925, 926 and 927, and the last is three seconds and 17
    // frames, 24017.
    for (size_t length : {size_t(0), size_t(1), size_t(100), size_t(L - 1), size_t(L), size_t(L + 1),
                          size_t(3 * c.rate + 17)}) {
        Channels input;
        // The seed depends on channel and length, so channels differ from each other and swapping
        // or dropping one changes the average.
        for (int32_t ch = 0; ch < c.channels; ++ch)
            input.push_back(Noise(length, static_cast<uint32_t>(7 + ch + length)));
        Instance inst;
        StreamResult r = RunStream(inst.p, input, c.rate, c.request);
        ASSERT_EQ(r.openResult, 0);
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            // All channels carry the channel average; with one channel that is the input.
            std::vector<float> expected(length);
            // The results are compared exactly, so the sum is formed in float and in channel
            // order. Adding in another order or in a wider type could round differently in the
            // last bit.
            for (size_t i = 0; i < length; ++i) {
                float sum = 0.0f;
                for (int32_t k = 0; k < c.channels; ++k) sum += input[static_cast<size_t>(k)][i];
                expected[i] = sum / static_cast<float>(c.channels);
            }
            EXPECT_EQ(FirstDifference(r.output[static_cast<size_t>(ch)], expected), -1)
                << "rate " << c.rate << ", " << c.channels << " channels, request " << c.request << ", length "
                << length << ", channel " << ch << ": output has " << r.output[static_cast<size_t>(ch)].size()
                << " frames";
        }
    }
}

// The requests range from a single frame to 12000, more than the 5121 frames of delay at 44100. At
// 48000, 1114 is one scaled block and 5571 is the whole delay, so request and delay coincide.
INSTANTIATE_TEST_SUITE_P(Rates, PassThrough,
                         ::testing::Values(PassCase{8000, 1, 1}, PassCase{8000, 1, 4096}, PassCase{11025, 2, 333},
                                           PassCase{22050, 1, 512}, PassCase{44100, 1, 1000},
                                           PassCase{44100, 8, 64}, PassCase{44100, 2, 12000},
                                           PassCase{48000, 1, 1114}, PassCase{48000, 2, 5571}));

TEST(Stream, StereoOppositesCancelAndEqualsPass) {
    const size_t n = 20000;
    std::vector<float> x = Noise(n, 3);
    std::vector<float> minus(n);
    // Negating a float is exact, so x + -x is exactly zero and the check below needs no tolerance.
    // Likewise (x + x) / 2 gives back x without rounding.
    for (size_t i = 0; i < n; ++i) minus[i] = -x[i];
    {
        Instance inst;
        StreamResult r = RunStream(inst.p, {x, minus}, 44100, 700);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(r.output[static_cast<size_t>(c)].size(), n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(r.output[static_cast<size_t>(c)][i], 0.0f) << "frame " << i;
        }
    }
    {
        Instance inst;
        StreamResult r = RunStream(inst.p, {x, x}, 44100, 700);
        EXPECT_EQ(FirstDifference(r.output[0], x), -1);
        EXPECT_EQ(FirstDifference(r.output[1], x), -1);
    }
}

TEST(Stream, PrimingReadsTheDelayThenTheRequest) {
    for (int32_t rate : {44100, 48000}) {
        Instance inst;
        StreamResult r = RunStream(inst.p, {Noise(20000, 1)}, rate, 256);
        ASSERT_GE(r.asked.size(), 2u);
        EXPECT_EQ(r.asked[0], rate == 44100 ? 5121u : 5571u);
        EXPECT_EQ(r.asked[1], 256u);
        // Every later call asks for the request once, until a short answer.
        for (size_t i = 2; i < r.asked.size(); ++i) EXPECT_EQ(r.asked[i], 256u);
        // This sums what was asked for, not what was delivered, so it may pass the input's 20000
        // frames. At 44100, 5121 + 59 * 256 = 20225 if reading stops at the first short answer,
        // well within the bound below.
        const size_t pulled = static_cast<size_t>(std::accumulate(r.asked.begin(), r.asked.end(), uint64_t(0)));
        EXPECT_GE(pulled, 20000u);
        EXPECT_LT(pulled - 20000u, 256u + r.asked[0]);
    }
}

TEST(Stream, ShortInputIsServedFromOneCallback) {
    Instance inst;
    StreamResult r = RunStream(inst.p, {Noise(100, 2)}, 44100, 64);
    // The first read asks for 5121 frames and gets 100. That short answer already marks the end of
    // input, so the callback is not asked again, and the 100 frames go out as 64 and 36.
    EXPECT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.returned, (std::vector<int32_t>{64, 36}));
    // The next call after the end returns 0 too.
    EXPECT_EQ(r.output[0].size(), 100u);
}

TEST(Stream, InputOfExactlyTheDelay) {
    Instance inst;
    const uint32_t L = 5121;
    StreamResult r = RunStream(inst.p, {Noise(L, 4)}, 44100, 1000);
    // The priming read is filled completely, which says nothing about the end. It takes a second
    // read, answered with no frames, to learn that the input is over.
    ASSERT_EQ(r.asked.size(), 2u);
    EXPECT_EQ(r.returned.front(), 1000);
    EXPECT_EQ(r.output[0].size(), L);
}

TEST(Stream, EmptyInputGivesNothingAndStaysEnded) {
    Instance inst;
    StreamResult r = RunStream(inst.p, {std::vector<float>()}, 44100, 128, true);
    // A single call returning 0 is the whole stream: with no input there is no tail either, and
    // the delay does not come out as silence.
    EXPECT_EQ(r.returned, (std::vector<int32_t>{0}));
    HostBuffer b(1, 128);
    EXPECT_EQ(Plugin().ProcessStream(b.Record(), inst.p), 0);
    EXPECT_EQ(r.asked.size(), 1u);
    Plugin().CloseStream(inst.p);
}

TEST(Stream, EndOnARequestBoundaryAndReopen) {
    Instance inst;
    // Priming takes 5121 frames and four requests of 512 take the rest, 7169 in total, so the
    // input runs out exactly between two reads.
    const size_t n = 5121 + 4 * 512;
    StreamResult first = RunStream(inst.p, {Noise(n, 5)}, 44100, 512);
    EXPECT_EQ(first.output[0].size(), n);
    // The call after the last full request got 0 from the callback and
    // returned a full request of tail; the stream ends after exactly n frames.
    StreamResult again = RunStream(inst.p, {Noise(n, 5)}, 44100, 512);
    EXPECT_EQ(again.asked.front(), 5121u) << "a reopened stream primes afresh";
    // Equal input must give equal output, which would fail if samples or positions of the first
    // stream were carried into the second.
    EXPECT_EQ(again.output[0], first.output[0]);
}

TEST(Stream, CloseWithoutStreamAndRefusedRates) {
    Instance inst;
    EXPECT_EQ(Plugin().CloseStream(inst.p), 1);
    // 3999 and 88201 lie just outside the accepted range, whose two ends are tried further down.
    // 0xFFFFFFFF would be -1 if it were taken as a signed number.
    for (uint32_t rate : {0u, 3999u, 88201u, 192000u, 0xFFFFFFFFu}) {
        StreamFormat f{};
        f.nSamplesPerSec = rate;
        EXPECT_NE(Plugin().OpenStream(inst.p, &f), 0) << rate;
        EXPECT_EQ(inst.p->Engine, nullptr);
        HostBuffer b(1, 64);
        // The sample is set to 1 beforehand so that the zero expected below proves that the
        // refused call cleared the buffer.
        b.Channel(0)[0] = 1.0f;
        EXPECT_EQ(Plugin().ProcessStream(b.Record(), inst.p), 0);
        EXPECT_EQ(b.Channel(0)[0], 0.0f);
    }
    // Both limits are accepted, and on the instance that has just been refused five times, so a
    // refusal must leave it usable.
    for (uint32_t rate : {4000u, 88200u}) {
        StreamResult r = RunStream(inst.p, {Noise(30000, 9)}, static_cast<int32_t>(rate), 999);
        EXPECT_EQ(r.openResult, 0) << rate;
        EXPECT_EQ(FirstDifference(r.output[0], Noise(30000, 9)), -1) << rate;
    }
}

TEST(Stream, RefusesChannelCountsTheLanesCannotHold) {
    Instance inst;
    StreamFormat f{};
    f.nSamplesPerSec = 44100;
    ASSERT_EQ(Plugin().OpenStream(inst.p, &f), 0);
    // Too few or too many channels, or a null array anywhere in the list
    // (also past the eighth entry).
    const struct {
        int32_t channels;
        // An index into the channel list that is set to null before the call.
        int32_t nullAt;  // -1: none
    } refused[] = {{0, -1}, {9, -1}, {16, -1}, {2, 1}, {9, 8}, {16, 15}};
    for (const auto &k : refused) {
        HostBuffer b(k.channels, 64);
        if (k.nullAt >= 0) b.Record()->Channels.First[k.nullAt] = nullptr;
        EXPECT_EQ(Plugin().ProcessStream(b.Record(), inst.p), 0) << k.channels << " channels, null at " << k.nullAt;
        EXPECT_EQ(b.Record()->ValidFrames, 0);
        // Refusal must come before priming. The one open stream serves the whole loop, so a case
        // that primed it would affect those after it.
        EXPECT_EQ(inst.p->Primed, 0);
    }
    // A stream primed with two channels refuses a buffer of three.
    Channels input{Noise(9000, 1), Noise(9000, 2)};
    StreamResult r = RunStream(inst.p, input, 44100, 100, true);
    (void)r;
    Plugin().CloseStream(inst.p);
    // The stream is opened afresh and driven by hand from here, because the test needs to count
    // callback calls around a single ProcessStream call.
    ASSERT_EQ(Plugin().OpenStream(inst.p, &f), 0);
    HostBuffer two(2, 64), three(3, 64);
    struct Ctx { int calls = 0; } ctx;
    Plugin().SetStreamCallBack([](uintptr_t u, StreamBuffer *b) -> uint32_t {
        reinterpret_cast<Ctx *>(u)->calls++;
        // Claims that the buffer was filled and leaves its contents alone; this part checks return
        // values and call counts, not samples.
        return b->Frames;
    }, reinterpret_cast<uintptr_t>(&ctx), inst.p);
    EXPECT_EQ(Plugin().ProcessStream(two.Record(), inst.p), 64);
    // The count is taken after the first call, because priming already uses the callback. What
    // matters is that the refused call adds nothing to it.
    const int calls = ctx.calls;
    EXPECT_EQ(Plugin().ProcessStream(three.Record(), inst.p), 0);
    EXPECT_EQ(ctx.calls, calls) << "a refused buffer is not passed to the callback";
    // The refusal does not end the stream: a buffer with the original two channels is served as
    // before.
    EXPECT_EQ(Plugin().ProcessStream(two.Record(), inst.p), 64);
    Plugin().CloseStream(inst.p);
}

// A host may hand the same array for several channels (a mono source sent
// to a stereo effect): each channel's input must be read before any output
// is written over it, so the stream is that of arrays of their own.
TEST(Stream, OneArrayForSeveralChannelsGivesTheirOwnArraysStream) {
    const std::vector<float> x = Noise(30000, 51);
    struct Feed {
        const std::vector<float> *x;
        size_t position = 0;
    };
    const auto serve = [](uintptr_t user, StreamBuffer *b) -> uint32_t {
        Feed *f = reinterpret_cast<Feed *>(user);
        const size_t n = std::min<size_t>(b->Frames, f->x->size() - f->position);
        // With a shared array the same frames are written to the same place once per channel, so
        // it ends up holding what separate arrays would.
        for (float **p = b->Channels.First; p != b->Channels.Last; ++p)
            std::copy_n(f->x->begin() + static_cast<std::ptrdiff_t>(f->position), n, *p);
        f->position += n;
        return static_cast<uint32_t>(n);
    };
    for (int32_t channels : {2, 3, 8}) {
        // A pitch of 150 takes the stream off the pass-through, so the comparison covers processed
        // sound. The reference gives each channel an array of its own with the same samples.
        Instance apart(150);
        const StreamResult want = RunStream(apart.p, Channels(static_cast<size_t>(channels), x), 44100, 1000);
        Instance inst(150);
        Feed feed{&x};
        Plugin().SetStreamCallBack(serve, reinterpret_cast<uintptr_t>(&feed), inst.p);
        StreamFormat f{};
        f.nSamplesPerSec = 44100;
        ASSERT_EQ(Plugin().OpenStream(inst.p, &f), 0);
        std::vector<float> shared(1000);
        // Each entry of the list points at the one array, so output written for the first channel
        // overwrites the input of those that follow.
        std::vector<float *> list(static_cast<size_t>(channels), shared.data());
        StreamBuffer record{};
        record.Channels.First = list.data();
        record.Channels.Last = record.Channels.End = list.data() + list.size();
        record.Frames = 1000;
        std::vector<float> output;
        // A full request means there may be more, and a shorter one ends the stream. A negative
        // result would also stop the loop, and std::max keeps it from forming a reversed range.
        for (int32_t got = 1000; got == 1000;) {
            got = Plugin().ProcessStream(&record, inst.p);
            output.insert(output.end(), shared.begin(), shared.begin() + std::max(got, 0));
        }
        EXPECT_EQ(FirstDifference(output, want.output[0]), -1) << channels << " channels on one array";
    }
}

TEST(Stream, OpenOnAnOpenStreamReplacesTheEngine) {
    Instance inst;
    StreamFormat f{};
    f.nSamplesPerSec = 44100;
    ASSERT_EQ(Plugin().OpenStream(inst.p, &f), 0);
    ASSERT_EQ(Plugin().OpenStream(inst.p, &f), 0);  // no leak under the sanitizer
    // RunStream opens the stream again while the second engine is still in place. Output equal to
    // the input shows that nothing of the replaced engines leaks into it.
    StreamResult r = RunStream(inst.p, {Noise(7000, 3)}, 44100, 640);
    EXPECT_EQ(FirstDifference(r.output[0], Noise(7000, 3)), -1);
}

namespace {

// A host whose callback serves its input correctly and then, on one chosen
// call, does something to the buffer's record that it must not: the driver
// must neither read nor write through what it finds there afterwards.
enum class Mischief { GrowList, ShrinkList, NullList, ReverseList, SwapEntries, MoveFrames };

// State of the misbehaving callback. It borrows the input and owns the arrays the record is
// redirected to, so it has to outlive the stream. The 16 spare arrays hold one zero each: a write
// through them changes that zero, and a longer one runs past the allocation.
struct Mischievous {
    Mischievous(const Channels *in, int on, Mischief kind) : input(in), onCall(on), what(kind) {}
    const Channels *input;
    size_t position = 0;
    int call = 0;
    int onCall;
    Mischief what;
    // What the record is pointed at instead (kept alive for the stream).
    std::vector<std::vector<float>> tiny = std::vector<std::vector<float>>(16, std::vector<float>(1, 0.0f));
    // A member rather than a local, because the record may still point into it after the callback
    // has returned.
    std::vector<float *> otherList;
};

uint32_t TESSIVAR_CALL Mischief_(uintptr_t user, StreamBuffer *b) {
    Mischievous *m = reinterpret_cast<Mischievous *>(user);
    const size_t total = (*m->input)[0].size();
    const size_t n = std::min<size_t>(b->Frames, total - m->position);
    for (size_t c = 0; c < m->input->size(); ++c)
        std::copy_n((*m->input)[c].begin() + static_cast<std::ptrdiff_t>(m->position), n, b->Channels.First[c]);
    m->position += n;
    // Calls are counted from 0, and the counter advances on each call whether or not it is the
    // chosen one. By this point the input has been delivered, so the mischief cannot change the
    // samples.
    if (m->call++ != m->onCall) return static_cast<uint32_t>(n);
    m->otherList.clear();
    for (auto &t : m->tiny) m->otherList.push_back(t.data());
    StreamChannelList &list = b->Channels;
    switch (m->what) {
        // Sixteen entries replace the two the stream was primed with, each pointing at an array of
        // a single float.
        case Mischief::GrowList:
            list.First = m->otherList.data();
            list.Last = list.End = m->otherList.data() + m->otherList.size();
            break;
        case Mischief::ShrinkList:
            list.Last = list.First + 1;
            break;
        case Mischief::NullList:
            list.First = list.Last = list.End = nullptr;
            list.Proxy = nullptr;
            break;
        // Now First lies behind Last, so a loop running until the two are equal would walk away
        // from the end, and their difference is -2.
        case Mischief::ReverseList:
            std::swap(list.First, list.Last);
            break;
        // The list's own pointers stay as they were; what changes is the host's array of channel
        // pointers behind them.
        case Mischief::SwapEntries:
            for (float **p = list.First; p != list.Last; ++p) *p = m->tiny[0].data();
            break;
        // Claims 1073741824 frames for arrays that hold 1000.
        case Mischief::MoveFrames:
            b->Frames = 1u << 30;
            break;
    }
    return static_cast<uint32_t>(n);
}

}  // namespace

TEST(Stream, CallbackThatChangesTheBufferRecordIsHarmless) {
    // Calls 0 (the priming read), 1 (the first request) and 5 (steady state).
    const Channels input{Noise(30000, 21), Noise(30000, 22)};
    const Mischief kinds[] = {Mischief::GrowList,    Mischief::ShrinkList,  Mischief::NullList,
                              Mischief::ReverseList, Mischief::SwapEntries, Mischief::MoveFrames};
    for (Mischief what : kinds)
        for (int onCall : {0, 1, 5}) {
            Instance inst;
            Mischievous m(&input, onCall, what);
            Plugin().SetStreamCallBack(&Mischief_, reinterpret_cast<uintptr_t>(&m), inst.p);
            StreamFormat f{};
            f.nSamplesPerSec = 44100;
            ASSERT_EQ(Plugin().OpenStream(inst.p, &f), 0);
            HostBuffer buffer(2, 1000);
            const StreamBuffer record = *buffer.Record();
            // The entries are saved separately, since copying the record copies just the pointers
            // to the list and SwapEntries alters what lies behind them.
            const std::vector<float *> entries(record.Channels.First, record.Channels.Last);
            Channels output(2);
            // 30000 frames in requests of 1000 need about 31 calls, so the limit of 100 merely
            // keeps a stream that does not end from hanging the test.
            for (int call = 0; call < 100; ++call) {
                const int32_t got = Plugin().ProcessStream(buffer.Record(), inst.p);
                const StreamChannelList &list = buffer.Record()->Channels;
                ASSERT_TRUE(list.First == record.Channels.First && list.Last == record.Channels.Last &&
                            list.End == record.Channels.End && buffer.Record()->Frames == record.Frames &&
                            std::vector<float *>(list.First, list.Last) == entries)
                    << "mischief " << static_cast<int>(what) << " on call " << onCall << ": the record was not put back";
                for (int c = 0; c < 2; ++c)
                    output[static_cast<size_t>(c)].insert(output[static_cast<size_t>(c)].end(), buffer.Channel(c),
                                                          buffer.Channel(c) + got);
                if (got < 1000) break;
            }
            Plugin().CloseStream(inst.p);
            // The callback wrote its input before the mischief, so the
            // stream is the one a well-behaved host gets.
            const std::vector<float> mean = [&] {
                // The average of the two channels, formed in float in the same order as in the
                // pass-through test, because it is compared exactly as well.
                std::vector<float> v(input[0].size());
                for (size_t i = 0; i < v.size(); ++i) v[i] = (input[0][i] + input[1][i]) / 2.0f;
                return v;
            }();
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(FirstDifference(output[static_cast<size_t>(c)], mean), -1)
                    << "mischief " << static_cast<int>(what) << " on call " << onCall << ", channel " << c;
            for (const auto &t : m.tiny) EXPECT_EQ(t[0], 0.0f) << "the driver wrote through the changed record";
        }
}

TEST(Stream, SubnormalMonoSamplesPassThroughUnchanged) {
    std::vector<float> x = Noise(20000, 31);
    // Each third sample becomes subnormal, with either sign. Frame 0 is -2.5e-44 and frame 3 is
    // 4e-39, both below the smallest normal float of about 1.18e-38, so arithmetic that flushes
    // such values to zero would lose them.
    for (size_t i = 0; i < x.size(); i += 3) x[i] = (i % 2 ? 1.0e-39f : -2.5e-44f) * static_cast<float>(i % 5 + 1);
    Instance inst;
    StreamResult r = RunStream(inst.p, {x}, 48000, 777);
    ASSERT_EQ(r.output[0].size(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(std::memcmp(&r.output[0][i], &x[i], sizeof(float)), 0)
            << "frame " << i << ": " << x[i] << " came out as " << r.output[0][i];
}

TEST(Stream, ChannelsThatAreNoNumberOrHugeGiveFiniteOutput) {
    // A NaN burst in one of two channels leaves the other's half; eight
    // channels at the largest float average to it without overflowing.
    const size_t n = 40000;
    std::vector<float> left = Noise(n, 41), right = Noise(n, 42);
    for (size_t i = 10000; i < 12000; ++i) left[i] = std::nanf("");
    left[20000] = -INFINITY;
    // At 100 the exact result is known. At 150 the samples are processed, so the test just
    // requires them to be finite.
    for (int32_t pitch : {100, 150}) {
        Instance inst(pitch);
        StreamResult r = RunStream(inst.p, {left, right}, 44100, 1024);
        ASSERT_EQ(r.output[0].size(), n);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(r.output[0][i])) << "pitch " << pitch << ", frame " << i;
            if (pitch == 100 && !std::isfinite(left[i])) {
                // The bad sample counts as zero while the divisor stays 2, giving (0 + right) / 2
                // rather than the full right channel.
                ASSERT_EQ(r.output[0][i], right[i] / 2.0f) << "frame " << i;
            }
        }
    }
    // Adding two of these in float already gives infinity, so the average of eight has to be
    // formed without a plain float sum.
    Channels loud(8, std::vector<float>(n, FLT_MAX));
    for (int32_t pitch : {100, 60}) {
        Instance inst(pitch);
        StreamResult r = RunStream(inst.p, loud, 22050, 4096);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(r.output[7][i])) << "pitch " << pitch << ", frame " << i;
            if (pitch == 100) {
                // The average of equal values is that value, so not even the last bit may be lost.
                ASSERT_EQ(r.output[7][i], FLT_MAX) << "frame " << i;
            }
        }
    }
}
