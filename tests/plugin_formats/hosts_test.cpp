// The plug-ins in the hosts that Debian ships, driven as a user drives them
// from a shell: the LV2 tools, lv2apply, lv2proc, ffmpeg's ladspa and lv2
// filters, GStreamer, Ardour, PipeWire's filter chain, and an install into a
// fresh prefix. Every output is
// held against the command line's output for the same file and pitch, once
// shifted by the latency the plug-in reports, and its pitch is measured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/signals.h"

namespace fs = std::filesystem;

namespace {

using Channels = std::vector<std::vector<float>>;

struct Audio {
    Channels channels;
    int rate = 0;
};

struct Result {
    int status;
    std::string output;
};

Result Shell(const std::string &command) {
    Result r{-1, ""};
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
    r.status = pclose(p);
    return r;
}

bool Installed(const char *program) { return Shell(std::string("command -v ") + program).status == 0; }

#define REQUIRE_PROGRAM(p) \
    if (!Installed(p)) GTEST_SKIP() << p << " is not installed (scripts/deps.sh installs it)"

void WriteWav(const fs::path &path, const Audio &a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = static_cast<int>(a.channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    const size_t frames = a.channels[0].size();
    std::vector<float> interleaved(frames * a.channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < a.channels.size(); ++c) interleaved[i * a.channels.size() + c] = a.channels[c][i];
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
}

Audio ReadWav(const fs::path &path) {
    Audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    a.rate = info.samplerate;
    a.channels.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
    for (size_t i = 0; i < static_cast<size_t>(info.frames); ++i)
        for (size_t c = 0; c < a.channels.size(); ++c)
            a.channels[c][i] = interleaved[i * a.channels.size() + c];
    return a;
}

size_t Latency(int rate) { return static_cast<size_t>(5 * (rate * 1024 / 44100) + 1); }

const double kF0[] = {140.0, 185.0};

// A test's own folder, with a voiced input of `channels` channels (channel c
// at kF0[c]), the same as mono files of one channel each, and the command
// line's output for each of those at `percent`.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::path(TESSIVAR_TEST_WORK_DIR) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    fs::path Path(const std::string &file) const { return dir_ / file; }

    // Writes the input, returns its path; fills want_ with the command
    // line's output per channel, with the analysis named.
    fs::path Prepare(int rate, int channels, int percent, const char *analysis = "design", const std::string &more = "") {
        Audio in{{}, rate};
        for (int c = 0; c < channels; ++c) {
            std::vector<float> x = tvtest::Voice(static_cast<size_t>(rate) * 2, rate, kF0[c], {730.0, 1090.0, 2440.0}, 7 + c);
            if (c == 1)
                for (float &v : x) v *= 0.7f;
            in.channels.push_back(x);
        }
        input_ = in;
        want_.clear();
        for (int c = 0; c < channels; ++c) {
            const fs::path mono = Path("channel" + std::to_string(c) + ".wav"), out = Path("cli" + std::to_string(c) + ".wav");
            WriteWav(mono, Audio{{in.channels[static_cast<size_t>(c)]}, rate});
            const Result r = Shell(std::string(TESSIVAR_TEST_CLI) + " process " + mono.string() + " " + out.string() +
                                   " --pitch " + std::to_string(percent) + " --analysis " + analysis + more +
                                   " --quiet --force");
            EXPECT_EQ(r.status, 0) << r.output;
            want_.push_back(ReadWav(out).channels.at(0));
        }
        const fs::path path = Path("in.wav");
        WriteWav(path, in);
        return path;
    }

    // The host's output against the command line's, shifted by `shift`
    // frames; its pitch against the input's times `ratio`.
    void Check(const std::string &what, const fs::path &output, size_t shift, double ratio) {
        const Audio got = ReadWav(output);
        ASSERT_EQ(got.channels.size(), want_.size()) << what << ": channels in " << output;
        EXPECT_EQ(got.rate, input_.rate) << what;
        for (size_t c = 0; c < want_.size(); ++c) {
            const std::vector<float> &g = got.channels[c], &w = want_[c];
            ASSERT_EQ(g.size(), w.size()) << what << ": frames in channel " << c;
            for (size_t i = 0; i + shift < w.size(); ++i)
                ASSERT_EQ(g[i + shift], w[i]) << what << ": channel " << c << ", output frame " << i + shift
                                              << " is not the command line's frame " << i;
            const double f0 = kF0[c] * ratio, measured = tvtest::MeasureF0(g, input_.rate, f0);
            EXPECT_NEAR(measured, f0, f0 * 0.02) << what << ": pitch of channel " << c;
        }
    }

    fs::path dir_;
    Audio input_;
    Channels want_;
};

std::string Lv2Env() { return std::string("LV2_PATH=") + TESSIVAR_TEST_LV2_DIR + " "; }
std::string LadspaEnv() { return std::string("LADSPA_PATH=") + TESSIVAR_TEST_LADSPA_DIR + " "; }
std::string Uri(int channels) { return channels == 2 ? "urn:tessivar:lv2:stereo" : "urn:tessivar:lv2:mono"; }

TEST_F(HostTest, Lv2ToolsValidateListAndLoadTheBundle) {
    REQUIRE_PROGRAM("lv2_validate");
    REQUIRE_PROGRAM("sordi");
    REQUIRE_PROGRAM("lv2ls");
    std::string ttl;
    for (const auto &entry : fs::directory_iterator(fs::path(TESSIVAR_TEST_LV2_DIR) / "tessivar.lv2")) {
        if (entry.path().extension() != ".ttl") continue;
        const Result r = Shell("sordi " + entry.path().string() + " >/dev/null");
        EXPECT_EQ(r.status, 0) << entry.path() << ": " << r.output;
        ttl += " " + entry.path().string();
    }
    const Result valid = Shell("lv2_validate" + ttl);
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_NE(valid.output.find("Found 0 errors"), std::string::npos) << valid.output;
    const Result listed = Shell(Lv2Env() + "lv2ls | sort");
    EXPECT_EQ(listed.output, "urn:tessivar:lv2:mono\nurn:tessivar:lv2:stereo\n");
    for (int channels : {1, 2}) {
        const Result info = Shell(Lv2Env() + "lv2info " + Uri(channels));
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_NE(info.output.find("Has latency:       yes, reported by port " + std::to_string(2 * channels + 1)),
                  std::string::npos)
            << info.output;
        for (const char *bound : {"Minimum:     -19.193501", "Maximum:     15.863100"})
            EXPECT_NE(info.output.find(bound), std::string::npos) << Uri(channels) << " lacks the pitch bound " << bound;
        for (const char *preset : {"Octave down", "Fifth down", "Major third up", "Fifth up", "Octave up"})
            EXPECT_NE(info.output.find(preset), std::string::npos) << Uri(channels) << " lacks the preset " << preset;
        for (const char *point : {"0 = \"Design\"", "1 = \"Robust\"", "port-props#notAutomatic"})
            EXPECT_NE(info.output.find(point), std::string::npos) << Uri(channels) << "'s analysis lacks " << point;
    }
}

// Each binary exports its descriptor function and nothing else, so two
// plug-ins built from different versions of the engine never share code.
TEST_F(HostTest, BinariesExportTheirDescriptorAlone) {
    REQUIRE_PROGRAM("nm");
    const struct {
        fs::path binary;
        const char *symbol;
    } binaries[] = {{fs::path(TESSIVAR_TEST_LV2_DIR) / "tessivar.lv2/tessivar.so", "lv2_descriptor"},
                    {fs::path(TESSIVAR_TEST_LADSPA_DIR) / "tessivar.so", "ladspa_descriptor"}};
    for (const auto &b : binaries) {
        const Result r = Shell("nm -D --defined-only --format=just-symbols " + b.binary.string());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, std::string(b.symbol) + "\n") << b.binary;
    }
}

