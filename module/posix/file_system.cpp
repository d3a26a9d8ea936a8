// Files, folders and module names on Linux.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "module/data_folder.h"
#include "module/posix/common_folder.h"

namespace tv::os {

namespace {
// A lone "/" is kept, because dropping it would leave an empty path.
std::string WithoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// stat follows symbolic links, so a link to a folder counts as one.
bool IsDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `path` and any missing parents, as the shell does for its folders.
bool MakeFolders(const std::string &path) {
    // An existing folder ends the recursion with success, an empty path with failure.
    if (path.empty() || IsDirectory(path)) return !path.empty();
    const std::size_t cut = path.rfind('/');
    // For "/a/b" the call recurses on "/a", where cut is 0, so the root itself is never passed
    // down.
    if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut))) return false;
    // Another process may create the folder after the check above, so EEXIST counts as success,
    // but only if a folder is what exists there.
    return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path));
}
}  // namespace

std::string ChooseCommonAppDataFolder(const char *override, const char *xdgDataDirs) {
    if (override && override[0] == '/') return WithoutTrailingSlash(override);
    if (xdgDataDirs) {
        const std::string list = xdgDataDirs;
        std::size_t start = 0;
        // In ":/usr/share:/opt" the empty first entry is skipped, then start 1 and end 11 give
        // "/usr/share". After the last entry start becomes size + 1, which ends the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // Relative entries are invalid in the list and are skipped.
            if (end > start && list[start] == '/') return WithoutTrailingSlash(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return "/usr/local/share";
}

bool CommonAppDataFolder(void *, tstring &folder) {
    const std::string path = ChooseCommonAppDataFolder(std::getenv(kCommonAppDataVariable),
                                                       std::getenv("XDG_DATA_DIRS"));
    // On failure the caller's folder string is left untouched.
    if (!MakeFolders(path)) return false;
    folder = FromUtf8(path);
    return true;
}

bool FindPath(const tstring &path, bool &directory) {
    struct stat info {};
    const std::string file = ToUtf8(path);
    // When nothing is found, directory keeps the value the caller gave it.
    if (file.empty() || stat(file.c_str(), &info) != 0) return false;
    directory = S_ISDIR(info.st_mode);
    return true;
}

void CreateFolder(const tstring &path) { (void)mkdir(ToUtf8(path).c_str(), 0755); }

tstring ModuleFileName(void *module) {
    if (module) {
        link_map *map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0]) {
            return FromUtf8(map->l_name);
        }
        // The program's own handle carries no name in its link map.
    }
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
    // readlink cuts a long name silently and adds no terminator, so a completely filled buffer is
    // treated as unknown, and otherwise the returned count sets the length.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return tstring();
    buffer.resize(static_cast<std::size_t>(n));
    return FromUtf8(buffer);
}

}  // namespace tv::os
