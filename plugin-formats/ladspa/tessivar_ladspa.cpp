// The LADSPA plug-ins: the LV2 plug-ins' mono and stereo voice pitch
// shifters with the same pitch, analysis and formant controls. The latency output
// comes last and is named "latency", where hosts that compensate delay
// (ffmpeg's filter among them) look for it; an output placed first, some
// hosts count as a parameter.
#include <ladspa.h>

#include <cstdint>
#include <new>

#include "plugin-formats/core/format_core.h"

namespace {

using tv::formats::Instance;

// Identifiers outside the ranges the well-known LADSPA collections use.
constexpr unsigned long kMonoId = 7340;
constexpr unsigned long kStereoId = 7341;

struct Plugin {
    explicit Plugin(Instance *instance) : core(instance) {}
    ~Plugin() { delete core; }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
    Instance *core;
    tv::formats::Ports ports;
};

Plugin *Self(LADSPA_Handle h) { return static_cast<Plugin *>(h); }

LADSPA_Handle Instantiate(const LADSPA_Descriptor *descriptor, unsigned long rate) {
    Instance *core = Instance::Create(static_cast<double>(rate), descriptor->UniqueID == kStereoId ? 2 : 1);
    if (!core) return nullptr;
    Plugin *p = new (std::nothrow) Plugin(core);
    if (!p) delete core;
    return p;
}

// The ports as the layouts below number them: the c audio inputs, the c
// outputs, the pitch (semitones), the analysis, the formant (percent, added
// after the analysis, before the latency, which stays last).
void ConnectPort(LADSPA_Handle h, unsigned long port, LADSPA_Data *data) {
    tv::formats::Ports &ports = Self(h)->ports;
    const unsigned long c = static_cast<unsigned long>(Self(h)->core->Channels());
    if (port < c)
        ports.in[port] = data;
    else if (port < 2 * c)
        ports.out[port - c] = data;
    else if (port == 2 * c)
        ports.pitch = data;
    else if (port == 2 * c + 1)
        ports.analysis = data;
    else if (port == 2 * c + 2)
        ports.formant = data;
    else if (port == 2 * c + 3)
        ports.latency = data;
}
void Activate(LADSPA_Handle h) { tv::formats::Activate(*Self(h)->core, Self(h)->ports); }
void Run(LADSPA_Handle h, unsigned long frames) { tv::formats::Run(*Self(h)->core, Self(h)->ports, frames); }
void Cleanup(LADSPA_Handle h) { delete Self(h); }

// One port table per plug-in: the LV2 plug-ins' audio ports and pitch, then
// the analysis, the formant and the latency.
struct Layout {
    LADSPA_PortDescriptor kinds[8];
    const char *names[8];
    LADSPA_PortRangeHint hints[8];
};

constexpr LADSPA_PortRangeHint kAudio = {0, 0.0f, 0.0f};
constexpr LADSPA_PortRangeHint kPitch = {
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_0, tv::formats::kMinSemitones,
    tv::formats::kMaxSemitones};
// 0 the design's analysis, 1 the robust one, the default of new instances.
constexpr LADSPA_PortRangeHint kAnalysis = {
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_1, 0.0f, 1.0f};
constexpr LADSPA_PortRangeHint kFormant = {
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_100, tv::formats::kMinFormant,
    tv::formats::kMaxFormant};
constexpr LADSPA_PortRangeHint kLatency = {LADSPA_HINT_INTEGER, 0.0f, 0.0f};
constexpr LADSPA_PortDescriptor kAudioIn = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kAudioOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kControlIn = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor kControlOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;

constexpr char kAnalysisName[] = "Analysis (0 design, 1 robust)";
constexpr char kFormantName[] = "Formant (percent)";

const Layout kMono = {{kAudioIn, kAudioOut, kControlIn, kControlIn, kControlIn, kControlOut},
                      {"Input", "Output", "Pitch (semitones)", kAnalysisName, kFormantName, "latency"},
                      {kAudio, kAudio, kPitch, kAnalysis, kFormant, kLatency}};
const Layout kStereo = {{kAudioIn, kAudioIn, kAudioOut, kAudioOut, kControlIn, kControlIn, kControlIn, kControlOut},
                        {"Input L", "Input R", "Output L", "Output R", "Pitch (semitones)", kAnalysisName, kFormantName,
                         "latency"},
                        {kAudio, kAudio, kAudio, kAudio, kPitch, kAnalysis, kFormant, kLatency}};

LADSPA_Descriptor Describe(unsigned long id, const char *label, const char *name, const Layout &layout,
                           unsigned long ports) {
    LADSPA_Descriptor d{};
    d.UniqueID = id;
    d.Label = label;
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    d.Name = name;
    d.Maker = "The Tessivar developers";
    // LADSPA has no version field: the copyright names it.
    d.Copyright = "Tessivar " TESSIVAR_VERSION_STRING ", copyright 2026-2027 The Tessivar developers, MIT licence";
    d.PortCount = ports;
    d.PortDescriptors = layout.kinds;
    d.PortNames = layout.names;
    d.PortRangeHints = layout.hints;
    d.instantiate = Instantiate;
    d.connect_port = ConnectPort;
    d.activate = Activate;
    d.run = Run;
    d.cleanup = Cleanup;
    return d;
}

const LADSPA_Descriptor kDescriptors[] = {
    Describe(kMonoId, "tessivar_mono", "Tessivar (mono)", kMono, 6),
    Describe(kStereoId, "tessivar_stereo", "Tessivar (stereo)", kStereo, 8),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(unsigned long index) {
    return index < sizeof(kDescriptors) / sizeof(kDescriptors[0]) ? &kDescriptors[index] : nullptr;
}
