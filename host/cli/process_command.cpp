// tessivar process: which files go where, the run's pitch (from a preset and
// the command line), and the files run through the engine on a pool of
// workers.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/api/offline_shifter.h"
#include "engine/api/pitch.h"
#include "host/cli/commands.h"
#include "host/cli/file_list.h"
#include "host/cli/interrupt.h"
#include "host/cli/messages.h"
#include "host/cli/pitch_curve_file.h"
#include "host/cli/process_file.h"
#include "host/cli/progress.h"
#include "host/cli/sound_formats.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

// Ends at "Options:", and kNotes opens with a blank line, so the option list that ProcessOptions
// builds fits between the two texts.
const char kUsage[] =
    "Usage: tessivar process [OPTION]... IN OUT\n"
    "       tessivar process [OPTION]... IN... --out-dir DIR\n"
    "       tessivar process [OPTION]... IN... DIR/\n"
    "Run audio files through the plug-in. IN may be a folder, whose audio files\n"
    "(by extension, hidden files and subfolders left out) are all processed;\n"
    "with several inputs, outputs go to DIR under the inputs' names. '-' as IN\n"
    "reads standard input, '-' as OUT writes standard output.\n"
    "\n"
    "Options:\n";

// Limits, defaults and exit statuses are written out here as plain text, not built from the
// constants the code checks against, so a change to one of them has to be made here as well.
const char kNotes[] =
    "\n"
    "A preset store names where the run's settings come from; --pitch,\n"
    "--semitones and --pitch-curve override a preset's pitch, --analysis its\n"
    "analysis. A store that holds no usable preset refuses the job.\n"
    "\n"
    "The analysis is robust unless --analysis or a preset says otherwise: it\n"
    "holds the asked pitch on more of a voice than the plug-in's own (design),\n"
    "which the plug-in's hosts and its presets keep; a preset that names no\n"
    "analysis runs the design's, as the plug-in would run it.\n"
    "\n"
    "--pitch-curve FILE: one point a line, the time in seconds and the pitch in\n"
    "percent (150, 150%) or in semitones (7st, -3.5 st), the same unit on every\n"
    "line, separated by spaces or a comma; '#' starts a comment. The pitch runs\n"
    "linearly between points (in percent or in semitones, as written) and stays\n"
    "at the first and last point's beyond them, and changes period by period.\n"
    "praat's PitchTier files (text or short text) are read too, their values in\n"
    "percent. A file that cannot be used is refused with its line and reason.\n"
    "--formant moves the voice's spectral envelope (its formants) by a factor\n"
    "of its own, whatever the pitch: below 100 a larger voice, above a smaller.\n"    "--pitch-range, --pitch-median and --target-contour work against the\n"
    "voice's own pitch as the robust analysis tracks it through the whole file\n"
    "(its channels' mix), so the file is read into memory and measured first.\n"
    "\n"
    "Any file libsndfile reads, 1 to 8 channels, 4000 to 192000 Hz; each channel\n"
    "is shifted on its own unless --channels mix says otherwise. The output\n"
    "has exactly the input's length. At pitch 100 its samples equal the input's\n"
    "(32-bit integer and double samples as single precision holds them: to 24\n"
    "bits). Integer samples saturate at full scale rather than wrap.\n"
    "\n"
    "An output is written to a hidden temporary file beside it and renamed into\n"
    "place when complete, so a failed or interrupted run leaves no partial file\n"
    "(a run killed outright leaves its temporary, which the next run writing into\n"
    "that folder on the same machine removes). A symbolic link as the output is\n"
    "written through: the file it leads to is replaced.\n"
    "An output that is the input itself (also through a link) is refused, even\n"
    "with --force. Devices such as /dev/null are written in place.\n"
    "--skip-existing makes only the outputs that are missing: as outputs appear\n"
    "only once complete, running an interrupted or failed command again with it\n"
    "finishes the job, and exits 0 once every output is there.\n"
    "\n"
    "Standard output: WAV, AIFF, CAF and W64 need a seekable file; on a pipe the\n"
    "output is AU (in the input's encoding) unless --format names au, flac, ogg,\n"
    "opus, raw or mp3. Standard input takes every container: WAV, AIFF, AU, W64,\n"
    "Ogg and MP3 are read as they arrive, the others (FLAC, CAF, RF64, ...) are\n"
    "held in memory first, up to 1 GiB.\n"
    "\n"
    "--shard K/N splits a batch over N runs (on N machines, say): each file falls\n"
    "in one part by a hash of its output's name, so every file is processed by\n"
    "exactly one of the runs, however each lists its inputs.\n"
    "\n"
    "Progress bars (per file and overall, with the speed as a multiple of real\n"
    "time) are drawn only when standard error is a terminal. A summary line per\n"
    "file goes to standard error as each file is done; errors too, one line each.\n"
    "\n"
    "Exit status: 0 all files done, 1 some file failed, 2 usage error (also a\n"
    "preset that cannot be used), 3 plug-in not loaded, 130 interrupted.\n";

