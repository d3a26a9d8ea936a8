// The profile store. The first group of tests runs unchanged on both
// targets: on Windows (under Wine) against the system's own functions, on
// Linux against ours, so passing on both shows that ours reads and writes as
// Windows does. The last group covers what only our implementation promises.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "tests/unit/store_files.h"


using namespace storetest;
namespace pf = tv::platform;

namespace {

std::string U8(const tv::tstring &s) { return tv::ToUtf8(s); }

// Each test works in its own folder on a path, store.ini, that has no file behind it until Given
// or a write creates one. Tests set raw bytes with Given, act through the platform calls, then
// compare either the bytes on disk or what the readers return.
class ProfileStore : public ::testing::Test {
protected:
    // Must stay declared before the path below: members are initialised in declaration order, and
    // the path's initialiser calls into the folder.
    TempFolder folder;
    tv::tstring file = folder.File("store.ini");

    // The loops over cases call this once per round and rely on it to replace the whole content,
    // so no case sees what an earlier one wrote.
    void Given(const std::string &bytes) { WriteBytes(file, bytes); }

    // Reads through a buffer one character larger than the size passed on, filled with '#'. The
    // check of buffer[n] therefore stays in range even if the count equalled the size, and a
    // forgotten terminator shows up as '#' instead of passing by chance.
    tv::tstring Text(const char *section, const char *key, const char *fallback = "", uint32_t size = 1024,
                     uint32_t *copied = nullptr) {
        std::vector<tv::tchar> buffer(size + 1, tv::tchar('#'));
        const uint32_t n = pf::GetPrivateProfileString(T(section).c_str(), T(key).c_str(), T(fallback).c_str(),
                                                       buffer.data(), size, file.c_str());
        if (copied) *copied = n;
        EXPECT_EQ(buffer[n], 0) << "the text is terminated after the characters counted";
        // Built from the returned count, not from the terminator, so a wrong count changes the
        // text that the tests compare.
        return tv::tstring(buffer.data(), n);
    }
    // The default of 77 is stored in none of the files read with it, so 77 means that nothing
    // usable was found. The result is unsigned, which is why negative values are expected in their
    // wrapped form, such as uint32_t(-3).
    uint32_t Int(const char *section, const char *key, int32_t fallback = 77) {
        return pf::GetPrivateProfileInt(T(section).c_str(), T(key).c_str(), fallback, file.c_str());
    }
    // A null text asks for the key to be removed, and a null key for the whole section. The null
    // has to be passed on as such: an empty string would be a value to store, not a removal.
    bool Write(const char *section, const char *key, const char *text) {
        const tv::tstring t = text ? T(text) : tv::tstring();
        return pf::WritePrivateProfileString(T(section).c_str(), key ? T(key).c_str() : nullptr,
                                             text ? t.c_str() : nullptr, file.c_str());
    }
};

// Swapping the two bytes of every unit also swaps the mark at the front, FF FE becoming FE FF, so
// the result announces its own byte order.
std::string Utf16BeFile(const char *utf8) {
    std::string le = Utf16LeFile(utf8), be;
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) be += std::string{le[i + 1], le[i]};
    return be;
}

// Both sections hold a key x, with different values, so an edit or removal that lands in the wrong
// section changes the bytes and is noticed.
const char kCanonical[] = "[First]\r\nx=1\r\ny=2\r\n[Second]\r\nx=3\r\n";

