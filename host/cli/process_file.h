// One file through one effect instance: open the input, check the output,
// stream the audio through the plug-in's entry points in fixed-size blocks
// and write the result beside the target, renamed into place on success.
#ifndef TESSIVAR_HOST_CLI_PROCESS_FILE_H
#define TESSIVAR_HOST_CLI_PROCESS_FILE_H

#include <functional>
#include <string>

#include "host/cli/progress.h"
#include "host/cli/sound_formats.h"
#include "host/common/plugin_library.h"

namespace tvcli {

// Makes a fresh instance with the run's settings (defaults or a preset, then
// the pitch given on the command line). Returns null with a reason on failure.
using InstanceFactory = std::function<EffectInstance *(std::string &error)>;

struct FileJob {
    std::string input;   // a path, or "-" for standard input
    std::string output;  // a path, or "-" for standard output
    bool force = false;  // replace an existing output file
    FormatRequest format;
};

struct FileOutcome {
    bool ok = false;
    std::string message;  // the summary line on success, the error line otherwise
};

FileOutcome ProcessFile(const tvhost::PluginEntries &plugin, const InstanceFactory &factory, const FileJob &job,
                        Progress &progress);

// How a path is named in messages ("-" becomes <stdin> or <stdout>).
std::string InputName(const std::string &path);
std::string OutputName(const std::string &path);

}  // namespace tvcli

#endif