// Each entry gives the long name, the short letter (0 for none), the name of the value (nullptr
// for a plain switch) and the help text. ReadSettings and RunProcess look options up by the long
// name as a string, so a name changed here has to change there too. Ranges quoted in the help,
// such as 40 to 1000 Hz, are checked separately in ReadSettings.
std::vector<Option> ProcessOptions() {
    std::vector<Option> options = {
        kPitchOption,
        kSemitonesOption,
        {"pitch-curve", 0, "FILE",
         "a pitch that moves: lines of a time (s) and a pitch\n"
         "(percent, or semitones as 7st), linear in between;\n"
         "or a praat PitchTier whose values are percent"},
        {"pitch-range", 0, "PCT",
         "the voice's excursions around its median, scaled (in\n"
         "semitones): 0 monotone, 100 as they are, 200 twice as\n"
         "wide; with --pitch, around the moved median"},
        {"pitch-median", 0, "HZ", "move the voice's median pitch to HZ (40 to 1000)"},
        {"target-contour", 0, "FILE",
         "make the voice follow an absolute contour: a praat\n"
         "PitchTier, or lines of a time (s) and a pitch in Hz"},
        kFormantOption,
        {"out-dir", 'o', "DIR", "write the outputs into DIR (made when missing)"},
        kAnalysisOption,
        {"channels", 0, "HOW",
         "each (the default): every channel shifted on its own,\n"
         "so the stereo image stays; mix: the average of the\n"
         "channels shifted into every channel, the plug-in's\n"
         "stream exactly (with the same analysis)"},
        {"format", 0, "NAME",
         "output container: wav, aiff, au, flac, ogg, opus, caf,\n"
         "w64, rf64, raw, mp3 (default: from OUT's extension,\n"
         "else the input's)"},
        {"encoding", 0, "NAME",
         "output samples: pcm8, u8, pcm16, pcm24, pcm32, float,\n"
         "double, ulaw, alaw, vorbis, opus, mp3 (default: the\n"
         "input's when the container holds it, else the nearest)"},
        {"force", 'f', nullptr, "replace existing output files"},
        {"skip-existing", 0, nullptr, "leave outputs that exist as they are and make only\n"
                                      "the missing ones (finishes an interrupted run)"},
        {"jobs", 'j', "N", "files processed at once (default: the cores this\n"
                           "process may run on)"},
        {"shard", 0, "K/N", "process only the K-th of N parts of the inputs"},
        {"quiet", 'q', nullptr, "no progress bars and no summary lines"},
    };
    for (const Option &store : StoreOptionsForReading()) options.push_back(store);
    options.push_back(kPluginOption);
    options.push_back(kHelpOption);
    return options;
}

// The K-th (1-based) of N parts of the inputs.
struct Shard {
    // The defaults stand for the whole batch, 1/1. Both are unsigned 64-bit like the hash that
    // TakeShard divides by count, which therefore must never be 0; ParseShard refuses that.
    uint64_t index = 1, count = 1;
};

