// Saving and loading presets through the exported entry points, with the
// profile-file and registry stores (the XML store is driven through the
// exports in the client tests, which can make the host's elements).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/stream_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace tvtest;
namespace fs = std::filesystem;

namespace {

using Text = std::basic_string<tessivar_char>;

// The counter tells apart names made within one clock tick, and the clock part tells apart runs of
// the program, since the counter starts again at 0 in each. The result holds just digits and one
// hyphen, so it fits in a file name as well as in a registry key name.
std::string Unique() {
    static int counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(static_cast<unsigned long long>(now) % 1000000007ull) + "-" + std::to_string(counter++);
}

std::string ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Values {
    int32_t pitch, base, excType, excLen;
};

// Copies the four integer settings and leaves Analysis out, so a test about that field has to read
// the instance itself.
Values Of(const EffectInstance *i) { return {i->Pitch, i->Base, i->ExcType, i->ExcLen}; }

// Joins the settings in declaration order, so one string comparison covers all four and a failure
// prints both sets in full. Values{60, 1, 2, 3} becomes "60 1 2 3".
std::string Shown(const Values &v) {
    return std::to_string(v.pitch) + " " + std::to_string(v.base) + " " + std::to_string(v.excType) + " " +
           std::to_string(v.excLen);
}

// Gives each test a folder and a registry key path of its own. GoogleTest builds a new fixture
// object per test, so the member initialisers run again and no test sees what another one saved.
class PresetEntries : public ::testing::Test {
protected:
    fs::path folder = fs::temp_directory_path() / ("tessivar-presets-" + Unique());
    Text keyPath = T(("Software\\TessivarTests\\abi-" + Unique()).c_str());
    const TessivarRegistryRoot user = TESSIVAR_HKEY_CURRENT_USER;

    void SetUp() override {
        fs::create_directories(folder);
#if !defined(_WIN32)
        // Has to be set before the test's first registry call. The registry store then keeps its
        // root files, such as HKEY_CURRENT_USER.reg, in this test's folder, where removing the
        // folder clears them too.
        setenv("TESSIVAR_REGISTRY_DIR", folder.c_str(), 1);
#endif
    }
    void TearDown() override {
#if defined(_WIN32)
        RegDeleteTreeW(HKEY_CURRENT_USER, keyPath.c_str());
        // RegDeleteKeyW refuses a key that still has subkeys, so the shared parent goes away only
        // when no other test's key is left under it.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TessivarTests");
#else
        unsetenv("TESSIVAR_REGISTRY_DIR");
#endif
        // The overload taking an error code reports failure without throwing, so a file that can't
        // be removed doesn't turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Returns the string by value. A caller either keeps it in a Text variable or uses its c_str()
    // within the same full expression, as the temporary dies after that.
    Text File(const char *name) const { return T((folder / name).string().c_str()); }

    // Saves `v` through SavePreset, returns its result.
    int32_t Save(const tessivar_char *file, const tessivar_char *section, TessivarRegistryRoot root, Values v) {
        EffectInstance *i = NewInstance(v.pitch);
        i->Base = v.base;
        i->ExcType = v.excType;
        i->ExcLen = v.excLen;
        // A copy of the whole record, so the comparison after saving also covers fields that
        // Values doesn't carry.
        const EffectInstance before = *i;
        const int32_t result = Plugin().SavePreset(file, section, root, i);
        EXPECT_EQ(std::memcmp(&before, i, sizeof before), 0) << "saving changes nothing in the instance";
        Plugin().Free(i);
        return result;
    }
    // Loads the same preset twice, through LoadPreset and through Initialize, and expects both to
    // return 1 and give byte-identical records. A missing file, section or key therefore has to
    // count as success here, with defaults filled in.
    Values Load(const tessivar_char *file, const tessivar_char *section, TessivarRegistryRoot root) {
        EffectInstance *a = nullptr, *b = nullptr;
        EXPECT_EQ(Plugin().LoadPreset(file, section, root, &a), 1);
        EXPECT_EQ(Plugin().Initialize(file, section, root, &b), 1);
        EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0) << "LoadPreset and Initialize load alike";
        const Values v = Of(a);
        Plugin().Free(a);
        Plugin().Free(b);
        return v;
    }
};

}  // namespace

TEST_F(PresetEntries, SaveThenLoadInEachStore) {
    ASSERT_NE(Plugin().SavePreset, nullptr) << "SavePreset is exported";
    ASSERT_NE(Plugin().SavePresetXml, nullptr) << "SavePresetXml is exported";
    const Text file = File("presets.ini");
    const Text section = T("Voice 1");
    // The negative Base and the largest int32_t value check that the sign and all ten digits
    // survive the trip through text.
    const Values saved{150, -3, 7, 2147483647};
    EXPECT_EQ(Save(file.c_str(), section.c_str(), nullptr, saved), 1);
    EXPECT_EQ(Shown(Load(file.c_str(), section.c_str(), nullptr)), Shown(saved)) << "profile file";
    // ReadAll opens the file in binary mode, so the comparison pins down the CRLF line ends and
    // the order of the keys as well as the values.
    EXPECT_EQ(ReadAll(folder / "presets.ini"),
              "[Voice 1]\r\nPitch=150\r\nBase=-3\r\nExcType=7\r\nExcLen=2147483647\r\n");

    // Differs from the first set in every field, so a registry load that returned the profile
    // file's values would show.
    const Values other{60, 1, 2, 3};
    EXPECT_EQ(Save(nullptr, keyPath.c_str(), user, other), 1);
    EXPECT_EQ(Shown(Load(nullptr, keyPath.c_str(), user)), Shown(other)) << "registry";
}

