// preset_tool write|check BASE KEYPATH TAG
//
// write: saves a preset (the four settings through SavePreset, and one value
// of every other kind through SaveParameters) into the profile file
// BASE-preset.ini, section "Voice", and under HKEY_CURRENT_USER\KEYPATH.
// check: loads both back and compares with what `write` with the same TAG
// saves. Exit status 0 when everything matches.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "presets/persistence.h"
#include "tessivar/tessivar.h"

using tv::tstring;

namespace {

// Mismatches counted by Expect across both stores; main turns any count above zero into exit
// status 1.
int gFailures = 0;

// Reports a mismatch and carries on, so one run lists every value that differs instead of stopping
// at the first.
void Expect(bool ok, const std::string &what, const std::string &expected, const std::string &actual) {
    if (ok) return;
    std::fprintf(stderr, "%s: expected %s, got %s\n", what.c_str(), expected.c_str(), actual.c_str());
    ++gFailures;
}

// What a build saves, different for each tag so that a stale value cannot pass.
struct Preset {
    int32_t settings[4];
    float ratio;
    double exact;
    tstring name;
    std::vector<unsigned char> blob;
};

// Builds the same preset in the writing and the checking process from the tag alone. The numbers
// follow from its length in bytes n, the name from its text. Tag "new" gives n = 3: settings 143,
// -403, 2 and the largest int32_t, and a blob of 8 bytes whose last is 7 * 37 + 3 = 262, stored as
// 6.
Preset For(const std::string &tag) {
    const int32_t n = static_cast<int32_t>(tag.size());
    Preset p{{140 + n, -400 - n, 2, 2147483647}, 0.1f * static_cast<float>(n), 3.14159265 * n,
             tv::FromUtf8("Voice " + tag), {}};
    for (int i = 0; i < 5 + n; ++i) p.blob.push_back(static_cast<unsigned char>(i * 37 + n));
    return p;
}

const tstring kKeyNames[] = {TV_TEXT("Ratio"), TV_TEXT("Exact"), TV_TEXT("Name"), TV_TEXT("Blob")};
// Points into the strings of kKeyNames, which therefore has to be defined first and stay
// unchanged.
const tv::tchar *const kKeys[] = {kKeyNames[0].c_str(), kKeyNames[1].c_str(), kKeyNames[2].c_str(),
                                  kKeyNames[3].c_str()};
// One word for each key, in the order of kKeys; the value addresses passed to SaveParameters and
// LoadParameters follow the same order.
const tv::tchar kTypes[] = TV_TEXT("FLOAT DOUBLE STRING LSS");

bool Write(const tv::tchar *file, const tv::tchar *section, TessivarRegistryRoot root, const Preset &p) {
    EffectInstance *instance = nullptr;
    if (Initialize(nullptr, nullptr, nullptr, &instance) != 1) return false;
    // Fills four settings with one copy, which relies on the instance holding them as consecutive
    // int32_t values in this order, beginning at Pitch. Check reads them back by the same layout.
    std::memcpy(&instance->Pitch, p.settings, sizeof p.settings);
    const bool settings = SavePreset(file, section, root, instance) == 1;
    Free(instance);
    // The preset is const, so the save gets addresses of local copies. The block only borrows the
    // vector's storage, and bytes has to outlive the call.
    float ratio = p.ratio;
    double exact = p.exact;
    tstring name = p.name;
    std::vector<unsigned char> bytes = p.blob;
    tv::LssBlock blob{static_cast<int32_t>(bytes.size()), bytes.data()};
    const bool others = tv::SaveParameters(file, section, root, nullptr, kKeys, kTypes, &ratio, &exact, &name, &blob) == 1;
    return settings && others;
}

void Check(const char *store, const tv::tchar *file, const tv::tchar *section, TessivarRegistryRoot root,
           const Preset &p, bool textForm) {
    const std::string where = store;
    EffectInstance *instance = nullptr;
    LoadPreset(file, section, root, &instance);
    for (int i = 0; i < 4; ++i) {
        const int32_t got = (&instance->Pitch)[i];
        Expect(got == p.settings[i], where + " setting " + std::to_string(i), std::to_string(p.settings[i]),
               std::to_string(got));
    }
    Free(instance);
    // Start values that no preset contains: For never yields a negative ratio or exact, its name
    // is never empty and its blob has at least 5 bytes. A value the load leaves untouched
    // therefore counts as a mismatch.
    float ratio = -1;
    double exact = -1;
    tstring name;
    tv::LssBlock blob{0, nullptr};
    tv::LoadParameters(file, section, root, nullptr, kKeys, kTypes, &ratio, &exact, &name, &blob);
    // Texts hold six significant digits ("%g"); the registry keeps every bit.
    char buffer[64];
    // For the text form the expected number takes the same trip through "%g" and TextToDouble, so
    // that exact equality can be asked for. With n = 3, exact is 9.42477795, its text "9.42478",
    // and the value wanted 9.42478.
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(p.ratio));
    const float ratioWanted = textForm ? static_cast<float>(TextToDouble(tv::FromUtf8(buffer).c_str())) : p.ratio;
    std::snprintf(buffer, sizeof buffer, "%g", p.exact);
    const double exactWanted = textForm ? TextToDouble(tv::FromUtf8(buffer).c_str()) : p.exact;
    Expect(ratio == ratioWanted, where + " FLOAT", std::to_string(ratioWanted), std::to_string(ratio));
    Expect(exact == exactWanted, where + " DOUBLE", std::to_string(exactWanted), std::to_string(exact));
    Expect(name == p.name, where + " STRING", tv::ToUtf8(p.name), tv::ToUtf8(name));
    // The pointer and the length are tested before memcmp, which would otherwise read through null
    // or past the shorter block.
    const bool same = blob.bytes && blob.byteCount == static_cast<int32_t>(p.blob.size()) &&
                      std::memcmp(blob.bytes, p.blob.data(), p.blob.size()) == 0;
    Expect(same, where + " LSS", std::to_string(p.blob.size()) + " bytes", std::to_string(blob.byteCount) + " bytes");
    // The loaded bytes belong to the caller, which releases them as an array; null is allowed
    // here.
    delete[] blob.bytes;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check BASE KEYPATH TAG\n", argv[0]);
        return 2;
    }
    const tstring file = tv::FromUtf8(std::string(argv[2]) + "-preset.ini");
    const tstring section = TV_TEXT("Voice");
    const tstring keyPath = tv::FromUtf8(argv[3]);
    const Preset preset = For(argv[4]);
    if (std::strcmp(argv[1], "write") == 0) {
        // A null root goes with the profile file, a null file with the registry key. The registry
        // is written only once the file has succeeded.
        const bool ok = Write(file.c_str(), section.c_str(), nullptr, preset) &&
                        Write(nullptr, keyPath.c_str(), TESSIVAR_HKEY_CURRENT_USER, preset);
        if (!ok) std::fprintf(stderr, "saving the preset failed\n");
        return ok ? 0 : 1;
    }
    // Both stores are checked even when the first has mismatches.
    Check("profile file", file.c_str(), section.c_str(), nullptr, preset, true);
    Check("registry", nullptr, keyPath.c_str(), TESSIVAR_HKEY_CURRENT_USER, preset, false);
    return gFailures == 0 ? 0 : 1;
}