// What the options ask of the run.
struct RunSettings {
    bool quiet = false;
    bool force = false;
    bool skipExisting = false;
    PresetStore store;
    // Zero can mean "none" because the code tests this field as a truth value: ReadSettings to
    // find conflicting options, LoadRunPitch to choose between it and the preset's pitch.
    int pitch = 0;  // from --pitch or --semitones, 0 for none
    std::shared_ptr<const tv::PitchCurve> curve;  // from --pitch-curve
    // Never set together with curve: ReadSettings refuses the combination, and FileRun puts the
    // curve it derives from the intonation in the place of the job's pitchCurve.
    std::shared_ptr<const tv::Intonation> intonation;  // from --pitch-range, --pitch-median, --target-contour
    // Only for the summary line of each file: the path of the curve or contour file, or a short
    // description such as "range 50 %, median 220 Hz" when the intonation came from numbers alone.
    std::string curveName;
    float formant = 1.0f;  // from --formant, else the preset's
    // Kept apart from the value because 1.0 can also be asked for: --formant 100 has to override a
    // preset's formant, while no --formant at all has to let the preset's through.
    bool formantGiven = false;
    int analysis = -1;  // from --analysis (TESSIVAR_ANALYSIS_*), -1 for none
    ShiftStream::Policy channels = ShiftStream::Policy::kPerChannel;
    FormatRequest format;
    std::string extension;  // of outputs in an output folder, "" to keep the input's
    unsigned jobs = 1;
    Shard shard;
};

// A problem found before any processing, and the name it is sharded by.
struct EarlyFailure {
    // The output path for a clash of outputs, the folder as it was named for a folder without
    // audio files. TakeShard hashes it as it does a job's output, so that one of the N runs
    // reports the failure and not all of them.
    std::string key;
    std::string message;
};

// What PlanJobs fills and TakeShard and SkipExisting then thin out. The early failures stop
// nothing: the jobs beside them still run, and the failures are added to the count that decides
// the exit status.
struct JobPlan {
    std::vector<FileJob> jobs;
    std::vector<EarlyFailure> early;
};

// Splits at the first slash and checks both halves together: "3/8" gives index 3 and count 8,
// while "3", "0/8" and "9/8" are refused. The check also guarantees a count of at least 1.
Shard ParseShard(const std::string &text) {
    const size_t slash = text.find('/');
    // An empty half, as in "/8" or "3/", becomes -1 so that it fails the range check below and
    // gets the message that shows the K/N form.
    const auto number = [&](const std::string &part) { return part.empty() ? -1L : ParseInteger(part, "shard"); };
    const long index = slash == std::string::npos ? -1 : number(text.substr(0, slash));
    const long count = slash == std::string::npos ? -1 : number(text.substr(slash + 1));
    if (index < 1 || count < 1 || index > count)
        throw UsageError{"--shard needs K/N with 1 <= K <= N, e.g. 3/8, not '" + text + "'"};
    return {static_cast<uint64_t>(index), static_cast<uint64_t>(count)};
}

// The intonation asked, around the voice's median moved by the run's pitch.
std::shared_ptr<const tv::Intonation> ScaledBy(const std::shared_ptr<const tv::Intonation> &asked, int32_t pitch) {
    // Works on a copy, since the asked intonation is const and shared. It can only be done once
    // LoadRunPitch has settled the pitch, which may come from a preset that ReadSettings has not
    // opened.
    auto scaled = std::make_shared<tv::Intonation>(*asked);
    scaled->ratio = tv::Pitch::FromStoredPercent(pitch).Ratio();
    return scaled;
}

