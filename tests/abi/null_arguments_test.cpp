// Every entry point given a null pointer where it takes one: no crash, the
// documented failure result, and nothing changed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/stream_host.h"

using namespace tvtest;

// Runs a table of calls against one shared instance. After each call the result is checked, and
// the instance is compared byte for byte with a snapshot taken before the first.
TEST(NullArguments, EveryEntryPointRefusesThem) {
    const auto &p = Plugin();
    EffectInstance *instance = NewInstance(150);
    ASSERT_NE(instance, nullptr);
    const EffectInstance before = *instance;
    // Stands for an element of the host's tree; never read, since the
    // instance beside it is null.
    int notAnElement = 0;
    // A pointer that is not null but leads to no real element, so that the null beside it is the
    // only reason for the call to fail. The same integer serves below as a window handle and as an
    // out value.
    enXml *element = reinterpret_cast<enXml *>(&notAnElement);
    StreamFormat format{};
    format.nSamplesPerSec = 44100;
    HostBuffer buffer(1, 64);
    int32_t pitch = 100;

    // Most entry points report failure as 0, but OpenStream returns 0 for success, so its two rows
    // expect 1. Calls that return something other than an integer are mapped to one in their
    // lambdas: Free yields 0 once it has returned, and CreateSettingsWindow yields 0 for a null
    // handle.
    const struct {
        const char *call;
        int32_t expected;
        std::function<int32_t()> run;
    } cases[] = {
        {"Initialize(.., null out)", 0, [&] { return p.Initialize(nullptr, nullptr, nullptr, nullptr); }},
        {"LoadPreset(.., null out)", 0, [&] { return p.LoadPreset(nullptr, nullptr, nullptr, nullptr); }},
        {"InitializeXml(null, null out)", 0, [&] { return p.InitializeXml(nullptr, nullptr); }},
        {"CopySettings(null out, instance)", 0, [&] { return p.CopySettings(nullptr, instance); }},
        {"CopySettings(out, null)", 0,
         [&] {
             // The out pointer starts as a recognisable value that is never dereferenced. Starting
             // from null would hide a call that stores null on failure.
             EffectInstance *copy = reinterpret_cast<EffectInstance *>(&notAnElement);
             const int32_t r = p.CopySettings(&copy, nullptr);
             EXPECT_EQ(copy, reinterpret_cast<EffectInstance *>(&notAnElement)) << "out was written";
             return r;
         }},
        {"Free(null)", 0,
         [&] {
             p.Free(nullptr);
             return 0;
         }},
        {"PlugInInfo(null)", 0, [&] { return p.PlugInInfo(nullptr); }},
        {"SetStreamCallBack(.., null)", 0, [&] { return p.SetStreamCallBack(nullptr, 0, nullptr); }},
        {"SavePreset(.., null)", 0, [&] { return p.SavePreset(nullptr, nullptr, nullptr, nullptr); }},
        {"SavePresetXml(element, null)", 0, [&] { return p.SavePresetXml(element, nullptr); }},
        {"CreateSettingsWindow(null, value)", 0,
         [&] { return p.CreateSettingsWindow(nullptr, &pitch) == nullptr ? 0 : 1; }},
        {"CreateSettingsWindow(parent, null)", 0,
         [&] { return p.CreateSettingsWindow(reinterpret_cast<TessivarWindow>(&notAnElement), nullptr) == nullptr ? 0 : 1; }},
        {"OpenStream(null, format)", 1, [&] { return p.OpenStream(nullptr, &format); }},
        {"OpenStream(instance, null)", 1, [&] { return p.OpenStream(instance, nullptr); }},
        {"ProcessStream(null, instance)", 0, [&] { return p.ProcessStream(nullptr, instance); }},
        {"ProcessStream(buffer, null)", 0, [&] { return p.ProcessStream(buffer.Record(), nullptr); }},
        {"CloseStream(null)", 0, [&] { return p.CloseStream(nullptr); }},
    };
    for (const auto &c : cases) {
        // The call runs inside this check, so the comparison below must come after it. Both are
        // EXPECTs, so one failing row does not stop the rest.
        EXPECT_EQ(c.run(), c.expected) << c.call;
        EXPECT_EQ(std::memcmp(&before, instance, sizeof before), 0) << c.call << " changed the instance";
    }
    // The value lent to CreateSettingsWindow with a null parent must also be untouched.
    EXPECT_EQ(pitch, 100);
    p.Free(instance);
}

// No callback is set here. Opening still succeeds, and it is ProcessStream that returns 0 frames
// and leaves Primed at 0.
TEST(NullArguments, AStreamWithoutCallbackProducesNothing) {
    EffectInstance *instance = NewInstance(150);
    ASSERT_NE(instance, nullptr);
    StreamFormat format{};
    format.nSamplesPerSec = 22050;
    ASSERT_EQ(Plugin().OpenStream(instance, &format), 0);
    HostBuffer buffer(2, 300);
    EXPECT_EQ(Plugin().ProcessStream(buffer.Record(), instance), 0);
    EXPECT_EQ(instance->Primed, 0);
    Plugin().CloseStream(instance);
    Plugin().Free(instance);
}
