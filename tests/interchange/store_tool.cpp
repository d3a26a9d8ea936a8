// Writes a fixed set of values into the profile and registry stores, or
// checks that they are all there. Built for both targets, so that what one
// build writes can be checked by the other:
//
//   tessivar_store_tool write BASE KEYPATH TAG
//   tessivar_store_tool check BASE KEYPATH TAG
//
// BASE names three profile files, BASE-ascii.ini (the plug-in's preset
// layout), BASE-unicode.ini (texts beyond ASCII, a structure) and
// BASE-preset.ini (saved by the plug-in library itself, loaded beside this
// program as a host loads it, like the key KEYPATH\Preset); KEYPATH is a key
// below HKEY_CURRENT_USER; TAG goes into the texts so that a file left over
// from another run is not taken for this one's. Exit status 0 when all is
// well; every mismatch is reported.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "host/common/plugin_library.h"
#include "platform/registry.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace pf = tv::platform;
using tv::tstring;

namespace {

// Only Fail raises this count, and main turns it into the exit status, so a run goes on past a
// mismatch and can report several.
int gFailures = 0;

// Returns nothing, so a void function can write "return Fail(...)" to report and leave in one
// step.
void Fail(const std::string &what, const std::string &expected, const std::string &actual) {
    std::fprintf(stderr, "%s: expected \"%s\", got \"%s\"\n", what.c_str(), expected.c_str(), actual.c_str());
    ++gFailures;
}

tstring T(const std::string &utf8) { return tv::FromUtf8(utf8); }

// Makes bytes that depend on the tag and the length alone, so Check can compute again what Write
// stored. For the tag "A" the seed is 17 * 31 + 65 = 592; byte 0 is the low eight bits of 592, 80,
// and byte 1 those of 296 + 13 = 309, 53. Changing the formula makes stores written by an earlier
// build fail the check.
std::vector<unsigned char> Pattern(std::size_t n, const std::string &tag) {
    std::vector<unsigned char> bytes(n);
    unsigned seed = 17;
    for (char c : tag) seed = seed * 31 + static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((seed >> (i % 8)) + i * 13);
    return bytes;
}

// Spells the text out as 16-bit units, low byte first, with a two-byte terminator, so the result
// does not depend on the width or byte order of tchar in this build. "a" gives 61 00 00 00; an
// empty text gives just the terminator.
std::vector<unsigned char> Utf16z(const tstring &s) {
    std::vector<unsigned char> out;
    for (tv::tchar c : s) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

std::string Hex(const std::vector<unsigned char> &bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

struct Setting {
    const char *key;
    int value;
};
// The negative value shows whether a sign survives both the decimal text of the profile and the
// raw four bytes of the registry.
const Setting kPreset[] = {{"Pitch", 150}, {"Base", 400}, {"ExcType", 2}, {"ExcLen", -20}};

// The quotes and the backslash must come back unchanged even from a store that quotes or escapes
// its texts.
std::string UnicodeText(const std::string &tag) { return tag + " Grüße, \"Привет\" C:\\ ✓"; }
// Texts whose registry form is not a plain quoted text.
const std::vector<unsigned char> kOtherValues[] = {
    {'a', 0, '\r', 0, '\n', 0, 'b', 0, 0, 0},        // REG_SZ over two lines
    {'%', 0, 'A', 0, '%', 0, 0, 0},                   // REG_EXPAND_SZ
    {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0},                // REG_MULTI_SZ
    {1, 2, 3, 4, 5, 6, 7, 8},                          // REG_QWORD
};
// Runs parallel to kOtherValues and kOtherNames: one index picks the bytes, type and name of a
// value. The loops in Write and Check count to a literal 4, so a new entry needs all three arrays
// and both loops changed.
const uint32_t kOtherTypes[] = {1, 2, 7, 11};
const char *const kOtherNames[] = {"Lines", "Expand", "Multi", "Qword"};

// A profile file with texts beyond ASCII. Windows writes a new file in its
// 8-bit code page, which cannot hold them all; a file that starts as UTF-16
// is kept in UTF-16, so the Windows side starts it so.
void PrepareUnicodeFile(const tstring &file) {
#if defined(_WIN32)
    // A file that is already there keeps its contents and its encoding; the mark goes only into a
    // new, empty one.
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // FF FE is the UTF-16 byte order mark, low byte first. The length 2 leaves out the literal's
    // terminating zero, which would otherwise become part of the text.
    WriteFile(h, "\xFF\xFE", 2, &written, nullptr);
    CloseHandle(h);
#else
    (void)file;
#endif
}

// Each value differs from the one kPreset has for the same key, so a mix-up of the two sets shows.
// The order must be that of the members in Field.
const Setting kSaved[] = {{"Pitch", 175}, {"Base", 410}, {"ExcType", 1}, {"ExcLen", 25}};

// The library is opened on first use and, being a static object, stays loaded until the program
// exits, which keeps the returned pointer valid. A failed load is reported here and gives null.
const tvhost::PluginEntries *Library() {
    static tvhost::PluginLibrary library;
    if (!library.IsOpen()) {
        std::string error;
        if (!library.Open(tvhost::PluginLibrary::ExecutableFolder() + tvhost::PluginLibrary::DefaultFileName(),
                          error)) {
            Fail("loading the plug-in library", "loaded", error);
            return nullptr;
        }
    }
    return &library.Entries();
}

// Joins an index of kSaved to its member: 0 is Pitch, 3 is ExcLen. The index is not checked, so it
// must stay within 0 to 3.
int32_t *Field(EffectInstance *instance, int i) {
    int32_t *fields[] = {&instance->Pitch, &instance->Base, &instance->ExcType, &instance->ExcLen};
    return fields[i];
}

// The plug-in's own preset saving: one profile section and one registry key.
void SavePresets(const tstring &file, const tstring &section, const tstring &keyPath) {
    const tvhost::PluginEntries *plugin = Library();
    // When the library did not load, this adds a second report to the one Library has made.
    if (!plugin || !plugin->SavePreset) return Fail("SavePreset", "exported", "missing");
    EffectInstance *instance = nullptr;
    if (plugin->Initialize(nullptr, nullptr, nullptr, &instance) != 1) return Fail("Initialize", "1", "0");
    for (int i = 0; i < 4; ++i) *Field(instance, i) = kSaved[i].value;
    // A file name with a null root selects the profile, and the second argument is then the
    // section. The registry call below passes a null file and a root, and the second argument
    // becomes the key path.
    if (plugin->SavePreset(file.c_str(), section.c_str(), nullptr, instance) != 1)
        Fail("SavePreset to the profile file", "1", "0");
    if (plugin->SavePreset(nullptr, keyPath.c_str(), TESSIVAR_HKEY_CURRENT_USER, instance) != 1)
        Fail("SavePreset to the registry", "1", "0");
    // Both saves use this one instance, so it is freed only after the second.
    plugin->Free(instance);
}

// Reads back what SavePresets stored. Each store gets an instance of its own from LoadPreset, so a
// value found in one cannot hide its absence from the other.
void LoadPresets(const tstring &file, const tstring &section, const tstring &keyPath) {
    const tvhost::PluginEntries *plugin = Library();
    if (!plugin) return;
    // The pointers borrow from the function's arguments, so the table must not outlive the call.
    struct Store {
        const char *what;
        const tessivar_char *file, *section;
        TessivarRegistryRoot root;
    } stores[] = {{"profile preset", file.c_str(), section.c_str(), nullptr},
                  {"registry preset", nullptr, keyPath.c_str(), TESSIVAR_HKEY_CURRENT_USER}};
    for (const Store &store : stores) {
        EffectInstance *instance = nullptr;
        if (plugin->LoadPreset(store.file, store.section, store.root, &instance) != 1) {
            Fail(store.what, "loaded", "LoadPreset returned 0");
            continue;
        }
        for (int i = 0; i < 4; ++i)
            if (*Field(instance, i) != kSaved[i].value)
                Fail(std::string(store.what) + " " + kSaved[i].key, std::to_string(kSaved[i].value),
                     std::to_string(*Field(instance, i)));
        plugin->Free(instance);
    }
}

// A failed profile write is reported and the rest still runs, but a key that cannot be created
// ends the function, as the remaining writes need its handle.
void Write(const tstring &base, const tstring &keyPath, const std::string &tag) {
    const tstring ascii = base + T("-ascii.ini"), unicode = base + T("-unicode.ini");
    const tstring section = T("Preset " + tag);
    SavePresets(base + T("-preset.ini"), section, keyPath + T("\\Preset"));
    for (const Setting &s : kPreset)
        if (!pf::WritePrivateProfileString(section.c_str(), T(s.key).c_str(), T(std::to_string(s.value)).c_str(),
                                           ascii.c_str()))
            Fail("writing " + std::string(s.key), "success", "failure");
    // Has to come before the first write to this file, because it does nothing once the file
    // exists.
    PrepareUnicodeFile(unicode);
    if (!pf::WritePrivateProfileString(T("Texte").c_str(), T("Gruß").c_str(), T(UnicodeText(tag)).c_str(),
                                       unicode.c_str()))
        Fail("writing Gruß", "success", "failure");
    const auto data = Pattern(24, tag);
    if (!pf::WritePrivateProfileStruct(T("Texte").c_str(), T("Data").c_str(), data.data(),
                                       static_cast<uint32_t>(data.size()), unicode.c_str()))
        Fail("writing Data", "success", "failure");

    pf::RegistryKey key = nullptr;
    if (long r = pf::RegCreateKeyEx(TESSIVAR_HKEY_CURRENT_USER, keyPath.c_str(), 0, pf::kKeyWrite, &key)) {
        Fail("creating the key", "0", std::to_string(r));
        return;
    }
    // Stores the four bytes of the int as they lie in memory under a type that says nothing about
    // them. Check expects them low byte first, so 400 must be 90 01 00 00.
    for (const Setting &s : kPreset) pf::RegSetValueEx(key, T(s.key).c_str(), pf::kRegNone, &s.value, 4);
    const uint32_t count = 7;
    pf::RegSetValueEx(key, T("Count").c_str(), pf::kRegDword, &count, 4);
    const auto name = Utf16z(T(UnicodeText(tag)));
    // Type 1 is REG_SZ, whose size counts bytes and here includes the terminator; type 3 below is
    // REG_BINARY.
    pf::RegSetValueEx(key, T("Name").c_str(), 1, name.data(), static_cast<uint32_t>(name.size()));
    const auto blob = Pattern(200, tag);
    pf::RegSetValueEx(key, T("Blob").c_str(), 3, blob.data(), static_cast<uint32_t>(blob.size()));
    for (int i = 0; i < 4; ++i)
        pf::RegSetValueEx(key, T(kOtherNames[i]).c_str(), kOtherTypes[i], kOtherValues[i].data(),
                          static_cast<uint32_t>(kOtherValues[i].size()));
    pf::RegCloseKey(key);
    // The variable is used again for the child, so the parent had to be closed first. The child is
    // created by its full path here, while Check opens it relative to its parent.
    if (long r = pf::RegCreateKeyEx(TESSIVAR_HKEY_CURRENT_USER, (keyPath + T("\\Child")).c_str(), 0, pf::kKeyWrite,
                                    &key)) {
        Fail("creating the child key", "0", std::to_string(r));
        return;
    }
    const int32_t level = 3;
    pf::RegSetValueEx(key, T("Level").c_str(), pf::kRegNone, &level, 4);
    pf::RegCloseKey(key);
}

void CheckValue(pf::RegistryKey key, const char *name, uint32_t type, const std::vector<unsigned char> &expected) {
    std::vector<unsigned char> buffer(1024);
    // 99 is none of the types written, so a type the query leaves unset shows as a mismatch. The
    // size goes in as the buffer's capacity and comes back as the value's length.
    uint32_t actualType = 99, size = static_cast<uint32_t>(buffer.size());
    const long r = pf::RegQueryValueEx(key, T(name).c_str(), &actualType, buffer.data(), &size);
    if (r) return Fail(std::string("reading value ") + name, "0", std::to_string(r));
    // Without this cut a 200-byte value would be compared as 1024 bytes and never match.
    buffer.resize(size);
    if (actualType != type) Fail(std::string("type of ") + name, std::to_string(type), std::to_string(actualType));
    if (buffer != expected) Fail(std::string("bytes of ") + name, Hex(expected), Hex(buffer));
}

// Shifts an unsigned copy, so negative numbers split cleanly: -20 is FFFFFFEC and gives EC FF FF
// FF.
std::vector<unsigned char> Le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u >> 16),
            static_cast<unsigned char>(u >> 24)};
}

