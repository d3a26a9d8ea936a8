// Module start-up and the data folders, on the system's own services: the
// shell's common application-data folder and the file functions on Windows
// (under Wine), the chosen machine-wide folder on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "module/data_folder.h"
#include "module/module_state.h"
#include "module/plugin_app.h"
#if !defined(_WIN32)
#include "module/posix/common_folder.h"
#endif

namespace fs = std::filesystem;

namespace {

using tv::tstring;

// The tests keep their literals in UTF-8 and convert at the call; results go back through U so
// that comparisons and failure messages use plain strings on both platforms.
tstring T(const std::string &text) { return tv::FromUtf8(text); }
std::string U(const tstring &text) { return tv::ToUtf8(text); }

// On Windows the path is built from the wide string directly, so characters outside the narrow
// code page survive.
fs::path Fs(const tstring &path) {
#if defined(_WIN32)
    return fs::path(path);
#else
    return fs::path(U(path));
#endif
}

tstring FromFs(const fs::path &path) {
#if defined(_WIN32)
    return path.wstring();
#else
    return T(path.string());
#endif
}

// Held as a one-character string so that it can be joined with +; ExecutableFolder searches for
// its first character.
const tstring kSep(1, tv::Separator(tv::kNativePathStyle));

// Binary mode keeps the \r\n in the test texts as written; text mode on Windows would turn it into
// \r\r\n. The ASSERT leaves just this helper, and the calling test goes on.
void WriteFile(const tstring &path, const std::string &text) {
    std::ofstream out(Fs(path), std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << U(path);
}

tstring ExecutableFile() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return buffer;
#else
    // The link names the running program whatever its working directory or the name it was started
    // under.
    return T(fs::read_symlink("/proc/self/exe").string());
#endif
}

tstring ExecutableFolder() {
    const tstring file = ExecutableFile();
    // Keeps the trailing separator, so /opt/host/app gives /opt/host/ and a file name can be
    // appended directly. With no separator rfind returns npos, npos + 1 wraps to 0 and the folder
    // is empty.
    return file.substr(0, file.rfind(kSep[0]) + 1);
}

// Keeps the test's own common folder (Linux: through the environment) and the
// product defaults beside the test program, and puts both back afterwards.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = ExecutableFolder() + T("appdatadefault.ini");
        std::error_code ignored;
        // A defaults file left by an interrupted run would change the product name in tests that
        // expect none.
        fs::remove(Fs(defaults_), ignored);
#if defined(_WIN32)
        wchar_t buffer[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer), S_OK);
        common_ = buffer;
#else
        const char *saved = std::getenv(tv::os::kCommonAppDataVariable);
        // Remembers whether the variable was set at all, since an empty value and an unset one
        // have to be restored differently.
        hadVariable_ = saved != nullptr;
        // Copies the text, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (saved) savedVariable_ = saved;
        // The process id keeps test programs running at the same time out of each other's folders.
        root_ = fs::path(::testing::TempDir()) / ("tessivar-data-" + std::to_string(getpid()));
        fs::remove_all(root_, ignored);
        // The common folder is named but not created, so a test can tell whether the code under
        // test created it.
        common_ = T((root_ / "common").string());
        setenv(tv::os::kCommonAppDataVariable, U(common_).c_str(), 1);
#endif
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove(Fs(defaults_), ignored);
        // The resource module is shared by the whole process; without this the library taken by
        // the last language case would still be in use in later tests.
        tv::SetResourceModule(nullptr);
#if !defined(_WIN32)
        if (hadVariable_) {
            setenv(tv::os::kCommonAppDataVariable, savedVariable_.c_str(), 1);
        } else {
            unsetenv(tv::os::kCommonAppDataVariable);
        }
        // Takes the common folder and whatever the test made in it. On Windows the common folder
        // is the system's own and stays, so the tests remove their product folders themselves.
        fs::remove_all(root_, ignored);
