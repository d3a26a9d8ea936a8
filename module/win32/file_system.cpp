// Files, folders and module names on Windows: the shell and file functions.
#include <windows.h>
#include <shlobj.h>

#include "module/data_folder.h"

namespace tv::os {

bool CommonAppDataFolder(void *ownerWindow, tstring &folder) {
    wchar_t buffer[MAX_PATH] = {};
    // 0x23: the machine's common application-data folder (CSIDL_COMMON_APPDATA).
    if (!SHGetSpecialFolderPathW(static_cast<HWND>(ownerWindow), buffer, 0x23, TRUE)) return false;
    folder = buffer;
    return true;
}

bool FindPath(const tstring &path, bool &directory) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

void CreateFolder(const tstring &path) { (void)CreateDirectoryW(path.c_str(), nullptr); }

tstring ModuleFileName(void *module) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return tstring();
    return tstring(buffer, n);
}

}  // namespace tv::os
