// Intonation against the voice's own pitch: a pitch curve made from the
// course the robust analysis tracks through a whole recording, so that the
// voice's excursions around its median are scaled, its median moved, or an
// absolute contour followed, as praat's Manipulation and "Change gender" do.
//
// Offline only: the curve at a period needs the voice's course around it
// and its median over the whole recording, which a stream does not have
// when the period is written.
#ifndef TESSIVAR_ENGINE_API_INTONATION_H
#define TESSIVAR_ENGINE_API_INTONATION_H

#include <utility>
#include <vector>

#include "engine/api/export.h"
#include "engine/api/pitch_contour.h"
#include "engine/api/pitch_curve.h"

namespace tv {

struct Intonation {
    // The excursions around the median, scaled in semitones: 0 monotone,
    // 1 as they are, 2 twice as wide.
    double range = 1.0;
    // The new median in Hz; 0 for the voice's own times `ratio`.
    double median = 0.0;
    double ratio = 1.0;
    // An absolute contour to follow instead (seconds, Hz; linear in between,
    // held beyond the ends); when given, the others are not read.
    std::vector<std::pair<double, double>> target;
};

// The median of the contour's voiced frames (Hz), 0 where none is voiced.
TESSIVAR_ENGINE_API double VoiceMedian(const PitchContour &voice);

// The ratio at each voiced frame of `voice` that puts it where `asked`
// says, held to the pitch range; linear in between (across the unvoiced
// stretches too) and held beyond the first and last voiced frame. A voice
// with no voiced frame gets the constant ratio (`ratio`, or 1 for a
// target). May throw std::bad_alloc.
TESSIVAR_ENGINE_API PitchCurve IntonationCurve(const PitchContour &voice, const Intonation &asked);

}  // namespace tv

#endif
