// A small host for the LV2 and LADSPA plug-ins, loading the built binaries
// directly: enough to instantiate at any rate, connect buffers, run in any
// block length and move LV2 state, with nothing of its own in the way.
#ifndef TESSIVAR_TESTS_PLUGIN_FORMATS_PLUGIN_HOST_H
#define TESSIVAR_TESTS_PLUGIN_FORMATS_PLUGIN_HOST_H

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <ladspa.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvtest {

enum class Format { kLv2, kLadspa };

struct PluginKind {
    Format format;
    int32_t channels;
    const char *name;  // for messages
};

// The four plug-ins: LV2 and LADSPA, mono and stereo.
extern const PluginKind kAllPlugins[4];

// The URIs the LV2 host maps, so a test can build state values.
uint32_t MapUri(const std::string &uri);

// A stored LV2 state: key URI -> (value bytes, type URI).
struct StateValue {
    std::vector<uint8_t> bytes;
    std::string type;
};
using State = std::map<std::string, StateValue>;

// One plug-in instance. Ports: audio inputs, audio outputs, pitch (in
// semitones), latency, analysis and formant, numbered as each format
// numbers them.
class HostedPlugin {
public:
    // `withUridMap` false leaves the LV2 urid:map feature out.
    HostedPlugin(const PluginKind &kind, double rate, bool withUridMap = true);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin &) = delete;
    HostedPlugin &operator=(const HostedPlugin &) = delete;

    bool Instantiated() const { return handle_ != nullptr; }
    int32_t Channels() const { return kind_.channels; }
    // Connects the control ports to this object's own values (the analysis
    // only with `connectAnalysis`, the formant with `connectFormant`) and
    // activates.
    void Activate();
    // The control ports' numbers in this plug-in's format.
    uint32_t LatencyPort() const;
    uint32_t AnalysisPort() const;
    uint32_t FormantPort() const;
    void Connect(uint32_t port, void *data);
    void ConnectAudio(const std::vector<float *> &in, const std::vector<float *> &out);
    void Run(uint32_t frames);
    float pitch = 0.0f;
    float latency = -1.0f;
    float analysis = 0.0f;
    bool connectAnalysis = true;
    float formant = 100.0f;
    bool connectFormant = true;

    // LV2 only: the state extension's save and restore results.
    LV2_State_Status SaveState(State *state);
    LV2_State_Status RestoreState(const State &state);

private:
    PluginKind kind_;
    const LV2_Descriptor *lv2_ = nullptr;
    const LADSPA_Descriptor *ladspa_ = nullptr;
    void *handle_ = nullptr;
};

// Runs a whole signal (one vector per channel) through a fresh instance at
// `rate` in blocks of `block` frames; `controlsAt(frame, plugin)` sets the
// controls for the block starting at that frame (and, called once before
// activation with frame 0, may choose what is connected). Output lags by the
// latency.
template <typename ControlsAt>
std::vector<std::vector<float>> RunThroughWith(const PluginKind &kind, double rate,
                                               const std::vector<std::vector<float>> &in, uint32_t block,
                                               ControlsAt controlsAt) {
    HostedPlugin p(kind, rate);
    controlsAt(size_t{0}, p);
    p.Activate();
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size()));
    std::vector<std::vector<float>> inBlock(in.size(), std::vector<float>(block)), outBlock = inBlock;
    std::vector<float *> ip, op;
    for (size_t c = 0; c < in.size(); ++c) {
        ip.push_back(inBlock[c].data());
        op.push_back(outBlock[c].data());
    }
    p.ConnectAudio(ip, op);
    for (size_t at = 0; at < in[0].size(); at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in[0].size() - at));
        for (size_t c = 0; c < in.size(); ++c) std::copy(in[c].begin() + at, in[c].begin() + at + n, inBlock[c].begin());
        controlsAt(at, p);
        p.Run(n);
        for (size_t c = 0; c < in.size(); ++c) std::copy(outBlock[c].begin(), outBlock[c].begin() + n, out[c].begin() + at);
    }
    return out;
}

// The same with `pitchAt(frame)` giving the pitch control's value.
template <typename PitchAt>
std::vector<std::vector<float>> RunThrough(const PluginKind &kind, double rate, const std::vector<std::vector<float>> &in,
                                           uint32_t block, PitchAt pitchAt) {
    return RunThroughWith(kind, rate, in, block, [&](size_t at, HostedPlugin &p) { p.pitch = pitchAt(at); });
}

}  // namespace tvtest

#endif
