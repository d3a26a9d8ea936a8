/*
 * Turns the command line into a running subcommand and into the values that subcommands share.
 * FindCommand picks a row of kCommands by name; RunCommand then parses the remaining arguments
 * with that row's options and either prints the help or hands them to the row's run function.
 * Those functions call back into the helpers here, which read the parsed options as a pitch, a
 * formant factor, an analysis, a preset store or a loaded library. A mistake in the arguments
 * leaves as a thrown UsageError, which nothing here catches, while a failed library load is
 * printed and returned as false.
 */
#include "host/cli/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/cli/messages.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

// The range's bounds inside the help texts.
#define TVCLI_TEXT_OF(number) #number
// The extra step matters: an argument next to # is not expanded, so TVCLI_TEXT_OF alone would give
// the name TESSIVAR_PITCH_MIN as text. Passing it through here expands it first.
#define TVCLI_NUMBER_TEXT(number) TVCLI_TEXT_OF(number)
#define TVCLI_PITCH_MIN_TEXT TVCLI_NUMBER_TEXT(TESSIVAR_PITCH_MIN)
#define TVCLI_PITCH_MAX_TEXT TVCLI_NUMBER_TEXT(TESSIVAR_PITCH_MAX)

const Option kIniStore = {"preset-ini", 0, "FILE", "a section of a profile (INI) file, with --section"};
const Option kSection = {"section", 0, "NAME", "the section of --preset-ini"};
const Option kRegistryStore = {"preset-reg", 0, "ROOT\\KEY",
                               "a registry key; ROOT is HKEY_CURRENT_USER (HKCU) or\n"
                               "HKEY_LOCAL_MACHINE (HKLM)"};

// The whole semitones the pitch range reaches: "about -19 to +15 semitones".
std::string SemitoneRange() {
    // Truncating towards zero keeps both ends inside the range. For 33 to 250 percent the exact
    // values are -19.19 and 15.86, giving -19 and +15; rounding would name +16, which is 252
    // percent and refused.
    const auto semitones = [](int pitch) { return static_cast<int>(std::trunc(12.0 * std::log2(pitch / 100.0))); };
    return "about " + std::to_string(semitones(TESSIVAR_PITCH_MIN)) + " to +" +
           std::to_string(semitones(TESSIVAR_PITCH_MAX)) + " semitones";
}

}  // namespace

// Each row only binds a reference to parts defined in the subcommand's own file, so building this
// table does not depend on which file is initialised first.
const std::vector<Command> kCommands = {
    {"process", "run audio files through the plug-in", kProcessCommand},
    {"info", "show the plug-in's name, version, library and latency", kInfoCommand},
    {"save-preset", "write settings to a profile file, a registry key or an XML file", kSavePresetCommand},
    {"inspect", "draw the pitch contours of a recording and its shifted output", kInspectCommand},
};

