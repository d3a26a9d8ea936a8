// The system's own registry. The predefined roots of the plug-in's boundary
// (0x80000001, 0x80000002) are the values of HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, so every root is handed through as the HKEY it is.
#include "platform/registry.h"

#include <windows.h>

namespace tv::platform {

namespace {
HKEY Handle(void *key) { return static_cast<HKEY>(key); }
}  // namespace

long RegOpenKeyEx(RegistryRoot root, const tchar *path, uint32_t options, uint32_t access,
                  RegistryKey *key) {
    if (!key) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    const LONG result = ::RegOpenKeyExW(Handle(root), path, options, access, &opened);
    *key = result == ERROR_SUCCESS ? opened : nullptr;
    return result;
}

long RegCreateKeyEx(RegistryRoot root, const tchar *path, uint32_t options, uint32_t access,
                    RegistryKey *key) {
    if (!key) return ERROR_INVALID_PARAMETER;
    HKEY created = nullptr;
    const LONG result =
        ::RegCreateKeyExW(Handle(root), path, 0, nullptr, options, access, nullptr, &created, nullptr);
    *key = result == ERROR_SUCCESS ? created : nullptr;
    return result;
}

long RegQueryValueEx(RegistryKey key, const tchar *name, uint32_t *type, void *data, uint32_t *size) {
    DWORD valueType = 0;
    DWORD byteCount = size ? *size : 0;
    const LONG result = ::RegQueryValueExW(Handle(key), name, nullptr, type ? &valueType : nullptr,
                                           static_cast<LPBYTE>(data), size ? &byteCount : nullptr);
    if (type) *type = valueType;
    if (size) *size = byteCount;
    return result;
}

long RegSetValueEx(RegistryKey key, const tchar *name, uint32_t type, const void *data, uint32_t size) {
    return ::RegSetValueExW(Handle(key), name, 0, type, static_cast<const BYTE *>(data), size);
}

long RegCloseKey(RegistryKey key) { return ::RegCloseKey(Handle(key)); }

}  // namespace tv::platform
