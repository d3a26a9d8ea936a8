// tessivar inspect: the pitch contours of a recording and of its shifted
// output, as the engine measures them, written as an SVG picture.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/pitch_contours.h"
#include "host/cli/pitch_curve_file.h"
#include "host/cli/interrupt.h"
#include "host/cli/process_file.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

const char kUsage[] =
    "Usage: tessivar inspect IN [OUT] [--image FILE] [--pitch PCT | --pitch-curve FILE\n"
    "                        | --target-contour FILE] [--analysis NAME]\n"
    "Draw the pitch contour of IN, and of OUT (IN shifted by tessivar process),\n"
    "as the engine measures them: an SVG picture with time across and 40 to\n"
    "1000 Hz up, so you can see whether the shift held.\n"
    "\n"
    "Options:\n";

const char kNotes[] =
    "\n"
    "Exit status: 0 written, 1 a file could not be read or the picture written,\n"
    "2 usage error.\n";

// Words --pitch and --analysis anew instead of using kPitchOption and kAnalysisOption, because
// they mean something narrower here. The name "analysis" must still match what
// AnalysisFromArguments looks up.
std::vector<Option> InspectOptions() {
    return {
        {"image", 0, "FILE",
         "the picture to write (default: OUT's or IN's name with\n"
         ".pitch.svg, in the current folder)"},
        {"pitch", 'p', "PCT",
         "also draw IN's contour times PCT / 100, dashed: where\n"
         "OUT's should lie; OUT is then tracked over IN's range\n"
         "(55 to 600 Hz) times PCT / 100"},
        {"pitch-curve", 0, "FILE",
         "also draw IN's contour times the curve's pitch (a file\n"
         "as process takes it), dashed: where OUT's should lie"},
        {"target-contour", 0, "FILE",
         "also draw this contour (Hz, as process takes it),\n"
         "dashed: where OUT's should lie"},
        {"analysis", 0, "NAME",
         "whose measurement: robust (the default; the engine's\n"
         "period tracker, which also tells voiced from\n"
         "unvoiced) or design (the plug-in's own period\n"
         "detector, which gives a period for every window)"},
        {"force", 'f', nullptr, "replace an existing picture"},
        kHelpOption,
    };
}

// "folder/name.wav" -> "name.pitch.svg", in the current folder.
std::string PictureNameFor(const std::string &path) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    std::string base = path == "-" ? "stdin" : path.substr(path.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    // Only the last extension goes: take.1.wav becomes take.1. A dot in first place is part of a
    // hidden file's name, and cutting there would leave nothing.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + ".pitch.svg";
}

// Whether writing the picture at `image` (through its links) would replace
// one of the recordings it is drawn from; "-" is standard input.
bool IsOneOfTheInputs(const std::string &image, const std::vector<std::string> &inputs) {
    struct stat target {};
    // A picture that cannot be looked up, as when it does not exist yet, counts as replacing
    // nothing.
    if (::stat(image.c_str(), &target) != 0) return false;
    for (const std::string &input : inputs) {
        struct stat st {};
        const int found = input == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(input.c_str(), &st);
        // Device and inode together identify a file, so another spelling of the path, a hard link
        // or a symbolic link is recognised. For "-" this also finds a recording redirected into
        // standard input.
        if (found == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
    }
    return false;
}

// An ordinary file is written through InterruptibleReplacement and committed only after every byte
// went out, so a failed write never reaches Commit. Whether an existing picture may be replaced is
// decided there too, by force. Every failure path must leave its cause in errno, because the
// message at the end is made from it.
bool WritePicture(const std::string &path, const std::string &svg, bool force) {
    // A device or a named pipe (/dev/stdout, a FIFO) is written in place, as
    // the process command writes audio to one: a rename would replace it.
    struct stat target {};
    const bool device = ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
    InterruptibleReplacement file;
    int fd = -1;
    // There is no O_CREAT, as this branch is taken only for something stat has just found.
    bool ok = device ? (fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC)) >= 0 : file.Begin(path);
    // A write may take only part of the data, so the loop goes on from where it stopped: 4096 of
    // 10000 bytes written leaves 5904 for the next round. An interrupted call is repeated, and a
    // result of 0 counts as failure, which keeps the loop from spinning.
    for (size_t at = 0; ok && at < svg.size();) {
        const ssize_t wrote = write(device ? fd : file.Descriptor(), svg.data() + at, svg.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) at += static_cast<size_t>(wrote);
    }
    if (device && fd >= 0) {
        // Saved because close may overwrite errno. An earlier write error is put back afterwards,
        // while a close that fails after good writes reports its own error.
        const int failure = errno;
        if (::close(fd) != 0 && ok) ok = false;  // with the close's errno
        else if (!ok) errno = failure;
    }
    if (ok && (device || file.Commit(force))) return true;
    // Read at once, before building the message can change errno.
    const int failure = errno;
    Error(path + ": " + (failure == EEXIST ? std::string("already exists (use --force to replace it)")
                                           : std::string(strerror(failure))));
    return false;
}

}  // namespace

