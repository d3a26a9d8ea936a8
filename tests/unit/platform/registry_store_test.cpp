// The registry store. The first group runs on both targets: under Wine
// against the system's registry (below a key of its own in the current
// user's root, removed afterwards), on Linux against our file store (in a
// scratch folder). The last group covers what only our store promises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tessivar/tessivar.h"
#include "tests/unit/store_files.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace storetest;
namespace pf = tv::platform;

namespace {

// Drives the registry calls through their handles: a test creates a key for writing, sets raw
// bytes under a type, closes the key, opens it again for reading and compares what comes back.
// Results are Windows error codes on both targets, with 0 for success, so the same expectations
// hold for either implementation. The tests after the platform switch also look below the calls,
// at the export file itself, which they compare byte for byte, damage, or put in another place.
// Handles are opened with just the access a test needs, because reading through a write handle, or
// writing through a read handle, is expected to fail.
const TessivarRegistryRoot kUser = TESSIVAR_HKEY_CURRENT_USER;

class RegistryStore : public ScratchRegistryKey {
protected:
    // Joins with exactly one backslash, so `below` must not begin with one. It only builds the
    // name and creates nothing.
    tv::tstring Sub(const char *below) const { return path + T("\\") + T(below); }

    // Gives a handle for writing only; a test that wants to read closes it and opens the key
    // again. A failure is recorded but does not end the test, so callers that cannot go on check
    // the result themselves. The caller closes the handle.
    pf::RegistryKey Create(const tv::tstring &at) {
        pf::RegistryKey key = nullptr;
        EXPECT_EQ(pf::RegCreateKeyEx(kUser, at.c_str(), 0, pf::kKeyWrite, &key), 0) << "create " << tv::ToUtf8(at);
        return key;
    }
    // The data goes in as raw bytes with its length in bytes, so text must already carry its
    // terminator. An empty vector passes length 0, possibly with a null pointer.
    void Set(pf::RegistryKey key, const char *name, uint32_t type, const std::vector<unsigned char> &data) {
        EXPECT_EQ(pf::RegSetValueEx(key, T(name).c_str(), type, data.data(), static_cast<uint32_t>(data.size())), 0)
            << "set " << name;
    }
};

// Shifts instead of copying memory, so the order does not depend on the machine: 150 is 0x96 and
// gives 96 00 00 00, and uint32_t(-20) is 0xFFFFFFEC and gives EC FF FF FF.
std::vector<unsigned char> Le32(uint32_t n) {
    return {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n >> 16),
            static_cast<unsigned char>(n >> 24)};
}

// Puts the low byte of each UTF-16 unit first and ends with a two-byte zero, which counts as part
// of the value: "150" becomes 3 * 2 + 2 = 8 bytes.
std::vector<unsigned char> Utf16z(const char *utf8) {
    std::vector<unsigned char> out;
    for (tv::tchar c : T(utf8)) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Writes every case before reading any, so a value that disturbed another one, such as the unnamed
// default value or the empty one, would show up.
TEST_F(RegistryStore, ValuesComeBackAsTheyWereSet) {
    std::vector<unsigned char> blob(300);
    // The step 7 is odd, so the bytes (3, 10, 17 and so on) repeat only after 256 places. A lost
    // or shifted byte therefore changes what is compared.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(i * 7 + 3);
    struct Case {
        const char *name;
        uint32_t type;
        std::vector<unsigned char> data;
    } cases[] = {
        {"Pitch", pf::kRegNone, Le32(150)},
        {"Negative", pf::kRegNone, Le32(uint32_t(-20))},
        {"Dword", pf::kRegDword, Le32(0xDEADBEEF)},
        {"Text", 1, Utf16z("Grüße \"quoted\" back\\slash")},
        {"Blob", 3, blob},
        {"Empty", 3, {}},
        {"Qword", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", 1, Utf16z("the default value")},
    };
    pf::RegistryKey key = Create(path);
    ASSERT_NE(key, nullptr);
    for (const Case &c : cases) Set(key, c.name, c.type, c.data);
    EXPECT_EQ(pf::RegCloseKey(key), 0);

    // The first handle is closed by now, so the values are read through a new one that has read
    // access.
    ASSERT_EQ(pf::RegOpenKeyEx(kUser, path.c_str(), 0, pf::kKeyRead, &key), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The longest value has 300 bytes, so there is always a filler byte behind the value for
        // the overrun check to look at.
        std::vector<unsigned char> buffer(512, 0xEE);
        // No case has the type 99, so a query that left the type alone would be noticed. The size
        // goes in as the room in the buffer and comes out as the length of the value.
        uint32_t type = 99, size = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(pf::RegQueryValueEx(key, T(c.name).c_str(), &type, buffer.data(), &size), 0);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.data.size());
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), buffer.begin()));
        EXPECT_EQ(buffer[size], 0xEE) << "nothing written past the value";
        uint32_t needed = 0;
        EXPECT_EQ(pf::RegQueryValueEx(key, T(c.name).c_str(), nullptr, nullptr, &needed), 0);
        EXPECT_EQ(needed, c.data.size()) << "the size alone";
    }
    uint32_t size = 4;
    unsigned char four[4];
    EXPECT_EQ(pf::RegQueryValueEx(key, T("pitch").c_str(), nullptr, four, &size), 0) << "names match without case";
    EXPECT_EQ(pf::RegQueryValueEx(key, T("Absent").c_str(), nullptr, four, &size), 2) << "ERROR_FILE_NOT_FOUND";
    EXPECT_EQ(pf::RegSetValueEx(key, T("Pitch").c_str(), pf::kRegNone, four, 4), 5)
        << "a key opened for reading is not written (ERROR_ACCESS_DENIED)";
    EXPECT_EQ(pf::RegCloseKey(key), 0);
}

