// The voice's fundamental through a recording as the engine's own period
// measurement sees it, for pictures of a shift (`tessivar inspect`).
#ifndef TESSIVAR_ENGINE_API_PITCH_CONTOUR_H
#define TESSIVAR_ENGINE_API_PITCH_CONTOUR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/api/analysis.h"
#include "engine/api/export.h"

namespace tv {

struct PitchContour {
    std::vector<double> times;  // seconds, the middle of each measured window
    std::vector<double> f0;     // Hz; 0 where nothing was measured (silence, or unvoiced)
    double seconds = 0.0;       // the signal's length
};

// The contour of `frames` mono samples at `sampleRate` Hz (a supported rate,
// else std::invalid_argument), measured every engine block (N frames,
// BlockLengthAt) over the 3N frames the engine's detector takes: with the
// design's analysis its period detector (which has no voicing decision:
// every window gets a period), with the robust one its period tracker and
// voicing decision, its frames every half block as in the engine, each
// window read with as much of the voice after it in view, over 55 to 600 Hz
// times `ratio` (> 0): a recording shifted by a ratio is tracked over the
// range its input was, so a voice raised above 600 Hz is not taken an
// octave low. Windows more than 50 dB below the loudest are silence.
TESSIVAR_ENGINE_API PitchContour MeasurePitchContour(const float *mono, size_t frames, int32_t sampleRate,
                                                     Analysis analysis, double ratio = 1.0);

// The same contour, measured as the samples arrive: it holds only the few
// blocks that a window and the tracker's frames span, and a few numbers per
// window, so a recording of hours takes little more memory than one of
// seconds. Push the samples in order, in pieces of any length, then Finish
// once; the result equals MeasurePitchContour's on the whole signal.
class TESSIVAR_ENGINE_API PitchContourMeter {
public:
    // As MeasurePitchContour (std::invalid_argument for a rate it refuses).
    PitchContourMeter(int32_t sampleRate, Analysis analysis, double ratio = 1.0);
    ~PitchContourMeter();
    PitchContourMeter(const PitchContourMeter &) = delete;
    PitchContourMeter &operator=(const PitchContourMeter &) = delete;

    void Push(const float *mono, size_t frames);
    // The contour of everything pushed; the meter is spent afterwards.
    PitchContour Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tv

#endif