// lv2apply and lv2proc feed the plug-in from the file's first frame, so
// their output lags by the reported latency; in any block length it is the
// command line's, frame for frame, with either analysis ("default": the
// host sets no analysis, and the port's default, the robust one, holds).
TEST_F(HostTest, Lv2applyAndLv2procProcessAVoice) {
    REQUIRE_PROGRAM("lv2apply");
    REQUIRE_PROGRAM("lv2proc");
    struct Case {
        const char *host;
        int channels, block;
        const char *analysis;
    };
    const Case cases[] = {{"lv2apply", 1, 0, "design"},  {"lv2apply", 2, 0, "design"}, {"lv2proc", 1, 1, "design"},
                          {"lv2proc", 1, 37, "design"},  {"lv2proc", 1, 1000, "design"}, {"lv2proc", 2, 37, "design"},
                          {"lv2apply", 2, 0, "robust"},  {"lv2proc", 1, 37, "robust"},
                          {"lv2apply", 1, 0, "default"}, {"lv2proc", 2, 100, "default"}};
    const int rate = 22050;
    for (const Case &k : cases) {
        const bool byDefault = std::string(k.analysis) == "default";
        const fs::path in = Prepare(rate, k.channels, 50, byDefault ? "robust" : k.analysis), out = Path("out.wav");
        const std::string what = std::string(k.host) + " " + Uri(k.channels) + " in blocks of " + std::to_string(k.block) +
                                 ", " + k.analysis + " analysis";
        const std::string robust = std::string(k.analysis) == "robust" ? "1" : "0";
        const std::string command =
            std::string(k.host) == "lv2apply"
                ? "lv2apply -c pitch -12" + (byDefault ? "" : " -c analysis " + robust) + " -i " + in.string() +
                      " -o " + out.string() + " " + Uri(k.channels)
                : "lv2proc -n " + std::to_string(k.block) + " -c pitch:-12" + (byDefault ? "" : " -c analysis:" + robust) +
                      " -i " + in.string() + " -o " + out.string() + " " + Uri(k.channels);
        const Result r = Shell(Lv2Env() + command);
        ASSERT_EQ(r.status, 0) << what << ": " << r.output;
        Check(what, out, Latency(rate), 0.5);
    }
}