// "PITCH" must hit the value set as "Pitch", because names compare without case: reading gives
// 175, not 100, and Base keeps its 400.
TEST_F(RegistryStore, ReplacingAValueKeepsTheOthers) {
    pf::RegistryKey key = Create(path);
    Set(key, "Pitch", pf::kRegNone, Le32(100));
    Set(key, "Base", pf::kRegNone, Le32(400));
    Set(key, "PITCH", pf::kRegNone, Le32(175));
    pf::RegCloseKey(key);
    // The same value name in a key below is a value of its own, so the 33 must not reach the
    // parent, nor the parent's 175 the child.
    key = Create(Sub("Child"));
    Set(key, "Pitch", pf::kRegNone, Le32(33));
    pf::RegCloseKey(key);

    ASSERT_EQ(pf::RegOpenKeyEx(kUser, path.c_str(), 0, pf::kKeyRead, &key), 0);
    for (auto [name, expected] : {std::pair{"Pitch", 175u}, std::pair{"Base", 400u}}) {
        uint32_t value = 0, size = 4;
        EXPECT_EQ(pf::RegQueryValueEx(key, T(name).c_str(), nullptr, &value, &size), 0);
        EXPECT_EQ(value, expected) << name;
    }
    pf::RegistryKey child = nullptr;
    // The key was created as "Child" and is looked up as "child", this time relative to an open
    // handle instead of a root.
    ASSERT_EQ(pf::RegOpenKeyEx(key, T("child").c_str(), 0, pf::kKeyRead, &child), 0) << "a key below an open key";
    uint32_t value = 0, size = 4;
    EXPECT_EQ(pf::RegQueryValueEx(child, T("Pitch").c_str(), nullptr, &value, &size), 0);
    EXPECT_EQ(value, 33u);
    pf::RegCloseKey(child);
    pf::RegCloseKey(key);
}

