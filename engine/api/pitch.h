// The pitch a voice is moved to, as a value: output pitch = input pitch x
// Ratio(). Hosts say it as a ratio, in percent or in semitones; each way is
// converted here once, so every door gives the engine the same ratio for the
// same setting.
#ifndef TESSIVAR_ENGINE_API_PITCH_H
#define TESSIVAR_ENGINE_API_PITCH_H

#include <cstdint>

#include "engine/api/export.h"

namespace tv {

class TESSIVAR_ENGINE_API Pitch {
public:
    // Unchanged: a ratio of exactly 1, which passes the input through.
    constexpr Pitch() = default;

    static constexpr Pitch FromRatio(float ratio) { return Pitch(ratio); }
    // Percent of the input pitch (100: unchanged): percent / 100 in double
    // precision, rounded to float once.
    static Pitch FromPercent(double percent);
    // A pitch as the plug-in's settings store it, whole percent: held to
    // TESSIVAR_PITCH_MIN .. TESSIVAR_PITCH_MAX first (only a preset store can
    // hold others), then as FromPercent.
    static Pitch FromStoredPercent(int32_t percent);
    // An interval: 2^(semitones / 12), in double precision, rounded to float
    // once; exactly 1 for 0.
    static Pitch FromSemitones(double semitones);

    // What the shifter objects take; the engine holds ratios other than 1 to
    // the pitch range (TESSIVAR_PITCH_MIN .. TESSIVAR_PITCH_MAX percent).
    constexpr float Ratio() const { return ratio_; }

    constexpr bool operator==(const Pitch &other) const { return ratio_ == other.ratio_; }
    constexpr bool operator!=(const Pitch &other) const { return ratio_ != other.ratio_; }

private:
    constexpr explicit Pitch(float ratio) : ratio_(ratio) {}
    float ratio_ = 1.0f;
};

}  // namespace tv

#endif
