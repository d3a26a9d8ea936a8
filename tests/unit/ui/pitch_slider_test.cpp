// The settings window's logic apart from the window system: the rounding
// routine, the value text, which scroll codes commit, and where the thumb sits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tessivar/tessivar.h"
#include "ui/pitch_slider.h"

namespace {

// Checks the settings window's logic from tables of inputs and expected results, without a window.
// Rounding, value text, scroll codes and thumb position are plain functions, so their rows are
// independent; the text is built on the rounding. The commit rule remembers the previous message,
// so its rows are whole message sequences fed in order to a fresh object. The last test calls the
// public entry point on Linux and expects no window.
TEST(RoundToPlaces, HalvesGoAwayFromZero) {
    struct Case {
        double value, places, expected;
    };
    // The value is scaled, moved half a unit away from zero, truncated and scaled back: 2.25
    // becomes 22.5, then 23, then 2.3, while 0.04 becomes 0.4, then 0.9, then 0.
    const Case cases[] = {
        {0.0, 1, 0.0},         {100.0, 1, 100.0},    {2.25, 1, 2.3},       {-2.25, 1, -2.3},
        {2.24, 1, 2.2},        {-2.24, 1, -2.2},     {0.125, 2, 0.13},     {-0.125, 2, -0.13},
        {0.05, 1, 0.1},        {-0.05, 1, -0.1},     {0.04, 1, 0.0},       {1234.5, 0, 1235.0},
        {-1234.5, 0, -1235.0}, {1234.49, 0, 1234.0}, {17.0, 3, 17.0},      {0.0004, 3, 0.0},
        // Beyond any 32-bit integer: the integer part must survive.
        {2147483647.0, 1, 2147483647.0}, {-2147483648.0, 1, -2147483648.0}, {1e15, 1, 1e15},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(tv::RoundToPlaces(c.value, c.places), c.expected)
            << "RoundToPlaces(" << c.value << ", " << c.places << ")";
    }
}

TEST(PitchValueText, FiveSignificantDigitsAndPercent) {
    struct Case {
        int32_t value;
        const char *text;
    };
    // Five significant digits keep 99999 in plain form, but 123456 needs a sixth, so it turns to
    // exponent form and is rounded to 1.2346e+05.
    const Case cases[] = {
        {100, "100%"},
        {33, "33%"},
        {250, "250%"},
        {101, "101%"},
        {300, "300%"},  // a stored value outside the slider's range shows as itself
        {0, "0%"},
        {-7, "-7%"},
        {99999, "99999%"},
        {123456, "1.2346e+05%"},
        {std::numeric_limits<int32_t>::max(), "2.1475e+09%"},
        {std::numeric_limits<int32_t>::min(), "-2.1475e+09%"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tv::ToUtf8(tv::PitchValueText(c.value)), c.text) << "value " << c.value;
    }
}

TEST(PitchSlider, OnlyTheEndOfAMovementCommits) {
    struct Case {
        unsigned code;
        bool commits;
    };
    // The last row, 9, is one past the highest named code: an unknown code must not commit.
    const Case cases[] = {
        {tv::kScrollLineUp, false},   {tv::kScrollLineDown, false},     {tv::kScrollPageUp, false},
        {tv::kScrollPageDown, false}, {tv::kScrollThumbPosition, true}, {tv::kScrollThumbTrack, false},
        {tv::kScrollTop, false},      {tv::kScrollBottom, false},       {tv::kScrollEndTrack, true},
        {9, false},
    };
    for (const Case &c : cases) EXPECT_EQ(tv::ScrollCodeCommits(c.code), c.commits) << "scroll code " << c.code;
    // The codes arrive as raw numbers in the scroll message, so the constants must keep the
    // system's values; the table above would still pass if two of them were renumbered.
    EXPECT_EQ(tv::kScrollThumbPosition, 4u);
    EXPECT_EQ(tv::kScrollEndTrack, 8u);
}

TEST(PitchSlider, OneCommitPerEndOfMovement) {
    struct Step {
        unsigned code;
        bool captured;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int commits;
    };
    // In the drag ended twice, the thumb's release commits, the captured end commits again, and
    // the uncaptured end right after it is swallowed, which makes 2. Key presses never hold the
    // capture, so three ends in a row count as 3. In the click followed by a key press, the
    // swallowed end also clears the memory, so the key's own end commits.
    const Case cases[] = {
        {"a key press", {{tv::kScrollLineDown, false}, {tv::kScrollEndTrack, false}}, 1},
        {"a key press at the end of the range", {{tv::kScrollEndTrack, false}}, 1},
        {"three key presses at the end", {{tv::kScrollEndTrack, false}, {tv::kScrollEndTrack, false},
                                          {tv::kScrollEndTrack, false}}, 3},
        {"a drag, ended twice by the control",
         {{tv::kScrollThumbTrack, true}, {tv::kScrollThumbTrack, true}, {tv::kScrollThumbPosition, true},
          {tv::kScrollEndTrack, true}, {tv::kScrollEndTrack, false}}, 2},
        {"a drag, ended once", {{tv::kScrollThumbTrack, true}, {tv::kScrollThumbPosition, true},
                                {tv::kScrollEndTrack, true}}, 2},
        {"a click beside the thumb", {{tv::kScrollPageDown, false}, {tv::kScrollEndTrack, true},
                                      {tv::kScrollEndTrack, false}}, 1},
        {"a drag whose capture is taken away", {{tv::kScrollThumbTrack, true}, {tv::kScrollEndTrack, false}}, 1},
        {"a click, then a key press",
         {{tv::kScrollPageUp, false}, {tv::kScrollEndTrack, true}, {tv::kScrollEndTrack, false},
          {tv::kScrollLineUp, false}, {tv::kScrollEndTrack, false}}, 2},
        {"two drags", {{tv::kScrollThumbPosition, true}, {tv::kScrollEndTrack, true}, {tv::kScrollEndTrack, false},
                       {tv::kScrollThumbPosition, true}, {tv::kScrollEndTrack, true}, {tv::kScrollEndTrack, false}},
         4},
    };
    for (const Case &c : cases) {
        // A new rule for each sequence, or a captured end closing one row could swallow the first
        // end of the next.
        tv::SliderCommitRule rule;
        int commits = 0;
        // Commits changes the rule's memory even when it returns false, so it must be called
        // exactly once per message, in order.
        for (const Step &s : c.steps) commits += rule.Commits(s.code, s.captured) ? 1 : 0;
        EXPECT_EQ(commits, c.commits) << c.what;
    }
}

TEST(PitchSlider, ThumbStaysWithinItsRange) {
    struct Case {
        int32_t value, position;
    };
    // The rows one step outside, 32 and 251, pin the ends of the range at 33 and 250. A value of
    // 300 puts the thumb at 250, although the value text still shows 300%.
    const Case cases[] = {
        {100, 100}, {33, 33}, {250, 250}, {32, 33}, {251, 250}, {300, 250}, {0, 33}, {-100, 33},
        {std::numeric_limits<int32_t>::min(), 33}, {std::numeric_limits<int32_t>::max(), 250},
    };
    for (const Case &c : cases) EXPECT_EQ(tv::SliderPosition(c.value), c.position) << "value " << c.value;
}

}  // namespace

#if !defined(_WIN32)
// There is no window system on Linux the host's parent handle could belong to.
TEST(SettingsWindow, NoWindowOnLinux) {
    int32_t pitch = 120;
    // Only a non-null address is needed here, as the Linux entry point ignores both of its
    // arguments.
    int parentStandIn = 0;
    EXPECT_EQ(CreateSettingsWindow(&parentStandIn, &pitch), nullptr);
    EXPECT_EQ(CreateSettingsWindow(nullptr, &pitch), nullptr);
    EXPECT_EQ(pitch, 120) << "the edited value must be left alone";
}
#endif
