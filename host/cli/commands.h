// The command's subcommands (process, save-preset, info, inspect) and what they
// share: the exit codes, the plug-in's loading, the preset store and pitch
// options.
#ifndef TESSIVAR_HOST_CLI_COMMANDS_H
#define TESSIVAR_HOST_CLI_COMMANDS_H

#include <string>
#include <vector>

#include "host/cli/arguments.h"
#include "host/cli/presets.h"
#include "host/common/plugin_library.h"

namespace tvcli {

// Exit codes, as --help documents them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;

// Each reads argv[2 ...]; a mistake in them throws UsageError.
int RunProcess(int argc, char **argv);
int RunSavePreset(int argc, char **argv);
int RunInfo(int argc, char **argv);
int RunInspect(int argc, char **argv);

// "tessivar: " + message on standard error.
void Error(const std::string &message);

// The option that names the plug-in library, and its loading (the library
// beside this program unless --plugin names one). False after printing why.
extern const Option kPluginOption;
extern const Option kHelpOption;
bool LoadPlugin(const Arguments &args, tvhost::PluginLibrary &library);

// The preset store options, worded for reading a preset (process) or for
// writing one (save-preset), and the store they name.
std::vector<Option> StoreOptionsForReading();
std::vector<Option> StoreOptionsForWriting();
PresetStore StoreFromArguments(const Arguments &args);

// The pitch options, and the pitch they give (0 when neither is given).
// --semitones prints the percent it rounds to, unless quiet.
extern const Option kPitchOption;
extern const Option kSemitonesOption;
int PitchFromArguments(const Arguments &args, bool quiet);
// "33 to 250", as messages name the pitch range.
std::string PitchRange();

// The formant option, and the factor it gives (1 when it is not given).
extern const Option kFormantOption;
float FormantFromArguments(const Arguments &args);

// The analysis option, and the analysis it names (TESSIVAR_ANALYSIS_*), -1
// when it is not given.
extern const Option kAnalysisOption;
int AnalysisFromArguments(const Arguments &args);

}  // namespace tvcli

#endif
