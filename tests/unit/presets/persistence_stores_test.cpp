// LoadParameters and SaveParameters with the profile-file and registry
// stores, on both targets: Linux against our stores, Windows (under Wine)
// against the system's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "presets/persistence.h"
#include "tests/unit/store_files.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace storetest;
using tv::LssBlock;
using tv::tchar;
using tv::tstring;
namespace pf = tv::platform;

namespace {

// Saves and loads groups of settings by a table of key names, a list of type words and one pointer
// for each, then checks both the values and the stored form. A null root sends the call to the
// profile file, and any other to the registry, even when a file is named too. Loading writes over
// variables that already hold defaults, so most tests prefill them and look at which ones changed.
// Blocks come back in memory allocated by the loader, which the tests release with delete[].
struct Keys {
    explicit Keys(std::vector<std::string> names) {
        // All texts are stored before the first pointer is taken, because a growing vector moves
        // its strings and would leave earlier pointers dangling.
        for (const std::string &n : names) texts.push_back(T(n.c_str()));
        for (const tstring &t : texts) table.push_back(t.c_str());
    }
    const tchar *const *data() const { return table.data(); }
    std::vector<tstring> texts;
    // Points into `texts`, so the table of a copied object would still refer to the original's
    // strings. It has no closing null: the type list has to match the number of keys used.
    std::vector<const tchar *> table;
};

const Keys kSettings({"Pitch", "Base", "ExcType", "ExcLen"});

// The defaults all differ and none is zero, so a value that was skipped, swapped or cleared can be
// told apart.
struct Four {
    int32_t v[4] = {100, 400, 2, 20};
};

// Loads in place, so what the caller put into `f` serves as the defaults. The words in the type
// list, the keys and the pointers match one for one, in the same order.
void LoadFour(const tchar *file, const tchar *section, TessivarRegistryRoot root, Four &f) {
    tv::LoadParameters(file, section, root, nullptr, kSettings.data(), T("INT INT INT INT").c_str(), &f.v[0], &f.v[1],
                       &f.v[2], &f.v[3]);
}

// Takes a copy, so a test can pass a temporary Four() and still have variables to point at.
int32_t SaveFour(const tchar *file, const tchar *section, TessivarRegistryRoot root, Four f) {
    return tv::SaveParameters(file, section, root, nullptr, kSettings.data(), T("INT INT INT INT").c_str(), &f.v[0],
                              &f.v[1], &f.v[2], &f.v[3]);
}

std::string Values(const Four &f) {
    return std::to_string(f.v[0]) + " " + std::to_string(f.v[1]) + " " + std::to_string(f.v[2]) + " " +
           std::to_string(f.v[3]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Profile file

class ProfilePersistence : public ::testing::Test {
protected:
    TempFolder folder;
    // Made from `folder`, which therefore has to be declared before it: members are initialised in
    // the order of their declaration.
    tstring file = folder.File("presets.ini");
    tstring section = T("Voice");
};

TEST_F(ProfilePersistence, SettingsRoundTripAndFileForm) {
    Four saved;
    saved.v[0] = 150;
    EXPECT_EQ(SaveFour(file.c_str(), section.c_str(), nullptr, saved), 1);
    EXPECT_EQ(ReadBytes(file), "[Voice]\r\nPitch=150\r\nBase=400\r\nExcType=2\r\nExcLen=20\r\n");
    Four loaded;
    // Cleared first, because three of the saved values equal the defaults and would otherwise look
    // right even if nothing was loaded.
    loaded.v[0] = loaded.v[1] = loaded.v[2] = loaded.v[3] = 0;
    LoadFour(file.c_str(), section.c_str(), nullptr, loaded);
    EXPECT_EQ(Values(loaded), "150 400 2 20");
}

TEST_F(ProfilePersistence, WhatIsMissingKeepsTheDefaults) {
    struct Case {
        const char *what;
        const char *contents;  // null: no file
        const char *section;
        const char *expected;
    } cases[] = {
        {"no file", nullptr, "Voice", "100 400 2 20"},
        {"no section", "[Other]\r\nPitch=1\r\n", "Voice", "100 400 2 20"},
        {"section without the keys", "[Voice]\r\nOther=1\r\n", "Voice", "100 400 2 20"},
        {"only Pitch", "[Voice]\r\nPitch=150\r\n", "Voice", "150 400 2 20"},
        {"keys in any case", "[VOICE]\r\npitch=1\r\nBASE=2\r\nexctype=3\r\nExcLEN=4\r\n", "voice", "1 2 3 4"},
        {"garbage", "\x01\x02garbage\r\n=\r\n[[[\r\n", "Voice", "100 400 2 20"},
    };
    for (const Case &c : cases) {
        // Each case has a file name of its own, so the case without a file really finds none and
        // no case reads another's contents.
        const tstring f = folder.File((std::string("case-") + c.what + ".ini").c_str());
        if (c.contents) WriteBytes(f, c.contents);
        Four loaded;
        LoadFour(f.c_str(), T(c.section).c_str(), nullptr, loaded);
        EXPECT_EQ(Values(loaded), c.expected) << c.what;
    }
}

// Each kind has its own text form: numbers with six significant digits, a padded string in quotes,
// and a block as two entries, one for its size and one for its bytes in hex.
TEST_F(ProfilePersistence, NumbersStringsAndBlocks) {
    Keys keys({"Ratio", "Exact", "Name", "Blob"});
    float ratio = 0.1f;
    double exact = 3.14159265;
    tstring name = T(" padded ");
    unsigned char bytes[] = {1, 0xAB, 0xFF};
    LssBlock blob{3, bytes};
    EXPECT_EQ(tv::SaveParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(),
                                 T("FLOAT DOUBLE STRING LSS").c_str(), &ratio, &exact, &name, &blob),
              1);
    const std::string text = ReadBytes(file);
    // The data line is looked for without its end, because checksum digits follow the three bytes.
    for (const char *line : {"Ratio=0.1\r\n", "Exact=3.14159\r\n", "Name=\" padded \"\r\n", "SIZE_LSS_Blob=3\r\n",
                             "DATA_LSS_Blob=01ABFF"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << Shown(text);
    // The line break in front keeps this from finding the two entries whose names only end in
    // "Blob".
    EXPECT_EQ(text.find("\nBlob="), std::string::npos) << "nothing under the key itself: " << Shown(text);

    float r = 0;
    double e = 0;
    tstring n = T("old");
    LssBlock b{0, nullptr};
    tv::LoadParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(),
                       T("FLOAT DOUBLE STRING LSS").c_str(), &r, &e, &n, &b);
    // "0.1" reads back as the same float, but the double lost everything after its sixth digit in
    // the file.
    EXPECT_EQ(r, 0.1f);
    EXPECT_EQ(e, 3.14159);
    EXPECT_EQ(n, T(" padded ")) << "blanks survive the reader's trimming";
    ASSERT_EQ(b.byteCount, 3);
    ASSERT_NE(b.bytes, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(b.bytes, b.bytes + 3), std::vector<unsigned char>(bytes, bytes + 3));
    delete[] b.bytes;
}

// Unlike the INT settings, which stay untouched, a missing entry of these kinds still changes its
// variable.
TEST_F(ProfilePersistence, MissingEntriesOfTheOtherKinds) {
    WriteBytes(file, "[Voice]\r\nOther=1\r\n");
    Keys keys({"Exact", "Name", "Blob"});
    double exact = 3.14159265;
    tstring name = T("was here");
    unsigned char sentinel = 0;
    // Points at a local variable, so the loader must replace the pointer without freeing the old
    // one.
    LssBlock blob{5, &sentinel};
    tv::LoadParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(), T("DOUBLE STRING LSS").c_str(),
                       &exact, &name, &blob);
    EXPECT_EQ(exact, 3.14159) << "a missing double comes back rounded to six digits";
    EXPECT_EQ(name, T("")) << "a missing string becomes empty";
    EXPECT_EQ(blob.byteCount, 0);
    EXPECT_NE(blob.bytes, nullptr) << "a new, empty block";
    EXPECT_NE(blob.bytes, &sentinel);
    delete[] blob.bytes;
}

// The last two digits are a checksum, the low byte of the sum: 0A + FF = 109, so 09 is right and
// 00 is not. On a mismatch the block keeps the stated size but holds zeros; a negative size gives
// an empty block.
TEST_F(ProfilePersistence, DamagedBlocksStayZero) {
    struct Case {
        const char *what;
        const char *contents;
        int32_t count;
        std::vector<int> bytes;
    } cases[] = {
        {"intact", "[Voice]\r\nSIZE_LSS_Blob=2\r\nDATA_LSS_Blob=0AFF09\r\n", 2, {0x0A, 0xFF}},
        {"bad checksum", "[Voice]\r\nSIZE_LSS_Blob=2\r\nDATA_LSS_Blob=0AFF00\r\n", 2, {0, 0}},
        {"no data", "[Voice]\r\nSIZE_LSS_Blob=3\r\n", 3, {0, 0, 0}},
        {"size beyond the data", "[Voice]\r\nSIZE_LSS_Blob=4\r\nDATA_LSS_Blob=0AFF09\r\n", 4, {0, 0, 0, 0}},
        {"negative size", "[Voice]\r\nSIZE_LSS_Blob=-7\r\nDATA_LSS_Blob=0AFF09\r\n", 0, {}},
    };
    Keys keys({"Blob"});
    for (const Case &c : cases) {
        WriteBytes(file, c.contents);
        LssBlock b{0, nullptr};
        tv::LoadParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(), T("LSS").c_str(), &b);
        ASSERT_EQ(b.byteCount, c.count) << c.what;
        ASSERT_NE(b.bytes, nullptr) << c.what;
        // `bytes` in a case has as many entries as the expected count, so this compares the whole
        // block.
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(b.bytes[i], c.bytes[i]) << c.what << " byte " << i;
        delete[] b.bytes;
    }
}

TEST_F(ProfilePersistence, StringsThatDoNotFitALine) {
    Keys keys({"Name"});
    const std::string longText(2000, 'x');
    tstring name = T(longText.c_str());
    EXPECT_EQ(tv::SaveParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(), T("STRING").c_str(),
                                 &name),
              1);
    tstring back;
    tv::LoadParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(), T("STRING").c_str(), &back);
    EXPECT_EQ(back, T(longText.substr(0, 1023).c_str())) << "cut to what a reader can read";

    // Taken after the first, successful save, so the comparison below shows that the refused one
    // left the older entry alone.
    const std::string before = ReadBytes(file);
    // Written as it stands, this text would end the entry and start another section with a Pitch
    // of its own.
    tstring broken = T("one\r\n[Evil]\r\nPitch=1");
    EXPECT_EQ(tv::SaveParameters(file.c_str(), section.c_str(), nullptr, nullptr, keys.data(), T("STRING").c_str(),
                                 &broken),
              0)
        << "a line break has no place in an entry";
    EXPECT_EQ(ReadBytes(file), before);
}

