// Which files a batch processes and where their outputs go.
#ifndef TESSIVAR_HOST_CLI_FILE_LIST_H
#define TESSIVAR_HOST_CLI_FILE_LIST_H

#include <string>
#include <vector>

namespace tvcli {

// An existing folder ("-" never is one).
bool IsFolder(const std::string &path);

// Makes the folder and any missing parents; false with a reason.
bool MakeFolders(const std::string &path, std::string &reason);

// The audio files of a folder, by extension, in name order. Hidden files
// (our own temporaries among them) and headerless raw files are left out.
std::vector<std::string> AudioFilesIn(const std::string &folder);

// The output for `input` in `folder`: the input's file name, with its
// extension replaced by `extension` when one is given.
std::string OutputNameFor(const std::string &input, const std::string &folder, const std::string &extension);

}  // namespace tvcli

#endif
