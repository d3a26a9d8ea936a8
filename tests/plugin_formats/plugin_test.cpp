// The four plug-ins through a host of our own: the rates they accept and
// the latency they report, the state that carries the stored settings,
// buffers a host shares between ports, pitch automation that is click-free
// and lands on the asked pitch, and the analysis control, at the start and
// switched while audio runs, and the formant control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin-formats/core/format_core.h"
#include "tessivar/tessivar.h"
#include "tests/plugin_formats/plugin_host.h"
#include "tests/support/signals.h"

namespace {

using tvtest::HostedPlugin;
using tvtest::kAllPlugins;
using tvtest::PluginKind;
using Channels = std::vector<std::vector<float>>;

const PluginKind &Lv2Mono() { return kAllPlugins[0]; }
const PluginKind &Lv2Stereo() { return kAllPlugins[1]; }

// The control's ends are the pitch range's, rounded inwards by less than
// 0.0001 semitones; 0 is a ratio of exactly 1.
TEST(Plugins, PitchControlSpansThePitchRange) {
    struct Case {
        float semitones;
        double percent;
    };
    const Case ends[] = {{tv::formats::kMinSemitones, TESSIVAR_PITCH_MIN}, {tv::formats::kMaxSemitones, TESSIVAR_PITCH_MAX}};
    for (const Case &k : ends) {
        const double exact = 12.0 * std::log2(k.percent / 100.0);
        EXPECT_LE(std::fabs(k.semitones), std::fabs(exact)) << k.semitones << " lies beyond " << exact;
        EXPECT_LT(std::fabs(k.semitones - exact), 1e-4) << k.semitones << " against " << exact;
        EXPECT_EQ(tv::formats::RatioForSemitones(k.semitones * 2.0f), tv::formats::RatioForSemitones(k.semitones));
    }
    EXPECT_EQ(tv::formats::RatioForSemitones(0.0f), 1.0f);
    EXPECT_EQ(tv::formats::RatioForSemitones(NAN), 1.0f);
}

TEST(Plugins, AcceptTheirRatesAndReportTheExactLatency) {
    const double rates[] = {0, 4000, 7999, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 192001, 44100.5};
    for (const PluginKind &kind : kAllPlugins) {
        for (double rate : rates) {
            HostedPlugin p(kind, rate);
            if (kind.format == tvtest::Format::kLadspa && rate != std::floor(rate)) continue;  // whole Hz only
            const bool wanted = rate >= 8000 && rate <= 192000 && rate == std::floor(rate);
            ASSERT_EQ(p.Instantiated(), wanted) << kind.name << " at " << rate << " Hz";
            if (!wanted) continue;
            std::vector<float> buffer(8, 0.0f);
            std::vector<float *> io(static_cast<size_t>(kind.channels), buffer.data());
            p.Activate();
            p.ConnectAudio(io, io);
            p.Run(1);
            const int n = static_cast<int>(rate) * 1024 / 44100;
            EXPECT_EQ(p.latency, static_cast<float>(5 * n + 1)) << kind.name << " at " << rate << " Hz";
        }
    }
}

TEST(Plugins, PassThroughAtZeroSemitonesAfterTheLatency) {
    const double rate = 22050;
    const Channels in = {tvtest::Noise(20000, 4), tvtest::Noise(20000, 5)};
    for (const PluginKind &kind : kAllPlugins) {
        const Channels used(in.begin(), in.begin() + kind.channels);
        const Channels out = tvtest::RunThrough(kind, rate, used, 333, [](size_t) { return 0.0f; });
        const size_t latency = 5 * 512 + 1;
        for (size_t c = 0; c < used.size(); ++c)
            for (size_t i = 0; i + latency < used[c].size(); ++i)
                ASSERT_EQ(out[c][i + latency], used[c][i]) << kind.name << ", channel " << c << ", frame " << i;
    }
}

// The host may hand one buffer to several ports: in place, and one
// channel's output on the other's input.
TEST(Plugins, SharedBuffersGiveTheSameOutput) {
    const double rate = 16000;
    const size_t frames = 16000, block = 400;
    const Channels in = {tvtest::Voice(frames, rate, 130.0), tvtest::Voice(frames, rate, 190.0)};
    const Channels want = tvtest::RunThrough(Lv2Stereo(), rate, in, block, [](size_t) { return 5.0f; });
    struct Sharing {
        const char *what;
        int outLeft, outRight;  // buffer index: 0 left input, 1 right input, 2 and 3 of their own
    };
    const Sharing cases[] = {{"in place", 0, 1}, {"left output on the right input", 1, 3}, {"crossed", 1, 0}};
    for (const Sharing &k : cases) {
        HostedPlugin p(Lv2Stereo(), rate);
        p.pitch = 5.0f;
        p.Activate();
        std::vector<std::vector<float>> buffers(4, std::vector<float>(block));
        p.ConnectAudio({buffers[0].data(), buffers[1].data()},
                       {buffers[static_cast<size_t>(k.outLeft)].data(), buffers[static_cast<size_t>(k.outRight)].data()});
        for (size_t at = 0; at < frames; at += block) {
            std::copy(in[0].begin() + at, in[0].begin() + at + block, buffers[0].begin());
            std::copy(in[1].begin() + at, in[1].begin() + at + block, buffers[1].begin());
            p.Run(block);
            for (size_t i = 0; i < block; ++i) {
                ASSERT_EQ(buffers[static_cast<size_t>(k.outLeft)][i], want[0][at + i]) << k.what << ": left, frame " << at + i;
                ASSERT_EQ(buffers[static_cast<size_t>(k.outRight)][i], want[1][at + i]) << k.what << ": right, frame " << at + i;
            }
        }
    }
}

constexpr char kBase[] = "urn:tessivar:lv2#base";
constexpr char kExcType[] = "urn:tessivar:lv2#excType";
constexpr char kExcLen[] = "urn:tessivar:lv2#excLen";
constexpr char kAnalysis[] = "urn:tessivar:lv2#analysis";
constexpr char kInt[] = "http://lv2plug.in/ns/ext/atom#Int";

tvtest::StateValue Int(int32_t v) {
    tvtest::StateValue s{std::vector<uint8_t>(4), kInt};
    std::memcpy(s.bytes.data(), &v, 4);
    return s;
}

TEST(Plugins, StateCarriesTheStoredSettings) {
    // New instances take the robust analysis; `custom` names the design's.
    const tvtest::State defaults = {{kBase, Int(400)}, {kExcType, Int(2)}, {kExcLen, Int(20)}, {kAnalysis, Int(1)}};
    const tvtest::State custom = {
        {kBase, Int(-7)}, {kExcType, Int(0)}, {kExcLen, Int(2147483647)}, {kAnalysis, Int(0)}};
    tvtest::State wrongType = custom;
    wrongType[kExcLen].type = "http://lv2plug.in/ns/ext/atom#Float";
    tvtest::State wrongSize = custom;
    wrongSize[kBase].bytes.push_back(0);
    tvtest::State partial = {{kExcType, Int(5)}};
    tvtest::State partialWant = defaults;
    partialWant[kExcType] = Int(5);
    tvtest::State unknown = custom;
    unknown["urn:tessivar:lv2#later"] = Int(1);  // a later setting, ignored
    tvtest::State oddAnalysis = custom;
    oddAnalysis[kAnalysis] = Int(7);
    tvtest::State oddAnalysisWant = custom;
    oddAnalysisWant[kAnalysis] = Int(0);
    tvtest::State olderProject = custom;
    olderProject.erase(kAnalysis);
    tvtest::State olderProjectWant = custom;
    olderProjectWant[kAnalysis] = Int(1);  // what its host's port default gives too
    struct Case {
        const char *what;
        tvtest::State restored;
        LV2_State_Status status;
        tvtest::State saved;  // after restoring `custom` first, then `restored`
    };
    const Case cases[] = {
        {"a full state", custom, LV2_STATE_SUCCESS, custom},
        {"a value of the wrong type", wrongType, LV2_STATE_ERR_BAD_TYPE, custom},
        {"a value of the wrong size", wrongSize, LV2_STATE_ERR_BAD_TYPE, custom},
        {"keys missing", partial, LV2_STATE_SUCCESS, partialWant},
        {"an empty state", {}, LV2_STATE_SUCCESS, defaults},
        {"a key we do not know", unknown, LV2_STATE_SUCCESS, custom},
        {"an analysis other than 0 or 1", oddAnalysis, LV2_STATE_SUCCESS, oddAnalysisWant},
        {"a project from before the analysis", olderProject, LV2_STATE_SUCCESS, olderProjectWant},
    };
    for (const PluginKind *kind : {&Lv2Mono(), &Lv2Stereo()}) {
        HostedPlugin fresh(*kind, 44100);
        tvtest::State saved;
        ASSERT_EQ(fresh.SaveState(&saved), LV2_STATE_SUCCESS);
        EXPECT_EQ(saved.size(), 4u);
        for (const auto &kv : defaults) {
            EXPECT_EQ(saved[kv.first].bytes, kv.second.bytes) << kind->name << ": default of " << kv.first;
            EXPECT_EQ(saved[kv.first].type, kInt) << kind->name << ": type of " << kv.first;
        }
        for (const Case &k : cases) {
            HostedPlugin p(*kind, 44100);
            ASSERT_EQ(p.RestoreState(custom), LV2_STATE_SUCCESS);
            EXPECT_EQ(p.RestoreState(k.restored), k.status) << kind->name << ", " << k.what;
            tvtest::State got;
            ASSERT_EQ(p.SaveState(&got), LV2_STATE_SUCCESS);
            for (const auto &kv : k.saved)
                EXPECT_EQ(got[kv.first].bytes, kv.second.bytes) << kind->name << ", " << k.what << ": " << kv.first;
        }
        HostedPlugin unmapped(*kind, 44100, false);
        tvtest::State none;
        EXPECT_EQ(unmapped.SaveState(&none), LV2_STATE_ERR_NO_FEATURE) << kind->name;
        EXPECT_EQ(unmapped.RestoreState(custom), LV2_STATE_ERR_NO_FEATURE) << kind->name;
    }
}

// The largest sample-to-sample step after `from`, and where it ends.
std::pair<double, size_t> LargestStep(const std::vector<float> &x, size_t from) {
    std::pair<double, size_t> m{0.0, from};
    for (size_t i = from + 1; i < x.size(); ++i) m = std::max(m, {std::fabs(double(x[i]) - x[i - 1]), i});
    return m;
}

// A host moves the pitch every 100 ms, across a ratio of 1 too: each
// stretch comes out at its own pitch, and no output step is larger than the
// largest of the same voice at any one of those pitches held.
struct Automation {
    static constexpr double kRate = 44100, kF0 = 200.0;
    static constexpr size_t kStep = 4410, kBlock = 256, kLatency = 5 * 1024 + 1;
    static constexpr float kSequence[] = {0.0f, 7.0f, -5.0f, 12.0f, 0.0f, -12.0f, 3.0f, -7.0f, 0.0f, 5.0f};
    static constexpr size_t kSteps = sizeof(kSequence) / sizeof(kSequence[0]);

