// The LV2 plug-ins: a mono and a stereo voice pitch shifter. Ports and
// presets are described in tessivar.ttl and presets.ttl beside the binary;
// this file hands the ports to the shared instance and moves the stored
// settings through the state extension.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "plugin-formats/core/format_core.h"

namespace {

using tv::formats::Instance;
using tv::formats::StoredSettings;

constexpr char kMonoUri[] = "urn:tessivar:lv2:mono";
constexpr char kStereoUri[] = "urn:tessivar:lv2:stereo";

// State keys. Each setting is a key of its own, so a key added later (as
// the analysis was) is simply absent from older projects, which then
// restore with that setting's default. The analysis travels here as well as
// on its port, for hosts that restore a plug-in's state but not its ports.
// A project from before the analysis existed names neither, and opens with
// the analysis of new instances, the robust one: its host sets the port to
// the port's default, and the plug-in cannot set an input port, so any
// other choice would play one analysis while the host's menu shows the
// other.
constexpr char kBaseKey[] = "urn:tessivar:lv2#base";
constexpr char kExcTypeKey[] = "urn:tessivar:lv2#excType";
constexpr char kExcLenKey[] = "urn:tessivar:lv2#excLen";
constexpr char kAnalysisKey[] = "urn:tessivar:lv2#analysis";

struct Plugin {
    Instance *core = nullptr;
    tv::formats::Ports ports;
    // URIDs, 0 without the host's urid:map (the state then cannot work).
    LV2_URID atomInt = 0, base = 0, excType = 0, excLen = 0, analysis = 0;
    ~Plugin() { delete core; }
};

// The state's values, in the order they are saved and restored.
struct Settings {
    StoredSettings stored;
    int32_t analysis;
};

Plugin *Self(LV2_Handle h) { return static_cast<Plugin *>(h); }

LV2_Handle Instantiate(const LV2_Descriptor *descriptor, double rate, const char *, const LV2_Feature *const *features) {
    Plugin *p = new (std::nothrow) Plugin;
    if (!p) return nullptr;
    p->core = Instance::Create(rate, std::strcmp(descriptor->URI, kStereoUri) == 0 ? 2 : 1);
    if (!p->core) {
        delete p;
        return nullptr;
    }
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) != 0 || !features[i]->data) continue;
        const auto *map = static_cast<const LV2_URID_Map *>(features[i]->data);
        p->atomInt = map->map(map->handle, LV2_ATOM__Int);
        p->base = map->map(map->handle, kBaseKey);
        p->excType = map->map(map->handle, kExcTypeKey);
        p->excLen = map->map(map->handle, kExcLenKey);
        p->analysis = map->map(map->handle, kAnalysisKey);
    }
    return p;
}

// The ports as tessivar.ttl numbers them: the c audio inputs, the c outputs,
// then the pitch (semitones), the latency output (frames), and the controls
// added in later releases, each after the ones before it: the analysis,
// then the formant (percent).
void ConnectPort(LV2_Handle h, uint32_t port, void *data) {
    tv::formats::Ports &ports = Self(h)->ports;
    const uint32_t c = static_cast<uint32_t>(Self(h)->core->Channels());
    if (port < c)
        ports.in[port] = static_cast<const float *>(data);
    else if (port < 2 * c)
        ports.out[port - c] = static_cast<float *>(data);
    else if (port == 2 * c)
        ports.pitch = static_cast<const float *>(data);
    else if (port == 2 * c + 1)
        ports.latency = static_cast<float *>(data);
    else if (port == 2 * c + 2)
        ports.analysis = static_cast<const float *>(data);
    else if (port == 2 * c + 3)
        ports.formant = static_cast<const float *>(data);
}
void Activate(LV2_Handle h) { tv::formats::Activate(*Self(h)->core, Self(h)->ports); }
void Run(LV2_Handle h, uint32_t frames) { tv::formats::Run(*Self(h)->core, Self(h)->ports, frames); }
void Cleanup(LV2_Handle h) { delete Self(h); }

LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature *const *) {
    const Plugin *p = Self(h);
    if (!p->atomInt) return LV2_STATE_ERR_NO_FEATURE;
    const Settings s{p->core->stored, p->core->Analysis()};
    const struct {
        LV2_URID key;
        const int32_t *value;
    } entries[] = {{p->base, &s.stored.base},
                   {p->excType, &s.stored.excType},
                   {p->excLen, &s.stored.excLen},
                   {p->analysis, &s.analysis}};
    for (const auto &e : entries) {
        const LV2_State_Status status =
            store(handle, e.key, e.value, sizeof(int32_t), p->atomInt, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS) return status;
    }
    return LV2_STATE_SUCCESS;
}

// All or nothing: a state with a value of the wrong type changes no setting.
// An analysis other than 1 (robust) is the design's; none, the default's.
LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature *const *) {
    Plugin *p = Self(h);
    if (!p->atomInt) return LV2_STATE_ERR_NO_FEATURE;
    Settings next{StoredSettings{}, tv::formats::kDefaultAnalysis};
    const struct {
        LV2_URID key;
        int32_t *value;
    } entries[] = {{p->base, &next.stored.base},
                   {p->excType, &next.stored.excType},
                   {p->excLen, &next.stored.excLen},
                   {p->analysis, &next.analysis}};
    for (const auto &e : entries) {
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void *value = retrieve(handle, e.key, &size, &type, &flags);
        if (!value) continue;  // absent: the default
        if (type != p->atomInt || size != sizeof(int32_t)) return LV2_STATE_ERR_BAD_TYPE;
        std::memcpy(e.value, value, sizeof(int32_t));
    }
    p->core->stored = next.stored;
    p->core->SetAnalysis(next.analysis);
    return LV2_STATE_SUCCESS;
}

const void *ExtensionData(const char *uri) {
    static const LV2_State_Interface state = {Save, Restore};
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kStereoUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < sizeof(kDescriptors) / sizeof(kDescriptors[0]) ? &kDescriptors[index] : nullptr;
}