// The match is exact and case-sensitive. The pointer refers into kCommands, which is const, so it
// stays good for the rest of the run.
const Command *FindCommand(const std::string &name) {
    for (const Command &command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

int RunCommand(const Command &command, int argc, char **argv) {
    const std::vector<Option> options = command.parts.options();
    const Arguments args(argc, argv, 2, options);
    // Checked before run, so --help is answered without reaching the subcommand's own checks on
    // operands and values.
    if (args.Has("help")) {
        std::printf("%s%s%s", command.parts.usage, OptionsHelp(options).c_str(), command.parts.notes);
        return kExitOk;
    }
    return command.parts.run(args);
}

const Option kPluginOption = {"plugin", 0, "PATH",
                              "the plug-in library (default: libtessivar.so beside\nthis program, else where it was "
                              "installed with it)"};
const Option kHelpOption = {"help", 'h', nullptr, "show this help"};
const Option kPitchOption = {"pitch", 'p', "PCT",
                             "pitch in percent of the input's, an integer from " TVCLI_PITCH_MIN_TEXT
                             "\nto " TVCLI_PITCH_MAX_TEXT};
const Option kSemitonesOption = {"semitones", 's', "S",
                                 "pitch as a musical interval, e.g. 7 or -3.5; rounded\n"
                                 "to the nearest percent, which is printed"};

const Option kAnalysisOption = {"analysis", 0, "NAME",
                                "how the voice's periods are measured: robust (the\n"
                                "default: a period tracker that holds the asked pitch\n"
                                "on far more of a voice, low, high, telephone or noisy)\n"
                                "or design (the plug-in's own, the samples its hosts\n"
                                "know; also what a preset without an Analysis key\n"
                                "gives)"};

const Option kFormantOption = {"formant", 0, "PCT",
                               "move the formants to PCT percent of their frequency,\n"
                               "50 to 200 (100, the default: where they are), apart\n"
                               "from the pitch"};

float FormantFromArguments(const Arguments &args) {
    // A factor of 1 leaves the formants where they are, so a caller can use the result without
    // asking whether the option was there.
    if (!args.Has("formant")) return 1.0f;
    const double percent = ParseNumber(args.Value("formant"), "formant");
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too. A value of 150 passes and returns 1.5.
    if (!(percent >= 50.0 && percent <= 200.0))
        throw UsageError{"--formant " + args.Value("formant") + " is outside 50 to 200 (percent)"};
    return static_cast<float>(percent / 100.0);
}

int AnalysisFromArguments(const Arguments &args) {
    // Kept apart from the named analyses so the caller chooses its own default; RunInspect, for
    // one, treats everything but design as robust.
    if (!args.Has("analysis")) return -1;
    const std::string &name = args.Value("analysis");
    if (name == "design") return TESSIVAR_ANALYSIS_DESIGN;
    if (name == "robust") return TESSIVAR_ANALYSIS_ROBUST;
    throw UsageError{"unknown --analysis '" + name + "' (known: design, robust)"};
}

void Error(const std::string &message) { PrintError(message); }

// An empty path is a usage mistake and throws, whereas a library that will not open is printed
// here and returned as false, which RunInfo turns into kExitPlugin.
bool LoadPlugin(const Arguments &args, tvhost::PluginLibrary &library) {
    const std::string path = args.Has("plugin") ? args.Value("plugin") : tvhost::PluginLibrary::DefaultPath();
    // The loader would take an empty name for this program itself, whose
    // own copy of the library then answers instead of the one asked for.
    if (path.empty()) throw UsageError{"--plugin needs the path of a plug-in library"};
    std::string error;
    if (library.Open(path, error)) return true;
    Error(error);
    return false;
}

std::vector<Option> StoreOptionsForReading() {
    return {kIniStore, kSection, kRegistryStore,
            {"preset-xml", 0, "FILE", "an element of an XML file, with --element"},
            {"element", 0, "PATH",
             "the element of --preset-xml, from the document element\n"
             "down, e.g. Presets/Deep (default: the document element)"}};
}

// The option names must stay the same as in StoreOptionsForReading, because StoreFromArguments
// looks them up by name for both; only the help wording differs.
std::vector<Option> StoreOptionsForWriting() {
    return {kIniStore, kSection, kRegistryStore,
            {"preset-xml", 0, "FILE",
             "an element of an XML file, made (with the file) when\n"
             "missing; the rest of the file is written back as it\n"
             "was"},
            {"element", 0, "PATH",
             "the element of --preset-xml, from the document element\n"
             "down, e.g. Presets/Deep (default: the document element,\n"
             "<Tessivar> in a new file)"}};
}

PresetStore StoreFromArguments(const Arguments &args) {
    PresetStore store;
    // Each Has counts as 0 or 1, so --preset-ini together with --preset-xml gives 2 and is
    // refused. With none given, the default store still goes through CheckStoreNames and is
    // returned.
    const int named = args.Has("preset-ini") + args.Has("preset-reg") + args.Has("preset-xml");
    if (named > 1) throw UsageError{"name one preset store: --preset-ini, --preset-reg or --preset-xml"};
    // A qualifier without its store is an error rather than ignored, so a forgotten --preset-ini
    // does not go unnoticed.
    if (args.Has("section") && !args.Has("preset-ini")) throw UsageError{"--section goes with --preset-ini"};
    if (args.Has("element") && !args.Has("preset-xml")) throw UsageError{"--element goes with --preset-xml"};
    if (args.Has("preset-xml")) {
        if (!XmlPresetsAvailable()) throw UsageError{"this build has no XML presets (it was built without pugixml)"};
        store.kind = PresetStore::Kind::Xml;
        store.file = args.Value("preset-xml");
        // Leading slashes are dropped next, so /Presets/Deep and Presets/Deep name the same
        // element, and a lone / becomes the empty path.
        store.element = args.Value("element");
        while (!store.element.empty() && store.element.front() == '/') store.element.erase(0, 1);
        if (store.file.empty()) throw UsageError{"--preset-xml needs a file name"};
    }
    if (args.Has("preset-ini")) {
        if (!args.Has("section") || args.Value("section").empty())
            throw UsageError{"--preset-ini needs --section NAME"};
        store.kind = PresetStore::Kind::Profile;
        store.file = args.Value("preset-ini");
        store.section = args.Value("section");
        if (store.file.empty()) throw UsageError{"--preset-ini needs a file name"};
    }
    std::string error;
    if (args.Has("preset-reg") && !ParseRegistryPath(args.Value("preset-reg"), store, error)) throw UsageError{error};
    // Comes last because it needs the fields filled in above, including those ParseRegistryPath
    // writes into the store.
    if (!CheckStoreNames(store, error)) throw UsageError{error};
    return store;
}

std::string PitchRange() {
    return std::to_string(TESSIVAR_PITCH_MIN) + " to " + std::to_string(TESSIVAR_PITCH_MAX);
}

int PitchFromArguments(const Arguments &args, bool quiet) {
    if (args.Has("pitch") && args.Has("semitones")) throw UsageError{"give --pitch or --semitones, not both"};
    if (args.Has("pitch")) {
        const long percent = ParseInteger(args.Value("pitch"), "pitch");
        // Compared while still a long; narrowing to int first could wrap a huge number into the
        // range.
        if (percent < TESSIVAR_PITCH_MIN || percent > TESSIVAR_PITCH_MAX)
            throw UsageError{"--pitch " + args.Value("pitch") + " is outside " + PitchRange() + " (percent)"};
        return static_cast<int>(percent);
    }
    // 0 can mean "not given" because it lies below the smallest pitch accepted.
    if (!args.Has("semitones")) return 0;
    const double semitones = ParseNumber(args.Value("semitones"), "semitones");
    // Twelve semitones double the frequency. 7 gives 149.83 and so 150 percent; -3.5 gives 81.7
    // and so 82.
    const double percent = std::round(100.0 * std::pow(2.0, semitones / 12.0));
    // The range is tested on the double, before any conversion to int. In the message the value is
    // capped at 1e9, since converting a double too large for long long is undefined: 1200
    // semitones would be 100 times 2 to the 100th.
    if (!(percent >= TESSIVAR_PITCH_MIN && percent <= TESSIVAR_PITCH_MAX))
        throw UsageError{"--semitones " + args.Value("semitones") + " gives a pitch of " +
                         std::to_string(static_cast<long long>(std::min(percent, 1e9))) + " %, outside " +
                         PitchRange() + " (" + SemitoneRange() + ")"};
    const int pitch = static_cast<int>(percent);
    if (!quiet)
        std::fprintf(MessageStream(), "tessivar: %s semitones -> pitch %d %%\n", args.Value("semitones").c_str(),
                     pitch);
    return pitch;
}

}  // namespace tvcli