TEST_F(PresetEntries, ProfileSectionWithOnlyPitch) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load reads it. Binary mode keeps Windows from turning "\r\n" into "\r\r\n".
    std::ofstream(folder / "only.ini", std::ios::binary) << "[Voice]\r\nPitch=150\r\n";
    const Text file = File("only.ini");
    // Pitch comes from the file, and 400, 2 and 20 are the defaults for the absent keys. With no
    // file at all, Pitch falls back as well, to 100.
    EXPECT_EQ(Shown(Load(file.c_str(), T("Voice").c_str(), nullptr)), "150 400 2 20");
    EXPECT_EQ(Shown(Load(File("missing.ini").c_str(), T("Voice").c_str(), nullptr)), "100 400 2 20");
}

TEST_F(PresetEntries, RegistryRootAndFileReadOnlyTheRegistry) {
    // The section carries the same name as the registry key, so a load that wrongly turned to the
    // file would find it and give "150 1 2 20" instead of the registry's "70 400 2 20".
    std::ofstream(folder / "both.ini", std::ios::binary) << "[" << std::string(keyPath.begin(), keyPath.end())
                                                         << "]\r\nPitch=150\r\nBase=1\r\n";
    const Text file = File("both.ini");
    EXPECT_EQ(Save(nullptr, keyPath.c_str(), user, {70, 400, 2, 20}), 1);
    EXPECT_EQ(Shown(Load(file.c_str(), keyPath.c_str(), user)), "70 400 2 20");
    const std::string before = ReadAll(folder / "both.ini");
    EXPECT_EQ(Save(file.c_str(), keyPath.c_str(), user, {80, 400, 2, 20}), 1);
    EXPECT_EQ(ReadAll(folder / "both.ini"), before) << "saving writes only the registry";
}

TEST_F(PresetEntries, KeyThatCannotBeCreatedReturns0AndWritesNothing) {
    // A handle value that the store must not accept as a root. Saving reports 0, while loading
    // still returns 1 and yields the defaults.
    const TessivarRegistryRoot noRoot = reinterpret_cast<TessivarRegistryRoot>(static_cast<uintptr_t>(0x4321));
    EXPECT_EQ(Save(nullptr, keyPath.c_str(), noRoot, {150, 1, 2, 3}), 0);
    EXPECT_EQ(Shown(Load(nullptr, keyPath.c_str(), noRoot)), "100 400 2 20");
    EXPECT_EQ(Shown(Load(nullptr, keyPath.c_str(), user)), "100 400 2 20") << "nothing went anywhere else";
#if !defined(_WIN32)
    // Our store: a root file that cannot be parsed is never written over.
    const std::string garbage = "this is no registry export\n";
    std::ofstream(folder / "HKEY_CURRENT_USER.reg", std::ios::binary) << garbage;
    EXPECT_EQ(Save(nullptr, keyPath.c_str(), user, {150, 1, 2, 3}), 0);
    EXPECT_EQ(ReadAll(folder / "HKEY_CURRENT_USER.reg"), garbage);
    // Loading from the unparsable root file isn't an error either: it gives the defaults, just as
    // an absent key does.
    EXPECT_EQ(Shown(Load(nullptr, keyPath.c_str(), user)), "100 400 2 20");
#endif
}

TEST_F(PresetEntries, NoStoreSavesNothingAndSucceeds) {
    EXPECT_EQ(Save(nullptr, nullptr, nullptr, {150, 1, 2, 3}), 1);
    EffectInstance *i = NewInstance(150);
    EXPECT_EQ(Plugin().SavePresetXml(nullptr, i), 1) << "no element: nothing to save into";
    Plugin().Free(i);
    // Pitch is back at 100, not the 150 just passed to both save functions, so neither kept it
    // anywhere.
    EXPECT_EQ(Shown(Load(nullptr, nullptr, nullptr)), "100 400 2 20");
}