// Neither save may leave a file behind: the first has no folder to write to, and the second is
// refused for its null section.
TEST_F(ProfilePersistence, FailedWritesAreReported) {
    const tstring nowhere = folder.File("no-such-folder/presets.ini");
    EXPECT_EQ(SaveFour(nowhere.c_str(), section.c_str(), nullptr, Four()), 0);
    EXPECT_EQ(SaveFour(file.c_str(), nullptr, nullptr, Four()), 0) << "a profile entry needs a section";
    EXPECT_FALSE(Exists(file));
}

// ---------------------------------------------------------------------------
// Registry

class RegistryPersistence : public ScratchRegistryKey {
protected:
    const TessivarRegistryRoot user = TESSIVAR_HKEY_CURRENT_USER;

    // A value's type and bytes, or type ~0 when it cannot be read.
    std::pair<uint32_t, std::vector<unsigned char>> Query(const char *name) {
        pf::RegistryKey key = nullptr;
        // The type starts as ~0, so a key that cannot be opened already gives the agreed answer.
        // The room is 64 bytes, enough for the values queried here.
        std::pair<uint32_t, std::vector<unsigned char>> out{~0u, std::vector<unsigned char>(64)};
        if (pf::RegOpenKeyEx(user, path.c_str(), 0, pf::kKeyRead, &key) != 0) return out;
        uint32_t size = 64;
        // A failed query may still have stored a type, so the marker is set again.
        if (pf::RegQueryValueEx(key, T(name).c_str(), &out.first, out.second.data(), &size) != 0) out.first = ~0u;
        out.second.resize(size);
        pf::RegCloseKey(key);
        return out;
    }
    // The ASSERT only leaves this helper, not the test that called it, and it compiles only
    // because the helper returns nothing.
    void Set(const char *name, uint32_t type, const std::vector<unsigned char> &data) {
        pf::RegistryKey key = nullptr;
        ASSERT_EQ(pf::RegCreateKeyEx(user, path.c_str(), 0, pf::kKeyWrite, &key), 0);
        EXPECT_EQ(pf::RegSetValueEx(key, T(name).c_str(), type, data.data(), static_cast<uint32_t>(data.size())), 0);
        pf::RegCloseKey(key);
    }
};