// Reads values of 8, 2 and 8 bytes into four bytes of room. One that is too long is refused whole
// and reports its length; one that is shorter is copied and reports its own length.
TEST_F(RegistryStore, AValueOfAnotherLengthThanFourBytes) {
    pf::RegistryKey key = Create(path);
    Set(key, "Long", pf::kRegNone, {1, 2, 3, 4, 5, 6, 7, 8});
    Set(key, "Short", pf::kRegNone, {0x11, 0x22});
    Set(key, "Text", 1, Utf16z("150"));
    uint32_t value = 0xAAAAAAAA, size = 4;
    EXPECT_EQ(pf::RegQueryValueEx(key, T("Short").c_str(), nullptr, &value, &size), 5)
        << "a key opened for writing is not read (ERROR_ACCESS_DENIED)";
    pf::RegCloseKey(key);
    ASSERT_EQ(pf::RegOpenKeyEx(kUser, path.c_str(), 0, pf::kKeyRead, &key), 0);
    EXPECT_EQ(pf::RegQueryValueEx(key, T("Long").c_str(), nullptr, &value, &size), 234) << "ERROR_MORE_DATA";
    EXPECT_EQ(size, 8u) << "the size needed";
    EXPECT_EQ(value, 0xAAAAAAAAu) << "the buffer is left as it was";
    // The refused call left 8 in `size`. Without setting it back, the next call would be told that
    // the four-byte variable has room for eight.
    size = 4;
    EXPECT_EQ(pf::RegQueryValueEx(key, T("Text").c_str(), nullptr, &value, &size), 234);
    EXPECT_EQ(size, 8u);
    // Both refused reads should have left the pattern in place; it is set again so that the next
    // check rests on this call alone.
    value = 0xAAAAAAAA;
    size = 4;
    // The bytes 11 22 land in the two lowest places of the little-endian number, which turns
    // 0xAAAAAAAA into 0xAAAA2211.
    EXPECT_EQ(pf::RegQueryValueEx(key, T("Short").c_str(), nullptr, &value, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(value, 0xAAAA2211u) << "two bytes copied, the rest as it was";
    pf::RegCloseKey(key);
}

TEST_F(RegistryStore, MissingKeysAndUnknownRootsFail) {
    // Starts as something other than null, so the check below proves that a failed open clears the
    // handle.
    pf::RegistryKey key = reinterpret_cast<pf::RegistryKey>(1);
    EXPECT_EQ(pf::RegOpenKeyEx(kUser, Sub("Absent").c_str(), 0, pf::kKeyRead, &key), 2) << "ERROR_FILE_NOT_FOUND";
    EXPECT_EQ(key, nullptr);
    // The literal is unsigned, so on a 64-bit target it widens with zeros to a pointer-sized
    // number before it becomes a root.
    const auto unknown = reinterpret_cast<TessivarRegistryRoot>(static_cast<uintptr_t>(0x80000009u));
    EXPECT_EQ(pf::RegOpenKeyEx(unknown, path.c_str(), 0, pf::kKeyRead, &key), 6) << "ERROR_INVALID_HANDLE";
    EXPECT_EQ(pf::RegCreateKeyEx(unknown, path.c_str(), 0, pf::kKeyWrite, &key), 6);
    EXPECT_EQ(pf::RegCreateKeyEx(nullptr, path.c_str(), 0, pf::kKeyWrite, &key), 6);
    // This is the path the failed creates named, now under a valid root. Finding it would mean
    // that an unknown or null root had been taken for the current user's.
    EXPECT_EQ(pf::RegOpenKeyEx(kUser, path.c_str(), 0, pf::kKeyRead, &key), 2) << "failed creates made nothing";
}

// Each thread opens, sets and closes anew for every value, so the 4 * 15 = 60 writes to the one
// key can interleave. An update based on an outdated state would drop another thread's value.
TEST_F(RegistryStore, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4, kValues = 15;
    std::vector<std::thread> threads;
    // The threads only count their failures; the expectation is checked on the main thread after
    // all of them have been joined.
    std::atomic<int> failures{0};
    // `t` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because every thread is joined before these variables go
    // away.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int v = 0; v < kValues; ++v) {
                pf::RegistryKey key = nullptr;
                if (pf::RegCreateKeyEx(kUser, path.c_str(), 0, pf::kKeyWrite, &key) != 0) {
                    ++failures;
                    continue;
                }
                // `v` stays below 100, so no two writes share a number: thread 2 writes 207 under
                // the name t2v7. A value stored under the wrong name would be seen.
                const uint32_t value = static_cast<uint32_t>(t * 100 + v);
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(v);
                if (pf::RegSetValueEx(key, T(name.c_str()).c_str(), pf::kRegNone, &value, 4) != 0) ++failures;
                pf::RegCloseKey(key);
            }
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    pf::RegistryKey key = nullptr;
    ASSERT_EQ(pf::RegOpenKeyEx(kUser, path.c_str(), 0, pf::kKeyRead, &key), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int v = 0; v < kValues; ++v) {
            const std::string name = "t" + std::to_string(t) + "v" + std::to_string(v);
            uint32_t value = 0, size = 4;
            EXPECT_EQ(pf::RegQueryValueEx(key, T(name.c_str()).c_str(), nullptr, &value, &size), 0) << name;
            EXPECT_EQ(value, static_cast<uint32_t>(t * 100 + v)) << name;
        }
    pf::RegCloseKey(key);
}

#if !defined(_WIN32)
// ---------------------------------------------------------------------------
// What our store promises beyond the system's.

tv::tstring UserFile(const TempFolder &f) { return f.File("HKEY_CURRENT_USER.reg"); }

// Compares the whole file. Each key on the way to the deepest one gets its own section even
// without values, the values stand in the order they were set, and every section ends with an
// empty line.
TEST_F(RegistryStore, TheFileIsARegistryExport) {
    pf::RegistryKey key = Create(T("Software\\Tessivar\\Presets\\Deep"));
    Set(key, "Pitch", pf::kRegNone, Le32(150));
    Set(key, "Dword", pf::kRegDword, Le32(0x1234abcd));
    Set(key, "Name", 1, Utf16z("a \"b\" \\c"));
    // The line break rules out the quoted form, so this string is expected as hex(1), the bytes of
    // its UTF-16 units with the closing zero, while the one before it is quoted and escaped.
    Set(key, "Lines", 1, Utf16z("x\r\ny"));
    std::vector<unsigned char> blob(40, 0xAB);
    Set(key, "Blob", 3, blob);
    pf::RegCloseKey(key);
    // Builds the expected text with its fold. The name and "hex:" take 11 characters and 22 bytes
    // take 3 each, 77 in all, so the line breaks after byte index 21 with a backslash. The other
    // 18 bytes fit on the continuation line.
    std::string blobText = "\"Blob\"=hex:";
    for (int i = 0; i < 40; ++i) {
        blobText += "ab";
        if (i < 39) blobText += ",";
        if (i == 21) blobText += "\\\r\n  ";
    }
    EXPECT_EQ(Shown(ReadBytes(UserFile(folder))),
              Shown(Utf16LeFile(("Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Tessivar]\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Tessivar\\Presets]\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Tessivar\\Presets\\Deep]\r\n"
                                 "\"Pitch\"=hex(0):96,00,00,00\r\n"
                                 "\"Dword\"=dword:1234abcd\r\n"
                                 "\"Name\"=\"a \\\"b\\\" \\\\c\"\r\n"
                                 "\"Lines\"=hex(1):78,00,0d,00,0a,00,79,00,00,00\r\n" +
                                 blobText + "\r\n\r\n")
                                    .c_str())));
}

// One bad line must make the whole file unreadable. Create matters most here: it would otherwise
// write a new file from what was understood and lose the rest.
TEST_F(RegistryStore, AFileThatCannotBeReadIsNeverWritten) {
    // The seed is fixed and the standard defines this generator's output, so each run tests the
    // same 700 bytes.
    std::mt19937 random(31);
    std::string garbage(700, '\0');
    for (char &c : garbage) c = static_cast<char>(random() % 256);
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    // Apart from the random bytes and the missing header, each case has a good header and one
    // thing wrong after it; nine hex digits, for example, are one more than a dword holds. The
    // last three are in plain bytes instead of UTF-16.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"binary", garbage},
        {"no header", Utf16LeFile("[HKEY_CURRENT_USER\\Software]\r\n")},
        {"another root", Utf16LeFile((header + "[HKEY_LOCAL_MACHINE\\Software]\r\n").c_str())},
        {"value outside a key", Utf16LeFile((header + "\"Pitch\"=dword:00000001\r\n").c_str())},
        {"bad hex", Utf16LeFile((header + "[HKEY_CURRENT_USER\\A]\r\n\"P\"=hex(0):9z,00\r\n").c_str())},
        {"too long a dword", header + "[HKEY_CURRENT_USER\\A]\r\n\"P\"=dword:123456789\r\n"},
        {"unterminated name", header + "[HKEY_CURRENT_USER\\A]\r\n\"P=dword:1\r\n"},
        {"a deletion", header + "[-HKEY_CURRENT_USER\\A]\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(UserFile(folder), c.bytes);
        pf::RegistryKey key = nullptr;
        EXPECT_EQ(pf::RegCreateKeyEx(kUser, path.c_str(), 0, pf::kKeyWrite, &key), 1009) << "ERROR_BADDB";
        EXPECT_EQ(key, nullptr);
        // Some of these files do have a section A before the bad part. It must not be found
        // either, since nothing of a refused file is used.
        EXPECT_EQ(pf::RegOpenKeyEx(kUser, T("A").c_str(), 0, pf::kKeyRead, &key), 1009);
        EXPECT_EQ(ReadBytes(UserFile(folder)), c.bytes);
    }
    // A key opened before the file went bad writes nothing either.
    std::filesystem::remove(NativePath(UserFile(folder)));
    pf::RegistryKey key = nullptr;
    // Opened for both reading and writing, so the two calls below get past the access check and
    // their 1009 comes from the file, not a 5 from the handle.
    ASSERT_EQ(pf::RegCreateKeyEx(kUser, path.c_str(), 0, pf::kKeyRead | pf::kKeyWrite, &key), 0);
    // The handle stays open across this change, so both calls have to look at the file again
    // instead of relying on what was true when the key was opened.
    WriteBytes(UserFile(folder), garbage);
    uint32_t v = 1, size = 4;
    EXPECT_EQ(pf::RegSetValueEx(key, T("Pitch").c_str(), pf::kRegNone, &v, 4), 1009);
    EXPECT_EQ(pf::RegQueryValueEx(key, T("Pitch").c_str(), nullptr, &v, &size), 1009);
    EXPECT_EQ(ReadBytes(UserFile(folder)), garbage);
    pf::RegCloseKey(key);
}

TEST_F(RegistryStore, DamagedFilesGiveAResultAndLoseNothing) {
    // A good export, damaged at random places with the characters that carry
    // its structure: every call still answers, and a file the store refuses
    // is left exactly as it was.
    const std::string good =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\r\n[HKEY_CURRENT_USER\\A\\B]\r\n"
        "\"Pitch\"=hex(0):96,00,00,00\r\n\"Name\"=\"x \\\"y\\\"\"\r\n@=dword:0000000a\r\n"
        "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n";
    // An array, not a pointer, so that sizeof gives its length. That counts the closing zero,
    // which the picking below leaves out by subtracting one.
    const char structural[] = "\"\\[]=:,()@;-x0a \r\n";
    std::mt19937 random(4242);
    int refused = 0, accepted = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        // Overwrites one to three bytes. A place can be hit twice or get the character it already
        // had, so some rounds leave a file that is still good.
        for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k)
            bytes[random() % bytes.size()] = structural[random() % (sizeof structural - 1)];
        // Every seventh round, starting with the first, also cuts the file short, to anything from
        // nothing at all to one byte less than its length.
        if (round % 7 == 0) bytes.resize(random() % bytes.size());
        WriteBytes(UserFile(folder), bytes);
        pf::RegistryKey key = nullptr;
        // Any result is accepted here, since the damage may have hit the key's name or the header.
        // What counts is that the call returns.
        const long opened = pf::RegOpenKeyEx(kUser, T("A\\B").c_str(), 0, pf::kKeyRead, &key);
        if (opened == 0) {
            unsigned char buffer[8];
            uint32_t size = sizeof buffer;
            // The result is not checked because the value may be gone or changed. Only the
            // reported size is held to the buffer's eight bytes.
            pf::RegQueryValueEx(key, T("Pitch").c_str(), nullptr, buffer, &size);
            EXPECT_LE(size, 8u);
            pf::RegCloseKey(key);
        }
        // The good text has no key A\C, so a success means that the store took the file and added
        // to it, and a failure must leave it untouched.
        const long created = pf::RegCreateKeyEx(kUser, T("A\\C").c_str(), 0, pf::kKeyWrite, &key);
        if (created == 0) {
            ++accepted;
            pf::RegCloseKey(key);
        } else {
            ++refused;
            EXPECT_EQ(created, 1009) << Shown(bytes);
            EXPECT_EQ(ReadBytes(UserFile(folder)), bytes) << "a refused file stays as it was";
        }
    }
    // Both outcomes have to occur in the 300 rounds, or one half of the checks above would never
    // have run.
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