// The rows fail one level deeper each time: file, section, key, and last a line that names the key
// but has no '='. All three readers must treat the four alike.
TEST_F(ProfileStore, WhatIsMissingGivesTheDefault) {
    Given("[Present]\r\nKey=5\r\nBare\r\nEmpty=\r\n");
    struct Case {
        const char *what, *file, *section, *key;
    } cases[] = {
        {"missing file", "absent.ini", "Present", "Key"},
        {"missing section", "store.ini", "Absent", "Key"},
        {"missing key", "store.ini", "Present", "Absent"},
        {"key line without '='", "store.ini", "Present", "Bare"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const tv::tstring name = folder.File(c.file);
        // A negative default passes through the unsigned result unchanged: -12 comes back as
        // 0xFFFFFFF4.
        EXPECT_EQ(pf::GetPrivateProfileInt(T(c.section).c_str(), T(c.key).c_str(), -12, name.c_str()), uint32_t(-12));
        tv::tchar buffer[32];
        // The default has ten characters, two of them trailing blanks, so the count must be 8: it
        // describes the trimmed text.
        EXPECT_EQ(pf::GetPrivateProfileString(T(c.section).c_str(), T(c.key).c_str(), T("fallback  ").c_str(), buffer,
                                              32, name.c_str()),
                  8u);
        EXPECT_EQ(U8(buffer), "fallback") << "the default, without its trailing blanks";
        // The bytes add up to 24 before the call, and the sum must still be 24 after the failed
        // read.
        unsigned char bytes[3] = {9, 8, 7};
        EXPECT_FALSE(pf::GetPrivateProfileStruct(T(c.section).c_str(), T(c.key).c_str(), bytes, 3, name.c_str()));
        EXPECT_EQ(bytes[0] + bytes[1] + bytes[2], 24);
    }
    // An empty value is a value for texts, but no number.
    EXPECT_EQ(Text("Present", "Empty", "fallback"), T(""));
    EXPECT_EQ(Int("Present", "Empty"), 77u);
    EXPECT_EQ(Int("Present", "Key"), 5u);
    EXPECT_FALSE(Exists(folder.File("absent.ini"))) << "reading creates no file";
}

TEST_F(ProfileStore, SectionsAndKeysMatchWithoutCase) {
    // The last section repeats the first one's name in another case, with pitch=2. Getting 150 for
    // every spelling shows that the first match wins, and that pitch=1 under [other] is not picked
    // up.
    Given("[MiXed Case]\r\nPiTcH=150\r\n  Spaced  =  inner  text  \r\n[other]\r\npitch=1\r\n[mixed case]\r\npitch=2\r\n");
    for (const char *section : {"MiXed Case", "mixed case", "MIXED CASE"})
        for (const char *key : {"PiTcH", "pitch", "PITCH"}) EXPECT_EQ(Int(section, key), 150u) << section << "/" << key;
    EXPECT_EQ(U8(Text("mixed case", "spaced")), "inner  text") << "blanks around names and values are no part of them";
}

TEST_F(ProfileStore, OddLinesAreReadAsWindowsReadsThem) {
    // Only the first of two sections of one name is looked at.
    Given("top=1\r\n[S]\r\n[Broken\r\nafter=4\r\nk=1\r\nk=2\r\n[D]\r\na=1\r\n[D]\r\nb=2\r\n"
          "[ Padded ]\r\np=6\r\n[T] trailing\r\nt=7\r\n");
    // "[Broken" lacks its closing bracket and starts no section, so after=4 still belongs to S. Of
    // the two k lines the first counts. Key b stands only in the second [D] and gives the default.
    // Blanks inside the brackets or around the key asked for make no difference, and text after a
    // closing bracket is ignored.
    struct Case {
        const char *section, *key;
        uint32_t expected;
    } cases[] = {
        {"", "top", 1},         {"S", "after", 4},  {"Broken", "after", 77}, {"S", "k", 1},
        {"D", "a", 1},          {"D", "b", 77},     {" Padded ", "p", 6},    {"Padded", "p", 6},
        {"T", "t", 7},          {"T", " t ", 7},
    };
    for (const Case &c : cases) EXPECT_EQ(Int(c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;
}

TEST_F(ProfileStore, IntegersReadAsWindowsReadsThem) {
    // Reading stops at the first character that does not fit, so "3.9" gives 3 and "abc" gives 0.
    // The base prefixes count in lower case only: "0x1A" is 16 + 10 = 26, while "0X1A" ends after
    // its zero. A sign must touch its digits, hence 0 for "- 5".
    struct Case {
        const char *text;
        uint32_t expected;
    } cases[] = {
        {"12", 12},
        {"\" 12\"", 12},  // quotes keep the leading blank for the number reader
        {"-5", uint32_t(-5)},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"- 5", 0},
        {"007", 7},
        {"0x1A", 26},
        {"0x1a", 26},
        {"-0x10", uint32_t(-16)},
        {"\"42\"", 42},
        {"'9'", 9},
        {"2147483647", 2147483647u},
        {"-2147483648", 0x80000000u},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},  // wraps around
        {"3.9", 3},
        {"0X1A", 0},
        {"0b101", 5},
        {"0o17", 15},
        {"\t12", 12},
        {"0x", 0},
    };
    std::string ini = "[N]\r\n";
    // Each row gets a key of its own, k0, k1 and so on, because a repeated key would be read from
    // its first line only. The second loop must build the names the same way.
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        ini += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
    Given(ini);
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(Int("N", ("k" + std::to_string(i)).c_str()), cases[i].expected) << "value text " << cases[i].text;
}

TEST_F(ProfileStore, AThousandDigitNumberIsReadFromItsFirstDigits) {
    std::mt19937 random(1234);
    std::string digits;
    // Digits run from 1 to 9, so the number cannot begin with a zero that might be taken for a
    // base prefix. The fixed seed gives the same digits on every run.
    for (int i = 0; i < 1000; ++i) digits.push_back(static_cast<char>('1' + random() % 9));
    Given("[N]\r\nhuge=" + digits + "\r\nnegative=-" + digits + "\r\n");
    // 29 characters count, the sign among them; the total wraps around.
    const auto firstDigits = [&](int n) {
        // Unsigned arithmetic wraps modulo 2^32, as the expected result does; a signed total would
        // overflow, which is undefined.
        uint32_t total = 0;
        for (int i = 0; i < n; ++i) total = total * 10 + static_cast<uint32_t>(digits[i] - '0');
        return total;
    };
    EXPECT_EQ(Int("N", "huge"), firstDigits(29));
    // The minus sign uses up one of the 29 characters, leaving 28 digits. Subtracting from 0u
    // negates within the same modulus.
    EXPECT_EQ(Int("N", "negative"), 0u - firstDigits(28));
}

TEST_F(ProfileStore, WritingCreatesTheFileAsWindowsWritesIt) {
    ASSERT_TRUE(Write("Preset", "Pitch", "150"));
    ASSERT_TRUE(Write("Preset", "Base", "400"));
    ASSERT_TRUE(Write("Other", "Pitch", "-3"));
    // Names are stored without their outer blanks: the file ends up with [Spaced] and k.
    ASSERT_TRUE(Write(" Spaced ", " k ", "v"));
    // Matches the entry just written despite the other case. Only the value changes to w; section
    // and key keep the spelling they were first given.
    ASSERT_TRUE(Write("spaced", "K", "w"));
    EXPECT_EQ(Shown(ReadBytes(file)),
              Shown("[Preset]\r\nPitch=150\r\nBase=400\r\n[Other]\r\nPitch=-3\r\n[Spaced]\r\nk=w\r\n"));
    EXPECT_EQ(Int("preset", "pitch"), 150u);
    EXPECT_EQ(Int("other", "pitch"), uint32_t(-3));
}

TEST_F(ProfileStore, ChangingOneKeyKeepsEveryOtherKeyAndSection) {
    // A new key goes to the end of its own section, before the next header, and a new section to
    // the end of the file. Replacing "Y" keeps the stored spelling "y". In the last two rows a
    // null text removes the key and a null key removes the section with all its lines.
    struct Case {
        const char *what, *section, *key, *text, *after;
    } cases[] = {
        {"replace", "First", "y", "20", "[First]\r\nx=1\r\ny=20\r\n[Second]\r\nx=3\r\n"},
        {"replace, other case", "FIRST", "Y", "20", "[First]\r\nx=1\r\ny=20\r\n[Second]\r\nx=3\r\n"},
        {"add key", "First", "z", "9", "[First]\r\nx=1\r\ny=2\r\nz=9\r\n[Second]\r\nx=3\r\n"},
        {"add to last section", "Second", "z", "9", "[First]\r\nx=1\r\ny=2\r\n[Second]\r\nx=3\r\nz=9\r\n"},
        {"add section", "Third", "x", "5", "[First]\r\nx=1\r\ny=2\r\n[Second]\r\nx=3\r\n[Third]\r\nx=5\r\n"},
        {"remove key", "First", "x", nullptr, "[First]\r\ny=2\r\n[Second]\r\nx=3\r\n"},
        {"remove section", "First", nullptr, nullptr, "[Second]\r\nx=3\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Given(kCanonical);
        EXPECT_TRUE(Write(c.section, c.key, c.text));
        EXPECT_EQ(Shown(ReadBytes(file)), Shown(c.after));
    }
}

// Removing something absent counts as success, unlike a refused write. The result alone therefore
// cannot tell whether anything was removed, which is why the bytes are compared as well.
TEST_F(ProfileStore, RemovingWhatIsNotThereChangesNothing) {
    EXPECT_TRUE(Write("S", "k", nullptr));
    EXPECT_FALSE(Exists(file)) << "removing a key from a missing file makes no file";
    Given(kCanonical);
    EXPECT_TRUE(Write("First", "absent", nullptr));
    EXPECT_TRUE(Write("Absent", nullptr, nullptr));
    EXPECT_EQ(Shown(ReadBytes(file)), Shown(kCanonical));
    EXPECT_TRUE(pf::WritePrivateProfileStruct(T("First").c_str(), T("x").c_str(), nullptr, 0, file.c_str()))
        << "no bytes: the key goes";
    EXPECT_EQ(Shown(ReadBytes(file)), Shown("[First]\r\ny=2\r\n[Second]\r\nx=3\r\n"));
}

TEST_F(ProfileStore, StructuresCarryTheirLengthAndChecksum) {
    const unsigned char bytes[] = {0x00, 0x7F, 0xFF, 0x10, 0xAB};
    ASSERT_TRUE(pf::WritePrivateProfileStruct(T("S").c_str(), T("Data").c_str(), bytes, 5, file.c_str()));
    // A valid pointer with size 0 stores an empty structure, whose text is just the checksum "00".
    // A null pointer, as in the removal test, deletes the key instead.
    ASSERT_TRUE(pf::WritePrivateProfileStruct(T("S").c_str(), T("None").c_str(), bytes, 0, file.c_str()));
    // Sum 0x239: checksum 0x39; hex in upper case.
    EXPECT_EQ(U8(Text("S", "Data")), "007FFF10AB39");
    EXPECT_EQ(U8(Text("S", "None")), "00");
    unsigned char back[5] = {};
    ASSERT_TRUE(pf::GetPrivateProfileStruct(T("S").c_str(), T("Data").c_str(), back, 5, file.c_str()));
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);

    // The first value is good data in lower-case hex and must be accepted. The others each differ
    // from it in one way: a checksum one too low, one character too many, a G that is no hex
    // digit, and quotes.
    Given("[S]\r\nlower=007fff10ab39\r\nbadsum=007FFF10AB38\r\nodd=007FFF10AB390\r\nnothex=007FFF10AG39\r\n"
          "quoted=\"007FFF10AB39\"\r\n");
    EXPECT_TRUE(pf::GetPrivateProfileStruct(T("S").c_str(), T("lower").c_str(), back, 5, file.c_str()));
    // Five bytes need 5 * 2 + 2 = 12 characters. Asking for 4 or 6 expects 10 or 14 and must fail
    // on the same good text. The size 0x80000000 wraps to 0 when doubled in 32 bits and has to be
    // refused too, before anything is written to the small buffer.
    struct Case {
        const char *key;
        uint32_t size;
    } bad[] = {{"badsum", 5}, {"nothex", 5}, {"quoted", 5}, {"lower", 4}, {"lower", 6}, {"lower", 0x80000000u},
#if !defined(_WIN32)
               // Wine takes a text one character too long for the length it
               // expects; ours wants exactly two characters a byte and two more.
               {"odd", 5},
#endif
    };
    for (const Case &c : bad) {
        // Eight bytes hold every ordinary size in the table with room to spare, and the fill
        // pattern makes a partial write visible even when the call reports failure.
        unsigned char buffer[8];
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_FALSE(pf::GetPrivateProfileStruct(T("S").c_str(), T(c.key).c_str(), buffer, c.size, file.c_str()))
            << c.key << " read as " << c.size << " bytes";
        for (unsigned char b : buffer) EXPECT_EQ(b, 0x5A) << c.key << ": a failed read leaves the buffer alone";
    }
}

TEST_F(ProfileStore, ReadsUtf16AndUtf8Files) {
    // A section name and a value both carry non-ASCII letters, so a decoding error breaks the
    // lookup as well as the text.
    const char *body = "[Sektion]\r\nName=Grüße aus Köln\r\nZahl=42\r\n[ÄRGER]\r\nwert=7\r\n";
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"UTF-16 LE with mark", Utf16LeFile(body)},
        {"UTF-8 with mark", std::string("\xEF\xBB\xBF") + body},
        {"UTF-16 BE with mark", Utf16BeFile(body)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Given(c.bytes);
        EXPECT_EQ(U8(Text("sektion", "name")), "Grüße aus Köln");
        EXPECT_EQ(Int("Sektion", "Zahl"), 42u);
        EXPECT_EQ(Int("ÄRGER", "WERT"), 7u);
#if !defined(_WIN32)
        // Ours folds Latin-1 and Cyrillic capitals too (Wine folds ASCII only).
        EXPECT_EQ(Int("ärger", "WERT"), 7u);
#endif
    }
    // A rewrite keeps UTF-16.
    Given(Utf16LeFile(body));
    ASSERT_TRUE(Write("Sektion", "Zahl", "43"));
    // The check mark has no place in Windows-1252, so it survives only if the rewritten file is
    // still Unicode. The whole file is compared, including the mark at its front.
    ASSERT_TRUE(Write("Neu", "Text", "Añadido ✓"));
    EXPECT_EQ(Shown(ReadBytes(file)),
              Shown(Utf16LeFile("[Sektion]\r\nName=Grüße aus Köln\r\nZahl=43\r\n[ÄRGER]\r\nwert=7\r\n[Neu]\r\n"
                                "Text=Añadido ✓\r\n")));
}