// Turns the options into one checked set of settings and throws UsageError at the first bad value
// or contradiction. RunProcess calls it before anything else, so a mistake in these options ends
// the run before an output folder is made or the plug-in is loaded.
RunSettings ReadSettings(const Arguments &args) {
    RunSettings settings;
    settings.quiet = args.Has("quiet");
    settings.force = args.Has("force");
    settings.skipExisting = args.Has("skip-existing");
    if (settings.force && settings.skipExisting)
        throw UsageError{"--force replaces existing outputs and --skip-existing keeps them: give one of them"};
    settings.store = StoreFromArguments(args);
    settings.pitch = PitchFromArguments(args, settings.quiet);
    if (args.Has("pitch-curve")) {
        // A pitch of 0 means neither --pitch nor --semitones was given, so this test covers both
        // options at once.
        if (settings.pitch) throw UsageError{"--pitch-curve sets the pitch; it does not go with --pitch or --semitones"};
        settings.curveName = args.Value("pitch-curve");
        // The file is read here, once, and not by each job: all jobs then share the one const
        // curve, and an unusable file is reported as a usage error before any audio is opened.
        try {
            settings.curve = std::make_shared<const tv::PitchCurve>(ReadPitchCurve(settings.curveName));
        } catch (const CurveFileError &e) {
            throw UsageError{e.message};
        }
    }
    // The three options fill one Intonation. --pitch-range may be joined by --pitch or by
    // --pitch-median, but not by both, as each of those two sets where the median goes;
    // --target-contour stands alone because it gives the whole contour.
    if (args.Has("pitch-range") || args.Has("pitch-median") || args.Has("target-contour")) {
        if (args.Has("pitch-curve")) throw UsageError{"--pitch-curve does not go with --pitch-range, --pitch-median or --target-contour"};
        tv::Intonation intonation;
        if (args.Has("target-contour")) {
            if (settings.pitch || args.Has("pitch-range") || args.Has("pitch-median"))
                throw UsageError{"--target-contour sets the whole contour; it does not go with --pitch, --semitones, "
                                 "--pitch-range or --pitch-median"};
            settings.curveName = args.Value("target-contour");
            try {
                for (const CurveFilePoints::Point &p : ReadTargetContour(settings.curveName).points)
                    intonation.target.emplace_back(p.seconds, p.value);
            } catch (const CurveFileError &e) {
                throw UsageError{e.message};
            }
        }
        if (args.Has("pitch-range")) {
            const double range = ParseNumber(args.Value("pitch-range"), "pitch-range");
            // Written as a negated "inside the range" so that a NaN is refused too: every
            // comparison with NaN is false, and a plain "below 0 or above 400" would let it pass.
            if (!(range >= 0.0 && range <= 400.0))
                throw UsageError{"--pitch-range " + args.Value("pitch-range") + " is outside 0 to 400 (percent)"};
            // From percent to a factor: 0 gives 0.0 (monotone), 100 gives 1.0 and 200 gives 2.0.
            intonation.range = range / 100.0;
        }
        if (args.Has("pitch-median")) {
            if (settings.pitch) throw UsageError{"--pitch-median sets the pitch; it does not go with --pitch or --semitones"};
            intonation.median = ParseNumber(args.Value("pitch-median"), "pitch-median");
            // Negated for the same reason as the range check: a NaN fails both comparisons and is
            // refused.
            if (!(intonation.median >= 40.0 && intonation.median <= 1000.0))
                throw UsageError{"--pitch-median " + args.Value("pitch-median") + " is outside 40 to 1000 (Hz)"};
        }
        // Empty here means no contour file supplied a name, so one is made from the numbers. The
        // median is cut to whole hertz for this text only: 220.5 shows as "220 Hz" while the
        // intonation keeps 220.5.
        if (settings.curveName.empty()) {
            char text[96];
            std::snprintf(text, sizeof text, "range %g %%, median %s", 100.0 * intonation.range,
                          intonation.median > 0.0 ? (std::to_string(static_cast<int>(intonation.median)) + " Hz").c_str()
                                                  : "the voice's");
            settings.curveName = text;
        }
        // Has to stay after the description above, which still reads the intonation that is moved
        // from here.
        settings.intonation = std::make_shared<const tv::Intonation>(std::move(intonation));
    }
    settings.formant = FormantFromArguments(args);
    settings.formantGiven = args.Has("formant");
    settings.analysis = AnalysisFromArguments(args);
    if (args.Has("channels")) {
        const std::string &how = args.Value("channels");
        if (how == "mix")
            settings.channels = ShiftStream::Policy::kMonoMix;
        else if (how != "each")
            throw UsageError{"unknown --channels '" + how + "' (known: each, mix)"};
    }
    // A named container sets the format and also the extension that OutputNameFor gets for outputs
    // in a folder. A single OUT path is used as it was typed, whatever the extension says.
    if (args.Has("format")) {
        ContainerName container;
        if (!LookUpContainer(args.Value("format"), container))
            throw UsageError{"unknown --format '" + args.Value("format") + "' (known: " + ContainerNames() + ")"};
        settings.format.major = container.major;
        settings.format.subtype = container.subtype;
        settings.extension = container.extension;
    }
    // Comes after --format because both write format.subtype: the encoding asked for has to
    // replace the one that came with the container's name.
    if (args.Has("encoding") && !LookUpEncoding(args.Value("encoding"), settings.format.subtype))
        throw UsageError{"unknown --encoding '" + args.Value("encoding") + "' (known: " + EncodingNames() + ")"};
    // The default, replaced below when --jobs is given. RunJobs lowers it further when there are
    // fewer files than this.
    settings.jobs = static_cast<unsigned>(tv::UsableCores());
    if (args.Has("jobs")) {
        const long jobs = ParseInteger(args.Value("jobs"), "jobs");
        if (jobs < 1 || jobs > 1024) throw UsageError{"--jobs needs a number from 1 to 1024"};
        settings.jobs = static_cast<unsigned>(jobs);
    }
    if (args.Has("shard")) settings.shard = ParseShard(args.Value("shard"));
    return settings;
}

