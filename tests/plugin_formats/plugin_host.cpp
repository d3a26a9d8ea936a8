/*
 * Loads the LV2 and LADSPA binaries with dlopen, finds the wanted plug-in by URI or label, and
 * drives one instance through its descriptor's function pointers. The constructor sets one of the
 * two descriptor pointers, and later calls choose their format by which is non-null. One
 * process-wide URI list serves instances, state callbacks and tests, so a URID means the same to
 * all of them. Before Run, an instance must exist and its control and audio ports must be
 * connected.
 */
#include "tests/plugin_formats/plugin_host.h"

#include <lv2/urid/urid.h>
#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace tvtest {

// The tests pick LV2 mono and stereo by index 0 and 1, so the order matters.
const PluginKind kAllPlugins[4] = {
    {Format::kLv2, 1, "LV2 mono"},
    {Format::kLv2, 2, "LV2 stereo"},
    {Format::kLadspa, 1, "LADSPA mono"},
    {Format::kLadspa, 2, "LADSPA stereo"},
};

namespace {

void *Open(const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    return lib;
}

const LV2_Descriptor *Lv2Descriptor(int32_t channels) {
    // The static loads the binary once and nothing closes it, so descriptors stay valid for later
    // instances. If Open throws, the next call tries again.
    static void *lib = Open(TESSIVAR_TEST_LV2_BINARY);
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
    const char *uri = channels == 2 ? "urn:tessivar:lv2:stereo" : "urn:tessivar:lv2:mono";
    for (uint32_t i = 0; const LV2_Descriptor *d = entry(i); ++i)
        if (std::strcmp(d->URI, uri) == 0) return d;
    throw std::runtime_error(std::string("no plug-in ") + uri);
}

const LADSPA_Descriptor *LadspaDescriptor(int32_t channels) {
    static void *lib = Open(TESSIVAR_TEST_LADSPA_BINARY);
    const auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib, "ladspa_descriptor"));
    const char *label = channels == 2 ? "tessivar_stereo" : "tessivar_mono";
    for (unsigned long i = 0; const LADSPA_Descriptor *d = entry(i); ++i)
        if (std::strcmp(d->Label, label) == 0) return d;
    throw std::runtime_error(std::string("no plug-in ") + label);
}

std::vector<std::string> &Uris() {
    // Index 0 is filled from the start because LV2 reserves URID 0 as "no URID"; the first URI
    // mapped gets 1.
    static std::vector<std::string> uris{""};
    return uris;
}

LV2_URID Map(LV2_URID_Map_Handle, const char *uri) { return MapUri(uri); }

// An id past the end throws std::out_of_range. The reference lasts only until MapUri next grows
// the list.
const std::string &Unmap(uint32_t urid) { return Uris().at(urid); }

LV2_URID_Map gMap = {nullptr, Map};
const LV2_Feature gMapFeature = {LV2_URID__map, &gMap};
const LV2_Feature *const gFeatures[] = {&gMapFeature, nullptr};
const LV2_Feature *const gNoFeatures[] = {nullptr};

// Copies the value, since the plug-in's pointer need not outlive this call; a repeated key
// overwrites the earlier entry.
LV2_State_Status Store(LV2_State_Handle h, uint32_t key, const void *value, size_t size, uint32_t type, uint32_t) {
    const auto *bytes = static_cast<const uint8_t *>(value);
    (*static_cast<State *>(h))[Unmap(key)] = {std::vector<uint8_t>(bytes, bytes + size), Unmap(type)};
    return LV2_STATE_SUCCESS;
}

const void *Retrieve(LV2_State_Handle h, uint32_t key, size_t *size, uint32_t *type, uint32_t *flags) {
    const State &s = *static_cast<const State *>(h);
    const auto it = s.find(Unmap(key));
    if (it == s.end()) return nullptr;
    *size = it->second.bytes.size();
    *type = MapUri(it->second.type);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // Points into the caller's State, which therefore has to stay unchanged while restore runs.
    return it->second.bytes.data();
}

const LV2_State_Interface *StateInterface(const LV2_Descriptor *d) {
    return d->extension_data ? static_cast<const LV2_State_Interface *>(d->extension_data(LV2_STATE__interface))
                             : nullptr;
}

}  // namespace