void Check(const tstring &base, const tstring &keyPath, const std::string &tag) {
    const tstring ascii = base + T("-ascii.ini"), unicode = base + T("-unicode.ini");
    const tstring section = T("Preset " + tag);
    LoadPresets(base + T("-preset.ini"), section, keyPath + T("\\Preset"));
    for (const Setting &s : kPreset) {
        // The default 12345 is no expected value, so a missing key cannot pass. The cast brings a
        // negative number back if it is returned unsigned: 4294967276 becomes -20.
        const auto v = static_cast<int32_t>(
            pf::GetPrivateProfileInt(section.c_str(), T(s.key).c_str(), 12345, ascii.c_str()));
        if (v != s.value) Fail(std::string("profile ") + s.key, std::to_string(s.value), std::to_string(v));
    }
    tv::tchar text[1024];
    // Section and key are spelled in other case than Write used, so this also checks that names
    // are matched without regard to case, beyond plain ASCII keys too.
    pf::GetPrivateProfileString(T("texte").c_str(), T("GRUß").c_str(), T("missing").c_str(), text, 1024,
                                unicode.c_str());
    if (tv::ToUtf8(text) != UnicodeText(tag)) Fail("profile Gruß", UnicodeText(tag), tv::ToUtf8(text));
    const auto expected = Pattern(24, tag);
    std::vector<unsigned char> data(expected.size());
    if (!pf::GetPrivateProfileStruct(T("Texte").c_str(), T("Data").c_str(), data.data(),
                                     static_cast<uint32_t>(data.size()), unicode.c_str()))
        Fail("profile Data", "a structure with a good checksum", "none");
    else if (data != expected)
        Fail("profile Data", Hex(expected), Hex(data));

    pf::RegistryKey key = nullptr;
    if (long r = pf::RegOpenKeyEx(TESSIVAR_HKEY_CURRENT_USER, keyPath.c_str(), 0, pf::kKeyRead, &key))
        return Fail("opening the key", "0", std::to_string(r));
    for (const Setting &s : kPreset) {
        // As the plug-in reads them: four bytes, type not asked for.
        int32_t v = 12345;
        uint32_t size = 4;
        const long r = pf::RegQueryValueEx(key, T(s.key).c_str(), nullptr, &v, &size);
        if (r || v != s.value)
            Fail(std::string("registry ") + s.key, std::to_string(s.value),
                 std::to_string(v) + " (result " + std::to_string(r) + ")");
        // Reads the value a second time with its type and a larger buffer, which also proves that
        // it is exactly four bytes long; the read above could not tell.
        CheckValue(key, s.key, pf::kRegNone, Le32(s.value));
    }
    CheckValue(key, "Count", pf::kRegDword, Le32(7));
    CheckValue(key, "Name", 1, Utf16z(T(UnicodeText(tag))));
    CheckValue(key, "Blob", 3, Pattern(200, tag));
    for (int i = 0; i < 4; ++i) CheckValue(key, kOtherNames[i], kOtherTypes[i], kOtherValues[i]);
    pf::RegistryKey child = nullptr;
    // A missing child is reported without returning, so the parent key is still closed below.
    if (long r = pf::RegOpenKeyEx(key, T("Child").c_str(), 0, pf::kKeyRead, &child)) {
        Fail("opening the child key", "0", std::to_string(r));
    } else {
        CheckValue(child, "Level", pf::kRegNone, Le32(3));
        pf::RegCloseKey(child);
    }
    pf::RegCloseKey(key);
}

}  // namespace

int main(int argc, char **argv) {
    // The count is tested first, so argv[1] is read only when it is there. Status 2 keeps a wrong
    // call apart from a mismatch, which gives 1.
    if (argc != 5 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check BASE KEYPATH TAG\n", argv[0]);
        return 2;
    }
    const tstring base = T(argv[2]), keyPath = T(argv[3]);
    if (std::strcmp(argv[1], "write") == 0) Write(base, keyPath, argv[4]);
    else Check(base, keyPath, argv[4]);
    // The count itself would not do as a status: where only eight bits of it are kept, 256
    // failures would read as 0.
    return gFailures ? 1 : 0;
}