// -150 is 0xFFFFFF6A, stored as 6A FF FF FF, and 0x01020304 comes back as 16909060. The sign and
// the byte order both survive.
TEST_F(RegistryPersistence, SettingsAreFourByteValuesWithoutAType) {
    Four saved;
    saved.v[0] = -150;
    saved.v[3] = 0x01020304;
    EXPECT_EQ(SaveFour(nullptr, path.c_str(), user, saved), 1);
    const auto pitch = Query("Pitch");
    EXPECT_EQ(pitch.first, pf::kRegNone);
    EXPECT_EQ(pitch.second, (std::vector<unsigned char>{0x6A, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Query("ExcLen").second, (std::vector<unsigned char>{4, 3, 2, 1})) << "least significant byte first";
    Four loaded;
    loaded.v[0] = loaded.v[1] = loaded.v[2] = loaded.v[3] = 0;
    LoadFour(nullptr, path.c_str(), user, loaded);
    EXPECT_EQ(Values(loaded), "-150 400 2 16909060");
}

// Only the length decides: 96 00 00 00 is 150 and 91 01 00 00 is 0x191 = 401, whereas the values
// of two and eight bytes leave 2 and 20 in place.
TEST_F(RegistryPersistence, ValuesOfAnotherLengthKeepTheDefault) {
    Set("Pitch", pf::kRegNone, {0x96, 0, 0, 0});
    Set("Base", pf::kRegDword, {0x91, 1, 0, 0});  // the type is not looked at
    Set("ExcType", pf::kRegNone, {9, 9});
    Set("ExcLen", pf::kRegNone, {1, 2, 3, 4, 5, 6, 7, 8});
    Four loaded;
    LoadFour(nullptr, path.c_str(), user, loaded);
    EXPECT_EQ(Values(loaded), "150 401 2 20");

    Four missing;
    LoadFour(nullptr, (path + T("\\Missing")).c_str(), user, missing);
    EXPECT_EQ(Values(missing), "100 400 2 20") << "a key that does not exist";
}

// Here the numbers are kept as their own four or eight bytes, not as text, so the double comes
// back exactly, unlike from a profile file.
TEST_F(RegistryPersistence, OtherKinds) {
    Keys keys({"Ratio", "Exact", "Name", "Blob"});
    float ratio = 0.1f;
    double exact = 3.14159265;
    tstring name = T("Stimme");
    unsigned char bytes[] = {1, 0xAB, 0xFF};
    LssBlock blob{3, bytes};
    EXPECT_EQ(tv::SaveParameters(nullptr, path.c_str(), user, nullptr, keys.data(),
                                 T("FLOAT DOUBLE STRING LSS").c_str(), &ratio, &exact, &name, &blob),
              1);
    EXPECT_EQ(Query("Ratio").first, pf::kRegNone);
    EXPECT_EQ(Query("Ratio").second.size(), 4u);
    EXPECT_EQ(Query("Exact").first, pf::kRegNone);
    EXPECT_EQ(Query("Exact").second.size(), 8u);
    EXPECT_EQ(Query("Name").first, 1u) << "REG_SZ";
    EXPECT_EQ(Query("Name").second.size(), 14u) << "six characters and the terminator";
    EXPECT_EQ(Query("Blob").first, 3u) << "REG_BINARY";
    EXPECT_EQ(Query("Blob").second, std::vector<unsigned char>(bytes, bytes + 3));

    float r = 0;
    double e = 0;
    tstring n;
    LssBlock b{0, nullptr};
    tv::LoadParameters(nullptr, path.c_str(), user, nullptr, keys.data(), T("FLOAT DOUBLE STRING LSS").c_str(), &r,
                       &e, &n, &b);
    EXPECT_EQ(r, 0.1f);
    EXPECT_EQ(e, 3.14159265) << "the registry keeps every bit";
    EXPECT_EQ(n, T("Stimme"));
    ASSERT_EQ(b.byteCount, 3);
    EXPECT_EQ(std::vector<unsigned char>(b.bytes, b.bytes + 3), std::vector<unsigned char>(bytes, bytes + 3));
    delete[] b.bytes;

    // A long string comes through whole.
    const std::string longText(3000, 'q');
    tstring big = T(longText.c_str()), bigBack;
    // Moving two places into the table makes "Name" the first key, to match a type list with just
    // one entry.
    tv::SaveParameters(nullptr, path.c_str(), user, nullptr, keys.data() + 2, T("STRING").c_str(), &big);
    tv::LoadParameters(nullptr, path.c_str(), user, nullptr, keys.data() + 2, T("STRING").c_str(), &bigBack);
    EXPECT_EQ(bigBack.size(), 3000u);
}

// The file has a section named after the key with a Pitch in it. Pitch is missing in the registry
// and still comes out as 100, so there is no falling back to the file; Base is 0x22 = 34.
TEST_F(RegistryPersistence, RegistryIsChosenBeforeTheFile) {
    const tstring file = folder.File("presets.ini");
    WriteBytes(file, "[" + tv::ToUtf8(path) + "]\r\nPitch=111\r\n");
    Set("Base", pf::kRegNone, {0x22, 0, 0, 0});
    Four loaded;
    LoadFour(file.c_str(), path.c_str(), user, loaded);
    EXPECT_EQ(Values(loaded), "100 34 2 20") << "only the registry is read";
    EXPECT_EQ(SaveFour(file.c_str(), path.c_str(), user, Four()), 1);
    EXPECT_EQ(ReadBytes(file), "[" + tv::ToUtf8(path) + "]\r\nPitch=111\r\n") << "the file is not written";
}

TEST_F(RegistryPersistence, AKeyThatCannotBeCreatedWritesNothing) {
    const TessivarRegistryRoot noRoot = reinterpret_cast<TessivarRegistryRoot>(static_cast<uintptr_t>(0x4321));
    EXPECT_EQ(SaveFour(nullptr, path.c_str(), noRoot, Four()), 0);
    Four loaded;
    // 7 is not a default, so finding it again shows that a failed load does not put the defaults
    // back either.
    loaded.v[0] = 7;
    LoadFour(nullptr, path.c_str(), noRoot, loaded);
    EXPECT_EQ(loaded.v[0], 7);
    EXPECT_EQ(Query("Pitch").first, ~0u) << "nothing reached the current user's root either";
}