// An ordinary file stands where a folder would be needed, so the folder below it cannot be made.
// Creating a key reports that, while opening one only finds that there is no such key.
TEST_F(RegistryStore, AFolderThatCannotBeMadeFailsTheCreate) {
    WriteBytes(folder.File("plain-file"), "x");
    const std::string below = (folder.Path() / "plain-file" / "registry").string();
    setenv("TESSIVAR_REGISTRY_DIR", below.c_str(), 1);
    pf::RegistryKey key = nullptr;
    EXPECT_EQ(pf::RegCreateKeyEx(kUser, path.c_str(), 0, pf::kKeyWrite, &key), 5) << "ERROR_ACCESS_DENIED";
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(pf::RegOpenKeyEx(kUser, path.c_str(), 0, pf::kKeyRead, &key), 2);
}

// Without the override variable, the place comes from XDG_CONFIG_HOME if that is an absolute path,
// and otherwise from .config below HOME.
TEST_F(RegistryStore, RootsLiveInTheirFolders) {
    unsetenv("TESSIVAR_REGISTRY_DIR");
    const char *oldHome = std::getenv("HOME");
    // Copied before HOME is changed, because setenv may invalidate the text getenv returned. After
    // that, `oldHome` only tells whether the variable was set at all.
    const std::string savedHome = oldHome ? oldHome : "";
    const auto config = folder.Path() / "config";
    const auto home = folder.Path() / "home";
    // `xdg` may point into the `config` path above, which has to outlive the table. Null means
    // that the variable is removed for that case.
    struct Case {
        const char *what;
        const char *xdg;
        std::filesystem::path expected;
    } cases[] = {
        {"XDG_CONFIG_HOME", config.c_str(), config / "tessivar/registry/HKEY_CURRENT_USER.reg"},
        {"no XDG_CONFIG_HOME", nullptr, home / ".config/tessivar/registry/HKEY_CURRENT_USER.reg"},
        {"relative XDG_CONFIG_HOME", "relative/config", home / ".config/tessivar/registry/HKEY_CURRENT_USER.reg"},
    };
    setenv("HOME", home.c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.xdg) setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else unsetenv("XDG_CONFIG_HOME");
        pf::RegistryKey key = Create(path);
        Set(key, "Pitch", pf::kRegNone, Le32(1));
        pf::RegCloseKey(key);
        EXPECT_TRUE(std::filesystem::exists(c.expected)) << c.expected;
    }
    unsetenv("XDG_CONFIG_HOME");
    // The environment belongs to the whole process, so HOME is put back for later tests, or
    // removed again if it was not set before.
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
}

