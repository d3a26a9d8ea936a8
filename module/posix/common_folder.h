// Which folder stands for the machine's common application-data folder on Linux.
#ifndef TESSIVAR_MODULE_POSIX_COMMON_FOLDER_H
#define TESSIVAR_MODULE_POSIX_COMMON_FOLDER_H

#include <string>

namespace tv::os {

// The environment variable that names the folder outright.
constexpr const char kCommonAppDataVariable[] = "TESSIVAR_COMMON_APPDATA";

// `override` when it is an absolute path; else the first absolute entry of
// `xdgDataDirs` (the XDG base-directory list of machine-wide data folders);
// else "/usr/local/share", that list's first default. One trailing '/' is
// dropped. Either argument may be null.
std::string ChooseCommonAppDataFolder(const char *override, const char *xdgDataDirs);

}  // namespace tv::os

#endif
