// The product's data folder under the machine's common application-data
// folder, and the two path utilities it is built with.
#ifndef TESSIVAR_MODULE_DATA_FOLDER_H
#define TESSIVAR_MODULE_DATA_FOLDER_H

#include "platform/text.h"

namespace tv {

// common application-data folder / "Kelbrin" / product / name. A null
// productName takes the "Name" of section "General" in "appdatadefault.ini"
// beside the host's executable ("Draventa 5.0" without one). The maker's and
// the product's folders are created when missing; `name` itself is not.
// Empty when name is null (nothing is created then) or when the common folder
// cannot be found. ownerWindow owns any interaction the system needs.
tstring DataFolderPath(const tchar *name, const tchar *productName, void *ownerWindow);

// `name` when it is absolute, else the folder of `module`'s file (null: the
// running executable) followed by `name`. On Windows only a drive-letter
// prefix ("C:\...", longer than two characters) counts as absolute; on Linux
// a leading '/'.
tstring ModuleRelativePath(const tchar *name, void *module);

// 1 when `path` (one trailing separator allowed) names an existing folder, else 0.
int FolderExists(const tchar *path);

// The path rules both systems share, apart from the system calls.
enum class PathStyle { Windows, Posix };

#if defined(_WIN32)
constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

constexpr tchar Separator(PathStyle style) { return style == PathStyle::Windows ? tchar('\\') : tchar('/'); }

// ModuleRelativePath given the module's full file name (empty when unknown).
tstring JoinModuleRelative(tstring_view name, tstring_view moduleFileName, PathStyle style);

namespace os {
// The machine's common application-data folder, created when missing; false
// when there is none.
bool CommonAppDataFolder(void *ownerWindow, tstring &folder);
// Whether anything matches `path`; `directory` tells whether the first match
// is a folder.
bool FindPath(const tstring &path, bool &directory);
// Creates one folder with default permissions; the outcome is not reported.
void CreateFolder(const tstring &path);
// The full file name of `module` (null: the running executable), or empty.
tstring ModuleFileName(void *module);
}  // namespace os

}  // namespace tv

#endif