// The formant control through real hosts: the command line's --formant,
// frame for frame (lv2apply's output lagging by the latency, ffmpeg's
// ladspa filter compensating it), at the pitch asked.
TEST_F(HostTest, HostsTakeTheFormantControl) {
    REQUIRE_PROGRAM("lv2apply");
    REQUIRE_PROGRAM("ffmpeg");
    const int rate = 22050;
    {
        const fs::path in = Prepare(rate, 1, 50, "robust", " --formant 125"), out = Path("out.wav");
        const Result r = Shell(Lv2Env() + "lv2apply -c pitch -12 -c formant 125 -i " + in.string() + " -o " +
                               out.string() + " " + Uri(1));
        ASSERT_EQ(r.status, 0) << r.output;
        Check("lv2apply, formant 125", out, Latency(rate), 0.5);
    }
    {
        const fs::path in = Prepare(rate, 2, 150, "design", " --formant 80"), out = Path("out.wav");
        const Result r = Shell(LadspaEnv() + "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + in.string() +
                               " -af 'ladspa=file=tessivar:plugin=tessivar_stereo:controls=c0=7.01955|c1=0|c2=80:latency=1'"
                               " -c:a pcm_f32le " + out.string());
        ASSERT_EQ(r.status, 0) << r.output;
        Check("ffmpeg ladspa, formant 80", out, 0, 1.5);
    }
}

// ffmpeg's ladspa filter with latency=1 drops as many leading frames as the
// latency port reports and flushes as many at the end: the output is the
// command line's exactly (with either analysis; without the analysis
// control the plug-in's default, the robust one), and at 0 semitones the
// input itself.
TEST_F(HostTest, FfmpegFiltersProcessAVoice) {
    REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char *filter;
        int channels, semitones, percent;
        size_t shift;
        const char *analysis;  // "0", "1", or "" for none given
    };
    const int rate = 48000;
    const Case cases[] = {
        {"ladspa", 1, 0, 100, 0, "0"},   {"ladspa", 2, 0, 100, 0, "0"},
        {"ladspa", 1, -12, 50, 0, "0"},  {"ladspa", 2, -12, 50, 0, "0"},
        {"lv2", 1, -12, 50, Latency(rate), "0"}, {"lv2", 2, -12, 50, Latency(rate), "0"},
        {"ladspa", 2, -12, 50, 0, "1"},   {"lv2", 1, -12, 50, Latency(rate), "1"},
        {"ladspa", 1, -12, 50, 0, ""},   {"lv2", 2, -12, 50, Latency(rate), ""},
    };
    for (const Case &k : cases) {
        const std::string robust = k.analysis;
        const fs::path in = Prepare(rate, k.channels, k.percent, robust == "0" ? "design" : "robust"), out = Path("out.wav");
        const std::string st = std::to_string(k.semitones);
        const std::string filter =
            std::string(k.filter) == "ladspa"
                ? LadspaEnv() + "ffmpeg -af 'ladspa=file=tessivar:plugin=tessivar_" + (k.channels == 2 ? "stereo" : "mono") +
                      ":controls=c0=" + st + (robust.empty() ? "" : "|c1=" + robust) + ":latency=1'"
                : Lv2Env() + "ffmpeg -af 'lv2=p=" + std::string(k.channels == 2 ? "urn\\\\:tessivar\\\\:lv2\\\\:stereo"
                                                                                   : "urn\\\\:tessivar\\\\:lv2\\\\:mono") +
                      ":c=pitch=" + st + (robust.empty() ? "" : "|analysis=" + robust) + "'";
        const std::string command = filter.substr(0, filter.find("ffmpeg")) + "ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                    in.string() + filter.substr(filter.find(" -af")) + " -c:a pcm_f32le " + out.string();
        const Result r = Shell(command);
        const std::string what = std::string("ffmpeg ") + k.filter + ", " + std::to_string(k.channels) + " channels, " + st +
                                 " semitones, analysis " + (robust.empty() ? "by default" : robust);
        ASSERT_EQ(r.status, 0) << what << ": " << command << "\n" << r.output;
        Check(what, out, k.shift, std::exp2(k.semitones / 12.0));
        if (k.semitones == 0) {
            const Audio got = ReadWav(out);
            for (size_t c = 0; c < input_.channels.size(); ++c)
                EXPECT_EQ(got.channels[c], input_.channels[c]) << what << ": channel " << c << " is not the input";
        }
    }
}

