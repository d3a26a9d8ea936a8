// The tessivar command: runs audio files through the voice engine, with
// presets, information and saving through the Tessivar plug-in, loaded at
// run time and driven through its exported entry points as a host drives it.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/audio_input.h"
#include "host/cli/commands.h"
#include "host/cli/interrupt.h"
#include "host/cli/messages.h"

#ifndef TESSIVAR_VERSION_STRING
#define TESSIVAR_VERSION_STRING "unknown"
#endif

namespace tvcli {
namespace {

// The main help: the subcommands' lines come from their table.
std::string MainHelp() {
    std::string text =
        "Usage: tessivar COMMAND [OPTION]...\n"
        "Change the pitch of voice recordings with the Tessivar plug-in.\n"
        "\n"
        "Commands:\n";
    for (const Command &command : kCommands) {
        const std::string name = command.name;
        text += "  " + name + std::string(name.size() < 8 ? 10 - name.size() : 2, ' ') + command.summary + "\n";
    }
    return text +
           "\n"
           "  tessivar COMMAND --help   shows the options of a command.\n"
           "  --version                 shows the version and exits.\n"
           "\n"
           "Exit status:\n"
           "  0    success\n"
           "  1    at least one file failed (each failure is reported on its own line)\n"
           "  2    usage error (unknown option, bad value, missing argument)\n"
           "  3    the plug-in library could not be loaded\n"
           "  130  interrupted by Ctrl-C (143 for SIGTERM, 129 for SIGHUP); unfinished\n"
           "       outputs are removed\n";
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const Command &command : kCommands) names.push_back(command.name);
    return names;
}

int Main(int argc, char **argv) {
    // Before anything opens a file, so that none takes the number of a
    // standard stream that was closed.
    SecureStandardStreams();
    // Every signal that ends the run goes to one thread that removes the
    // unfinished outputs first; set up before any other thread exists.
    InstallInterruptHandling();
    SilenceLibraryMessages();
    // A closed pipe on standard output, and a file grown past the size limit
    // (ulimit -f), become write errors on that file, reported like any
    // other, instead of killing the process mid-batch.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        std::fputs(MainHelp().c_str(), MessageStream());
        return kExitUsage;
    }
    const std::string command = argv[1];
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(MainHelp().c_str(), stdout);
            return kExitOk;
        }
        if (command == "--version") {
            std::printf("tessivar %s\n", TESSIVAR_VERSION_STRING);
            return kExitOk;
        }
        if (const Command *known = FindCommand(command)) return RunCommand(*known, argc, argv);
        throw UsageError{"unknown command '" + command + "'" + DidYouMean(command, CommandNames())};
    } catch (const UsageError &e) {
        Error(e.message);
        const bool known = FindCommand(command) != nullptr;
        std::fprintf(MessageStream(), "Try 'tessivar %s--help'.\n", known ? (command + " ").c_str() : "");
        return kExitUsage;
    }
}

// What a command printed (help, info, what was saved) counts as written
// only once it is: "tessivar info > /dev/full" must not succeed silently.
int FinishStandardOutput(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    const int failure = errno;  // the reason, when the flush itself failed
    if (flushed && !std::ferror(stdout)) return status;
    if (StandardStreamClosed(STDOUT_FILENO))
        Error("standard output is closed; what this command prints was lost");
    else
        Error("cannot write to standard output" + (flushed ? std::string() : ": " + ErrnoText(failure)));
    return status == kExitOk ? kExitFailed : status;
}

}  // namespace
}  // namespace tvcli

int main(int argc, char **argv) {
    return tvcli::FinishRun(tvcli::FinishStandardOutput(tvcli::Main(argc, argv)));
}
