// Profile (INI) files. On Windows these are the system's own functions; on
// Linux our implementation reads and writes the same file format, so files
// move between the two builds.
#ifndef TESSIVAR_PLATFORM_PROFILE_H
#define TESSIVAR_PLATFORM_PROFILE_H

#include <cstdint>

#include "platform/text.h"

#if defined(_WIN32)
// <windows.h> maps these names to its A/W variants by macros. Taking it in
// here, and dropping the macros, keeps ours callable whatever a file
// includes before or after.
#include <windows.h>
#undef GetPrivateProfileInt
#undef GetPrivateProfileString
#undef GetPrivateProfileStruct
#undef WritePrivateProfileString
#undef WritePrivateProfileStruct
#endif

namespace tv::platform {

// The integer value of the key's text, or `fallback` when the file, the
// section or the key is missing.
uint32_t GetPrivateProfileInt(const tchar *section, const tchar *key, int32_t fallback, const tchar *file);
// Copies the key's text (or `fallback` when missing) into buffer, cut to
// size - 1 characters and terminated; returns the characters copied.
uint32_t GetPrivateProfileString(const tchar *section, const tchar *key, const tchar *fallback, tchar *buffer,
                                 uint32_t size, const tchar *file);
// Fills size bytes from a key written by WritePrivateProfileStruct, after
// verifying its length and checksum; false (buffer untouched) otherwise.
bool GetPrivateProfileStruct(const tchar *section, const tchar *key, void *buffer, uint32_t size,
                             const tchar *file);
// Sets the key's text, creating file, section and key as needed.
bool WritePrivateProfileString(const tchar *section, const tchar *key, const tchar *text, const tchar *file);
// Sets the key to the bytes in structure text (hex pairs and a checksum byte).
bool WritePrivateProfileStruct(const tchar *section, const tchar *key, const void *bytes, uint32_t size,
                               const tchar *file);

}  // namespace tv::platform

#endif