TEST_F(ProfileStore, LongTextsAreCutToTheBuffer) {
    std::mt19937 random(99);
    std::string value;
    for (int i = 0; i < 3000; ++i) value.push_back(static_cast<char>('a' + random() % 26));
    Given("[L]\r\nlong=" + value + "\r\nquoted=\"" + value + "\"\r\n");
    uint32_t copied = 0;
    // A buffer of 1024 characters holds 1023 of the text and the terminator, and the count leaves
    // the terminator out.
    EXPECT_EQ(U8(Text("L", "long", "", 1024, &copied)), value.substr(0, 1023));
    EXPECT_EQ(copied, 1023u);
    // The quotes are taken off before the text is cut; otherwise the result would begin with a
    // quote and hold one letter fewer.
    EXPECT_EQ(U8(Text("L", "quoted", "", 1024, &copied)), value.substr(0, 1023));
    EXPECT_EQ(U8(Text("L", "missing", value.c_str(), 100, &copied)), value.substr(0, 99)) << "the default too";
    // One character has room for the terminator only, so the text is empty and the count 0. Text
    // also checks that the terminator was written.
    EXPECT_EQ(U8(Text("L", "long", "", 1, &copied)), "");
    tv::tchar untouched = '#';
    EXPECT_EQ(pf::GetPrivateProfileString(T("L").c_str(), T("long").c_str(), T("").c_str(), &untouched, 0,
                                          file.c_str()),
              0u);
    EXPECT_EQ(untouched, '#') << "a buffer of no characters is not written";
}

