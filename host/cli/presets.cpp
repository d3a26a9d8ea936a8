#include "host/cli/presets.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "host/cli/text.h"
#if defined(TESSIVAR_CLI_XML_PRESETS)
#include "host/common/xml_document.h"
#endif

namespace tvcli {

namespace {

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The plug-in resolves a bare file name against its own idea of a default
// folder; an absolute path means the file the user named, wherever that is.
std::string Absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::string Folder(const std::string &path) {
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

void CopySettings(const EffectInstance &from, EffectInstance &to) {
    to.Pitch = from.Pitch;
    to.Base = from.Base;
    to.ExcType = from.ExcType;
    to.ExcLen = from.ExcLen;
    to.Analysis = from.Analysis;
}

bool SameSettings(const EffectInstance *a, const EffectInstance *b) {
    return a->Pitch == b->Pitch && a->Base == b->Base && a->ExcType == b->ExcType && a->ExcLen == b->ExcLen &&
           a->Analysis == b->Analysis;
}

// Profile writes report no failure through the entry point, so whether the
// file can be written is checked first, and the result read back after.
bool CheckWritable(const std::string &file, std::string &error) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = file + ": not a regular file";
            return false;
        }
        if (access(file.c_str(), W_OK) != 0) {
            error = file + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    if (errno != ENOENT) {
        error = file + ": " + strerror(errno);
        return false;
    }
    const std::string folder = Folder(file);
    if (access(folder.c_str(), W_OK) != 0) {
        error = file + ": cannot create it in " + folder + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool CheckReadable(const std::string &file, std::string &error) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || access(file.c_str(), R_OK) != 0) {
        error = file + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = file + ": not a regular file";
        return false;
    }
    return true;
}

#if defined(TESSIVAR_CLI_XML_PRESETS)
// A new document gets this document element when no element path is named.
const char *const kDefaultXmlElement = "Tessivar";

// With orDefaults, a missing file or element gives the defaults (InitializeXml
// with no element) instead of an error.
EffectInstance *LoadFromXml(const tvhost::PluginEntries &plugin, const PresetStore &store, bool orDefaults,
                            std::string &error) {
    tvhost::XmlDocument document;
    if (!(orDefaults ? document.LoadOrCreate(store.file, error) : document.Load(store.file, error))) return nullptr;
    const enXml *element = store.element.empty() ? document.Root() : document.Find(store.element);
    if (!element && !orDefaults) {
        error = store.file + ": no element " + (store.element.empty() ? std::string("at all") : store.element);
        return nullptr;
    }
    EffectInstance *instance = nullptr;
    if (plugin.InitializeXml(element, &instance) != 1 || !instance) {
        error = "the plug-in could not make an effect instance";
        return nullptr;
    }
    return instance;
}

// Read, changed and written under the file's lock: other writers of the
// same file wait, and none loses another's element or setting.
bool UpdateXml(const tvhost::PluginEntries &plugin, const PresetStore &store, const SettingsChange &change,
               EffectInstance &saved, std::string &error) {
    if (!plugin.SavePresetXml) {
        error = "this plug-in library does not export SavePresetXml";
        return false;
    }
    return tvhost::XmlDocument::Update(
        store.file,
        [&](tvhost::XmlDocument &document, std::string &reason) {
            enXml *element = nullptr;
            if (store.element.empty())
                element = document.Root() ? document.Root() : document.FindOrAdd(kDefaultXmlElement, reason);
            else
                element = document.FindOrAdd(store.element, reason);
            if (!element) {
                reason = store.file + ": " + reason;
                return false;
            }
            EffectInstance *instance = nullptr;
            if (plugin.InitializeXml(element, &instance) != 1 || !instance) {
                reason = "the plug-in could not make an effect instance";
                return false;
            }
            change(*instance);
            plugin.SavePresetXml(element, instance);
            CopySettings(*instance, saved);
            plugin.Free(instance);
            return true;
        },
        error);
}
#endif

}  // namespace

bool XmlPresetsAvailable() {
#if defined(TESSIVAR_CLI_XML_PRESETS)
    return true;
#else
    return false;
#endif
}

std::string PresetStore::Describe() const {
    switch (kind) {
        case Kind::Profile:
            return file + " [" + section + "]";
        case Kind::Registry:
            return rootName + "\\" + key;
        case Kind::Xml:
            return element.empty() ? file : file + " <" + element + ">";
        case Kind::None:
            break;
    }
    return "the defaults";
}

bool ParseRegistryPath(const std::string &text, PresetStore &store, std::string &error) {
    std::string path = text;
    for (char &c : path)
        if (c == '/') c = '\\';
    const size_t cut = path.find('\\');
    const std::string root = Upper(path.substr(0, cut));
    std::string key = cut == std::string::npos ? std::string() : path.substr(cut + 1);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
        store.root = TESSIVAR_HKEY_CURRENT_USER;
        store.rootName = "HKEY_CURRENT_USER";
    } else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
        store.root = TESSIVAR_HKEY_LOCAL_MACHINE;
        store.rootName = "HKEY_LOCAL_MACHINE";
    } else {
        error = "the registry root of '" + text + "' is not HKEY_CURRENT_USER (HKCU) or HKEY_LOCAL_MACHINE (HKLM)";
        return false;
    }
    if (key.empty()) {
        error = "'" + text + "' names no key below " + store.rootName;
        return false;
    }
    store.kind = PresetStore::Kind::Registry;
    store.key = key;
    return true;
}

