// The system's own profile functions; the plug-in's text type is wchar_t here.
#include "platform/profile.h"

#include <windows.h>

#include <vector>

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
    std::vector<unsigned char> scratch(size ? size : 1);
    if (!::GetPrivateProfileStructW(section, key, scratch.data(), size, file)) return false;
    if (size) CopyMemory(buffer, scratch.data(), size);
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