TEST_F(ProfileStore, AWrittenKeyReadsBackWhateverTheFileHeld) {
    // Texts made of the characters that carry the format: after a write the
    // key holds the text written, and reading never fails.
    const char *pieces[] = {"[", "]", "=", "\r\n", "\n", " ", "S", "k", "x", "1", ";", "\"", "[S]", "k=", "\t"};
    std::mt19937 random(555);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Joins 0 to 59 pieces, so an empty file can occur too. The modulus 15 is the length of
        // the list above and has to change with it.
        for (int n = static_cast<int>(random() % 60); n > 0; --n) text += pieces[random() % 15];
        Given(text);
        // A different value each round, and none of the pieces contains a 'v', so the text read
        // back can only come from this write. It is read with the other case of both names.
        const std::string value = "v" + std::to_string(round);
        ASSERT_TRUE(Write("S", "k", value.c_str())) << Shown(text);
        EXPECT_EQ(U8(Text("s", "K")), value) << Shown(text) << " became " << Shown(ReadBytes(file));
    }
}

TEST_F(ProfileStore, GarbageReadsAsDefaults) {
    std::mt19937 random(2024);
    for (int round = 0; round < 20; ++round) {
        std::string garbage(4096, '\0');
        for (char &c : garbage) c = static_cast<char>(random() % 256);
        // The two fixed bytes keep the content from passing as text: no mark can be recognised at
        // the front, and there is certain to be a NUL at index 100.
        garbage[0] = '\x01';  // no byte-order mark
        garbage[100] = '\0';
        Given(garbage);
        EXPECT_EQ(Int("Preset", "Pitch", 100), 100u) << "round " << round;
        EXPECT_EQ(U8(Text("Preset", "Pitch", "dflt")), "dflt") << "round " << round;
    }
}

