/*
 * Gives the store tests scratch places and exact file bytes to work on: byte builders for text,
 * whole-file reads and writes, a folder that lives as long as its object, and, off Windows, forked
 * children that report through exit codes. UniqueName keeps folders and registry keys of test
 * processes running side by side apart. Off Windows the registry fixture points an environment
 * variable at its own folder before each test and unsets it afterwards.
 */
#include "tests/unit/store_files.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace storetest {

namespace fs = std::filesystem;

tv::tstring T(const char *utf8) { return tv::FromUtf8(utf8); }

// The low byte goes first, so U+20AC becomes AC 20 after the mark. No terminator is added.
std::string Utf16LeFile(const char *utf8) {
    std::string bytes = "\xFF\xFE";
    for (tv::tchar c : T(utf8)) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

// A backslash comes out as \x5C, so an escape in the output can't be mistaken for text from the
// file.
std::string Shown(const std::string &bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        // Without the cast a byte such as 0xFF could be negative and index before the start of
        // hex.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c >= 0x20 && c < 0x7F && c != '\\') out.push_back(static_cast<char>(c));
        else out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

std::string UniqueName() {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(pid) + "-" + std::to_string(static_cast<unsigned long long>(now) % 1000000007ull) + "-" +
           std::to_string(counter++);
}

#if !defined(_WIN32)
int FailedChildren(int count, const std::function<bool(int)> &work) {
    std::vector<pid_t> children;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        // The child must leave here, or it would go on with the loop and fork children of its own.
        // _exit also skips the exit handlers and stream buffers copied from the parent.
        if (pid == 0) _exit(work(i) ? 0 : 1);
        // A failed fork is counted at once and kept out of the list, since waitpid(-1) would wait
        // for an arbitrary child.
        if (pid < 0) ++failed;
        else children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}
#endif

TempFolder::TempFolder() {
    path_ = fs::temp_directory_path() / ("tessivar-stores-" + UniqueName());
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // A test may have taken write permission from the folder, which would block deleting its
    // entries. The error_code overloads keep filesystem errors from throwing out of the
    // destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

tv::tstring TempFolder::File(const char *name) const {
    const fs::path p = path_ / name;
#if defined(_WIN32)
    return p.wstring();
#else
    return p.u16string();
#endif
}

fs::path NativePath(const tv::tstring &name) { return fs::path(name); }

void WriteBytes(const tv::tstring &file, const std::string &bytes) {
    std::ofstream out(NativePath(file), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + NativePath(file).string());
}

// A missing file and an empty one look alike here; Exists tells them apart.
std::string ReadBytes(const tv::tstring &file) {
    std::ifstream in(NativePath(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const tv::tstring &file) {
    std::error_code ignored;
    return fs::exists(NativePath(file), ignored);
}

void ScratchRegistryKey::SetUp() {
#if !defined(_WIN32)
    setenv("TESSIVAR_REGISTRY_DIR", folder.Path().c_str(), 1);
#endif
}

void ScratchRegistryKey::TearDown() {
#if defined(_WIN32)
    // The test's own key goes first, because the shared parent can't be deleted while it has
    // subkeys, such as those of another test process.
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TessivarTests");  // only once empty
#else
    unsetenv("TESSIVAR_REGISTRY_DIR");
#endif
}

}  // namespace storetest
