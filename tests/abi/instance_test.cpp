// Creating, copying, describing and releasing instances through the exports.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/signals.h"
#include "tests/support/stream_host.h"

using namespace tvtest;

namespace {
// Turns a null pointer into an empty string, because building a basic_string from null is
// undefined. A name left null then fails the comparison instead of crashing the test.
std::basic_string<tessivar_char> Text(const tessivar_char *p) { return p ? p : std::basic_string<tessivar_char>(); }
}  // namespace

TEST(PlugInInfo, FillsOnlyARecordOfTheRightSize) {
    const uint32_t size = sizeof(PlugInInfoRecord);
    // One byte short, one byte long and zero are all refused, so the size must match exactly.
    for (uint32_t wrong : {size - 1, size + 1, 0u}) {
        PlugInInfoRecord info;
        std::memset(&info, 0xAB, sizeof info);
        info.Size = wrong;
        // The snapshot is taken after Size is set, so the comparison covers the whole record and
        // shows a write to any field.
        PlugInInfoRecord before = info;
        EXPECT_EQ(Plugin().PlugInInfo(&info), 0);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "Size " << wrong;
    }
    PlugInInfoRecord info;
    // The 0xAB fill means a field that reads 0 or 1 afterwards was written by the call and not
    // left over.
    std::memset(&info, 0xAB, sizeof info);
    info.Size = size;
    ASSERT_EQ(Plugin().PlugInInfo(&info), 1);
    EXPECT_EQ(info.Reserved0, 0u);
    EXPECT_EQ(info.Reserved1, 1u);
    EXPECT_EQ(info.Version, 0x00050000u);
    EXPECT_EQ(Text(info.Name), T("Tessivar"));
    EXPECT_EQ(Text(info.Vendor), T("Sorvane"));
}

TEST(Instance, DefaultsAndEveryOtherByteZero) {
    EffectInstance *a = nullptr, *b = nullptr;
    ASSERT_EQ(Plugin().Initialize(nullptr, nullptr, nullptr, &a), 1);
    ASSERT_EQ(Plugin().LoadPreset(nullptr, nullptr, nullptr, &b), 1);
    EXPECT_EQ(a->Pitch, 100);
    EXPECT_EQ(a->Base, 400);
    EXPECT_EQ(a->ExcType, 2);
    EXPECT_EQ(a->ExcLen, 20);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(a);
    // The settings sit at the front of the instance, so the scan starts just past them. Everything
    // from there to the end must be zero in a new instance, and the assert stops at the first byte
    // that is not.
    for (size_t i = sizeof(EffectSettings); i < sizeof(EffectInstance); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(std::memcmp(a, b, sizeof(EffectInstance)), 0) << "LoadPreset is Initialize under a second name";
    EffectInstance *x = nullptr;
    ASSERT_EQ(Plugin().InitializeXml(nullptr, &x), 1);
    EXPECT_EQ(std::memcmp(a, x, sizeof(EffectInstance)), 0);
    Plugin().Free(a);
    Plugin().Free(b);
    Plugin().Free(x);
}

namespace {
// Reports as many frames as were asked for and writes no samples, so the stream never signals its
// end.
uint32_t TESSIVAR_CALL Endless(uintptr_t, StreamBuffer *b) { return b->Frames; }
// Behaves like Endless but is a separate function, so the test can tell by address which callback
// an instance holds.
uint32_t TESSIVAR_CALL Other(uintptr_t, StreamBuffer *b) { return b->Frames; }
}  // namespace

TEST(Instance, CopyOfAStreamingInstance) {
    EffectInstance *source = NewInstance(150);
    // 401 and the pitch of 150 both differ from the defaults of 400 and 100, so finding them in
    // the copy proves they were copied and not initialised afresh.
    source->Base = 401;
    Plugin().SetStreamCallBack(&Endless, 77, source);
    StreamFormat f{};
    f.nSamplesPerSec = 44100;
    ASSERT_EQ(Plugin().OpenStream(source, &f), 0);
    HostBuffer buffer(1, 3000);
    for (uint32_t i = 0; i < 3000; ++i) buffer.Channel(0)[i] = 0.25f;
    // The source has to process something before it is copied: the null Engine expected in the
    // copy means little unless the source's own is set, which the next assert confirms.
    ASSERT_EQ(Plugin().ProcessStream(buffer.Record(), source), 3000);
    ASSERT_NE(source->Engine, nullptr);
    std::vector<unsigned char> before(reinterpret_cast<unsigned char *>(source),
                                      reinterpret_cast<unsigned char *>(source) + sizeof(EffectInstance));

    EffectInstance *copy = nullptr;
    ASSERT_EQ(Plugin().CopySettings(&copy, source), 1);
    EXPECT_EQ(std::memcmp(source, before.data(), sizeof(EffectInstance)), 0) << "the source is not modified";
    // The copy takes the settings, stream flags and callback but no engine and no block position.
    // Since Free destroys an open stream's engine, a shared pointer would be destroyed twice by
    // the two Free calls at the end.
    EXPECT_EQ(copy->Engine, nullptr);
    EXPECT_EQ(copy->BlockPosition, 0);
    EXPECT_EQ(copy->Pitch, 150);
    EXPECT_EQ(copy->Base, 401);
    EXPECT_EQ(copy->Primed, source->Primed);
    EXPECT_EQ(copy->InputEnded, source->InputEnded);
    EXPECT_EQ(copy->TailFrames, source->TailFrames);
    EXPECT_EQ(copy->CallBack, source->CallBack);
    EXPECT_EQ(copy->CallBackUser, 77u);
    // The sample lanes come out zeroed, so no audio from the source's stream carries over into the
    // copy.
    for (int c = 0; c < TESSIVAR_MAX_CHANNELS; ++c)
        for (int i = 0; i < TESSIVAR_LANE_FRAMES; ++i) {
            ASSERT_EQ(copy->InputLanes[c][i], 0.0f);
            ASSERT_EQ(copy->OutputLanes[c][i], 0.0f);
        }
    // Replacing the copy's callback leaves the source's alone.
    Plugin().SetStreamCallBack(&Other, 5, copy);
    EXPECT_EQ(source->CallBack, &Endless);
    EXPECT_EQ(source->CallBackUser, 77u);
    // Free with a stream still open destroys the engine (checked by the sanitizer build).
    Plugin().Free(copy);
    Plugin().Free(source);
}
