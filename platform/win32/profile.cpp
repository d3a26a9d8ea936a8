// The system's own profile functions; the plug-in's text type is wchar_t here.
#include "platform/profile.h"

#include <windows.h>

#include <memory>
#include <new>

namespace tv::platform {

uint32_t GetPrivateProfileInt(const tchar *section, const tchar *key, int32_t fallback, const tchar *file) {
    return ::GetPrivateProfileIntW(section, key, fallback, file);
}

uint32_t GetPrivateProfileString(const tchar *section, const tchar *key, const tchar *fallback, tchar *buffer,
                                 uint32_t size, const tchar *file) {
    return ::GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
}

bool GetPrivateProfileStruct(const tchar *section, const tchar *key, void *buffer, uint32_t size,
                             const tchar *file) {
    // The system may fill the caller's buffer before it finds a bad checksum;
    // reading into a scratch copy keeps the caller's bytes unless all is well.
    // A size no value can have (a count read from a damaged file) fails
    // like any other mismatch instead of throwing.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!scratch || !::GetPrivateProfileStructW(section, key, scratch.get(), size, file)) return false;
    if (size) CopyMemory(buffer, scratch.get(), size);
    return true;
}

bool WritePrivateProfileString(const tchar *section, const tchar *key, const tchar *text, const tchar *file) {
    return ::WritePrivateProfileStringW(section, key, text, file) != FALSE;
}

bool WritePrivateProfileStruct(const tchar *section, const tchar *key, const void *bytes, uint32_t size,
                               const tchar *file) {
    return ::WritePrivateProfileStructW(section, key, const_cast<void *>(bytes), size, file) != FALSE;
}

}  // namespace tv::platform
