// The registry. On Windows the system's own functions; on Linux our store,
// one text file per root in the format of the registry editor's export.
#ifndef TESSIVAR_PLATFORM_REGISTRY_H
#define TESSIVAR_PLATFORM_REGISTRY_H

#include <cstdint>

#include "platform/text.h"

#if defined(_WIN32)
// <windows.h> maps these names to its A/W variants by macros. Taking it in
// here, and dropping the macros, keeps ours callable whatever a file
// includes before or after.
#include <windows.h>
#undef RegOpenKeyEx
#undef RegCreateKeyEx
#undef RegQueryValueEx
#undef RegSetValueEx
#endif

namespace tv::platform {

// A root key: an HKEY on Windows; 0x80000001 (current user) and 0x80000002
// (local machine) are the predefined roots on every system.
using RegistryRoot = void *;
using RegistryKey = void *;

constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegDword = 4;
constexpr long kRegSuccess = 0;

// Results are Win32 error codes: 0 on success.
long RegOpenKeyEx(RegistryRoot root, const tchar *path, uint32_t options, uint32_t access,
                  RegistryKey *key);
long RegCreateKeyEx(RegistryRoot root, const tchar *path, uint32_t options, uint32_t access,
                    RegistryKey *key);
// type may be null; on entry *size is the buffer's size in bytes.
long RegQueryValueEx(RegistryKey key, const tchar *name, uint32_t *type, void *data, uint32_t *size);
long RegSetValueEx(RegistryKey key, const tchar *name, uint32_t type, const void *data, uint32_t size);
long RegCloseKey(RegistryKey key);

}  // namespace tv::platform

#endif
