/*
 * Loads and saves the plug-in's effect settings in a profile section, a registry key or, where the
 * build has it, an XML element, and keeps a separate formant percentage beside them. A load first
 * checks that the store really holds a preset and only then lets the plug-in make an instance from
 * it. A save starts from the store's present settings or the defaults, applies the caller's
 * change, writes through the plug-in, writes the formant key directly, and then loads the store
 * again to compare. PresetStore carries the location through all of this, and failures come back
 * as one line of text in `error`. Instances handed to a caller have to be released with the
 * plug-in's Free.
 */
#include "host/cli/presets.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "host/cli/messages.h"
#include "platform/posix/store_check.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#if defined(TESSIVAR_CLI_XML_PRESETS)
#include "host/common/xml_document.h"
#endif

namespace tvcli {

namespace {

namespace stores = tv::platform::posix;
using tv::tstring;

// The key of the only setting that changes the sound, as the stores hold it.
const char kPitchKey[] = "Pitch";

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// holds for bytes above 127 where char is signed.
std::string Upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The plug-in resolves a bare file name against its own idea of a default
// folder; an absolute path means the file the user named, wherever that is.
bool Absolute(const std::string &path, std::string &absolute, std::string &error) {
    // An empty path and one that starts with '/' come back unchanged. Otherwise the current folder
    // goes in front: "voices.ini" in /home/u becomes "/home/u/voices.ini".
    absolute = path;
    if (path.empty() || path[0] == '/') return true;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        error = path + ": the current folder has no name: " + strerror(errno);
        return false;
    }
    absolute = std::string(cwd) + "/" + path;
    tstring ignored;
    // The joined path is about to be converted for the plug-in, so it has to be valid UTF-8 as a
    // whole. The message blames the folder because CheckStoreNames covers the name the user typed.
    if (tv::FromUtf8(absolute, ignored)) return true;
    error = path + ": the current folder's name " + Shown(cwd) + " is not valid UTF-8; name the file with its whole path";
    return false;
}

// The formant's key, beside the plug-in's settings.
const char kFormantKey[] = "Formant";
// This value stands both for "not shifted" and for a key that is absent or unusable, so readers of
// the formant can't tell these cases apart. WriteFormantKey therefore asks FormantText whether the
// key is there.
constexpr int32_t kUnmovedFormant = 100;

// Takes plain digits only, so a sign, a blank or a '%' gives 100. "150" gives 150, "0150" gives
// 150 too, and "250" gives 100 because it lies outside 50 to 200.
int32_t FormantFromText(const std::string &text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return kUnmovedFormant;
    // At most four digits get this far, so stoi can neither throw nor overflow.
    const int32_t value = std::stoi(text);
    return value >= 50 && value <= 200 ? value : kUnmovedFormant;
}

// The store's "Formant" key: its text, and whether it is there.
bool FormantText(const PresetStore &store, std::string &text) {
    const tstring key = tv::FromUtf8(kFormantKey);
    if (store.kind == PresetStore::Kind::Profile) {
        tv::tchar buffer[32] = {};
        // The fallback text is one that a real setting would not hold, so getting it back means
        // the key is absent. An empty fallback would make a missing key look like one with an
        // empty value.
        const tstring absent = tv::FromUtf8("\x01");
        std::string file, ignored;
        if (!Absolute(store.file, file, ignored)) return false;
        tv::platform::GetPrivateProfileString(tv::FromUtf8(store.section).c_str(), key.c_str(), absent.c_str(), buffer,
                                              32, tv::FromUtf8(file).c_str());
        text = tv::ToUtf8(buffer);
        return text != "\x01";
    }
    if (store.kind == PresetStore::Kind::Registry) {
        tv::platform::RegistryKey handle = nullptr;
        if (tv::platform::RegOpenKeyEx(store.root, tv::FromUtf8(store.key).c_str(), 0, tv::platform::kKeyRead, &handle) !=
            tv::platform::kRegSuccess)
            return false;
        int32_t value = 0;
        // The size goes in as the room available and comes back as the size of the stored value,
        // which is what the test further down relies on.
        uint32_t type = 0, size = sizeof value;
        const bool found = tv::platform::RegQueryValueEx(handle, key.c_str(), &type, &value, &size) ==
                           tv::platform::kRegSuccess;
        tv::platform::RegCloseKey(handle);
        if (!found) return false;
        // A value of another size still counts as present, but its text "?" is refused by
        // FormantFromText and reads as 100. Because it is present, saving a formant of 100
        // replaces it instead of leaving it there.
        text = size == sizeof value ? std::to_string(value) : std::string("?");
        return true;
    }
    // A store of kind None or Xml has no key here. StoredFormant handles XML itself before it
    // comes to this method.
    return false;
}

// Where the key is not yet and the formant is unmoved, nothing is written.
bool WriteFormantKey(const PresetStore &store, int32_t formant, std::string &error) {
    std::string old;
    // With 100 and no key the store stays untouched, while 100 over a held 120 goes on and
    // overwrites it, since the old shift would otherwise survive the save.
    if (formant == kUnmovedFormant && !FormantText(store, old)) return true;
    const tstring key = tv::FromUtf8(kFormantKey);
    bool ok = false;
    if (store.kind == PresetStore::Kind::Profile) {
        std::string file;
        ok = Absolute(store.file, file, error) &&
             tv::platform::WritePrivateProfileString(tv::FromUtf8(store.section).c_str(), key.c_str(),
                                                     tv::FromUtf8(std::to_string(formant)).c_str(),
                                                     tv::FromUtf8(file).c_str());
    } else if (store.kind == PresetStore::Kind::Registry) {
        tv::platform::RegistryKey handle = nullptr;
        ok = tv::platform::RegCreateKeyEx(store.root, tv::FromUtf8(store.key).c_str(), 0, tv::platform::kKeyWrite,
                                          &handle) == tv::platform::kRegSuccess;
        if (ok) {
            // As the plug-in stores its whole numbers: four bytes, no type.
            ok = tv::platform::RegSetValueEx(handle, key.c_str(), tv::platform::kRegNone, &formant, sizeof formant) ==
                 tv::platform::kRegSuccess;
            tv::platform::RegCloseKey(handle);
        }
    }
    // A reason already given by Absolute is kept, as it is more exact than this general one. The
    // caller must pass `error` in empty for the general text to appear.
    if (!ok && error.empty()) error = store.Describe() + ": the Formant key cannot be written";
    return ok;
}

// The folder whose permissions decide whether a new file can be created: "a/b.ini" gives "a",
// "/b.ini" gives "/", and a bare "b.ini" gives ".".
std::string Folder(const std::string &path) {
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Copies just the settings a save has to preserve and leaves the rest of `to` alone. The list must
// match the one in SameSettings: a field compared there but not copied here would make good saves
// look failed.
void CopySettings(const EffectInstance &from, EffectInstance &to) {
    to.Pitch = from.Pitch;
    to.Base = from.Base;
    to.ExcType = from.ExcType;
    to.ExcLen = from.ExcLen;
    to.Analysis = from.Analysis;
}

// Used after a save to compare what the store reads back with what was meant to be written.
bool SameSettings(const EffectInstance &a, const EffectInstance &b) {
    return a.Pitch == b.Pitch && a.Base == b.Base && a.ExcType == b.ExcType && a.ExcLen == b.ExcLen &&
           a.Analysis == b.Analysis;
}

// A whole number in decimal, as the savers write one.
bool WholeNumber(const tstring &text) {
    // Blanks around the number and one leading sign are allowed: " -12 " passes, while "12.5", "+"
    // and an empty text do not. Size is not checked, so a number too large for an integer passes
    // as well.
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // At least one digit must have been read, and nothing may follow the trailing blanks.
    return at > digits && at == text.size();
}

// Profile writes report no failure through the entry point, so whether the
// file can be written is checked first, and the result read back after.
bool CheckWritable(const std::string &file, std::string &error) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        // Folders, devices and pipes are refused here, before the permission check, so that the
        // message names the real obstacle.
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
    // Only a missing file leads on to the folder check. Any other failure, such as a parent folder
    // that can't be searched, is reported as it stands; errno still comes from the stat above.
    if (errno != ENOENT) {
        error = file + ": " + strerror(errno);
        return false;
    }
    // A file that does not exist yet is fine as long as its folder takes new entries. If the
    // folder is missing too, access fails and its reason goes into the message.
    const std::string folder = Folder(file);
    if (access(folder.c_str(), W_OK) != 0) {
        error = file + ": cannot create it in " + folder + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool CheckReadable(const std::string &file, std::string &error) {
    struct stat st {};
    // The two calls share one message: access runs only when stat succeeded, so errno belongs to
    // whichever failed. The file type can be tested only afterwards, because `st` is not filled in
    // when stat fails.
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

// The profile section holds a preset: the file is text, the section and its
// Pitch are there, and the Pitch is a number.
bool CheckProfilePreset(const PresetStore &store, const std::string &file, std::string &error) {
    tstring value;
    std::string why;
    const tstring section = tv::FromUtf8(store.section);
    // The lookup uses the absolute `file`, while the messages use store.file, the name as the user
    // wrote it.
    switch (stores::LookUpProfileKey(file, section.c_str(), tv::FromUtf8(kPitchKey).c_str(), value, why)) {
    case stores::ProfileLookup::Found:
        if (WholeNumber(value)) return true;
        error = store.Describe() + ": " + kPitchKey + "=" + tv::ToUtf8(value) + " is not a whole number";
        return false;
    case stores::ProfileLookup::NoFile: error = store.file + ": " + strerror(ENOENT); return false;
    case stores::ProfileLookup::Unreadable: error = store.file + ": " + why; return false;
    case stores::ProfileLookup::NotText: error = store.file + ": cannot be parsed: " + why; return false;
    case stores::ProfileLookup::NoSection: error = store.file + ": no section [" + store.section + "]"; return false;
    case stores::ProfileLookup::NoKey: error = store.Describe() + ": no " + kPitchKey + " key"; return false;
    }
    return false;
}

// A profile file that is no text file is never written over by the store;
// say so instead of a write that silently does nothing.
bool CheckProfileParses(const std::string &file, std::string &error) {
    tstring value;
    std::string why;
    // The section and key asked for don't matter, since only the NotText outcome is of interest. A
    // missing file, section or key passes, as a save may create them.
    if (stores::LookUpProfileKey(file, TV_TEXT(""), TV_TEXT("x"), value, why) != stores::ProfileLookup::NotText)
        return true;
    error = file + ": cannot be parsed: " + why + "; it is left as it is";
    return false;
}

// The registry key holds a preset: its root's file reads, the key is there,
// and so is a Pitch of four bytes.
bool CheckRegistryPreset(const PresetStore &store, std::string &error) {
    // Asked before the key is opened, so that a problem with the root's file is not reported as a
    // missing key.
    const std::string problem = stores::RegistryRootProblem(store.root, false);
    if (!problem.empty()) {
        error = store.Describe() + ": " + problem;
        return false;
    }
    namespace reg = tv::platform;
    reg::RegistryKey key = nullptr;
    if (reg::RegOpenKeyEx(store.root, tv::FromUtf8(store.key).c_str(), 0, reg::kKeyRead, &key) != reg::kRegSuccess) {
        error = store.Describe() + ": no such registry key";
        return false;
    }
    uint32_t size = 0;
    // With no data buffer the call yields just the size, which is all that is needed here; the
    // value is read later by the plug-in.
    const long found = reg::RegQueryValueEx(key, tv::FromUtf8(kPitchKey).c_str(), nullptr, nullptr, &size);
    // Closed before the result is examined, so that none of the returns below leaves the handle
    // open.
    reg::RegCloseKey(key);
    if (found != reg::kRegSuccess) {
        error = store.Describe() + ": no " + kPitchKey + " value";
        return false;
    }
    if (size != 4) {
        error = store.Describe() + ": its " + kPitchKey + " value is " + std::to_string(size) +
                " bytes long; a preset's values are 4 bytes";
        return false;
    }
    return true;
}

#if defined(TESSIVAR_CLI_XML_PRESETS)
// A new document gets this document element when no element path is named.
const char *const kDefaultXmlElement = "Tessivar";

// The element holds a preset: a Pitch child with a Value that is a number.
bool CheckXmlPreset(const PresetStore &store, const enXml &element, std::string &error) {
    // Looks at direct children only. The number is expected in the child's Value attribute, not in
    // its text.
    const enXml *pitch = element.FindChild(tv::FromUtf8(kPitchKey).c_str());
    tstring value;
    if (!pitch) {
        error = store.Describe() + ": no " + kPitchKey + " element";
        return false;
    }
    if (!pitch->GetAttribute(TV_TEXT("Value"), value)) {
        error = store.Describe() + ": its " + kPitchKey + " element has no Value";
        return false;
    }
    if (WholeNumber(value)) return true;
    error = store.Describe() + ": " + kPitchKey + " Value \"" + tv::ToUtf8(value) + "\" is not a whole number";
    return false;
}

// The element is checked before the plug-in sees it, so a wrong path or an element without a Pitch
// gives a precise reason. The caller owns the instance that is returned.
EffectInstance *LoadFromXml(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error) {
    tvhost::XmlDocument document;
    if (!document.Load(store.file, error)) return nullptr;
    const enXml *element = store.element.empty() ? document.Root() : document.Find(store.element);
    if (!element) {
        error = store.file + ": no element " + (store.element.empty() ? std::string("at all") : store.element);
        return nullptr;
    }
    if (!CheckXmlPreset(store, *element, error)) return nullptr;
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
               EffectInstance &saved, std::string &error, int32_t formant) {
    // The entry point is optional in a plug-in library, so it is tested before the file is
    // touched.
    if (!plugin.SavePresetXml) {
        error = "this plug-in library does not export SavePresetXml";
        return false;
    }
    if (!CheckWritable(store.file, error)) return false;
    return tvhost::XmlDocument::Update(
        store.file,
        [&](tvhost::XmlDocument &document, std::string &reason) {
            enXml *element = nullptr;
            // Without a path the document element is used, and an empty document gets one named by
            // kDefaultXmlElement. With a path, missing elements are added, so a first save into a
            // new file works.
            if (store.element.empty())
                element = document.Root() ? document.Root() : document.FindOrAdd(kDefaultXmlElement, reason);
            else
                element = document.FindOrAdd(store.element, reason);
            if (!element) {
                reason = store.file + ": " + reason;
                return false;
            }
            EffectInstance *instance = nullptr;
            // The instance starts from what the element holds now, so settings that `change` does
            // not touch keep their stored values.
            if (plugin.InitializeXml(element, &instance) != 1 || !instance) {
                reason = "the plug-in could not make an effect instance";
                return false;
            }
            change(*instance);
            plugin.SavePresetXml(element, instance);
            // Has to come after the change and before Free, since `saved` is what UpdateStore
            // later compares with the store and the instance is gone after the next line.
            CopySettings(*instance, saved);
            plugin.Free(instance);
            const tstring key = tv::FromUtf8(kFormantKey);
            // Whether the child exists decides what a formant of 100 does: with no child nothing
            // is added, with a child holding 120 it is set to 100. A formant of 120 is written in
            // both cases, and -1 leaves the child as it is.
            enXml *held = element->FindChild(key.c_str());
            if (formant >= 0 && (formant != kUnmovedFormant || held))
                (held ? held : element->AddChild(key.c_str()))->SetAttributeInt(tv::FromUtf8("Value").c_str(), formant);
            return true;
        },
        error);
}
#endif

// The arguments choose the source: file and section for a profile, section and root for a registry
// key, all null for the defaults. A return of 1 is not enough by itself; the instance pointer must
// be set too.
EffectInstance *NewInstance(const tvhost::PluginEntries &plugin, const tessivar_char *file,
                            const tessivar_char *section, TessivarRegistryRoot root, std::string &error) {
    EffectInstance *instance = nullptr;
    if (plugin.Initialize(file, section, root, &instance) == 1 && instance) return instance;
    error = "the plug-in could not make an effect instance";
    return nullptr;
}

// What a save starts from: the store's settings, or the defaults for a
// store that does not exist yet (or lacks some of them).
EffectInstance *LoadForUpdate(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error) {
    // Deliberately skips CheckRegistryPreset, which would refuse a key that does not exist yet and
    // so make a first save impossible.
    if (store.kind == PresetStore::Kind::Registry)
        return NewInstance(plugin, nullptr, tv::FromUtf8(store.key).c_str(), store.root, error);
    std::string file;
    if (!Absolute(store.file, file, error)) return nullptr;
    struct stat st {};
    // Only a file that is truly absent starts from the defaults. Other stat failures fall through
    // to CheckReadable, which reports them, so an existing but unreachable file is not mistaken
    // for a new one.
    if (stat(file.c_str(), &st) != 0 && errno == ENOENT) return NewInstance(plugin, nullptr, nullptr, nullptr, error);
    if (!CheckReadable(file, error) || !CheckProfileParses(file, error)) return nullptr;
    return NewInstance(plugin, tv::FromUtf8(file).c_str(), tv::FromUtf8(store.section).c_str(), nullptr, error);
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
    // Filled in before the write, so `saved` holds the intended settings even when the write then
    // fails.
    CopySettings(*instance, saved);
    bool ok = true;
    if (store.kind == PresetStore::Kind::Profile) {
        std::string file;
        // The writability check must come first, because the return value of the profile save
        // below is not used; UpdateStore's read-back covers the rest.
        ok = Absolute(store.file, file, error) && CheckWritable(file, error);
        if (ok) plugin.SavePreset(tv::FromUtf8(file).c_str(), tv::FromUtf8(store.section).c_str(), nullptr, instance);
    } else if (plugin.SavePreset(nullptr, tv::FromUtf8(store.key).c_str(), store.root, instance) != 1) {
        // The entry point says only that it failed; the store says why.
        const std::string problem = stores::RegistryRootProblem(store.root, true);
        error = store.Describe() + ": " + (problem.empty() ? "the registry key cannot be opened or created" : problem);
        ok = false;
    }
    // Reached on success and on failure alike, so the instance is released in both cases.
    plugin.Free(instance);
    return ok;
}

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

// "hkcu/Software/X/" gives the root HKEY_CURRENT_USER and the key "Software\X". On an empty key
// the root fields have already been set, but `kind` and `key` change only on success.
bool ParseRegistryPath(const std::string &text, PresetStore &store, std::string &error) {
    std::string path = text;
    for (char &c : path)
        if (c == '/') c = '\\';
    const size_t cut = path.find('\\');
    // With no separator, `cut` is npos and the whole text is taken as the root; the key is then
    // empty and is refused below.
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

// Each row pairs a name with the option it came from and with whether this kind of store uses it.
// Names of other kinds are skipped, so a leftover value there can't cause a usage error.
bool CheckStoreNames(const PresetStore &store, std::string &error) {
    const struct {
        const char *option;
        const std::string &name;
        bool converted;
    } names[] = {
        {"--preset-ini", store.file, store.kind == PresetStore::Kind::Profile},
        {"--section", store.section, store.kind == PresetStore::Kind::Profile},
        {"--preset-reg", store.key, store.kind == PresetStore::Kind::Registry},
        {"--element", store.element, store.kind == PresetStore::Kind::Xml},
    };
    tstring ignored;
    for (const auto &name : names) {
        if (!name.converted || tv::FromUtf8(name.name, ignored)) continue;
        error = std::string(name.option) + " '" + Shown(name.name) +
                "' is not valid UTF-8; the plug-in takes names as Unicode text";
        return false;
    }
    return true;
}

// Every named store is checked before the plug-in is called, because the plug-in falls back to its
// defaults for what is missing. Without the checks, a mistyped section would load as an ordinary
// preset with default settings.
EffectInstance *LoadFromStore(const tvhost::PluginEntries &plugin, const PresetStore &store, std::string &error) {
    switch (store.kind) {
        case PresetStore::Kind::None:
            return NewInstance(plugin, nullptr, nullptr, nullptr, error);
        case PresetStore::Kind::Profile: {
            std::string file;
            if (!Absolute(store.file, file, error) || !CheckReadable(file, error) ||
                !CheckProfilePreset(store, file, error))
                return nullptr;
            return NewInstance(plugin, tv::FromUtf8(file).c_str(), tv::FromUtf8(store.section).c_str(), nullptr,
                               error);
        }
        case PresetStore::Kind::Registry:
            if (!CheckRegistryPreset(store, error)) return nullptr;
            return NewInstance(plugin, nullptr, tv::FromUtf8(store.key).c_str(), store.root, error);
        case PresetStore::Kind::Xml:
#if defined(TESSIVAR_CLI_XML_PRESETS)
            return LoadFromXml(plugin, store, error);
#else
            error = "XML presets are not part of this build";
            return nullptr;
#endif
    }
    return nullptr;
}

// Never reports an error: a file that can't be read, a missing element and an unusable value all
// give 100. Callers that need to know whether the store is sound have to use LoadFromStore.
int32_t StoredFormant(const PresetStore &store) {
    std::string text;
#if defined(TESSIVAR_CLI_XML_PRESETS)
    if (store.kind == PresetStore::Kind::Xml) {
        tvhost::XmlDocument document;
        std::string ignored;
        if (!document.Load(store.file, ignored)) return kUnmovedFormant;
        const enXml *element = store.element.empty() ? document.Root() : document.Find(store.element);
        const enXml *child = element ? element->FindChild(tv::FromUtf8(kFormantKey).c_str()) : nullptr;
        tstring value;
        if (!child || !child->GetAttribute(tv::FromUtf8("Value").c_str(), value)) return kUnmovedFormant;
        return FormantFromText(tv::ToUtf8(value));
    }
#endif
    return FormantText(store, text) ? FormantFromText(text) : kUnmovedFormant;
}

// The settings go first, the formant key second, and the read-back last, so that the comparison
// covers both. `formant` should be negative or within 50 to 200: a value such as 300 would read
// back as 100 and the save would count as failed.
bool UpdateStore(const tvhost::PluginEntries &plugin, const PresetStore &store, const SettingsChange &change,
                 EffectInstance &saved, std::string &error, int32_t formant, int32_t *savedFormant) {
    switch (store.kind) {
        case PresetStore::Kind::None:
            error = "no preset store named";
            return false;
        case PresetStore::Kind::Profile:
        case PresetStore::Kind::Registry:
            if (!SaveThroughPlugin(plugin, store, change, saved, error)) return false;
            if (formant >= 0 && !WriteFormantKey(store, formant, error)) return false;
            break;
        case PresetStore::Kind::Xml:
#if defined(TESSIVAR_CLI_XML_PRESETS)
            if (!UpdateXml(plugin, store, change, saved, error, formant)) return false;
            break;
#else
            error = "XML presets are not part of this build";
            return false;
#endif
    }
    // The same path as an ordinary load, so a save succeeds only if the result would also pass the
    // checks for loading.
    EffectInstance *check = LoadFromStore(plugin, store, error);
    const int32_t heldFormant = StoredFormant(store);
    if (savedFormant) *savedFormant = heldFormant;
    // A negative `formant` asks for no comparison. A formant of 100 that was not written still
    // matches, because StoredFormant gives 100 for an absent key.
    const bool same = check && SameSettings(*check, saved) && (formant < 0 || heldFormant == formant);
    if (check) plugin.Free(check);
    if (same) return true;
    // A profile write reports nothing through the entry point; the file
    // system says why it did not go through (a full disk, a quota).
    std::string file, ignored;
    if (store.kind == PresetStore::Kind::Profile && Absolute(store.file, file, ignored)) {
        const std::string problem = stores::WriteProblem(file);
        if (!problem.empty()) {
            // Replaces any reason LoadFromStore gave, since the failed write is the cause and the
            // failed read only follows from it.
            error = store.file + ": cannot be written: " + problem;
            return false;
        }
    }
    // With no instance, `error` already holds the reason from LoadFromStore and is kept.
    if (check) error = store.Describe() + ": the preset did not reach the store (it reads back other values)";
    return false;
}

}  // namespace tvcli
