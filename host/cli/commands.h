// The command's subcommands (process, save-preset, info, inspect), in one
// table, and what they share: the exit codes, the plug-in's loading, the
// preset store and pitch options.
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

// What a subcommand's file gives the table of subcommands: its help, made of
// the usage text, the options' lines and the notes after them; its options;
// and what it runs on the arguments read with them, a mistake in which
// throws UsageError.
struct CommandParts {
    const char *usage;
    const char *notes;
    std::vector<Option> (*options)();
    int (*run)(const Arguments &args);
};
extern const CommandParts kProcessCommand;
extern const CommandParts kInfoCommand;
extern const CommandParts kSavePresetCommand;
extern const CommandParts kInspectCommand;

// One row a subcommand, in the order the main help lists them: its name, its
// line in the main help, its parts. Dispatch, the help texts and the hints
// for a misspelt name all come from here.
struct Command {
    const char *name;
    const char *summary;
    const CommandParts &parts;
};
extern const std::vector<Command> kCommands;

// The row named `name`, or null.
const Command *FindCommand(const std::string &name);
// Reads argv[2 ...] with the command's options and prints its help for
// --help, else runs it.
int RunCommand(const Command &command, int argc, char **argv);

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
