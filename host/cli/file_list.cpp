/*
 * Answers a batch's questions about paths: whether one is a folder, which files in it have the
 * extension of a known container, and what an output will be called. Folders are created here as
 * well, parents first. Nothing is remembered between calls, so each answer reflects the file
 * system at that moment.
 */
#include "host/cli/file_list.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "host/cli/sound_formats.h"

namespace tvcli {

namespace {

// Trailing slashes are dropped first, so "takes/a//" gives "a" and not an empty name.
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(const std::string &folder, const std::string &name) {
    // An empty folder leaves the name relative to the current folder.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

bool IsFolder(const std::string &path) {
    struct stat st {};
    return path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string &path, std::string &reason) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" makes "/a", then "/a/b". The
        // last round finds npos, and substr then takes the whole path.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            reason = strerror(errno);
            return false;
        }
    }
    // EEXIST was accepted above for files as well as folders, so the full path is checked here.
    if (!IsFolder(path)) {
        reason = "exists and is not a folder";
        return false;
    }
    return true;
}

std::vector<std::string> AudioFilesIn(const std::string &folder) {
    std::vector<std::string> files;
    DIR *dir = opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as one without audio.
    if (!dir) return files;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        const std::string path = JoinPath(folder, name);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ContainerName container;
        const std::string ext = ExtensionOf(name);
        if (ext == "raw" || !LookUpContainer(ext, container)) continue;
        files.push_back(path);
    }
    closedir(dir);
    // readdir promises no order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string OutputNameFor(const std::string &input, const std::string &folder, const std::string &extension) {
    std::string name = BaseName(input);
    if (!extension.empty()) {
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
        name += "." + extension;
    }
    return JoinPath(folder, name);
}

}  // namespace tvcli
