// Preset stores named on the command line: a section of a profile (INI)
// file, a registry key, or an element of an XML file. Settings move in and
// out of them only through the plug-in's own entry points (Initialize,
// InitializeXml, SavePreset, SavePresetXml).
#ifndef TESSIVAR_HOST_CLI_PRESETS_H
#define TESSIVAR_HOST_CLI_PRESETS_H

#include <string>

#include "host/common/plugin_library.h"

namespace tvcli {

struct PresetStore {
    enum class Kind { None, Profile, Registry, Xml };
    Kind kind = Kind::None;
    std::string file;     // the profile or XML file
    std::string section;  // the profile section
    TessivarRegistryRoot root = nullptr;
    std::string rootName;  // HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
    std::string key;       // below the root, components joined by '\'
    std::string element;   // XML element path from the document element ("Presets/Voice"),
                           // "" for the document element itself

    // How messages name the store, e.g. "voices.ini [Deep]".
    std::string Describe() const;
};

// "HKCU\Software\Sorvane\Tessivar" (or HKEY_CURRENT_USER, HKLM,
// HKEY_LOCAL_MACHINE; '/' also separates) into the store. False with a
// reason when the root is unknown or no key is named.
bool ParseRegistryPath(const std::string &text, PresetStore &store, std::string &error);

// Whether this build reads and writes XML presets (it needs pugixml).
bool XmlPresetsAvailable();

// A new instance with the store's settings; whatever the store lacks keeps
// its default. A store that cannot be read at all (a missing profile or XML
// file, a missing element) is an error, not the defaults. Null with a
// one-line reason on failure.
EffectInstance *LoadFromStore(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error);

// As LoadFromStore, but a store that does not exist yet (a new profile or
// XML file, a new XML element) gives the defaults: the starting point for
// saving into it.
EffectInstance *LoadForUpdate(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error);

// Writes the instance's four settings to the store, then reads the store back
// and checks that it holds them. False with a one-line reason otherwise.
bool SaveToStore(const tvhost::PluginEntries &plugin, const PresetStore &store, EffectInstance *instance,
                 std::string &error);

}  // namespace tvcli

#endif