EffectInstance *LoadFromStore(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error) {
    EffectInstance *instance = nullptr;
    int32_t made = 0;
    switch (store.kind) {
        case PresetStore::Kind::None:
            made = plugin.Initialize(nullptr, nullptr, nullptr, &instance);
            break;
        case PresetStore::Kind::Profile: {
            const std::string file = Absolute(store.file);
            if (!CheckReadable(file, error)) return nullptr;
            const Text16 name = ToUtf16(file);
            const Text16 section = ToUtf16(store.section);
            made = plugin.Initialize(name.c_str(), section.c_str(), nullptr, &instance);
            break;
        }
        case PresetStore::Kind::Registry: {
            const Text16 key = ToUtf16(store.key);
            made = plugin.Initialize(nullptr, key.c_str(), store.root, &instance);
            break;
        }
        case PresetStore::Kind::Xml:
#if defined(TESSIVAR_CLI_XML_PRESETS)
            return LoadFromXml(plugin, store, false, error);
#else
            error = "XML presets are not part of this build";
            return nullptr;
#endif
    }
    if (made != 1 || !instance) {
        error = "the plug-in could not make an effect instance";
        return nullptr;
    }
    return instance;
}

namespace {

// A new instance with what the store holds; a store that does not exist yet
// gives the defaults.
EffectInstance *LoadForUpdate(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error) {
    struct stat st {};
    const bool missingFile = stat(Absolute(store.file).c_str(), &st) != 0 && errno == ENOENT;
    if (store.kind == PresetStore::Kind::Profile && missingFile) return LoadFromStore(plugin, PresetStore(), error);
    return LoadFromStore(plugin, store, error);
}

// The plug-in's SavePreset on a profile or registry store.
bool SaveThroughPlugin(const tvhost::PluginEntries &plugin, const PresetStore &store, const SettingsChange &change,
                       EffectInstance &saved, std::string &error) {
    if (!plugin.SavePreset) {
        error = "this plug-in library does not export SavePreset";
        return false;
    }
    EffectInstance *instance = LoadForUpdate(plugin, store, error);
    if (!instance) return false;
    change(*instance);
    CopySettings(*instance, saved);
    bool ok = true;
    if (store.kind == PresetStore::Kind::Profile) {
        const std::string file = Absolute(store.file);
        ok = CheckWritable(file, error);
        const Text16 name = ToUtf16(file);
        const Text16 section = ToUtf16(store.section);
        if (ok) plugin.SavePreset(name.c_str(), section.c_str(), nullptr, instance);
    } else {
        const Text16 key = ToUtf16(store.key);
        ok = plugin.SavePreset(nullptr, key.c_str(), store.root, instance) == 1;
        if (!ok) error = store.Describe() + ": the registry key cannot be opened or created";
    }
    plugin.Free(instance);
    return ok;
}

}  // namespace

bool UpdateStore(const tvhost::PluginEntries &plugin, const PresetStore &store, const SettingsChange &change,
                 EffectInstance &saved, std::string &error) {
    switch (store.kind) {
        case PresetStore::Kind::None:
            error = "no preset store named";
            return false;
        case PresetStore::Kind::Profile:
        case PresetStore::Kind::Registry:
            if (!SaveThroughPlugin(plugin, store, change, saved, error)) return false;
            break;
        case PresetStore::Kind::Xml:
#if defined(TESSIVAR_CLI_XML_PRESETS)
            if (!UpdateXml(plugin, store, change, saved, error)) return false;
            break;
#else
            error = "XML presets are not part of this build";
            return false;
#endif
    }
    EffectInstance *check = LoadFromStore(plugin, store, error);
    if (!check) return false;
    const bool same = SameSettings(check, &saved);
    plugin.Free(check);
    if (!same) {
        error = store.Describe() + ": the preset did not reach the store (it reads back other values)";
        return false;
    }
    return true;
}

}  // namespace tvcli
