// Preset stores named on the command line: a section of a profile (INI)
// file, a registry key, or an element of an XML file. Settings move in and
// out of them only through the plug-in's own entry points (Initialize,
// InitializeXml, SavePreset, SavePresetXml).
#ifndef TESSIVAR_HOST_CLI_PRESETS_H
#define TESSIVAR_HOST_CLI_PRESETS_H

#include <functional>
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

// Whether the names the plug-in receives as UTF-16 (the profile file and
// section, the registry key, the XML element path) are valid UTF-8: a name
// that is not would reach the plug-in as another name. False with a reason
// naming the option (a usage error).
bool CheckStoreNames(const PresetStore &store, std::string &error);

// A new instance with the preset the store holds, for processing. The store
// must hold one: the file (or registry root) readable, the section, key or
// element there, and a Pitch in it that is a whole number; the other three
// settings keep their defaults where missing. Null with a one-line reason
// naming what is missing or wrong. Without a store, the plug-in's defaults.
EffectInstance *LoadFromStore(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error);

// Sets the settings a save-preset names.
using SettingsChange = std::function<void(EffectInstance &)>;

// Takes what the store holds (a store that does not exist yet gives the
// defaults), applies `change`, writes the four settings back through the
// plug-in, and reads the store back to check that it holds them; `saved`
// gets their values. An XML file is read, changed and written under its
// lock, so that concurrent saves into one file lose nothing. False with a
// one-line reason.
//
// `formant` (percent, -1 for none given) goes to the store's "Formant" key,
// which the plug-in's own entry points neither read nor write and older
// readers ignore: it is written when it is not 100 or the store already
// holds the key, so a store of default presets stays exactly as the
// plug-in writes it, and one saved over at 100 does not keep an old shift.
// `savedFormant` gets what the store then holds.
bool UpdateStore(const tvhost::PluginEntries &plugin, const PresetStore &store, const SettingsChange &change,
                 EffectInstance &saved, std::string &error, int32_t formant = -1, int32_t *savedFormant = nullptr);

// The formants' place a store's preset names (its "Formant" key, whole
// percent), 100 where it names none or a value that is no whole number from
// 50 to 200.
int32_t StoredFormant(const PresetStore &store);

}  // namespace tvcli

#endif