    // The steps start once the output does, after the latency.
    static float PitchAt(size_t at) {
        return kSequence[at < kLatency ? 0 : std::min((at - kLatency) / kStep, kSteps - 1)];
    }
    static Channels Input(const PluginKind &kind) {
        return Channels(static_cast<size_t>(kind.channels), tvtest::Voice(kLatency + kSteps * kStep, kRate, kF0));
    }
};

TEST(Plugins, PitchAutomationLandsOnEachPitch) {
    using A = Automation;
    for (const PluginKind &kind : kAllPlugins) {
        const Channels out = tvtest::RunThrough(kind, A::kRate, A::Input(kind), A::kBlock, A::PitchAt);
        for (size_t c = 0; c < out.size(); ++c)
            for (size_t s = 0; s < A::kSteps; ++s) {
                const double want = A::kF0 * std::exp2(A::kSequence[s] / 12.0);
                // The output takes a new pitch within one engine block.
                const size_t from = A::kLatency + s * A::kStep + 1024 + 256, to = A::kLatency + (s + 1) * A::kStep;
                const double got = tvtest::MeasureF0(out[c], A::kRate, want, from, to, 128, 3);
                EXPECT_NEAR(got, want, want * 0.02) << kind.name << ", channel " << c << ", step " << s << " ("
                                                    << A::kSequence[s] << " semitones), output frames " << from << " .. "
                                                    << to;
            }
    }
}

TEST(Plugins, PitchAutomationIsClickFree) {
    using A = Automation;
    for (const PluginKind &kind : kAllPlugins) {
        const Channels in = A::Input(kind);
        double held = 0.0;
        for (float st : A::kSequence) {
            const Channels steady = tvtest::RunThrough(kind, A::kRate, in, A::kBlock, [st](size_t) { return st; });
            held = std::max(held, LargestStep(steady[0], A::kLatency).first);
        }
        const Channels out = tvtest::RunThrough(kind, A::kRate, in, A::kBlock, A::PitchAt);
        for (size_t c = 0; c < out.size(); ++c) {
            const auto [largest, where] = LargestStep(out[c], A::kLatency);
            EXPECT_LE(largest, held) << kind.name << ", channel " << c << ": a step of " << largest << " at output frame "
                                     << where << ", held pitches reach " << held;
        }
    }
}

// What the engine object gives for the whole input of every channel at
// `semitones` with `analysis`, from its first frame on.
Channels Engine(double rate, const Channels &in, float semitones, tv::Analysis analysis, float formant = 1.0f) {
    tv::ChannelShifter shifter(static_cast<int32_t>(rate), tv::formats::RatioForSemitones(semitones),
                               static_cast<int32_t>(in.size()), tv::ChannelShifter::Policy::kPerChannel, analysis);
    shifter.SetFormant(formant);
    Channels out(in.size(), std::vector<float>(in[0].size()));
    std::vector<const float *> ip;
    std::vector<float *> op;
    for (size_t c = 0; c < in.size(); ++c) {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    shifter.Process(ip.data(), op.data(), in[0].size());
    return out;
}

void ExpectSame(const Channels &want, size_t wantFrom, const Channels &got, size_t from, size_t to,
                const std::string &what) {
    for (size_t c = 0; c < got.size(); ++c)
        for (size_t i = from; i < to; ++i)
            ASSERT_EQ(got[c][i], want[c][i - from + wantFrom]) << what << ", channel " << c << ", output frame " << i;
}

Channels TwoVoices(double rate, size_t frames) {
    return {tvtest::Voice(frames, rate, 95.0), tvtest::Voice(frames, rate, 150.0, {650.0, 1200.0, 2600.0}, 3)};
}

// The formant control (percent) gives the engine's formant shift bit for
// bit, held to 50 .. 200; 100, a value that is no number, and an LV2 port
// left unconnected (a project from before the port) leave the formants, and
// at 0 semitones the audio passes unchanged. Automated, it acts from the
// next engine block.
TEST(Plugins, FormantControlMovesTheFormants) {
    const double rate = 16000;
    const Channels voices = TwoVoices(rate, 16000);
    const struct {
        float semitones, control;
        bool connected;
        float heard;  // the engine's factor
    } cases[] = {{4.0f, 125.0f, true, 1.25f}, {0.0f, 80.0f, true, 0.8f}, {4.0f, 300.0f, true, 2.0f},
                 {4.0f, 100.0f, true, 1.0f}, {0.0f, NAN, true, 1.0f},   {0.0f, 140.0f, false, 1.0f}};
    for (const PluginKind &kind : kAllPlugins) {
        const Channels in(voices.begin(), voices.begin() + kind.channels);
        for (const auto &k : cases) {
            if (!k.connected && kind.format == tvtest::Format::kLadspa) continue;  // LADSPA connects every port
            const Channels out = tvtest::RunThroughWith(kind, rate, in, 300, [&](size_t, HostedPlugin &p) {
                p.pitch = k.semitones;
                p.analysis = 1.0f;
                p.formant = k.control;
                p.connectFormant = k.connected;
            });
            const std::string what = std::string(kind.name) + ", formant control " + std::to_string(k.control) +
                                     (k.connected ? "" : " unconnected");
            ExpectSame(Engine(rate, in, k.semitones, tv::Analysis::kRobust, k.heard), 0, out, 0, in[0].size(), what);
            if (k.semitones == 0.0f && k.heard == 1.0f) {
                const size_t latency = 5 * 371 + 1;
                for (size_t c = 0; c < in.size(); ++c)
                    for (size_t i = 0; i + latency < in[c].size(); ++i)
                        ASSERT_EQ(out[c][i + latency], in[c][i]) << what << ": not passed through, frame " << i;
            }
        }
    }
    // Set at frame 6000: the engine's output with the factor set before the
    // block that frame falls in, which is where the plug-in's blocks begin.
    const Channels in(voices.begin(), voices.begin() + 1);
    const Channels automated = tvtest::RunThroughWith(Lv2Mono(), rate, in, 300, [](size_t at, HostedPlugin &p) {
        p.pitch = 3.0f;
        p.analysis = 1.0f;
        p.formant = at >= 6000 ? 130.0f : 100.0f;
    });
    const Channels before = Engine(rate, in, 3.0f, tv::Analysis::kRobust, 1.0f);
    const Channels after = Engine(rate, in, 3.0f, tv::Analysis::kRobust, 1.3f);
    ExpectSame(before, 0, automated, 0, 6000, "before the formant moved");
    size_t differ = 0;
    for (size_t i = 8000; i < in[0].size(); ++i) differ += automated[0][i] != before[0][i];
    EXPECT_GT(differ, 4000u) << "the automated formant did not reach the output";
}

// The control's value before any audio chooses the engine, bit for bit; an
// LV2 host may leave the port unconnected (the robust analysis, as for a
// value that is not a number).
TEST(Plugins, AnalysisControlChoosesTheAnalysis) {
    const double rate = 16000;
    const Channels voices = TwoVoices(rate, 24000);
    const struct {
        float control;
        bool connected;
        tv::Analysis heard;
    } cases[] = {{0.0f, true, tv::Analysis::kDesign}, {1.0f, true, tv::Analysis::kRobust},
                 {0.7f, true, tv::Analysis::kRobust}, {5.0f, true, tv::Analysis::kRobust},
                 {-1.0f, true, tv::Analysis::kDesign}, {NAN, true, tv::Analysis::kRobust},
                 {0.0f, false, tv::Analysis::kRobust}};
    for (const PluginKind &kind : kAllPlugins) {
        const Channels in(voices.begin(), voices.begin() + kind.channels);
        for (const auto &k : cases) {
            if (!k.connected && kind.format == tvtest::Format::kLadspa) continue;  // LADSPA connects every port
            const Channels out = tvtest::RunThroughWith(kind, rate, in, 300, [&](size_t, HostedPlugin &p) {
                p.pitch = 4.0f;
                p.analysis = k.control;
                p.connectAnalysis = k.connected;
            });
            ExpectSame(Engine(rate, in, 4.0f, k.heard), 0, out, 0, in[0].size(),
                       std::string(kind.name) + ", analysis control " + std::to_string(k.control) +
                           (k.connected ? "" : " unconnected"));
        }
    }
}

// While audio runs, a change of the analysis is heard once the new engine
// has settled, after a one-block crossfade: until then the output is the old
// analysis's, afterwards the new one's as if it had started at the change,
// with no step in between larger than either gives; changed back before it
// is heard, nothing changes; at 0 semitones every frame passes unchanged.
TEST(Plugins, AnalysisSwitchesWhileAudioRuns) {
    const double rate = 22050;
    const size_t frames = 60000, block = 250, change = 20000;  // a block boundary
    const Channels voices = TwoVoices(rate, frames);
    const struct {
        const char *what;
        float semitones;
        tv::Analysis from;
        size_t back;  // frame where the control returns, 0: it stays
    } cases[] = {{"to robust", -5.0f, tv::Analysis::kDesign, 0},
                 {"to design", 7.0f, tv::Analysis::kRobust, 0},
                 {"at 0 semitones", 0.0f, tv::Analysis::kDesign, 0},
                 {"changed back while settling", -5.0f, tv::Analysis::kDesign, change + 5000}};
    for (const PluginKind &kind : kAllPlugins) {
        const Channels in(voices.begin(), voices.begin() + kind.channels);
        for (const auto &k : cases) {
            const std::string what = std::string(kind.name) + ", " + k.what;
            const float from = static_cast<float>(k.from), to = 1.0f - from;
            // At 22050 Hz: the latency and eight blocks of 512, then one block.
            const size_t settling = 5 * 512 + 1 + 8 * 512, fade = 512;
            const Channels out = tvtest::RunThroughWith(kind, rate, in, block, [&](size_t at, HostedPlugin &p) {
                p.pitch = k.semitones;
                p.analysis = at >= change && (k.back == 0 || at < k.back) ? to : from;
            });
            const Channels before = Engine(rate, in, k.semitones, k.from);
            if (k.back) {
                ExpectSame(before, 0, out, 0, frames, what);
                continue;
            }
            Channels after(in.size());
            for (size_t c = 0; c < in.size(); ++c) after[c].assign(in[c].begin() + change, in[c].end());
            after = Engine(rate, after, k.semitones, k.from == tv::Analysis::kDesign ? tv::Analysis::kRobust
                                                                                      : tv::Analysis::kDesign);
            const size_t heard = change + settling, done = heard + fade;
            ExpectSame(before, 0, out, 0, heard, what + " (before the crossfade)");
            ExpectSame(after, done - change, out, done, frames, what + " (after the crossfade)");
            for (size_t c = 0; c < in.size(); ++c) {
                const double held = std::max(LargestStep(before[c], 5 * 512 + 1).first,
                                             LargestStep(after[c], settling).first);
                const auto [largest, where] = LargestStep(out[c], change);
                EXPECT_LE(largest, held) << what << ", channel " << c << ": a step of " << largest << " at output frame "
                                         << where << ", either analysis alone reaches " << held;
            }
            if (k.semitones != 0.0f) continue;
            for (size_t c = 0; c < in.size(); ++c)
                for (size_t i = 5 * 512 + 1; i < frames; ++i)
                    ASSERT_EQ(out[c][i], in[c][i - (5 * 512 + 1)]) << what << ", channel " << c << ", frame " << i;
        }
    }
}

// A restored state sets the analysis as the control does, at once before any
// audio; the control's unchanged value (the port's default, robust) does not
// undo it.
TEST(Plugins, StateSetsTheAnalysis) {
    const double rate = 16000;
    const Channels voices = TwoVoices(rate, 16000);
    for (const PluginKind *kind : {&Lv2Mono(), &Lv2Stereo()}) {
        const Channels in(voices.begin(), voices.begin() + kind->channels);
        HostedPlugin p(*kind, rate);
        ASSERT_EQ(p.RestoreState({{kAnalysis, Int(0)}}), LV2_STATE_SUCCESS);
        p.pitch = 3.0f;
        p.analysis = 1.0f;
        p.Activate();
        Channels out = in;
        std::vector<float *> ip, op;
        for (size_t c = 0; c < in.size(); ++c) op.push_back(out[c].data());
        for (size_t c = 0; c < in.size(); ++c) ip.push_back(const_cast<float *>(in[c].data()));
        p.ConnectAudio(ip, op);
        p.Run(static_cast<uint32_t>(in[0].size()));
        ExpectSame(Engine(rate, in, 3.0f, tv::Analysis::kDesign), 0, out, 0, in[0].size(),
                   std::string(kind->name) + ", design from the state");
        tvtest::State saved;
        ASSERT_EQ(p.SaveState(&saved), LV2_STATE_SUCCESS);
        EXPECT_EQ(saved[kAnalysis].bytes, Int(0).bytes) << kind->name;
    }
}

}  // namespace