// Sets only the two paths. RunProcess fills in the pitch, analysis, format and the rest once the
// preset is known, and RunJobs sets the threads.
FileJob JobFor(const std::string &input, const std::string &output) {
    FileJob job;
    job.input = input;
    job.output = output;
    return job;
}

// Which files go where. False (after saying why) when the output folder
// cannot be made.
bool PlanJobs(std::vector<std::string> operands, std::string outDir, const RunSettings &settings, JobPlan &plan) {
    // A last operand that is a folder acts as --out-dir, but only beside at least one input:
    // "a.wav b.wav out" with a folder "out" leaves two inputs. A folder given alone stays an input
    // and is then refused for want of an output. With --out-dir given, every operand is an input.
    if (outDir.empty() && operands.size() >= 2 && IsFolder(operands.back())) {
        outDir = operands.back();
        operands.pop_back();
    }
    // Reached with no operands at all, with or without --out-dir.
    if (operands.empty()) throw UsageError{"process needs an input and an output"};
    // Without an output folder exactly two operands are left as valid, one input file and one
    // output. Existing outputs are not looked at here; ProcessFile checks the output against
    // job.force when the job runs.
    if (outDir.empty()) {
        if (operands.size() == 1) throw UsageError{"process needs an output after " + operands[0] + " (or --out-dir)"};
        if (operands.size() > 2) throw UsageError{"several inputs need --out-dir DIR (or a folder as the last argument)"};
        if (IsFolder(operands[0]))
            throw UsageError{operands[0] + " is a folder; give --out-dir DIR (or a folder as the output)"};
        // Sharding goes by the output's name, and with two plain files it still applies: a run
        // whose part does not hold the output has no job left and exits 0 without processing
        // anything.
        if (settings.shard.count > 1 && (operands[0] == "-" || operands[1] == "-"))
            throw UsageError{"--shard shares out files; it does not go with standard input or output"};
        plan.jobs.push_back(JobFor(operands[0], operands[1]));
        return true;
    }
    std::vector<std::string> inputs;
    for (const std::string &operand : operands) {
        // An output in a folder is named after its input, and standard input has no name to take.
        if (operand == "-") throw UsageError{"standard input needs an output file name, not --out-dir"};
        if (!IsFolder(operand)) {
            inputs.push_back(operand);
            continue;
        }
        // An empty folder becomes an early failure, not an exception, so the other operands are
        // still processed while the exit status tells of the problem.
        const std::vector<std::string> found = AudioFilesIn(operand);
        if (found.empty()) plan.early.push_back({operand, operand + ": no audio files in this folder"});
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    std::string reason;
    // Skipped when no input was found, so a run that has nothing to write leaves no new folder
    // behind. It comes before sharding, so every run of a sharded batch makes the folder, even one
    // whose part turns out empty.
    if (!inputs.empty() && !MakeFolders(outDir, reason)) {
        Error(outDir + ": cannot make the output folder: " + reason);
        return false;
    }
    std::map<std::string, std::string> claimed;  // output -> the input it is for
    for (const std::string &input : inputs) {
        const std::string output = OutputNameFor(input, outDir, settings.extension);
        // The first input to claim an output keeps it and later ones fail early. With a/x.wav and
        // b/x.wav both bound for out/x.wav, only a/x.wav runs; otherwise two workers could write
        // the same output at once. Naming one input twice ends the same way.
        const auto earlier = claimed.find(output);
        if (earlier != claimed.end()) {
            plan.early.push_back({output, input + ": its output " + output + " is also the output of " + earlier->second});
            continue;
        }
        claimed[output] = input;
        plan.jobs.push_back(JobFor(input, output));
    }
    return true;
}

// FNV-1a over the last part of a path: the same on every machine, whatever
// folder the inputs were named from.
uint64_t ShardKey(const std::string &path) {
    // Starts after the last slash, so out/a.wav and /mnt/out/a.wav both hash just "a.wav". A path
    // without a slash is hashed from its first character.
    const size_t slash = path.find_last_of('/');
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
        // The cast matters for bytes above 127, as in UTF-8 names: where char is signed they would
        // be sign-extended and change the upper bits too, and machines would disagree on the
        // shard. The multiplication below wraps modulo 2^64, which is well defined for unsigned
        // numbers.
        hash ^= static_cast<unsigned char>(path[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Keeps the jobs (and early failures) of this run's part: one with the same
// output name always falls in the same part, so the parts of N runs share
// out a batch with nothing done twice.
void TakeShard(const Shard &shard, JobPlan &plan) {
    if (shard.count == 1) return;
    // The index counts from 1 and the remainder from 0: the run 3/8 keeps the keys whose hash
    // leaves remainder 2 when divided by 8.
    const auto other = [&](const std::string &key) { return ShardKey(key) % shard.count != shard.index - 1; };
    plan.jobs.erase(std::remove_if(plan.jobs.begin(), plan.jobs.end(),
                                   [&](const FileJob &job) { return other(job.output); }),
                    plan.jobs.end());
    plan.early.erase(std::remove_if(plan.early.begin(), plan.early.end(),
                                    [&](const EarlyFailure &failure) { return other(failure.key); }),
                     plan.early.end());
}

// Leaves out the jobs whose output file is there already (through a link
// too): it was renamed into place complete, since every output is written
// under a hidden name of its own first. Returns how many were left out.
size_t SkipExisting(JobPlan &plan) {
    const auto exists = [](const FileJob &job) {
        struct stat st {};
        // Only a regular file counts as already there. Standard output, a device such as
        // /dev/null, a folder or a link that leads nowhere keeps its job, and ProcessFile deals
        // with it.
        return job.output != "-" && ::stat(job.output.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    const auto kept = std::remove_if(plan.jobs.begin(), plan.jobs.end(), exists);
    // Counted before the erase: remove_if only moves the kept jobs to the front, and the distance
    // from there to the old end is the number left out.
    const size_t skipped = static_cast<size_t>(plan.jobs.end() - kept);
    plan.jobs.erase(kept, plan.jobs.end());
    return skipped;
}

// The run's pitch and analysis: the preset's (or the plug-in's defaults),
// unless the command line gives them. False (after saying why) when the
// preset cannot be used or the plug-in cannot make an instance.
bool LoadRunPitch(const tvhost::PluginEntries &plugin, const RunSettings &settings, int32_t &pitch,
                  int32_t &analysis, int &status) {
    std::string reason;
    // The instance is needed only for its Pitch and Analysis. Both are copied out before
    // plugin.Free below, and nothing may read it after that.
    EffectInstance *preset = LoadFromStore(plugin, settings.store, reason);
    if (!preset) {
        // A preset that cannot be read refuses the job rather than quietly
        // running it at the defaults.
        Error(reason);
        // Without a store the failure is the plug-in's, which could not make an instance, and
        // counts as a failed run; with one, the preset the user named is at fault, which is a
        // usage error.
        status = settings.store.kind == PresetStore::Kind::None ? kExitFailed : kExitUsage;
        return false;
    }
    pitch = settings.pitch ? settings.pitch : preset->Pitch;
    // Without a preset the command's own default, the robust analysis; a
    // preset speaks for the plug-in's world, where one that names no
    // analysis means the design's.
    const bool fromStore = settings.store.kind != PresetStore::Kind::None;
    if (settings.analysis >= 0)
        analysis = settings.analysis;
    else
        analysis = fromStore ? preset->Analysis : TESSIVAR_ANALYSIS_ROBUST;
    plugin.Free(preset);
    if (settings.store.kind != PresetStore::Kind::None && !settings.quiet)
        std::fprintf(MessageStream(), "tessivar: preset %s: pitch %d %%%s, %s analysis%s\n",
                     settings.store.Describe().c_str(), pitch, settings.pitch ? " (from the command line)" : "",
                     analysis == TESSIVAR_ANALYSIS_ROBUST ? "robust" : "design",
                     settings.analysis >= 0 ? " (from the command line)" : "");
    // Only a warning: the pitch is passed on unchanged and the job goes ahead.
    if (pitch < TESSIVAR_PITCH_MIN || pitch > TESSIVAR_PITCH_MAX)
        Error("warning: the preset's pitch " + std::to_string(pitch) + " % is outside " + PitchRange() +
              "; the plug-in holds it to the nearer bound");
    return true;
}

// Runs the jobs on `workers` threads, printing each outcome; returns how
// many failed.
size_t RunJobs(std::vector<FileJob> jobs, unsigned workers, bool quiet, Progress &progress) {
    // The cores the files at once leave over go to each file's engine, so
    // that one long file uses the whole machine; the output is the same.
    const size_t atOnce = std::max<size_t>(1, std::min<size_t>(workers, jobs.size()));
    const size_t cores = static_cast<size_t>(tv::UsableCores());
    // Whole cores are shared out: 8 cores and 3 files at once give 2 threads each, and 16 files at
    // once on 8 cores give 1 each, not 0. The number also picks the path in FileRun: above 1,
    // reading and writing get threads of their own, unless an intonation is asked.
    for (FileJob &job : jobs) job.threads = static_cast<int32_t>(std::max<size_t>(1, cores / atOnce));
    std::atomic<size_t> next{0};
    std::atomic<size_t> failures{0};
    const auto work = [&] {
        // Each worker draws the next index atomically, so no job is taken twice and a worker that
        // gets short files simply takes more of them. The counter may run past the end, once for
        // each worker, which the bound check catches.
        for (size_t job = next.fetch_add(1); job < jobs.size(); job = next.fetch_add(1)) {
            const FileOutcome outcome = ProcessFile(jobs[job], progress);
            for (const std::string &warning : outcome.warnings) progress.Print("tessivar: warning: " + warning);
            if (!outcome.ok) {
                // A failed file does not stop the batch; the worker reports it, even under
                // --quiet, and goes on to the next.
                failures.fetch_add(1);
                progress.Print("tessivar: " + outcome.message);
            } else if (!quiet) {
                progress.Print(outcome.message);
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: 4 workers mean 3 new threads. With
    // no jobs or a single one, no thread is started.
    for (size_t worker = 1; worker < std::min<size_t>(workers, jobs.size()); ++worker) pool.emplace_back(work);
    work();
    // The threads use this function's locals by reference, so they must all end before it returns
    // and before the failures are read.
    for (std::thread &thread : pool) thread.join();
    return failures.load();
}

}  // namespace

// Runs the stages in a fixed order: settings, plan, shard, skipping, plug-in, pitch, then the
// files. The order decides what an error leaves behind: a usage error in the options comes before
// the output folder is made, and a missing plug-in or unusable preset ends the run before any
// output is opened.
int RunProcess(const Arguments &args) {
    const RunSettings settings = ReadSettings(args);
    JobPlan plan;
    if (!PlanJobs(args.Operands(), args.Value("out-dir"), settings, plan)) return kExitFailed;
    TakeShard(settings.shard, plan);
    // After TakeShard, so the number reported covers this run's part only.
    const size_t skipped = settings.skipExisting ? SkipExisting(plan) : 0;

    tvhost::PluginLibrary library;
    if (!LoadPlugin(args, library)) return kExitPlugin;
    int32_t pitch = 100, analysis = TESSIVAR_ANALYSIS_ROBUST;
    int status = kExitOk;
    if (!LoadRunPitch(library.Entries(), settings, pitch, analysis, status)) return status;
    // The preset's formant, which the plug-in's entry points do not carry.
    const float formant = settings.formantGiven || settings.store.kind == PresetStore::Kind::None
                              ? settings.formant
                              : static_cast<float>(StoredFormant(settings.store) / 100.0);
    // Every job gets the same settings; the curve is shared through its pointer, not copied. The
    // thread count is left for RunJobs, which knows how many files run at once.
    for (FileJob &job : plan.jobs) {
        job.pitch = pitch;
        job.analysis = analysis;
        job.channels = settings.channels;
        job.force = settings.force;
        job.format = settings.format;
        job.motion.pitchCurve = settings.curve;
        job.motion.formant = formant;
        job.curveName = settings.curveName;
        job.intonation = settings.intonation;
        // The constant pitch the intonation scales around.
        if (settings.intonation) job.intonation = ScaledBy(settings.intonation, pitch);
    }

    // Held back until the plug-in and the preset have loaded, so a run that cannot start at all
    // reports only that.
    for (const EarlyFailure &failure : plan.early) Error(failure.message);
    if (skipped > 0 && !settings.quiet)
        std::fprintf(MessageStream(), "tessivar: %zu output%s already there, left as %s\n", skipped,
                     skipped == 1 ? "" : "s", skipped == 1 ? "it is" : "they are");
    Progress progress(isatty(STDERR_FILENO) && !settings.quiet, plan.jobs.size());
    SetInterruptHook([&progress] {
        // While bars are drawn the cursor may stand in the middle of a line, hence the leading
        // newline in that case.
        const char *note = progress.Drawing() ? "\ntessivar: interrupted; unfinished outputs removed\n"
                                              : "tessivar: interrupted; unfinished outputs removed\n";
        (void)!write(STDERR_FILENO, note, strlen(note));
    });
    // RunJobs takes the jobs by value, so plan.jobs is still whole for the total below.
    const size_t failures = plan.early.size() + RunJobs(plan.jobs, settings.jobs, settings.quiet, progress);
    progress.Stop();
    const size_t total = plan.jobs.size() + plan.early.size();
    // Left out for a single file, whose own message has already said it. Skipped outputs are in
    // neither number: with 10 inputs, 4 skipped and 1 failed, it reads "1 of 6 files failed".
    if (failures > 0 && total > 1) Error(std::to_string(failures) + " of " + std::to_string(total) + " files failed");
    return failures ? kExitFailed : kExitOk;
}

const CommandParts kProcessCommand = {kUsage, kNotes, ProcessOptions, RunProcess};

}  // namespace tvcli