// The analysis setting travels in every store under "Analysis": written when
// robust or when the store already has the key (so a design save replaces a
// robust one), left out otherwise (so stores stay as hosts have always
// written them); a value other than 0 or 1 loads as the design's.
TEST_F(PresetEntries, AnalysisTravelsInEachStore) {
    const Text file = File("analysis.ini");
    const Text section = T("Voice");
    // Holds the arguments that select a store. The pointers are borrowed from the strings above
    // and from keyPath, which outlive the array.
    struct Store {
        const char *what;
        const tessivar_char *file;
        const tessivar_char *section;
        TessivarRegistryRoot root;
    } const stores[] = {{"profile file", file.c_str(), section.c_str(), nullptr},
                        {"registry", nullptr, keyPath.c_str(), user}};
    auto save = [](const Store &s, uint8_t analysis) {
        EffectInstance *i = NewInstance(150);
        i->Analysis = analysis;
        const int32_t result = Plugin().SavePreset(s.file, s.section, s.root, i);
        Plugin().Free(i);
        return result;
    };
    auto load = [](const Store &s) {
        EffectInstance *i = nullptr;
        EXPECT_EQ(Plugin().Initialize(s.file, s.section, s.root, &i), 1);
        // The -1 stands for a failed load and equals neither analysis constant, so the caller's
        // comparison fails too.
        const int analysis = i ? i->Analysis : -1;
        const int32_t pitch = i ? i->Pitch : -1;
        EXPECT_EQ(pitch, 150) << s.what << ": the other settings still load";
        Plugin().Free(i);
        return analysis;
    };
    // The order matters: the robust save puts the key into the store, so the design save after it
    // has to overwrite the key, because leaving it out would let the old 1 load again.
    for (const Store &s : stores) {
        EXPECT_EQ(save(s, TESSIVAR_ANALYSIS_ROBUST), 1) << s.what;
        EXPECT_EQ(load(s), TESSIVAR_ANALYSIS_ROBUST) << s.what;
        EXPECT_EQ(save(s, TESSIVAR_ANALYSIS_DESIGN), 1) << s.what;
        EXPECT_EQ(load(s), TESSIVAR_ANALYSIS_DESIGN) << s.what << ": a design save replaces a robust one";
        EXPECT_EQ(save(s, 9), 1) << s.what;
        EXPECT_EQ(load(s), TESSIVAR_ANALYSIS_DESIGN) << s.what << ": an unknown value saves as the design's";
    }
    // The last save passed 9, yet the file holds 0. Loading alone couldn't show this, since a
    // stored 9 would load as the design's value as well.
    EXPECT_EQ(ReadAll(folder / "analysis.ini"), "[Voice]\r\nPitch=150\r\nBase=400\r\nExcType=2\r\nExcLen=20\r\nAnalysis=0\r\n");

    // Written by hand: unknown values (also those an integer reader would
    // take as 1), and a store without the key.
    const struct {
        // 4294967297 is 2^32 + 1, which becomes 1 when cut to 32 bits. A reader that stops at the
        // first non-digit would take "1;c" and "1.0" as 1, and one that accepts hexadecimal would
        // take "0x1" so. The last entry merely repeats Pitch, leaving the section without the key.
        const char *line;
        int analysis;
    } texts[] = {{"Analysis=1", TESSIVAR_ANALYSIS_ROBUST},  {"Analysis=7", TESSIVAR_ANALYSIS_DESIGN},
                 {"Analysis=4294967297", TESSIVAR_ANALYSIS_DESIGN}, {"Analysis=1;c", TESSIVAR_ANALYSIS_DESIGN},
                 {"Analysis=1.0", TESSIVAR_ANALYSIS_DESIGN},        {"Analysis=0x1", TESSIVAR_ANALYSIS_DESIGN},
                 {"Analysis=", TESSIVAR_ANALYSIS_DESIGN},           {"Pitch=150", TESSIVAR_ANALYSIS_DESIGN}};
    const Text odd = File("odd.ini");
    for (const auto &t : texts) {
        // Opening the stream truncates the file, so each round sees only its own line.
        std::ofstream(folder / "odd.ini", std::ios::binary) << "[A]\r\nPitch=150\r\n" << t.line << "\r\n";
        EXPECT_EQ(load({t.line, odd.c_str(), T("A").c_str(), nullptr}), t.analysis) << t.line;
    }
    const Text fresh = File("fresh.ini");
    EXPECT_EQ(save({"fresh", fresh.c_str(), section.c_str(), nullptr}, TESSIVAR_ANALYSIS_DESIGN), 1);
    EXPECT_EQ(ReadAll(folder / "fresh.ini"), "[Voice]\r\nPitch=150\r\nBase=400\r\nExcType=2\r\nExcLen=20\r\n")
        << "a design preset in a store that never held the key is written as before";
}

TEST_F(PresetEntries, RegistryStoreWithoutKeyPathIsRefused) {
    // Without a key path the values would land directly under the root.
    EXPECT_EQ(Save(nullptr, nullptr, user, {150, 1, 2, 3}), 0);
    // A root selects the registry even when a file is named, so the file must not serve as a
    // fallback for the missing key path.
    EXPECT_EQ(Save(File("beside.ini").c_str(), nullptr, user, {150, 1, 2, 3}), 0);
#if defined(_WIN32)
    EXPECT_NE(RegQueryValueExW(HKEY_CURRENT_USER, L"Pitch", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
        << "a value was written under the root";
#else
    // The folder would hold beside.ini as well as any registry root file, so one check covers both
    // stores.
    EXPECT_TRUE(fs::is_empty(folder)) << "a store was written";
#endif
    EXPECT_EQ(Shown(Load(nullptr, nullptr, user)), "100 400 2 20");
}