TEST_F(RegistryStore, ConcurrentWritersLoseNothing) {
    // Of the indices 0 to 14, the seven odd ones go to the shared key and the eight even ones to
    // the writer's own. So 8 * 7 = 56 values compete for one key.
    constexpr int kWriters = 8, kValues = 15;
    const int failed = FailedChildren(kWriters, [&](int w) {
        bool ok = true;
        for (int v = 0; v < kValues; ++v) {
            // Half into one shared key, half into a key of each writer's own.
            const tv::tstring at = v % 2 ? path : path + T(("\\W" + std::to_string(w)).c_str());
            pf::RegistryKey key = nullptr;
            // The call stands before `&& ok`, so it still runs after an earlier failure; the other
            // way round, the first failure would skip all later writes.
            ok = pf::RegCreateKeyEx(kUser, at.c_str(), 0, pf::kKeyWrite, &key) == 0 && ok;
            const uint32_t value = static_cast<uint32_t>(w * 1000 + v);
            const std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
            ok = key && pf::RegSetValueEx(key, T(name.c_str()).c_str(), pf::kRegNone, &value, 4) == 0 && ok;
            if (key) pf::RegCloseKey(key);
        }
        return ok;
    });
    EXPECT_EQ(failed, 0) << "writers that failed";
    for (int w = 0; w < kWriters; ++w)
        for (int v = 0; v < kValues; ++v) {
            const tv::tstring at = v % 2 ? path : path + T(("\\W" + std::to_string(w)).c_str());
            pf::RegistryKey key = nullptr;
            ASSERT_EQ(pf::RegOpenKeyEx(kUser, at.c_str(), 0, pf::kKeyRead, &key), 0);
            const std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
            uint32_t value = 0, size = 4;
            EXPECT_EQ(pf::RegQueryValueEx(key, T(name.c_str()).c_str(), nullptr, &value, &size), 0) << name;
            EXPECT_EQ(value, static_cast<uint32_t>(w * 1000 + v)) << name;
            pf::RegCloseKey(key);
        }
    // Counts the entries of the folder: after all writers are done, the export file has to be the
    // only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "no temporary left";
}
#endif

}  // namespace
