// One file through the engine: open the input, check and open the output,
// run the frames through the engine and put the output in place.
#ifndef TESSIVAR_HOST_CLI_PROCESS_FILE_H
#define TESSIVAR_HOST_CLI_PROCESS_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/intonation.h"
#include "host/cli/progress.h"
#include "host/cli/shift_stream.h"
#include "host/cli/sound_formats.h"
#include "tessivar/tessivar.h"

namespace tvcli {

struct FileJob {
    std::string input;   // a path, or "-" for standard input
    std::string output;  // a path, or "-" for standard output
    int32_t pitch = 100; // percent; the plug-in's range holds it to 33 .. 250
    int32_t analysis = TESSIVAR_ANALYSIS_ROBUST;  // TESSIVAR_ANALYSIS_*
    ShiftStream::Policy channels = ShiftStream::Policy::kPerChannel;  // how the channels share the engine
    bool force = false;  // replace an existing output file
    FormatRequest format;
    int32_t threads = 1; // threads the file's engine runs on (the output is the same for any count)
    VoiceMotion motion;  // a moving pitch (standing in for `pitch`) and the formant factor
    std::string curveName;  // the curve file, for the summary line
    // Intonation against the voice's own course (null: none): the whole
    // input is read first, its channels' mix measured, and the curve made
    // from it stands in for the pitch.
    std::shared_ptr<const tv::Intonation> intonation;
};

struct FileOutcome {
    bool ok = false;
    std::string message;                // the summary line on success, the error line otherwise
    std::vector<std::string> warnings;  // lines about the input that did not stop the job
};

FileOutcome ProcessFile(const FileJob &job, Progress &progress);

// How a path is named in messages ("-" becomes <stdin> or <stdout>).
std::string InputName(const std::string &path);
std::string OutputName(const std::string &path);

}  // namespace tvcli

#endif