// Checks the arguments and reads the curve file before measuring, so a usage mistake costs no
// analysis time. IN must be measured first: contours[0] supplies the tracking range for OUT under
// --target-contour and the basis of the dashed line. The picture is written last, so a recording
// that cannot be measured leaves no picture behind.
int RunInspect(const Arguments &args) {
    const std::vector<std::string> operands = args.Operands();
    if (operands.empty() || operands.size() > 2) throw UsageError{"inspect needs IN and at most one OUT"};
    // 0 stands for no pitch asked; the tests below look for a ratio above 0.
    double ratio = 0.0;
    if (args.Has("pitch")) {
        const long pitch = ParseInteger(args.Value("pitch"), "pitch");
        if (pitch < TESSIVAR_PITCH_MIN || pitch > TESSIVAR_PITCH_MAX)
            throw UsageError{"--pitch " + args.Value("pitch") + " is outside " + PitchRange() + " (percent)"};
        ratio = pitch / 100.0;
    }
    if (args.Has("pitch") + args.Has("pitch-curve") + args.Has("target-contour") > 1)
        throw UsageError{"give one of --pitch, --pitch-curve and --target-contour"};
    // At most one of these two is filled, thanks to the check above, and the later branches rely
    // on that.
    tv::PitchCurve curve;
    CurveFilePoints contourPoints;
    const std::string targetFile = args.Value(args.Has("pitch-curve") ? "pitch-curve" : "target-contour");
    try {
        if (args.Has("pitch-curve")) curve = ReadPitchCurve(targetFile);
        if (args.Has("target-contour")) contourPoints = ReadTargetContour(targetFile);
    } catch (const CurveFileError &e) {
        throw UsageError{e.message};
    }
    // OUT's tracker range moves with the pitch asked, on the whole.
    if (!curve.Empty()) {
        // The mean of the logarithms gives the geometric mean, which suits ratios: points of 0.5
        // and 2.0 average to 1.0, where a plain mean would give 1.25. Points count equally,
        // however far apart in time they are.
        double logs = 0.0;
        for (const tv::PitchCurve::Point &p : curve.Points()) logs += std::log(static_cast<double>(p.ratio));
        ratio = std::exp(logs / static_cast<double>(curve.Points().size()));
    }
    const tv::Analysis analysis =
        AnalysisFromArguments(args) == TESSIVAR_ANALYSIS_DESIGN ? tv::Analysis::kDesign : tv::Analysis::kRobust;
    // The last operand is OUT when there is one, else IN.
    const std::string image = args.Has("image") ? args.Value("image") : PictureNameFor(operands.back());
    // Even with --force: a slip in the arguments must not cost a recording.
    if (IsOneOfTheInputs(image, operands)) {
        Error(image + ": is one of the recordings to inspect; choose another picture");
        return kExitFailed;
    }

    std::vector<Contour> contours;
    for (size_t i = 0; i < operands.size(); ++i) {
        Contour contour;
        std::string reason;
        const std::string name = InputName(operands[i]);
        // OUT is tracked over IN's range times the ratio asked.
        double scale = i == 1 && ratio > 0.0 ? ratio : 1.0;
        // A target contour is in Hz and has no ratio of its own, so one is estimated: the mean of
        // its points over the median of IN's voiced values.
        if (i == 1 && !contourPoints.points.empty() && contours[0].f0.size()) {
            // Values of 0 are left out, as they would pull the median down. If nothing remains,
            // the scale stays 1.
            std::vector<double> voiced;
            for (double f : contours[0].f0)
                if (f > 0.0) voiced.push_back(f);
            double sum = 0.0;
            for (const CurveFilePoints::Point &p : contourPoints.points) sum += p.value;
            if (!voiced.empty()) {
                // Puts the median in its place without a full sort; for an even count it is the
                // upper middle one. With voiced values 100, 110, 200 and 210 that is 200, so a
                // target averaging 300 Hz gives a scale of 1.5.
                std::nth_element(voiced.begin(), voiced.begin() + static_cast<std::ptrdiff_t>(voiced.size() / 2), voiced.end());
                scale = sum / static_cast<double>(contourPoints.points.size()) / voiced[voiced.size() / 2];
            }
        }
        if (!MeasureContour(operands[i], analysis, scale, contour, reason)) {
            Error(name + ": " + reason);
            return kExitFailed;
        }
        contour.label = (i == 0 ? "in: " : "out: ") + name.substr(name.find_last_of('/') + 1);
        contours.push_back(std::move(contour));
    }
    // The line OUT should follow: IN's contour times the pitch asked, or
    // the contour asked itself, joined across its points.
    Contour target;
    const std::string shortName = targetFile.substr(targetFile.find_last_of('/') + 1);
    if (!curve.Empty()) {
        // Copying IN's contour keeps its times, and a value of 0 stays 0 after the multiplication,
        // so gaps in IN remain gaps in the line.
        target = contours[0];
        for (size_t k = 0; k < target.f0.size(); ++k) target.f0[k] *= curve.RatioAt(target.times[k]);
        target.label = contours[0].label + " x " + shortName;
    } else if (!contourPoints.points.empty()) {
        target.seconds = contours[0].seconds;
        const auto &points = contourPoints.points;
        // The first and last values are held flat out to the ends of IN. Points of 200 Hz at 0.5 s
        // and 220 Hz at 2 s in a 3 s recording give times 0, 0.5, 2, 3 with 200, 200, 220, 220.
        // The min here and the max below keep the times in order when points lie outside the
        // recording.
        target.times.push_back(std::min(0.0, points.front().seconds));
        target.f0.push_back(points.front().value);
        for (const CurveFilePoints::Point &p : points) {
            target.times.push_back(p.seconds);
            target.f0.push_back(p.value);
        }
        target.times.push_back(std::max(contours[0].seconds, points.back().seconds));
        target.f0.push_back(points.back().value);
        target.label = "target: " + shortName;
    }
    // Without a target line the overload taking the ratio is used, which is how a plain --pitch
    // reaches the picture; a ratio of 0 tells it none was asked.
    const std::string picture = target.times.empty() ? ContourPicture(contours, ratio, 960, 400)
                                                     : ContourPicture(contours, &target, 960, 400);
    if (!WritePicture(image, picture, args.Has("force"))) return kExitFailed;
    std::printf("wrote %s\n", image.c_str());
    return kExitOk;
}

const CommandParts kInspectCommand = {kUsage, kNotes, InspectOptions, RunInspect};

}  // namespace tvcli
