#include "host/common/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <vector>

namespace tvhost {

namespace {
#if defined(_WIN32)
std::wstring Widen(const std::string &s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}
std::string LastError() {
    DWORD code = GetLastError();
    char buf[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf - 1,
                   nullptr);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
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
    handle_ = LoadLibraryW(Widen(path).c_str());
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
        {"Initialize", reinterpret_cast<void **>(&e.Initialize), true},
        {"LoadPreset", reinterpret_cast<void **>(&e.LoadPreset), true},
        {"InitializeXml", reinterpret_cast<void **>(&e.InitializeXml), true},
        {"CopySettings", reinterpret_cast<void **>(&e.CopySettings), true},
        {"Free", reinterpret_cast<void **>(&e.Free), true},
        {"PlugInInfo", reinterpret_cast<void **>(&e.PlugInInfo), true},
        {"SetStreamCallBack", reinterpret_cast<void **>(&e.SetStreamCallBack), true},
        {"SavePreset", reinterpret_cast<void **>(&e.SavePreset), false},
        {"SavePresetXml", reinterpret_cast<void **>(&e.SavePresetXml), false},
        {"CreateSettingsWindow", reinterpret_cast<void **>(&e.CreateSettingsWindow), false},
        {"OpenStream", reinterpret_cast<void **>(&e.OpenStream), true},
        {"ProcessStream", reinterpret_cast<void **>(&e.ProcessStream), true},
        {"CloseStream", reinterpret_cast<void **>(&e.CloseStream), true},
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

std::string PluginLibrary::ExecutableFolder() {
#if defined(_WIN32)
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    std::wstring w(buf.data(), n);
    size_t cut = w.find_last_of(L"\\/");
    w = cut == std::wstring::npos ? std::wstring() : w.substr(0, cut + 1);
    int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], len, nullptr, nullptr);
    return s;
#else
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string s(buf.data(), static_cast<size_t>(n));
    size_t cut = s.find_last_of('/');
    return cut == std::string::npos ? std::string("./") : s.substr(0, cut + 1);
#endif
}

}  // namespace tvhost