// Odd keys from all threads go into one section and even keys into a section per thread, yet
// everything shares one file. A write based on a stale copy would drop another thread's key, and
// the reads after the join would then give the default.
TEST_F(ProfileStore, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4, kKeys = 15;
    std::vector<std::thread> threads;
    // Threads only count their failures; the count is checked after all of them have been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
                if (!Write(k % 2 ? "Shared" : ("Own" + std::to_string(t)).c_str(), key.c_str(),
                           std::to_string(t * 100 + k).c_str()))
                    ++failures;
            }
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
            // The stored values are unique, since k stays below 100: thread 2, key 7 holds 207.
            // None of them equals the default of -1, so a lost key cannot look like a stored one.
            EXPECT_EQ(Int(k % 2 ? "Shared" : ("Own" + std::to_string(t)).c_str(), key.c_str(), -1),
                      uint32_t(t * 100 + k))
                << key;
        }
}

#if !defined(_WIN32)
// ---------------------------------------------------------------------------
// What our implementation promises beyond the system's.

TEST_F(ProfileStore, AFileThatIsNoTextIsNeverWrittenOver) {
    std::mt19937 random(7);
    std::string binary(512, '\0');
    for (char &c : binary) c = static_cast<char>(random() % 256);
    // A plain 'x' in front rules out a byte-order mark, and the NUL at index 10 makes sure that
    // the random bytes do not happen to form text.
    binary[0] = 'x';
    binary[10] = '\0';
    // The second row passes its length, 13, because a string built from the literal alone would
    // end at the NUL. In the last row C3 opens a two-byte UTF-8 sequence, but 28 cannot continue
    // it.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"binary with NUL bytes", binary},
        {"[S] then a NUL", std::string("[S]\r\nk=1\r\n\0\r\n", 13)},
        {"UTF-16 with an odd byte count", Utf16LeFile("[S]\r\nk=1\r\n") + "x"},
        {"UTF-16 with a NUL", Utf16LeFile("[S]\r\nk=1\r\n") + std::string("\0\0", 2)},
        {"UTF-8 mark with invalid UTF-8", "\xEF\xBB\xBF[S]\r\nk=\xC3\x28\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Given(c.bytes);
        EXPECT_EQ(Int("S", "k"), 77u) << "reads as an empty file";
        // Since such a file reads as empty, a write that went ahead would leave only the new key
        // and lose the rest. It has to fail instead.
        EXPECT_FALSE(Write("S", "k", "2"));
        unsigned char b = 1;
        EXPECT_FALSE(pf::WritePrivateProfileStruct(T("S").c_str(), T("d").c_str(), &b, 1, file.c_str()));
        EXPECT_EQ(ReadBytes(file), c.bytes) << "left exactly as it was";
    }
    // Counts the folder's entries: just store.ini may remain after the refused writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "no temporary left";
}

