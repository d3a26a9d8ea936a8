// Scratch folders and raw file bytes for the store tests, the same on both
// targets (under Wine the folder is in the prefix's temporary folder).
#ifndef TESSIVAR_TESTS_UNIT_STORE_FILES_H
#define TESSIVAR_TESTS_UNIT_STORE_FILES_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace storetest {

// Text from UTF-8 source literals.
tv::tstring T(const char *utf8);
// UTF-16 LE bytes with a byte-order mark, as Notepad saves "Unicode".
std::string Utf16LeFile(const char *utf8);
// Readable bytes for failure messages.
std::string Shown(const std::string &bytes);

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &Path() const { return path_; }
    // A full name in the folder, in the plug-in's text type.
    tv::tstring File(const char *name) const;

private:
    std::filesystem::path path_;
};

std::filesystem::path NativePath(const tv::tstring &name);
void WriteBytes(const tv::tstring &file, const std::string &bytes);
// Empty when the file is missing.
std::string ReadBytes(const tv::tstring &file);
bool Exists(const tv::tstring &file);

#if !defined(_WIN32)
// Runs work(0) ... work(count - 1) in that many child processes at once and
// waits for all; the number of children whose work returned false or that
// did not end normally.
int FailedChildren(int count, const std::function<bool(int)> &work);
#endif

// A process-unique name part (process id and a counter).
std::string UniqueName();

// A registry key of the test's own below the current user's root, removed
// afterwards. Under Wine it is the system's registry; on Linux our store
// keeps it in a scratch folder.
class ScratchRegistryKey : public ::testing::Test {
protected:
    TempFolder folder;
    tv::tstring path = T(("Software\\TessivarTests\\" + UniqueName()).c_str());

    void SetUp() override;
    void TearDown() override;
};

}  // namespace storetest

#endif
