// What the settings window shows and when it commits, apart from the window
// system: the value text, the rounding it uses, where the thumb sits on its
// range (the public pitch range) and the scroll codes that end a movement.
#ifndef TESSIVAR_UI_PITCH_SLIDER_H
#define TESSIVAR_UI_PITCH_SLIDER_H

#include <cstdint>

#include "platform/text.h"
#include "tessivar/tessivar.h"

namespace tv {

// Trackbar scroll codes (the low word of WM_HSCROLL's wParam).
enum ScrollCode : unsigned {
    kScrollLineUp = 0,
    kScrollLineDown = 1,
    kScrollPageUp = 2,
    kScrollPageDown = 3,
    kScrollThumbPosition = 4,
    kScrollThumbTrack = 5,
    kScrollTop = 6,
    kScrollBottom = 7,
    kScrollEndTrack = 8,
};

// `value` rounded to `places` decimal places, halves away from zero.
double RoundToPlaces(double value, double places);

// The value text: the pitch to the nearest tenth, then "%" ("%.5Lg%s").
tstring PitchValueText(int32_t value);

// Whether a scroll code ends a movement, so the position is written and the
// host told: only the thumb's release and the end of tracking do; steps and
// tracking only move the display.
constexpr bool ScrollCodeCommits(unsigned code) { return code == kScrollEndTrack || code == kScrollThumbPosition; }

// Which scroll messages commit, over a run of them. The trackbar reports the
// end of a mouse movement once as the button is released, while it still
// holds the mouse capture, and (Wine's control, at least) once more as it
// lets the capture go; that second report belongs to the same movement and
// must not commit again, or a drag would notify the host three times. An end
// of tracking without a captured one just before it (a key's release, a
// capture lost in the middle of a drag) always commits.
class SliderCommitRule {
public:
    // `captured`: whether the slider holds the mouse capture as the code arrives.
    bool Commits(unsigned code, bool captured) {
        const bool repeatedEnd = code == kScrollEndTrack && lastWasCapturedEnd_ && !captured;
        lastWasCapturedEnd_ = code == kScrollEndTrack && captured;
        return ScrollCodeCommits(code) && !repeatedEnd;
    }

private:
    bool lastWasCapturedEnd_ = false;
};

// Where the slider's thumb sits for a value: its nearest end when outside.
constexpr int32_t SliderPosition(int32_t value) {
    return value < TESSIVAR_PITCH_MIN ? TESSIVAR_PITCH_MIN : value > TESSIVAR_PITCH_MAX ? TESSIVAR_PITCH_MAX : value;
}

}  // namespace tv

#endif
