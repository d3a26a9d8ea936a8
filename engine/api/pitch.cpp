/*
 * Converts percent and semitones to a float ratio; a stored percent is clamped first and then
 * takes the plain percent path, so both agree within the range.
 */
#include "engine/api/pitch.h"

#include <algorithm>
#include <cmath>

#include "tessivar/tessivar.h"

namespace tv {

Pitch Pitch::FromPercent(double percent) { return Pitch(static_cast<float>(percent / 100.0)); }

Pitch Pitch::FromStoredPercent(int32_t percent) {
    return FromPercent(std::min(TESSIVAR_PITCH_MAX, std::max(TESSIVAR_PITCH_MIN, percent)));
}

Pitch Pitch::FromSemitones(double semitones) {
    if (semitones == 0.0) return Pitch(1.0f);
    return Pitch(static_cast<float>(std::exp2(semitones / 12.0)));
}

}  // namespace tv
