#include "host/common/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <vector>

#include "platform/text.h"

namespace tvhost {

namespace {
#if defined(_WIN32)
std::string LastError() {
    // Read before anything else, since a later system call could replace the code.
    const DWORD code = GetLastError();
    char buffer[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                   sizeof buffer - 1, nullptr);
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}
#endif
}  // namespace

PluginLibrary::~PluginLibrary() { Close(); }

void *PluginLibrary::Symbol(const char *name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

bool PluginLibrary::Open(const std::string &path, std::string &error) {
    Close();
#if defined(_WIN32)
    // A name that is not UTF-8 would reach the system as another name.
    tv::tstring wide;
    if (!tv::FromUtf8(path, wide)) {
        error = "cannot load the plug-in library " + path + ": the name is not valid UTF-8";
        return false;
    }
    handle_ = LoadLibraryW(wide.c_str());
    if (!handle_) {
        error = "cannot load the plug-in library " + path + ": " + LastError();
        return false;
    }
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        error = "cannot load the plug-in library " + path + ": " + (why ? why : "unknown error");
        return false;
    }
#endif
    path_ = path;
    struct Required {
        const char *name;
        void **slot;
        bool required;
    };
    PluginEntries e;
    const Required table[] = {
#define TVHOST_ENTRY(name, type, required) {#name, reinterpret_cast<void **>(&e.name), required != 0},
        TESSIVAR_ENTRY_POINTS(TVHOST_ENTRY)
#undef TVHOST_ENTRY
    };
    for (const Required &r : table) {
        *r.slot = Symbol(r.name);
        if (!*r.slot && r.required) {
            error = "the plug-in library " + path + " does not export " + r.name;
            Close();
            return false;
        }
    }
    entries_ = e;
    return true;
}

void PluginLibrary::Close() {
    // Without a handle only the resets below run, so closing twice does no harm.
    if (handle_) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    handle_ = nullptr;
    entries_ = PluginEntries();
    path_.clear();
}

const char *PluginLibrary::DefaultFileName() {
#if defined(_WIN32)
    return "Tessivar.dll";
#else
    return "libtessivar.so";
#endif
}

std::string PluginLibrary::DefaultPath() {
    const std::string beside = ExecutableFolder() + DefaultFileName();
#if defined(TESSIVAR_PLUGIN_DIR_FROM_BINDIR)
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::u8path(beside), error))
        return ExecutableFolder() + TESSIVAR_PLUGIN_DIR_FROM_BINDIR + "/" + DefaultFileName();
#endif
    return beside;
}

std::string PluginLibrary::ExecutableFolder() {
#if defined(_WIN32)
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring name(buffer.data(), length);
    const size_t cut = name.find_last_of(L"\\/");
    // The separator is kept, so a file name can be appended directly; a name without one gives an
    // empty string here.
    name = cut == std::wstring::npos ? std::wstring() : name.substr(0, cut + 1);
    return tv::ToUtf8(name);
#else
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink does not terminate the text, so the name is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "./";
    const std::string name(buffer.data(), static_cast<size_t>(length));
    const size_t cut = name.find_last_of('/');
    return cut == std::string::npos ? std::string("./") : name.substr(0, cut + 1);
#endif
}

}  // namespace tvhost
