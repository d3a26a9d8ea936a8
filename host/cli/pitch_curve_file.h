// Pitch curves and contours from files: the command's own text format (a
// time and a pitch a line) and praat's PitchTier files (the text and the
// short text forms).
//
// The command's format: one point a line, the time in seconds and the
// pitch, separated by spaces, tabs or a comma; the pitch in percent ("150"
// or "150%") or in semitones with a suffix ("7st", "-3.5 st"), the same
// unit on every line. Percent points are joined linearly in the ratio,
// semitone points linearly in semitones. '#' starts a comment; blank lines
// are skipped. Times rise strictly from line to line.
#ifndef TESSIVAR_HOST_CLI_PITCH_CURVE_FILE_H
#define TESSIVAR_HOST_CLI_PITCH_CURVE_FILE_H

#include <string>
#include <vector>

#include "engine/api/pitch_curve.h"

namespace tvcli {

// A file that cannot be used: "FILE:LINE: reason" (or "FILE: reason").
struct CurveFileError {
    std::string message;
};

// A PitchTier's or a point file's points as they stand: seconds and the
// value (percent, semitones, or Hz for a contour), with their lines.
struct CurveFilePoints {
    struct Point {
        double seconds;
        double value;
        int line;
    };
    std::vector<Point> points;
    bool semitones = false;  // the command's format with "st" values
    bool pitchTier = false;
};

// Reads either form; throws CurveFileError.
CurveFilePoints ReadCurveFile(const std::string &path);

// The pitch curve a file asks for: a PitchTier's values are percent too.
// Pitches outside the plug-in's range (33 to 250 %) are refused with their
// line. Throws CurveFileError.
tv::PitchCurve ReadPitchCurve(const std::string &path);

// An absolute contour (Hz, 20 to 2000), for a voice to follow: a PitchTier,
// or the command's format with the values in Hz. Throws CurveFileError.
CurveFilePoints ReadTargetContour(const std::string &path);

}  // namespace tvcli

#endif
