// `tessivar inspect`: the pitch contours of recordings as the engine's own
// period measurement sees them, drawn as an SVG picture, so a person can see
// at a glance whether a shift held (the output's contour at the asked
// multiple of the input's).
#ifndef TESSIVAR_HOST_CLI_PITCH_CONTOURS_H
#define TESSIVAR_HOST_CLI_PITCH_CONTOURS_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/analysis.h"

namespace tvcli {

struct Contour {
    std::string label;          // shown in the legend
    std::vector<double> times;  // seconds, the middle of each measured window
    std::vector<double> f0;     // Hz; 0 where nothing was measured (silence, or unvoiced)
    double seconds = 0.0;       // the recording's length
};

// The contour of the audio file at `path` (channels averaged), measured
// every engine block (N = rate x 1024 / 44100 frames) over the 3N frames the
// engine's detector takes: with the design's analysis its period detector
// (which has no voicing decision: every window gets a period), with the
// robust one its period tracker and voicing decision, over 55 to 600 Hz
// times `ratio` (a recording shifted by `ratio` is tracked over the range
// its input was, so a raised voice above 600 Hz is not taken an octave
// low). Windows more than 50 dB below the recording's loudest are silence.
// False with a one-line reason.
bool MeasureContour(const std::string &path, tv::Analysis analysis, double ratio, Contour &out, std::string &reason);

// The SVG document: `width` x `height` pixels, time across, a logarithmic
// frequency axis from 40 to 1000 Hz up, one line per contour (broken where
// nothing was measured) with a legend. When `ratio` > 0 the first contour
// times `ratio` is drawn dashed, as the target of the second.
std::string ContourPicture(const std::vector<Contour> &contours, double ratio, int width, int height);
// The same with `target` (null: none) drawn dashed as the line the second
// contour should follow, under its own label.
std::string ContourPicture(const std::vector<Contour> &contours, const Contour *target, int width, int height);

}  // namespace tvcli

#endif