#endif
    }

    tstring Maker() const { return common_ + kSep + T("Kelbrin"); }
    // Product folders sit one level below the maker's folder, as in common/maker/name.
    tstring Product(const std::string &name) const { return Maker() + kSep + T(name); }
    // Removes a product folder left by an earlier run, so its creation shows.
    void RemoveProductFolder(const std::string &name) {
        std::error_code ignored;
        fs::remove_all(Fs(Product(name)), ignored);
        // The removal's error code is ignored because this check decides. It ends the helper and
        // marks the test failed, but does not stop the caller.
        ASSERT_FALSE(fs::exists(Fs(Product(name)))) << U(Product(name)) << " could not be removed";
    }

    tstring defaults_;
    tstring common_;
#if !defined(_WIN32)
    fs::path root_;
    bool hadVariable_ = false;
    std::string savedVariable_;
#endif
};

TEST_F(DataFolderTest, ProductFolderComesFromTheDefaultsBesideTheExecutable) {
    // Longer than the limit of 98, so the cut shows: 120 characters go in and the folder name
    // keeps the first 98.
    const std::string longName(120, 'n');
    struct Case {
        const char *what;
        std::string defaults;  // empty: no appdatadefault.ini
        // Null means that the name has to come from the defaults file, or from the built-in name
        // where the file has no Name under [General].
        const char *productArgument;
        std::string folder;
    };
    const Case cases[] = {
        {"no defaults file", "", nullptr, "Draventa 5.0"},
        {"a Name", "[General]\r\nName=Tessivar Unit Product\r\n", nullptr, "Tessivar Unit Product"},
        {"Name in another section", "[Other]\r\nName=Elsewhere\r\n", nullptr, "Draventa 5.0"},
        {"no Name key", "[General]\r\nTitle=Unused\r\n", nullptr, "Draventa 5.0"},
        {"a long Name is cut to 98 characters", "[General]\r\nName=" + longName + "\r\n", nullptr,
         longName.substr(0, 98)},
        {"a product argument wins", "[General]\r\nName=Not Read\r\n", "Tessivar Unit Given", "Tessivar Unit Given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(Fs(defaults_), ignored);
        if (!c.defaults.empty()) WriteFile(defaults_, c.defaults);
        // The folder must be gone before the call, or its existence afterwards would prove
        // nothing.
        RemoveProductFolder(c.folder);

        // A named variable, because the pointer passed below has to stay valid through the call.
        const tstring product = c.productArgument ? T(c.productArgument) : tstring();
        const tstring path = tv::DataFolderPath(T("Language.ini").c_str(),
                                                c.productArgument ? product.c_str() : nullptr, nullptr);
        // The result is the full path of the file, with the product folder in between; the checks
        // after it show that both folder levels are created on the way.
        EXPECT_EQ(U(path), U(Product(c.folder) + kSep + T("Language.ini")));
        EXPECT_TRUE(fs::is_directory(Fs(Maker()))) << U(Maker()) << " was not created";
        EXPECT_TRUE(fs::is_directory(Fs(Product(c.folder)))) << U(Product(c.folder)) << " was not created";
        EXPECT_FALSE(fs::exists(Fs(path))) << "the named file itself must not be created";
        RemoveProductFolder(c.folder);
    }
}

TEST_F(DataFolderTest, NullNameGivesNothingAndCreatesNothing) {
    // The defaults name a product whose folder could be created, so its absence at the end shows
    // that a null file name stops the work before any folder is made.
    WriteFile(defaults_, "[General]\r\nName=Tessivar Unit Untouched\r\n");
    RemoveProductFolder("Tessivar Unit Untouched");
    EXPECT_EQ(U(tv::DataFolderPath(nullptr, nullptr, nullptr)), "");
    // A null file name wins even when a product is given.
    EXPECT_EQ(U(tv::DataFolderPath(nullptr, T("Tessivar Unit Untouched").c_str(), nullptr)), "");
    EXPECT_FALSE(fs::exists(Fs(Product("Tessivar Unit Untouched"))));
#if !defined(_WIN32)
    // Checked on Linux alone, where SetUp starts without the folder; on Windows the system's
    // folder is already there.
    EXPECT_FALSE(fs::exists(Fs(common_))) << "the common folder was created for a null name";
#endif
}

TEST_F(DataFolderTest, FolderExistsOnlyForFolders) {
    const tstring base = FromFs(fs::path(::testing::TempDir()) / "tessivar-folder-exists");
    std::error_code ignored;
    fs::remove_all(Fs(base), ignored);
    // create_directories returns true when it has created something, which is why the remains of
    // an earlier run are removed first.
    ASSERT_TRUE(fs::create_directories(Fs(base + kSep + T("sub"))));
    WriteFile(base + kSep + T("file.ini"), "[x]\r\n");
    struct Case {
        tstring path;
        int expected;
    };
    // A trailing separator changes no answer: a folder stays a folder and a file is still not one.
    // An empty path counts as missing.
    const Case cases[] = {
        {base, 1},
        {base + kSep, 1},
        {base + kSep + T("sub"), 1},
        {base + kSep + T("sub") + kSep, 1},
        {base + kSep + T("file.ini"), 0},
        {base + kSep + T("file.ini") + kSep, 0},
        {base + kSep + T("missing"), 0},
        {base + kSep + T("missing") + kSep, 0},
        {base + kSep + T("missing") + kSep + T("deeper"), 0},
        {T(""), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(tv::FolderExists(c.path.c_str()), c.expected) << "path " << U(c.path);
    // Null is a permitted argument and answers 0, like a missing folder.
    EXPECT_EQ(tv::FolderExists(nullptr), 0);
    fs::remove_all(Fs(base), ignored);
}

TEST(ModuleRelativePath, DriveLettersAndRelativeNamesOnWindows) {
    struct Case {
        const char *name, *module, *expected;
    };
    // The rule is the module's name up to and including its last separator, followed by the name,
    // unless the name is absolute. Absolute takes a letter, a colon and at least one more
    // character, so C:x is returned as it is and C: is appended.
    const Case cases[] = {
        {"C:\\a\\x.ini", "C:\\host\\bin\\app.exe", "C:\\a\\x.ini"},
        {"x.ini", "C:\\host\\bin\\app.exe", "C:\\host\\bin\\x.ini"},
        {"C:", "C:\\host\\bin\\app.exe", "C:\\host\\bin\\C:"},  // two characters: relative
        {"C:x", "C:\\host\\bin\\app.exe", "C:x"},
        {"sub\\x.ini", "C:\\host\\bin\\app.exe", "C:\\host\\bin\\sub\\x.ini"},
        // Only a drive letter counts as absolute: a leading backslash is appended.
        {"\\\\server\\x.ini", "C:\\host\\app.exe", "C:\\host\\\\\\server\\x.ini"},
        {"/etc/x.ini", "C:\\host\\app.exe", "C:\\host\\/etc/x.ini"},
        {"x.ini", "app.exe", "x.ini"},  // no folder in the module's name
        {"x.ini", "", "x.ini"},
        {"", "C:\\host\\app.exe", "C:\\host\\"},
    };
    for (const Case &c : cases) {
        // The path style is an argument, so the Windows rules are tested on Linux too, and the
        // other way round.
        EXPECT_EQ(U(tv::JoinModuleRelative(T(c.name), T(c.module), tv::PathStyle::Windows)), c.expected)
            << "name " << c.name << ", module " << c.module;
    }
}

TEST(ModuleRelativePath, AbsoluteAndRelativeNamesOnLinux) {
    struct Case {
        const char *name, *module, *expected;
    };
    // Here a leading slash alone makes a name absolute. A module directly under the root keeps
    // that slash, so x.ini beside /app becomes /x.ini, while a module without a folder leaves the
    // name unchanged.
    const Case cases[] = {
        {"/etc/x.ini", "/opt/host/app", "/etc/x.ini"},
        {"x.ini", "/opt/host/app", "/opt/host/x.ini"},
        {"sub/x.ini", "/opt/host/app", "/opt/host/sub/x.ini"},
        {"C:\\a\\x.ini", "/opt/host/app", "/opt/host/C:\\a\\x.ini"},  // no drive letters here
        {"C:", "/opt/host/app", "/opt/host/C:"},
        {"x.ini", "/app", "/x.ini"},
        {"x.ini", "app", "x.ini"},
        {"x.ini", "", "x.ini"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(U(tv::JoinModuleRelative(T(c.name), T(c.module), tv::PathStyle::Posix)), c.expected)
            << "name " << c.name << ", module " << c.module;
    }
}

TEST(ModuleRelativePath, UsesTheRunningExecutableOrTheGivenModule) {
    // A null module stands for the running program.
    EXPECT_EQ(U(tv::ModuleRelativePath(T("x.ini").c_str(), nullptr)), U(ExecutableFolder() + T("x.ini")));
#if defined(_WIN32)
    EXPECT_EQ(U(tv::ModuleRelativePath(T("C:\\a\\x.ini").c_str(), nullptr)), "C:\\a\\x.ini");
    EXPECT_EQ(U(tv::ModuleRelativePath(T("C:").c_str(), nullptr)), U(ExecutableFolder() + T("C:")));
    // GetModuleHandleW adds no reference to the library, so there is nothing to release
    // afterwards.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    wchar_t system[MAX_PATH] = {};
    GetModuleFileNameW(kernel, system, MAX_PATH);
    tstring folder = system;
    // Cuts after the last backslash, keeping it, so that the file name can follow directly.
    folder.resize(folder.rfind(L'\\') + 1);
    EXPECT_EQ(U(tv::ModuleRelativePath(T("x.ini").c_str(), kernel)), U(folder + T("x.ini")));
#else
    EXPECT_EQ(U(tv::ModuleRelativePath(T("/etc/x.ini").c_str(), nullptr)), "/etc/x.ini");
    Dl_info info{};
    // dladdr returns 0 on failure, unlike most functions here, and info.dli_fname may be used only
    // after it has succeeded.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&dlopen), &info), 0);
    // RTLD_NOLOAD returns a handle to a library that is already in the process and null otherwise.
    // It still takes a reference, which the dlclose at the end gives back.
    void *library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const std::string file = fs::canonical(info.dli_fname).string();
    const std::string got = U(tv::ModuleRelativePath(T("x.ini").c_str(), library));
    // Both folders are resolved through symbolic links, since the same library may be reported
    // under different names. The parent is resolved rather than the whole path, because x.ini does
    // not exist and canonical would throw.
    EXPECT_EQ(fs::canonical(fs::path(got).parent_path()).string(), fs::path(file).parent_path().string());
    EXPECT_EQ(fs::path(got).filename().string(), "x.ini");
    dlclose(library);
#endif
}

#if !defined(_WIN32)
TEST(CommonAppDataFolder, VariableThenXdgListThenDefault) {
    struct Case {
        const char *variable, *xdg, *expected;
    };
    // An absolute variable wins; otherwise the first absolute entry of the colon-separated list is
    // taken, so empty and relative entries are passed over. One trailing slash is dropped. If
    // nothing qualifies, the answer is /usr/local/share.
    const Case cases[] = {
        {"/srv/appdata", "/usr/share", "/srv/appdata"},
        {"/srv/appdata/", nullptr, "/srv/appdata"},
        {"relative/appdata", "/xdg/first:/xdg/second", "/xdg/first"},  // not absolute: ignored
        {"", "/xdg/first", "/xdg/first"},
        {nullptr, "/xdg/first/:/xdg/second", "/xdg/first"},
        {nullptr, "relative:/xdg/second", "/xdg/second"},
        {nullptr, ":::/xdg/third", "/xdg/third"},
        {nullptr, "", "/usr/local/share"},
        {nullptr, "relative", "/usr/local/share"},
        {nullptr, nullptr, "/usr/local/share"},
    };
    for (const Case &c : cases) {
        // The function takes both values as arguments, so the cases leave the process environment
        // alone. Null stands for an unset variable and is replaced in the message, as streaming a
        // null string is undefined.
        EXPECT_EQ(tv::os::ChooseCommonAppDataFolder(c.variable, c.xdg), c.expected)
            << "variable " << (c.variable ? c.variable : "(unset)") << ", XDG_DATA_DIRS "
            << (c.xdg ? c.xdg : "(unset)");
    }
}
#endif

// A library the system can load, by its full path.
tstring LoadableLibrary() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return tstring(folder) + L"\\comctl32.dll";
#else
    Dl_info info{};
    // Asks for the library that contains dlopen, which is already in the process, so the
    // RTLD_NOLOAD lookup in the language test can find it.
    dladdr(reinterpret_cast<void *>(&dlopen), &info);
    return T(info.dli_fname);
#endif
}

TEST_F(DataFolderTest, LanguageFileChoosesTheResourceLibrary) {
    // Gives the product a name of its own, so the language file is looked for in a folder that
    // belongs to this test.
    WriteFile(defaults_, "[General]\r\nName=Tessivar Unit Language\r\n");
    const tstring languageFile = Product("Tessivar Unit Language") + kSep + T("Language.ini");
    const tstring broken = FromFs(fs::path(::testing::TempDir()) / "tessivar-broken-language.dll");
    WriteFile(broken, "This is not a library.\r\n");
    struct Case {
        const char *what;
        std::string language;  // empty: no Language.ini
        bool loads;
    };
    // Five ways of having no usable library and one that works. The key must be called Path: the
    // second case names a loadable library under File and must be ignored.
    const Case cases[] = {
        {"no language file", "", false},
        {"no Path key", "[Language]\r\nFile=" + U(LoadableLibrary()) + "\r\n", false},
        {"an empty Path", "[Language]\r\nPath=\r\n", false},
        {"a missing library", "[Language]\r\nPath=" + U(Product("Tessivar Unit Language")) + "/missing.dll\r\n", false},
        {"a file that is no library", "[Language]\r\nPath=" + U(broken) + "\r\n", false},
        {"a library", "[Language]\r\nPath=" + U(LoadableLibrary()) + "\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the previous case may have loaded, so each case starts from the library's
        // own resources.
        tv::SetResourceModule(nullptr);
        // Called for its side effect: WriteFile opens a file but creates no folders, so the
        // product folder has to exist first.
        tv::DataFolderPath(T("Language.ini").c_str(), nullptr, nullptr);  // creates the folders
        std::error_code ignored;
        fs::remove(Fs(languageFile), ignored);
        if (!c.language.empty()) WriteFile(languageFile, c.language);

        // Start-up succeeds in the failing cases too; a language library that cannot be loaded is
        // no reason to refuse to start.
        EXPECT_TRUE(PluginApp().InitInstance());
        const tv::ModuleHandle module = tv::CurrentResourceModule();
        if (!c.loads) {
            EXPECT_EQ(module, tv::OwnModule()) << "the library's own resources must stay in use";
            continue;
        }
        EXPECT_NE(module, tv::OwnModule()) << "the language library was not taken";
        // Needed beside the check above, since null would also differ from the library's own
        // module.
        EXPECT_NE(module, nullptr);
#if !defined(_WIN32)
        // dlopen returns the same handle for the same loaded library, so equality shows that the
        // one named in the file was taken.
        EXPECT_EQ(module, dlopen(U(LoadableLibrary()).c_str(), RTLD_LAZY | RTLD_NOLOAD));
#endif
    }
    std::error_code ignored;
    fs::remove(Fs(languageFile), ignored);
    fs::remove(Fs(broken), ignored);
    RemoveProductFolder("Tessivar Unit Language");
}

TEST(ModuleStateScope, MakesTheLibraryStateCurrentAndRestores) {
    // Holds because each scope puts back what it found; a scope still open in this thread would
    // make the test fail at once.
    EXPECT_EQ(tv::CurrentModuleState(), nullptr) << "no state is current outside the entry points";
    {
        tv::ModuleStateScope outer;
        EXPECT_EQ(tv::CurrentModuleState(), &tv::LibraryModuleState());
        {
            tv::ModuleStateScope inner;
            EXPECT_EQ(tv::CurrentModuleState(), &tv::LibraryModuleState());
        }
        // Both scopes set the same state, so this check catches a destructor that clears to null
        // instead of restoring the previous value.
        EXPECT_EQ(tv::CurrentModuleState(), &tv::LibraryModuleState()) << "an inner scope must restore the outer";
    }
    EXPECT_EQ(tv::CurrentModuleState(), nullptr) << "the caller's state was not restored";
    // The address is compared, so the registered application must be the very object that
    // PluginApp() returns.
    EXPECT_EQ(tv::LibraryModuleState().application, &PluginApp()) << "the application object is not registered";
}

}  // namespace
