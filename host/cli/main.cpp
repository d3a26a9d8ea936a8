// The tessivar command: runs audio files through the Tessivar plug-in,
// loaded at run time and driven only through its exported entry points, as
// a host application drives it.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/arguments.h"
#include "host/cli/file_list.h"
#include "host/cli/inspect.h"
#include "host/cli/audio_input.h"
#include "host/cli/interrupt.h"
#include "host/cli/messages.h"
#include "host/cli/presets.h"
#include "host/cli/process_file.h"
#include "host/cli/progress.h"
#include "host/cli/sound_formats.h"
#include "host/common/plugin_library.h"
#include "platform/text.h"
#include "tessivar/tessivar.h"

#ifndef TESSIVAR_VERSION_STRING
#define TESSIVAR_VERSION_STRING "unknown"
#endif

namespace tvcli {
namespace {

// Exit codes, as --help documents them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;

constexpr int kMinPitch = TESSIVAR_PITCH_MIN;
constexpr int kMaxPitch = TESSIVAR_PITCH_MAX;
// The range's bounds inside the help texts.
#define TVCLI_TEXT_OF(number) #number
#define TVCLI_NUMBER_TEXT(number) TVCLI_TEXT_OF(number)
#define TVCLI_PITCH_MIN_TEXT TVCLI_NUMBER_TEXT(TESSIVAR_PITCH_MIN)
#define TVCLI_PITCH_MAX_TEXT TVCLI_NUMBER_TEXT(TESSIVAR_PITCH_MAX)

const char *kMainHelp =
    "Usage: tessivar COMMAND [OPTION]...\n"
    "Change the pitch of voice recordings with the Tessivar plug-in.\n"
    "\n"
    "Commands:\n"
    "  process   run audio files through the plug-in\n"
    "  info      show the plug-in's name, version, library and latency\n"
    "  save-preset  write settings to a profile file, a registry key or an XML file\n"
    "  inspect   draw the pitch contours of a recording and its shifted output\n"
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

const char *kProcessHelp =
    "Usage: tessivar process [OPTION]... IN OUT\n"
    "       tessivar process [OPTION]... IN... --out-dir DIR\n"
    "       tessivar process [OPTION]... IN... DIR/\n"
    "Run audio files through the plug-in. IN may be a folder, whose audio files\n"
    "(by extension, hidden files left out) are all processed; with several\n"
    "inputs, outputs go to DIR under the inputs' names. '-' as IN reads standard\n"
    "input, '-' as OUT writes standard output.\n"
    "\n"
    "Options:\n"
    "  -p, --pitch PCT        pitch in percent of the input's, an integer from " TVCLI_PITCH_MIN_TEXT "\n"
    "                         to " TVCLI_PITCH_MAX_TEXT " (default: the plug-in's, 100)\n"
    "  -s, --semitones S      pitch as a musical interval, e.g. 7 or -3.5; rounded\n"
    "                         to the nearest percent, which is printed\n"
    "  -o, --out-dir DIR      write the outputs into DIR (made when missing)\n"
    "      --analysis NAME    how the voice's periods are measured: design (the\n"
    "                         plug-in's own, the default) or robust (a period\n"
    "                         tracker for low voices, telephone speech and noisy\n"
    "                         recordings; a preset may name it too)\n"
    "      --format NAME      output container: wav, aiff, au, flac, ogg, opus, caf,\n"
    "                         w64, rf64, raw, mp3 (default: from OUT's extension,\n"
    "                         else the input's)\n"
    "      --encoding NAME    output samples: pcm8, u8, pcm16, pcm24, pcm32, float,\n"
    "                         double, ulaw, alaw, vorbis, opus, mp3 (default: the\n"
    "                         input's when the container holds it, else the nearest)\n"
    "  -f, --force            replace existing output files\n"
    "  -j, --jobs N           files processed at once (default: number of cores)\n"
    "  -q, --quiet            no progress bars and no summary lines\n"
    "      --preset-ini FILE --section NAME\n"
    "                         start from the preset in that section of a profile\n"
    "                         (INI) file\n"
    "      --preset-reg ROOT\\KEY\n"
    "                         start from the preset in a registry key; ROOT is\n"
    "                         HKEY_CURRENT_USER (HKCU) or HKEY_LOCAL_MACHINE (HKLM)\n"
    "      --preset-xml FILE [--element PATH]\n"
    "                         start from the preset in an element of an XML file\n"
    "                         (PATH from the document element down, e.g.\n"
    "                         Presets/Deep; default: the document element)\n"
    "                         (--pitch and --semitones override a preset's pitch)\n"
    "      --plugin PATH      the plug-in library (default: libtessivar.so beside\n"
    "                         this program)\n"
    "  -h, --help             show this help\n"
    "\n"
    "Any file libsndfile reads, 1 to 8 channels, 4000 to 192000 Hz. The output\n"
    "has exactly the input's length. At pitch 100 its samples equal the input's.\n"
    "Integer samples saturate at full scale rather than wrap.\n"
    "\n"
    "An output is written to a hidden temporary file beside it and renamed into\n"
    "place when complete, so a failed or interrupted run leaves no partial file\n"
    "(a run killed outright leaves its temporary, which the next run writing into\n"
    "that folder on the same machine removes). A symbolic link as the output is\n"
    "written through: the file it leads to is replaced.\n"
    "An output that is the input itself (also through a link) is refused, even\n"
    "with --force. Devices such as /dev/null are written in place.\n"
    "\n"
    "Standard output: WAV, AIFF, CAF and W64 need a seekable file; on a pipe the\n"
    "output is AU (in the input's encoding) unless --format names au, flac, ogg,\n"
    "opus, raw or mp3. Standard input takes every container: WAV, AIFF, AU, W64,\n"
    "Ogg and MP3 are read as they arrive, the others (FLAC, CAF, RF64, ...) are\n"
    "held in memory first, up to 1 GiB.\n"
    "\n"
    "Progress bars (per file and overall, with the speed as a multiple of real\n"
    "time) are drawn only when standard error is a terminal. A summary line per\n"
    "file goes to standard error as each file is done; errors too, one line each.\n"
    "\n"
    "Exit status: 0 all files done, 1 some file failed, 2 usage error, 3 plug-in\n"
    "not loaded, 130 interrupted.\n";

const char *kSavePresetHelp =
    "Usage: tessivar save-preset STORE [--pitch PCT | --semitones S] [--base N]\n"
    "                            [--exc-type N] [--exc-len N]\n"
    "Write the plug-in's settings to a preset store, through the plug-in. The\n"
    "settings the store already holds are kept unless given here (a new store\n"
    "starts from the defaults: pitch 100, base 400, exc-type 2, exc-len 20);\n"
    "the store is read back to check that it holds them.\n"
    "\n"
    "STORE is one of:\n"
    "      --preset-ini FILE --section NAME   a section of a profile (INI) file\n"
    "      --preset-reg ROOT\\KEY              a registry key; ROOT is\n"
    "                         HKEY_CURRENT_USER (HKCU) or HKEY_LOCAL_MACHINE (HKLM)\n"
    "      --preset-xml FILE [--element PATH] an element of an XML file, made\n"
    "                         (with the file) when missing; without --element the\n"
    "                         document element, <Tessivar> in a new file. The rest\n"
    "                         of the file is written back as it was.\n"
    "\n"
    "Options:\n"
    "  -p, --pitch PCT        pitch in percent, " TVCLI_PITCH_MIN_TEXT " to " TVCLI_PITCH_MAX_TEXT "\n"
    "  -s, --semitones S      pitch as a musical interval, rounded to a percent\n"
    "      --base N, --exc-type N, --exc-len N\n"
    "                         the other three stored settings (no effect on sound)\n"
    "      --analysis NAME    design or robust (see tessivar process --help)\n"
    "      --plugin PATH      the plug-in library\n"
    "  -h, --help             show this help\n"
    "\n"
    "Exit status: 0 saved, 1 the store cannot be written, 2 usage error, 3 plug-in\n"
    "not loaded.\n";

const char *kInspectHelp =
    "Usage: tessivar inspect IN [OUT] [--image FILE] [--pitch PCT] [--analysis NAME]\n"
    "Draw the pitch contour of IN, and of OUT (IN shifted by tessivar process),\n"
    "as the engine's own period measurement sees them: an SVG picture with time\n"
    "across and 40 to 1000 Hz up, so you can see whether the shift held.\n"
    "\n"
    "Options:\n"
    "      --image FILE       the picture to write (default: OUT's or IN's name\n"
    "                         with .pitch.svg, in the current folder)\n"
    "  -p, --pitch PCT        also draw IN's contour times PCT / 100, dashed: where\n"
    "                         OUT's should lie\n"
    "      --analysis NAME    whose measurement: robust (the default; the\n"
    "                         engine's period tracker, which also tells voiced\n"
    "                         from unvoiced) or design (the plug-in's own period\n"
    "                         detector, which gives a period for every window)\n"
    "  -f, --force            replace an existing picture\n"
    "  -h, --help             show this help\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be read or the picture written,\n"
    "2 usage error.\n";

const char *kInfoHelp =
    "Usage: tessivar info [--rate R] [--plugin PATH]\n"
    "Show the plug-in's name, vendor and version, the library loaded, and the\n"
    "latency the plug-in compensates at a sample rate: it reads that many frames\n"
    "ahead, so its output stays aligned with its input.\n"
    "\n"
    "Options:\n"
    "      --rate R       sample rate in Hz (default 44100)\n"
    "      --plugin PATH  the plug-in library (default: libtessivar.so beside\n"
    "                     this program)\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 ok, 1 the rate is not supported, 2 usage error, 3 plug-in not\n"
    "loaded.\n";

void Error(const std::string &message) { PrintError(message); }

bool LoadPlugin(const Arguments &args, tvhost::PluginLibrary &library) {
    const std::string path = args.Has("plugin") ? args.Value("plugin")
                                                : tvhost::PluginLibrary::ExecutableFolder() +
                                                      tvhost::PluginLibrary::DefaultFileName();
    std::string error;
    if (library.Open(path, error)) return true;
    Error(error);
    return false;
}


const std::vector<Arguments::Option> kStoreOptions = {{"preset-ini", 0, true}, {"section", 0, true},
                                                   {"preset-reg", 0, true}, {"preset-xml", 0, true},
                                                   {"element", 0, true}};

PresetStore StoreFromArguments(const Arguments &args) {
    PresetStore store;
    const int named = args.Has("preset-ini") + args.Has("preset-reg") + args.Has("preset-xml");
    if (named > 1) throw UsageError{"name one preset store: --preset-ini, --preset-reg or --preset-xml"};
    if (args.Has("section") && !args.Has("preset-ini")) throw UsageError{"--section goes with --preset-ini"};
    if (args.Has("element") && !args.Has("preset-xml")) throw UsageError{"--element goes with --preset-xml"};
    if (args.Has("preset-xml")) {
        if (!XmlPresetsAvailable()) throw UsageError{"this build has no XML presets (it was built without pugixml)"};
        store.kind = PresetStore::Kind::Xml;
        store.file = args.Value("preset-xml");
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
    if (args.Has("preset-reg")) {
        std::string error;
        if (!ParseRegistryPath(args.Value("preset-reg"), store, error)) throw UsageError{error};
    }
    std::string error;
    if (!CheckStoreNames(store, error)) throw UsageError{error};
    return store;
}

// "33 to 250", as the messages name the pitch range.
std::string PitchRange() { return std::to_string(kMinPitch) + " to " + std::to_string(kMaxPitch); }

// The whole semitones the pitch range reaches: "about -19 to +15 semitones".
std::string SemitoneRange() {
    const auto semitones = [](int pitch) { return static_cast<int>(std::trunc(12.0 * std::log2(pitch / 100.0))); };
    return "about " + std::to_string(semitones(kMinPitch)) + " to +" + std::to_string(semitones(kMaxPitch)) +
           " semitones";
}

// The analysis --analysis names (TESSIVAR_ANALYSIS_*), -1 when not given.
int AnalysisFromArguments(const Arguments &args) {
    if (!args.Has("analysis")) return -1;
    const std::string &name = args.Value("analysis");
    if (name == "design") return TESSIVAR_ANALYSIS_DESIGN;
    if (name == "robust") return TESSIVAR_ANALYSIS_ROBUST;
    throw UsageError{"unknown --analysis '" + name + "' (known: design, robust)"};
}

// The pitch from --pitch or --semitones, 0 when neither is given.
int PitchFromArguments(const Arguments &args, bool quiet) {
    if (args.Has("pitch") && args.Has("semitones")) throw UsageError{"give --pitch or --semitones, not both"};
    if (args.Has("pitch")) {
        const long v = ParseInteger(args.Value("pitch"), "pitch");
        if (v < kMinPitch || v > kMaxPitch)
            throw UsageError{"--pitch " + args.Value("pitch") + " is outside " + PitchRange() + " (percent)"};
        return static_cast<int>(v);
    }
    if (args.Has("semitones")) {
        const double s = ParseNumber(args.Value("semitones"), "semitones");
        const double percent = std::round(100.0 * std::pow(2.0, s / 12.0));
        if (!(percent >= kMinPitch && percent <= kMaxPitch))
            throw UsageError{"--semitones " + args.Value("semitones") + " gives a pitch of " +
                             std::to_string(static_cast<long long>(std::min(percent, 1e9))) +
                             " %, outside " + PitchRange() + " (" + SemitoneRange() + ")"};
        const int pitch = static_cast<int>(percent);
        if (!quiet)
            std::fprintf(MessageStream(), "tessivar: %s semitones -> pitch %d %%\n", args.Value("semitones").c_str(), pitch);
        return pitch;
    }
    return 0;
}

std::vector<Arguments::Option> WithStoreOptions(std::vector<Arguments::Option> options) {
    options.insert(options.end(), kStoreOptions.begin(), kStoreOptions.end());
    return options;
}

int RunProcess(int argc, char **argv) {
    Arguments args(argc, argv, 2,
                   WithStoreOptions({{"pitch", 'p', true},
                                     {"semitones", 's', true},
                                     {"out-dir", 'o', true},
                                     {"analysis", 0, true},
                                     {"format", 0, true},
                                     {"encoding", 0, true},
                                     {"force", 'f', false},
                                     {"jobs", 'j', true},
                                     {"quiet", 'q', false},
                                     {"plugin", 0, true},
                                     {"help", 'h', false}}));
    if (args.Has("help")) {
        std::fputs(kProcessHelp, stdout);
        return kExitOk;
    }
    const bool quiet = args.Has("quiet");
    const PresetStore store = StoreFromArguments(args);
    const int pitch = PitchFromArguments(args, quiet);
    const int analysis = AnalysisFromArguments(args);
    FormatRequest format;
    std::string extension;
    if (args.Has("format")) {
        ContainerName container;
        if (!LookUpContainer(args.Value("format"), container))
            throw UsageError{"unknown --format '" + args.Value("format") + "' (known: " + ContainerNames() + ")"};
        format.major = container.major;
        format.subtype = container.subtype;
        extension = container.extension;
    }
    if (args.Has("encoding") && !LookUpEncoding(args.Value("encoding"), format.subtype))
        throw UsageError{"unknown --encoding '" + args.Value("encoding") + "' (known: " + EncodingNames() + ")"};
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    if (args.Has("jobs")) {
        const long v = ParseInteger(args.Value("jobs"), "jobs");
        if (v < 1 || v > 1024) throw UsageError{"--jobs needs a number from 1 to 1024"};
        jobs = static_cast<unsigned>(v);
    }

    // Which files go where.
    std::vector<std::string> operands = args.Operands();
    std::string outDir = args.Value("out-dir");
    if (outDir.empty() && operands.size() >= 2 && IsFolder(operands.back())) {
        outDir = operands.back();
        operands.pop_back();
    }
    if (operands.empty()) throw UsageError{"process needs an input and an output"};
    std::vector<FileJob> jobList;
    std::vector<std::string> early;  // failures found before any processing
    if (outDir.empty()) {
        if (operands.size() == 1) throw UsageError{"process needs an output after " + operands[0] + " (or --out-dir)"};
        if (operands.size() > 2) throw UsageError{"several inputs need --out-dir DIR (or a folder as the last argument)"};
        if (IsFolder(operands[0]))
            throw UsageError{operands[0] + " is a folder; give --out-dir DIR (or a folder as the output)"};
        FileJob job;
        job.input = operands[0];
        job.output = operands[1];
        jobList.push_back(job);
    } else {
        std::vector<std::string> inputs;
        for (const std::string &operand : operands) {
            if (operand == "-") throw UsageError{"standard input needs an output file name, not --out-dir"};
            if (IsFolder(operand)) {
                std::vector<std::string> found = AudioFilesIn(operand);
                if (found.empty()) early.push_back(operand + ": no audio files in this folder");
                inputs.insert(inputs.end(), found.begin(), found.end());
            } else {
                inputs.push_back(operand);
            }
        }
        std::string reason;
        if (!inputs.empty() && !MakeFolders(outDir, reason)) {
            Error(outDir + ": cannot make the output folder: " + reason);
            return kExitFailed;
        }
        std::map<std::string, std::string> claimed;
        for (const std::string &input : inputs) {
            FileJob job;
            job.input = input;
            job.output = OutputNameFor(input, outDir, extension);
            auto it = claimed.find(job.output);
            if (it != claimed.end()) {
                early.push_back(input + ": its output " + job.output + " is also the output of " + it->second);
                continue;
            }
            claimed[job.output] = input;
            jobList.push_back(job);
        }
    }
    for (FileJob &job : jobList) {
        job.force = args.Has("force");
        job.format = format;
    }

    tvhost::PluginLibrary library;
    if (!LoadPlugin(args, library)) return kExitPlugin;
    const tvhost::PluginEntries &plugin = library.Entries();
    // One instance holds the run's settings; every file gets a copy of it,
    // as a host copies an effect slot.
    std::string reason;
    EffectInstance *settings = LoadFromStore(plugin, store, reason);
    if (!settings) {
        // A preset that cannot be read refuses the job rather than quietly
        // running it at the defaults.
        Error(reason);
        return kExitUsage;
    }
    struct Release {
        const tvhost::PluginEntries &plugin;
        EffectInstance *instance;
        ~Release() { plugin.Free(instance); }
    } release{plugin, settings};
    if (pitch) settings->Pitch = pitch;
    if (store.kind != PresetStore::Kind::None && !quiet)
        std::fprintf(MessageStream(), "tessivar: preset %s: pitch %d %%%s\n", store.Describe().c_str(), settings->Pitch,
                     pitch ? " (from the command line)" : "");
    if (settings->Pitch < kMinPitch || settings->Pitch > kMaxPitch)
        Error("warning: the preset's pitch " + std::to_string(settings->Pitch) +
              " % is outside " + PitchRange() + "; the plug-in holds it to the nearer bound");
    if (analysis >= 0) settings->Analysis = static_cast<uint8_t>(analysis);
    for (FileJob &job : jobList) {
        job.pitch = settings->Pitch;
        job.analysis = settings->Analysis;
    }

    for (const std::string &line : early) Error(line);
    Progress progress(isatty(STDERR_FILENO) && !quiet, jobList.size());
    SetInterruptHook([&progress] {
        const char *note = progress.Drawing() ? "\ntessivar: interrupted; unfinished outputs removed\n"
                                              : "tessivar: interrupted; unfinished outputs removed\n";
        (void)!write(STDERR_FILENO, note, strlen(note));
    });
    std::atomic<size_t> next{0};
    std::atomic<size_t> failures{early.size()};
    auto worker = [&] {
        for (size_t i = next.fetch_add(1); i < jobList.size(); i = next.fetch_add(1)) {
            FileOutcome outcome = ProcessFile(jobList[i], progress);
            for (const std::string &warning : outcome.warnings) progress.Print("tessivar: warning: " + warning);
            if (!outcome.ok) {
                failures.fetch_add(1);
                progress.Print("tessivar: " + outcome.message);
            } else if (!quiet) {
                progress.Print(outcome.message);
            }
        }
    };
    const size_t threads = std::min<size_t>(jobs, jobList.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool) t.join();
    progress.Stop();
    const size_t total = jobList.size() + early.size();
    if (failures.load() > 0 && total > 1)
        Error(std::to_string(failures.load()) + " of " + std::to_string(total) + " files failed");
    return failures.load() ? kExitFailed : kExitOk;
}

int RunSavePreset(int argc, char **argv) {
    Arguments args(argc, argv, 2,
                   WithStoreOptions({{"pitch", 'p', true},
                                     {"semitones", 's', true},
                                     {"base", 0, true},
                                     {"exc-type", 0, true},
                                     {"exc-len", 0, true},
                                     {"analysis", 0, true},
                                     {"plugin", 0, true},
                                     {"help", 'h', false}}));
    if (args.Has("help")) {
        std::fputs(kSavePresetHelp, stdout);
        return kExitOk;
    }
    if (!args.Operands().empty()) throw UsageError{"save-preset takes no operands, got '" + args.Operands()[0] + "'"};
    const PresetStore store = StoreFromArguments(args);
    if (store.kind == PresetStore::Kind::None)
        throw UsageError{"save-preset needs --preset-ini, --preset-reg or --preset-xml"};
    const int pitch = PitchFromArguments(args, false);
    const int analysis = AnalysisFromArguments(args);
    struct Field {
        const char *option;
        int32_t EffectInstance::*member;
    };
    const Field fields[] = {{"base", &EffectInstance::Base},
                            {"exc-type", &EffectInstance::ExcType},
                            {"exc-len", &EffectInstance::ExcLen}};
    std::vector<std::pair<int32_t EffectInstance::*, int32_t>> given;
    for (const Field &f : fields) {
        if (!args.Has(f.option)) continue;
        const long v = ParseInteger(args.Value(f.option), f.option);
        if (v < INT32_MIN || v > INT32_MAX) throw UsageError{std::string("--") + f.option + " is out of range"};
        given.emplace_back(f.member, static_cast<int32_t>(v));
    }

    tvhost::PluginLibrary library;
    if (!LoadPlugin(args, library)) return kExitPlugin;
    const tvhost::PluginEntries &plugin = library.Entries();
    // Start from what the store holds, so that unnamed settings survive.
    const SettingsChange change = [&](EffectInstance &instance) {
        if (pitch) instance.Pitch = pitch;
        for (const auto &g : given) instance.*(g.first) = g.second;
        if (analysis >= 0) instance.Analysis = static_cast<uint8_t>(analysis);
    };
    std::string error;
    EffectInstance saved{};
    bool ok = false;
    {
        DeferInterruption whole;  // the store is rewritten completely or not at all
        ok = UpdateStore(plugin, store, change, saved, error);
    }
    if (!ok) {
        Error(error);
        return kExitFailed;
    }
    std::printf("saved to %s: pitch %d, base %d, exc-type %d, exc-len %d, analysis %s\n", store.Describe().c_str(),
                saved.Pitch, saved.Base, saved.ExcType, saved.ExcLen,
                saved.Analysis == TESSIVAR_ANALYSIS_ROBUST ? "robust" : "design");
    return kExitOk;
}

struct LatencyProbe {
    uint32_t firstAsk = 0;
    int calls = 0;
};

uint32_t TESSIVAR_CALL RecordAsk(uintptr_t user, StreamBuffer *buffer) {
    LatencyProbe &probe = *reinterpret_cast<LatencyProbe *>(user);
    if (probe.calls++ == 0) probe.firstAsk = buffer->Frames;
    return 0;
}

// "name.wav" -> "name.pitch.svg", in the current folder.
std::string PictureNameFor(const std::string &path) {
    std::string base = path == "-" ? "stdin" : path.substr(path.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + ".pitch.svg";
}

int RunInspect(int argc, char **argv) {
    Arguments args(argc, argv, 2,
                   {{"image", 0, true},
                    {"pitch", 'p', true},
                    {"analysis", 0, true},
                    {"force", 'f', false},
                    {"help", 'h', false}});
    if (args.Has("help")) {
        std::fputs(kInspectHelp, stdout);
        return kExitOk;
    }
    const std::vector<std::string> operands = args.Operands();
    if (operands.empty() || operands.size() > 2) throw UsageError{"inspect needs IN and at most one OUT"};
    double ratio = 0.0;
    if (args.Has("pitch")) {
        const long v = ParseInteger(args.Value("pitch"), "pitch");
        if (v < kMinPitch || v > kMaxPitch)
            throw UsageError{"--pitch " + args.Value("pitch") + " is outside " + PitchRange() + " (percent)"};
        ratio = v / 100.0;
    }
    const int analysis = AnalysisFromArguments(args);
    const tv::Analysis how = analysis == TESSIVAR_ANALYSIS_DESIGN ? tv::Analysis::kDesign : tv::Analysis::kRobust;
    const std::string image = args.Has("image") ? args.Value("image") : PictureNameFor(operands.back());

    std::vector<Contour> contours;
    for (size_t i = 0; i < operands.size(); ++i) {
        Contour c;
        std::string reason;
        if (!MeasureContour(operands[i], how, c, reason)) {
            Error(InputName(operands[i]) + ": " + reason);
            return kExitFailed;
        }
        c.label = (i == 0 ? "in: " : "out: ") + InputName(operands[i]).substr(InputName(operands[i]).find_last_of('/') + 1);
        contours.push_back(std::move(c));
    }
    const std::string svg = ContourPicture(contours, ratio, 960, 400);
    InterruptibleReplacement file;
    bool ok = file.Begin(image);
    for (size_t at = 0; ok && at < svg.size();) {
        const ssize_t wrote = write(file.Descriptor(), svg.data() + at, svg.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) at += static_cast<size_t>(wrote);
    }
    if (!ok || !file.Commit(args.Has("force"))) {
        const int failure = errno;
        Error(image + ": " + (failure == EEXIST ? std::string("already exists (use --force to replace it)")
                                                : std::string(strerror(failure))));
        return kExitFailed;
    }
    std::printf("wrote %s\n", image.c_str());
    return kExitOk;
}

int RunInfo(int argc, char **argv) {
    Arguments args(argc, argv, 2, {{"rate", 'r', true}, {"plugin", 0, true}, {"help", 'h', false}});
    if (args.Has("help")) {
        std::fputs(kInfoHelp, stdout);
        return kExitOk;
    }
    if (!args.Operands().empty()) throw UsageError{"info takes no operands, got '" + args.Operands()[0] + "'"};
    long rate = 44100;
    if (args.Has("rate")) {
        rate = ParseInteger(args.Value("rate"), "rate");
        if (rate < 1 || rate > 10000000) throw UsageError{"--rate needs a sample rate in Hz"};
    }
    tvhost::PluginLibrary library;
    if (!LoadPlugin(args, library)) return kExitPlugin;
    const tvhost::PluginEntries &plugin = library.Entries();
    PlugInInfoRecord record{};
    record.Size = sizeof record;
    if (plugin.PlugInInfo(&record) != 1) {
        Error(library.Path() + ": the plug-in gave no information record");
        return kExitFailed;
    }
    char resolved[PATH_MAX];
    const std::string path = realpath(library.Path().c_str(), resolved) ? resolved : library.Path();
    std::printf("name:     %s\n", tv::ToUtf8(record.Name).c_str());
    std::printf("vendor:   %s\n", tv::ToUtf8(record.Vendor).c_str());
    std::printf("version:  %u.%u\n", record.Version >> 16, record.Version & 0xFFFFu);
    std::printf("library:  %s\n", path.c_str());

    // The latency is what the plug-in itself reads ahead when a stream
    // starts: the size of its first request through the callback.
    EffectInstance *instance = nullptr;
    if (plugin.Initialize(nullptr, nullptr, nullptr, &instance) != 1 || !instance) {
        Error("the plug-in could not make an effect instance");
        return kExitFailed;
    }
    LatencyProbe probe;
    plugin.SetStreamCallBack(&RecordAsk, reinterpret_cast<uintptr_t>(&probe), instance);
    StreamFormat format{};
    format.wFormatTag = 3;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    format.wBitsPerSample = 32;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
    int status = kExitOk;
    if (plugin.OpenStream(instance, &format) != 0) {
        std::fflush(stdout);
        Error("sample rate " + std::to_string(rate) + " Hz is not supported (the plug-in takes " +
              std::to_string(TESSIVAR_MIN_RATE) + " to " + std::to_string(TESSIVAR_MAX_RATE) + " Hz)");
        status = kExitFailed;
    } else {
        float sample = 0;
        float *lanes[1] = {&sample};
        StreamBuffer buffer{};
        buffer.Channels.First = lanes;
        buffer.Channels.Last = lanes + 1;
        buffer.Channels.End = lanes + 1;
        buffer.Frames = 1;
        plugin.ProcessStream(&buffer, instance);
        std::printf("latency:  %u frames at %ld Hz (%.1f ms), compensated: the output is aligned with the input\n",
                    probe.firstAsk, rate, 1000.0 * probe.firstAsk / static_cast<double>(rate));
    }
    plugin.CloseStream(instance);
    plugin.Free(instance);
    return status;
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
        std::fputs(kMainHelp, MessageStream());
        return kExitUsage;
    }
    const std::string command = argv[1];
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kMainHelp, stdout);
            return kExitOk;
        }
        if (command == "--version") {
            std::printf("tessivar %s\n", TESSIVAR_VERSION_STRING);
            return kExitOk;
        }
        if (command == "process") return RunProcess(argc, argv);
        if (command == "info") return RunInfo(argc, argv);
        if (command == "save-preset") return RunSavePreset(argc, argv);
        if (command == "inspect") return RunInspect(argc, argv);
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError &e) {
        Error(e.message);
        const bool known =
            command == "process" || command == "info" || command == "save-preset" || command == "inspect";
        std::fprintf(MessageStream(), "Try 'tessivar %s--help'.\n", known ? (command + " ").c_str() : "");
        return kExitUsage;
    }
}

}  // namespace
}  // namespace tvcli

int main(int argc, char **argv) { return tvcli::FinishRun(tvcli::Main(argc, argv)); }