TEST_F(ProfileStore, NewFilesAreAsciiOrUtf16AndExistingFilesKeepTheirEncoding) {
    ASSERT_TRUE(Write("S", "k", "plain"));
    EXPECT_EQ(Shown(ReadBytes(file)), Shown("[S]\r\nk=plain\r\n"));
    // The text decides the encoding of a new file: the ASCII text above gave plain bytes, while
    // this one gives UTF-16 LE with a mark.
    const tv::tstring wide = folder.File("wide.ini");
    ASSERT_TRUE(pf::WritePrivateProfileString(T("S").c_str(), T("k").c_str(), T("Grüße").c_str(), wide.c_str()));
    EXPECT_EQ(Shown(ReadBytes(wide)), Shown(Utf16LeFile("[S]\r\nk=Grüße\r\n")));

    // Added lines end in CR LF even where the file uses LF, and a missing last line end is
    // supplied first. E4 80 followed by CR is broken UTF-8, so that file counts as Windows-1252
    // and the new text is stored as FC DF. In the last row the key goes in before the blank line
    // that closes the section, and untouched lines keep their spacing.
    struct Case {
        const char *what, *before, *after;
    } cases[] = {
        {"UTF-8 with LF line ends", "[S]\na=ä\n", "[S]\na=ä\nk=Grüße\r\n"},
        {"UTF-8 without a last line end", "[S]\na=1", "[S]\na=1\r\nk=Grüße\r\n"},
        {"Windows-1252", "[S]\r\na=\xE4\x80\r\n", "[S]\r\na=\xE4\x80\r\nk=Gr\xFC\xDF" "e\r\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF[S]\r\n", "\xEF\xBB\xBF[S]\r\nk=Grüße\r\n"},
        {"comments and odd lines kept", "; note\r\n[S]\r\n  a = 1  \r\n\r\n[T]\r\n",
         "; note\r\n[S]\r\n  a = 1  \r\nk=Grüße\r\n\r\n[T]\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Given(c.before);
        EXPECT_TRUE(Write("S", "k", "Grüße"));
        EXPECT_EQ(Shown(ReadBytes(file)), Shown(c.after));
        EXPECT_EQ(U8(Text("S", "k")), "Grüße");
    }
    Given("[S]\r\na=\xE4\r\n");
    EXPECT_EQ(U8(Text("S", "a")), "ä") << "Windows-1252 is read as such";
    EXPECT_FALSE(Write("S", "k", "✓")) << "a character Windows-1252 lacks is refused, not replaced";
    EXPECT_EQ(ReadBytes(file), "[S]\r\na=\xE4\r\n");
}

TEST_F(ProfileStore, TextsThatWouldBreakTheFileAreRefused) {
    Given(kCanonical);
    // Each text would read back as something else: the line break in the value would open a
    // section [Evil], "x=y" would become key x, and "[x]" would look like a header.
    struct Case {
        const char *section, *key, *text;
    } cases[] = {{"First", "x", "1\r\n[Evil]"}, {"First", "x=y", "1"}, {"First", "[x]", "1"},
                 {"Fi\nrst", "x", "1"},       {"First", "", "1"}};
    for (const Case &c : cases) {
        EXPECT_FALSE(Write(c.section, c.key, c.text)) << c.section << "/" << c.key;
        EXPECT_EQ(ReadBytes(file), kCanonical);
    }
    // Writing creates a missing file but not the folders leading to it.
    const tv::tstring nowhere = folder.File("no/such/folder.ini");
    EXPECT_FALSE(pf::WritePrivateProfileString(T("S").c_str(), T("k").c_str(), T("1").c_str(), nowhere.c_str()));
}

TEST_F(ProfileStore, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 8, kKeys = 25;
    // The shared section starts with a key that no writer touches; it must survive all 200 writes.
    Given("[Shared]\r\nkeep=yes\r\n");
    const int failed = FailedChildren(kWriters, [&](int w) {
        bool ok = true;
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
            const std::string section = k % 2 ? "Shared" : "Writer" + std::to_string(w);
            // The call stands before "&& ok" so that it is made even after an earlier failure. The
            // other way round, the first failure would skip the writer's remaining keys.
            ok = pf::WritePrivateProfileString(T(section.c_str()).c_str(), T(key.c_str()).c_str(),
                                               T(std::to_string(w * 1000 + k).c_str()).c_str(), file.c_str()) &&
                 ok;
        }
        return ok;
    });
    EXPECT_EQ(failed, 0) << "writers that failed";
    EXPECT_EQ(U8(Text("Shared", "keep")), "yes");
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
            // Key, section and value are rebuilt by the same rules as in the writers, so both
            // places have to change together. Writer 3, key 7, for example, is w3k7=3007 in
            // [Shared].
            const std::string section = k % 2 ? "Shared" : "Writer" + std::to_string(w);
            EXPECT_EQ(Int(section.c_str(), key.c_str(), -1), uint32_t(w * 1000 + k)) << section << "/" << key;
        }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "no temporary left";
}
#endif

}  // namespace