// The element's properties are its control ports; the analysis is an
// enumeration, set by the name of its value, robust when not set.
TEST_F(HostTest, GstreamerElementsProcessAVoice) {
    REQUIRE_PROGRAM("gst-launch-1.0");
    const int rate = 44100;
    const struct {
        int channels;
        const char *analysis;
    } cases[] = {{1, "design"}, {2, "design"}, {2, "robust"}, {1, "default"}};
    for (const auto &k : cases) {
        const bool byDefault = std::string(k.analysis) == "default";
        const fs::path in = Prepare(rate, k.channels, 50, byDefault ? "robust" : k.analysis), out = Path("out.wav");
        std::string element = Uri(k.channels);
        for (char &ch : element)
            if (ch == ':') ch = '-';
        const std::string analysis = byDefault ? "" : std::string(" analysis=") + (std::string(k.analysis) == "robust" ? "Robust" : "Design");
        const std::string command = Lv2Env() + "GST_REGISTRY=" + Path("registry.bin").string() +
                                    " gst-launch-1.0 -q filesrc location=" + in.string() +
                                    " ! wavparse ! audioconvert ! " + element + " pitch=-12" + analysis +
                                    " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=" +
                                    out.string();
        const Result r = Shell(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        Check("GStreamer " + element + ", " + k.analysis + " analysis", out, Latency(rate), 0.5);
    }
}

// cmake --install into a fresh prefix, and into a fresh home for one user:
// the hosts find the plug-ins there by their default or documented paths.
TEST_F(HostTest, InstalledPluginsLoadFromThePrefixAndTheHome) {
    REQUIRE_PROGRAM("lv2ls");
    REQUIRE_PROGRAM("ffmpeg");
    const fs::path prefix = Path("prefix"), home = Path("home");
    const std::string build = TESSIVAR_TEST_BUILD_DIR;
    Result r;
    for (const char *component : {"lv2", "ladspa"}) {
        r = Shell("cmake --install " + build + " --prefix " + prefix.string() + " --component " + component);
        ASSERT_EQ(r.status, 0) << component << ": " << r.output;
    }
    r = Shell("HOME=" + home.string() + " cmake --install " + build + " --component plugin-formats-user");
    ASSERT_EQ(r.status, 0) << r.output;
    const int rate = 22050;
    const fs::path in = Prepare(rate, 1, 100), out = Path("out.wav");
    // The prefix through the search paths; the home through the hosts'
    // defaults alone, which begin with ~/.lv2 and ~/.ladspa.
    struct Place {
        std::string what, env;
    };
    const Place places[] = {
        {prefix.string(), "LV2_PATH=" + (prefix / "lib/lv2").string() + " LADSPA_PATH=" + (prefix / "lib/ladspa").string()},
        {home.string(), "env -u LV2_PATH -u LADSPA_PATH HOME=" + home.string()}};
    for (const Place &p : places) {
        r = Shell(p.env + " lv2ls");
        for (const char *uri : {"urn:tessivar:lv2:mono\n", "urn:tessivar:lv2:stereo\n"})
            EXPECT_NE(r.output.find(uri), std::string::npos) << p.what << ": lv2ls does not list " << uri << r.output;
        r = Shell(p.env + " ffmpeg -nostdin -hide_banner -loglevel error -y -i " + in.string() +
                  " -af ladspa=file=tessivar:plugin=tessivar_mono:latency=1 -c:a pcm_f32le " + out.string());
        ASSERT_EQ(r.status, 0) << p.what << ": " << r.output;
        Check("ffmpeg with the plug-in from " + p.what, out, 0, 1.0);
    }
}

std::string ReadText(const fs::path &path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// Ardour, headless through its Lua session tool on the dummy back-end: the
// plug-ins load by URI on a mono and a stereo track, Ardour takes their
// latency, and a saved session that is opened again has each pitch, each
// formant (an automatable control), each
// analysis (a control of its own and a key of the state) and each plug-in's
// stored settings back. The test edits the saved state between the
// two runs, so only a plug-in that restores its state and saves it again
// gives the edited values back (Ardour writes a new state when the
// plug-in's differs from the one it loaded).
TEST_F(HostTest, ArdourKeepsThePluginsAcrossASessionReload) {
    REQUIRE_PROGRAM("ardour7-lua");
    struct Plugin {
        const char *uri;
        int channels;
        const char *pitch, *analysis, *formant;
        std::string base, excType, excLen;
    };
    const Plugin plugins[] = {{"urn:tessivar:lv2:mono", 1, "-5", "1", "120", "-7", "0", "33"},
                              {"urn:tessivar:lv2:stereo", 2, "3.5", "0", "75.5", "1234", "9", "-1"}};
    const fs::path session = Path("session");
    const std::string env = Lv2Env() + "HOME=" + dir_.string() + " XDG_CONFIG_HOME=" + Path("config").string() +
                            " timeout 300 ardour7-lua ";
    // Each plug-in's line: URI, pitch, analysis, formant, latency as Ardour
    // has them (its parameters count the control ports, the latency output
    // among them).
    const std::string report = R"(
for r in s:get_routes():iter() do
  local p = r:nth_plugin(0)
  if not p:isnil() then
    print(string.format("PLUGIN %s %g %g %g %d", p:to_insert():plugin(0):unique_id(),
      ARDOUR.LuaAPI.get_processor_param(p, 0, true), ARDOUR.LuaAPI.get_processor_param(p, 2, true),
      ARDOUR.LuaAPI.get_processor_param(p, 3, true), p:to_insert():signal_latency()))
  end
end
s:save_state("", false, false, false, false, false)
close_session()
)";
    std::string create = "assert(AudioEngine:set_backend('None (Dummy)', '', ''))\n"
                         "local s = create_session('" + session.string() + "', 'voice', 48000)\nassert(s)\n";
    for (const Plugin &p : plugins)
        create += "do\n  local t = s:new_audio_track(" + std::to_string(p.channels) + ", " + std::to_string(p.channels) +
                  ", nil, 1, 'Voice', ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()\n"
                  "  local p = ARDOUR.LuaAPI.new_plugin(s, '" + p.uri + "', ARDOUR.PluginType.LV2, '')\n"
                  "  assert(not p:isnil())\n  assert(t:add_processor_by_index(p, 0, nil, true) == 0)\n"
                  "  assert(ARDOUR.LuaAPI.set_processor_param(p, 0, " + p.pitch + "))\n"
                  "  assert(ARDOUR.LuaAPI.set_processor_param(p, 2, " + p.analysis + "))\n"
                  "  assert(ARDOUR.LuaAPI.set_processor_param(p, 3, " + p.formant + "))\nend\n";
    std::ofstream(Path("create.lua")) << create << report;
    std::ofstream(Path("reload.lua")) << "assert(AudioEngine:set_backend('None (Dummy)', '', ''))\n"
                                         "local s = load_session('" + session.string() + "', 'voice')\nassert(s)\n"
                                      << report;

    // The state folder Ardour names for each plug-in in the session file.
    const auto stateFile = [&](const char *uri) {
        const std::string xml = ReadText(session / "voice.ardour");
        const std::regex processor(std::string("<Processor id=\"([0-9]+)\"[^>]*unique-id=\"") + uri + "\"");
        std::smatch m;
        if (!std::regex_search(xml, m, processor)) return fs::path();
        const std::string id = m[1];
        std::smatch d;
        const std::string rest = m.suffix();
        if (!std::regex_search(rest, d, std::regex("state-dir=\"([^\"]+)\""))) return fs::path();
        return session / "plugins" / id / d[1].str() / "state.ttl";
    };
    const auto value = [](const std::string &ttl, const char *key) {
        std::smatch m;
        const std::regex r(std::string("<urn:tessivar:lv2#") + key + "> \"(-?[0-9]+)\"");
        return std::regex_search(ttl, m, r) ? m[1].str() : std::string("(none)");
    };
    const auto expectReport = [&](const Result &r, const char *when) {
        ASSERT_EQ(r.status, 0) << when << ":\n" << r.output;
        for (const Plugin &p : plugins) {
            const std::string line =
                std::string("PLUGIN ") + p.uri + " " + p.pitch + " " + p.analysis + " " + p.formant + " 5571\n";
            EXPECT_NE(r.output.find(line), std::string::npos) << when << ": no \"" << line << "\" in\n" << r.output;
        }
    };

    expectReport(Shell(env + Path("create.lua").string()), "the new session");
    for (const Plugin &p : plugins) {
        const fs::path file = stateFile(p.uri);
        std::string ttl = ReadText(file);
        ASSERT_EQ(value(ttl, "base"), "400") << file << ":\n" << ttl;
        ttl = std::regex_replace(ttl, std::regex("(#base> \")400"), "$01" + p.base);
        ttl = std::regex_replace(ttl, std::regex("(#excType> \")2"), "$01" + p.excType);
        ttl = std::regex_replace(ttl, std::regex("(#excLen> \")20"), "$01" + p.excLen);
        std::ofstream(file) << ttl;
    }
    expectReport(Shell(env + Path("reload.lua").string()), "the reopened session");
    for (const Plugin &p : plugins) {
        const std::string ttl = ReadText(stateFile(p.uri));
        EXPECT_EQ(value(ttl, "base"), p.base) << p.uri << ":\n" << ttl;
        EXPECT_EQ(value(ttl, "excType"), p.excType) << p.uri << ":\n" << ttl;
        EXPECT_EQ(value(ttl, "excLen"), p.excLen) << p.uri << ":\n" << ttl;
        EXPECT_EQ(value(ttl, "analysis"), p.analysis) << p.uri << ":\n" << ttl;
    }
}

// A program the test runs beside itself, its output in a log file. It dies
// with the test process even when that is killed (the parent-death signal),
// and the destructor ends it, so a failing test leaves nothing running.
class Background {
public:
    Background(const std::vector<std::string> &argv, const fs::path &log) : log_(log) {
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            if (!freopen("/dev/null", "r", stdin) || !freopen(log.c_str(), "w", stdout) || dup2(1, 2) < 0) _exit(127);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    ~Background() {
        if (!Running()) return;
        kill(pid_, SIGTERM);
        if (Wait(5.0) < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }

    bool Running() {
        if (pid_ <= 0 || done_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return !done_;
    }
    void Signal(int signal) {
        if (Running()) kill(pid_, signal);
    }
    // The exit status once the program has ended, -1 if it runs on after
    // `seconds`.
    int Wait(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Running()) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    std::string Log() const { return ReadText(log_); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Polls `done` until it holds or `seconds` pass.
bool WaitFor(const std::function<bool()> &done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The here-document that writes `file` in the live-microphone page: the
// lines after the one naming it, up to the document's end marker.
std::string DocumentedFile(const std::string &file) {
    std::istringstream page(ReadText(TESSIVAR_TEST_MICROPHONE_PAGE));
    std::string line, text, end;
    while (std::getline(page, line)) {
        if (end.empty()) {
            const size_t here = line.find("<<'");
            if (line.find(file) != std::string::npos && here != std::string::npos)
                end = line.substr(here + 3, line.find('\'', here + 3) - here - 3);
        } else if (line == end) {
            return text;
        } else {
            text += line + "\n";
        }
    }
    return "";
}

// A PipeWire daemon of the test's own: its runtime folder (a short path in
// /tmp, as the socket's name must be short) and its configuration, no
// session manager and no sound card, the graph driven by the daemon's dummy
// driver. The test links the nodes and sets their ports up itself, as a
// session manager does.
class PrivatePipeWire {
public:
    explicit PrivatePipeWire(const fs::path &dir) : dir_(dir) {
        char runtime[] = "/tmp/tessivar-pw-XXXXXX";
        if (mkdtemp(runtime)) runtime_ = runtime;
        fs::create_directories(Config());
        env_ = {"env", "-u", "PIPEWIRE_REMOTE", "-u", "PIPEWIRE_RUNTIME_DIR", "-u", "PIPEWIRE_CONFIG_DIR",
                "-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime_.string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "LV2_PATH=" + std::string(TESSIVAR_TEST_LV2_DIR)};
    }
    PrivatePipeWire(const PrivatePipeWire &) = delete;
    PrivatePipeWire &operator=(const PrivatePipeWire &) = delete;
    ~PrivatePipeWire() {
        programs_.clear();
        daemon_.reset();
        if (!runtime_.empty()) fs::remove_all(runtime_);
    }

    // The folder whose files the daemon reads after its own configuration.
    fs::path Config() const { return dir_ / "config/pipewire/pipewire.conf.d"; }

    // Starts the daemon and waits for the node `ready` to appear; "" when
    // it runs, else what went wrong.
    std::string Start(const std::string &ready) {
        if (runtime_.empty()) return "no runtime folder in /tmp";
        daemon_ = std::make_unique<Background>(Command({"pipewire"}), dir_ / "pipewire.log");
        if (WaitFor([&] { return !daemon_->Running() || Exists(ready); }, 60.0) && daemon_->Running()) return "";
        return "the daemon " + std::string(daemon_->Running() ? "runs without the node " + ready : "ended") + ":\n" +
               daemon_->Log();
    }
    // Whether a daemon with no configuration of ours runs here at all (what
    // the daemon said when it does not).
    std::string RunsBare() {
        if (runtime_.empty()) return "no runtime folder in /tmp";
        daemon_.reset();
        fs::remove_all(runtime_);
        fs::create_directories(runtime_);
        std::vector<std::string> bare = Command({"pipewire"});
        bare.insert(bare.end() - 1, "XDG_CONFIG_HOME=" + (dir_ / "bare").string());
        daemon_ = std::make_unique<Background>(bare, dir_ / "bare.log");
        if (WaitFor([&] { return !daemon_->Running() || Exists("Dummy-Driver"); }, 60.0) && daemon_->Running())
            return "";
        return daemon_->Log();
    }

    // A client program run to its end, with its output.
    Result Run(const std::string &command) const {
        std::string line;
        for (const std::string &e : env_) line += (e.find(' ') == std::string::npos ? e : "'" + e + "'") + " ";
        return Shell(line + "timeout 60 " + command);
    }
    bool Exists(const std::string &node) const {
        const Result r = Run("pw-cli info '" + node + "'");
        return r.status == 0 && r.output.find("Error") == std::string::npos;
    }
    bool HasPort(const std::string &port) const {
        return ("\n" + Run("pw-link --output --input").output).find("\n" + port + "\n") != std::string::npos;
    }
    // Gives the node `channels` ports of one channel each, the float
    // samples of the graph, named after `positions`.
    std::string DspPorts(const std::string &node, const char *direction, int channels, const std::string &positions) const {
        const Result r = Run("pw-cli set-param '" + node + "' PortConfig '{ direction: " + direction +
                             ", mode: dsp, format: { mediaType: audio, mediaSubtype: raw, format: F32P, rate: 48000, "
                             "channels: " + std::to_string(channels) + ", position: [ " + positions + " ] } }'");
        return r.status == 0 && r.output.find("Error") == std::string::npos ? "" : node + ": " + r.output;
    }
    Background &Launch(const std::vector<std::string> &argv, const std::string &log) {
        programs_.push_back(std::make_unique<Background>(Command(argv), dir_ / log));
        return *programs_.back();
    }
    std::string DaemonLog() const { return daemon_ ? daemon_->Log() : ""; }

private:
    std::vector<std::string> Command(const std::vector<std::string> &argv) const {
        std::vector<std::string> all = env_;
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

    fs::path dir_, runtime_;
    std::vector<std::string> env_;
    std::unique_ptr<Background> daemon_;
    std::vector<std::unique_ptr<Background>> programs_;
};

// The documented filter chain (the LV2 plug-in, found on LV2_PATH as in ~/.lv2)
// and the same chain with the LADSPA library, in a PipeWire daemon of the
// test's own. A voice played into both chains' inputs is recorded with the
// chains' outputs side by side in one file, so the delay between them is
// the graph's own. At the configured 0 semitones each output is the input,
// sample for sample, exactly the plug-in's latency (5571 frames at 48 kHz)
// behind: the graph adds no delay and the streams no conversion. Then the
// pitch of each, changed as the page says while the chains run on, gives
// the asked pitch on the next voice played. The voice goes through a sink
// whose monitor feeds both chains and the recording: those links are made
// before anything plays, and the player's one link starts all three
// together, so none can miss a frame however slowly the links are made.
TEST_F(HostTest, PipewireFilterChainShiftsALiveVoice) {
    for (const char *program : {"pipewire", "pw-cli", "pw-link", "pw-dump", "pw-play", "pw-record"})
        REQUIRE_PROGRAM(program);
    const int rate = 48000;
    const size_t latency = Latency(rate), lead = 24000, voiced = rate, tail = 24000;
    Audio in{{std::vector<float>(lead)}, rate};
    const std::vector<float> voice = tvtest::Voice(voiced, rate, kF0[0], {730.0, 1090.0, 2440.0}, 7);
    in.channels[0].insert(in.channels[0].end(), voice.begin(), voice.end());
    in.channels[0].resize(lead + voiced + tail);
    WriteWav(Path("in.wav"), in);

    PrivatePipeWire pw(dir_);
    const std::string mic = DocumentedFile("pipewire.conf.d/tessivar-mic.conf");
    ASSERT_NE(mic.find("libpipewire-module-filter-chain"), std::string::npos)
        << "docs/live-microphone.md writes no filter-chain configuration into tessivar-mic.conf";
    std::ofstream(pw.Config() / "tessivar-mic.conf") << mic;
    std::ofstream(pw.Config() / "tessivar-ladspa.conf") << R"conf(context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Tessivar microphone (LADSPA)"
      audio.channels = 1
      audio.position = [ MONO ]
      filter.graph = {
        nodes = [
          { type = ladspa name = tessivar plugin = )conf" << TESSIVAR_TEST_LADSPA_DIR << R"conf(/tessivar.so
            label = tessivar_mono control = { "Pitch (semitones)" = 0.0 "Analysis (0 design, 1 robust)" = 1 } }
        ]
      }
      capture.props = { node.name = "capture.tessivar-ladspa" node.passive = true }
      playback.props = { node.name = "tessivar-ladspa" media.class = Audio/Source }
    }
  }
]
)conf";
    std::ofstream(pw.Config() / "tessivar-test-split.conf") << R"conf(context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = tessivar-test.split
      media.class = Audio/Sink
      audio.position = [ MONO ]
      monitor.channel-volumes = false
    }
  }
]
)conf";
    const std::string failed = pw.Start("capture.tessivar-ladspa");
    if (!failed.empty()) {
        const std::string bare = pw.RunsBare();
        if (!bare.empty()) GTEST_SKIP() << "PipeWire does not run here, even with no configuration of ours:\n" << bare;
        FAIL() << "with the filter chains, " << failed;
    }
    const struct {
        std::string name, pitch;
    } chains[] = {{"tessivar", "tessivar:pitch"}, {"tessivar-ladspa", "tessivar:Pitch (semitones)"}};
    for (const auto &chain : chains) {
        ASSERT_EQ(pw.DspPorts("capture." + chain.name, "Input", 1, "MONO"), "");
        ASSERT_EQ(pw.DspPorts(chain.name, "Output", 1, "MONO"), "");
    }

    // One recording for the whole test, so the chains run on between the
    // voices: the input as played, then each chain's output.
    const fs::path out = Path("out.wav");
    Background &record = pw.Launch({"pw-record", "-P", "{ node.name = tessivar-test.record node.autoconnect = false }",
                                    "--target", "0", "--rate", "48000", "--channels", "3", "--channel-map", "FL,FR,FC",
                                    "--format", "f32", out.string()},
                                   "record.log");
    ASSERT_TRUE(WaitFor([&] { return pw.Exists("tessivar-test.record"); }, 60.0)) << record.Log();
    ASSERT_EQ(pw.DspPorts("tessivar-test.record", "Input", 3, "FL, FR, FC"), "");
    ASSERT_TRUE(WaitFor([&] { return pw.HasPort("tessivar-test.record:input_FC"); }, 60.0));
    ASSERT_TRUE(WaitFor([&] { return pw.Exists("tessivar-test.split"); }, 60.0)) << pw.DaemonLog();
    {
        const Result r = pw.Run("pw-cli set-param tessivar-test.split PortConfig '{ direction: Input, mode: dsp, "
                                "monitor: true, format: { mediaType: audio, mediaSubtype: raw, format: F32P, "
                                "rate: 48000, channels: 1, position: [ MONO ] } }'");
        ASSERT_TRUE(r.status == 0 && r.output.find("Error") == std::string::npos) << r.output;
    }
    ASSERT_TRUE(WaitFor([&] { return pw.HasPort("tessivar-test.split:monitor_MONO"); }, 60.0));
    for (const char *link : {"tessivar:capture_MONO tessivar-test.record:input_FR",
                             "tessivar-ladspa:capture_MONO tessivar-test.record:input_FC",
                             "tessivar-test.split:monitor_MONO capture.tessivar:input_MONO",
                             "tessivar-test.split:monitor_MONO capture.tessivar-ladspa:input_MONO",
                             "tessivar-test.split:monitor_MONO tessivar-test.record:input_FL"}) {
        const Result r = pw.Run(std::string("pw-link ") + link);
        ASSERT_EQ(r.status, 0) << link << ": " << r.output;
    }
    // Plays in.wav into the sink, so into both chains and the recording.
    const auto play = [&](const std::string &name) {
        Background &player = pw.Launch({"pw-play", "-P", "{ node.name = tessivar-test.play node.autoconnect = false }",
                                        "--target", "0", Path("in.wav").string()},
                                       name + "-play.log");
        EXPECT_TRUE(WaitFor([&] { return pw.Exists("tessivar-test.play"); }, 60.0)) << player.Log();
        EXPECT_EQ(pw.DspPorts("tessivar-test.play", "Output", 1, "MONO"), "");
        EXPECT_TRUE(WaitFor([&] { return pw.HasPort("tessivar-test.play:output_MONO"); }, 60.0));
        const Result r = pw.Run("pw-link tessivar-test.play:output_MONO tessivar-test.split:playback_MONO");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(player.Wait(120.0), 0) << name << " pw-play: " << player.Log() << "\nthe daemon: " << pw.DaemonLog();
    };

    play("unchanged");
    const double semitones[] = {-12.0, 7.0};
    for (size_t k = 0; k < 2; ++k) {
        const std::string value = std::to_string(semitones[k]);
        const std::string capture = "capture." + chains[k].name;
        const Result r = pw.Run("pw-cli set-param " + capture + " Props '{ params = [ \"" + chains[k].pitch + "\" " +
                                value + " ] }'");
        ASSERT_TRUE(r.status == 0 && r.output.find("Error") == std::string::npos) << capture << ": " << r.output;
        const std::regex shown("\n *\"" + std::regex_replace(chains[k].pitch, std::regex("[()]"), "\\$&") +
                               "\",\n *" + value.substr(0, value.find('.') + 3));
        EXPECT_TRUE(WaitFor([&] { return std::regex_search(pw.Run("pw-dump " + capture).output, shown); }, 30.0))
            << "pw-dump " << capture << " does not show " << chains[k].pitch << " at " << value << ":\n"
            << pw.Run("pw-dump " + capture).output;
    }
    play("shifted");
    // pw-record ends with 1 when interrupted, having closed its file.
    record.Signal(SIGINT);
    const int status = record.Wait(60.0);
    ASSERT_TRUE(status == 0 || status == 1) << "pw-record ended with " << status << ": " << record.Log();

    const Audio got = ReadWav(out);
    ASSERT_EQ(got.channels.size(), 3u) << out;
    const std::vector<float> &x = in.channels[0], &dry = got.channels[0];
    // Where the voice starts in the recording's first channel from `from`
    // on, which must hold it whole, as played.
    const auto played = [&](size_t from, size_t &start) {
        start = from;
        while (start < dry.size() && dry[start] == 0.0f) ++start;
        ASSERT_GE(dry.size(), start + voiced + latency) << "the recording ends before the voice and the latency";
        for (size_t i = 0; i < voiced; ++i)
            ASSERT_EQ(dry[start + i], x[lead + i]) << "the voice as played, frame " << start + i << " of the recording";
    };
    size_t start = 0;
    ASSERT_NO_FATAL_FAILURE(played(0, start));
    for (size_t c = 1; c < 3; ++c) {
        const std::vector<float> &wet = got.channels[c];
        const std::string what = chains[c - 1].name + " at 0 semitones";
        for (size_t i = 0; i < start + latency; ++i)
            ASSERT_EQ(wet[i], 0.0f) << what << ": frame " << i << ", before the voice and the latency";
        for (size_t i = 0; i < voiced; ++i)
            ASSERT_EQ(wet[start + latency + i], x[lead + i])
                << what << ": frame " << start + latency + i << " is not the input's frame " << lead + i << ", "
                << latency << " frames behind as played";
    }
    ASSERT_NO_FATAL_FAILURE(played(start + voiced, start));
    for (size_t c = 1; c < 3; ++c) {
        const double f0 = kF0[0] * std::exp2(semitones[c - 1] / 12.0);
        const double measured = tvtest::MeasureF0(got.channels[c], rate, f0, start + latency + voiced * 3 / 10,
                                                  start + latency + voiced * 9 / 10);
        EXPECT_NEAR(measured, f0, f0 * 0.02) << chains[c - 1].name << " at " << semitones[c - 1] << " semitones";
    }
}

}  // namespace