uint32_t MapUri(const std::string &uri) {
    std::vector<std::string> &uris = Uris();
    for (size_t i = 1; i < uris.size(); ++i)
        if (uris[i] == uri) return static_cast<uint32_t>(i);
    uris.push_back(uri);
    return static_cast<uint32_t>(uris.size() - 1);
}

HostedPlugin::HostedPlugin(const PluginKind &kind, double rate, bool withUridMap) : kind_(kind) {
    if (kind.format == Format::kLv2) {
        lv2_ = Lv2Descriptor(kind.channels);
        handle_ = lv2_->instantiate(lv2_, rate, TESSIVAR_TEST_LV2_BUNDLE, withUridMap ? gFeatures : gNoFeatures);
    } else {
        ladspa_ = LadspaDescriptor(kind.channels);
        // The cast drops any fraction: 44100.5 reaches a LADSPA plug-in as 44100, while LV2 gets
        // the rate as given.
        handle_ = ladspa_->instantiate(ladspa_, static_cast<unsigned long>(rate));
    }
}

HostedPlugin::~HostedPlugin() {
    // The handle is null when the plug-in refused to instantiate, for example over its rate.
    if (!handle_) return;
    if (lv2_)
        lv2_->cleanup(handle_);
    else
        ladspa_->cleanup(handle_);
}

void HostedPlugin::Connect(uint32_t port, void *data) {
    if (lv2_)
        lv2_->connect_port(handle_, port, data);
    else
        ladspa_->connect_port(handle_, port, static_cast<LADSPA_Data *>(data));
}

// Inputs come first, then outputs: stereo uses ports 0 and 1, then 2 and 3. Both vectors need at
// least one pointer per channel.
void HostedPlugin::ConnectAudio(const std::vector<float *> &in, const std::vector<float *> &out) {
    const uint32_t c = static_cast<uint32_t>(kind_.channels);
    for (uint32_t i = 0; i < c; ++i) {
        Connect(i, in[i]);
        Connect(c + i, out[i]);
    }
}

// Pitch follows the audio ports in both formats, then the order differs. For stereo, pitch is 4;
// LV2 has latency 5, analysis 6, formant 7, while LADSPA has analysis 5, formant 6, latency 7.
uint32_t HostedPlugin::LatencyPort() const {
    return 2 * static_cast<uint32_t>(kind_.channels) + (kind_.format == Format::kLv2 ? 1 : 3);
}

uint32_t HostedPlugin::FormantPort() const {
    return 2 * static_cast<uint32_t>(kind_.channels) + (kind_.format == Format::kLv2 ? 3 : 2);
}

uint32_t HostedPlugin::AnalysisPort() const {
    return 2 * static_cast<uint32_t>(kind_.channels) + (kind_.format == Format::kLv2 ? 2 : 1);
}

// The ports keep pointing at this object's fields, so a value written between runs is what the
// next Run reads.
void HostedPlugin::Activate() {
    Connect(2 * static_cast<uint32_t>(kind_.channels), &pitch);
    Connect(LatencyPort(), &latency);
    if (connectAnalysis) Connect(AnalysisPort(), &analysis);
    if (connectFormant) Connect(FormantPort(), &formant);
    if (lv2_ && lv2_->activate) lv2_->activate(handle_);
    if (ladspa_ && ladspa_->activate) ladspa_->activate(handle_);
}

void HostedPlugin::Run(uint32_t frames) {
    if (lv2_)
        lv2_->run(handle_, frames);
    else
        ladspa_->run(handle_, frames);
}

LV2_State_Status HostedPlugin::SaveState(State *state) {
    const LV2_State_Interface *s = StateInterface(lv2_);
    // The map feature is passed here even to an instance created without it.
    return s ? s->save(handle_, Store, state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, gFeatures)
             : LV2_STATE_ERR_UNKNOWN;
}

LV2_State_Status HostedPlugin::RestoreState(const State &state) {
    const LV2_State_Interface *s = StateInterface(lv2_);
    return s ? s->restore(handle_, Retrieve, const_cast<State *>(&state), 0, gFeatures) : LV2_STATE_ERR_UNKNOWN;
}

}  // namespace tvtest
