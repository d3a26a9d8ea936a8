// The robust analysis's step planning: where a voice's crossings wander
// within its period (a weak fundamental, the telephone band), the analyses
// keep to whole tracked periods when lowering the pitch too; and the steps
// of a period that is no whole number of samples place their pulses at
// exactly that spacing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/kit/dimensions.h"
#include "engine/pipeline/step_planner.h"

namespace {

// A steady voice the whole way, at `period` samples.
tv::RobustPeriodTracker::Course Steady(float period) {
    tv::RobustPeriodTracker::Course course;
    course.count = 2;
    course.centre[0] = 0.0;
    course.centre[1] = 1e9;
    course.period[0] = course.period[1] = period;
    course.aperiodicity[0] = course.aperiodicity[1] = 0.1f;
    return course;
}

TEST(StepPlanner, AnalysesKeepToWholeTrackedPeriodsWhereCrossingsWander) {
    const struct {
        int32_t rate;
        float period, ratio;
    } cases[] = {{8000, 100.0f, 0.75f}, {16000, 160.0f, 0.6f}, {44100, 480.0f, 0.75f}, {48000, 300.0f, 0.9f}};
    for (const auto &c : cases) {
        const tv::Dimensions dims(c.rate);
        tv::StepPlanner planner(dims);
        planner.SetAnalysis(tv::Analysis::kRobust);
        const tv::RobustPeriodTracker::Course course = Steady(c.period);
        // The voice's crossings lie on a grid of its period; those the search
        // finds fall a fifth of a period early and late by turns.
        const double wander = 0.2 * c.period;
        const int32_t estimate = static_cast<int32_t>(std::lround(c.period));
        int64_t previous = -1;
        int analyses = 0, offGrid = 0, turn = 0;
        for (int64_t block = 0; block < 40; ++block) {
            const int64_t historyStart = block * dims.blockLength;
            planner.BeginBlock(historyStart, &course);
            int32_t lastOffset = tv::StepPlanner::kNoOffset;
            for (int32_t written = 0; written < dims.blockLength;) {
                const int32_t searchStart = planner.SearchStart(estimate, written, c.ratio);
                const double from = static_cast<double>(historyStart + searchStart);
                const double onGrid = std::ceil((from + wander) / c.period) * c.period;
                const double found = onGrid + (turn++ % 2 == 0 ? -wander : wander);
                const tv::Crossing crossing{static_cast<int32_t>(std::lround(found - from)),
                                            static_cast<int32_t>(std::lround(c.period + (turn % 2 == 0 ? 2 : -2) * wander))};
                const tv::StepPlanner::Step step = planner.Next(searchStart, crossing, lastOffset, c.ratio);
                ASSERT_FALSE(step.silent);
                written += step.length;
                if (step.analysisAt < 0) continue;
                const int64_t at = historyStart + step.analysisAt;
                if (previous >= 0 && at != previous) {
                    ++analyses;
                    const double periods = static_cast<double>(at - previous) / c.period;
                    if (std::fabs(periods - std::round(periods)) > 0.02) ++offGrid;
                }
                previous = at;
            }
        }
        ASSERT_GT(analyses, 20) << c.rate << " Hz, ratio " << c.ratio;
        // A new grid now and then (where the history would not hold the
        // period) is fine; every other analysis off it is the wander.
        EXPECT_LE(offGrid * 10, analyses) << c.rate << " Hz, ratio " << c.ratio << ": " << offGrid << " of " << analyses
                              << " analyses not a whole number of periods (" << c.period << " samples) after the one before";
    }
}

TEST(StepPlanner, PlacementsKeepTheExactSpacingOfCarriedLengths) {
    // Whole lengths carry their fractions; each step's placement says where
    // its exact period starts after its first sample, so that the exact
    // starts (the step's first sample plus its start) lie the exact length
    // apart, whatever the whole lengths.
    const struct {
        int32_t rate;
        float period, ratio;
    } cases[] = {{8000, 64.83f, 1.19f}, {22050, 235.3f, 0.8f}, {44100, 401.7f, 1.5f}, {16000, 123.4f, 0.9f}};
    for (const auto &c : cases) {
        const tv::Dimensions dims(c.rate);
        tv::StepPlanner planner(dims);
        planner.SetAnalysis(tv::Analysis::kRobust);
        const tv::RobustPeriodTracker::Course course = Steady(c.period);
        const int32_t estimate = static_cast<int32_t>(std::lround(c.period));
        const double exact = static_cast<double>(c.period) / c.ratio;
        int64_t first = 0;  // the step's first sample in the output
        double lastStart = 0.0;
        int steps = 0, fractional = 0;
        for (int64_t block = 0; block < 20; ++block) {
            const int64_t historyStart = block * dims.blockLength;
            planner.BeginBlock(historyStart, &course);
            int32_t lastOffset = tv::StepPlanner::kNoOffset;
            int32_t written = 0;
            while (written < dims.blockLength) {
                const int32_t searchStart = planner.SearchStart(estimate, written, c.ratio);
                const tv::StepPlanner::Step step =
                    planner.Next(searchStart, tv::Crossing{estimate / 2, estimate}, lastOffset, c.ratio);
                ASSERT_FALSE(step.silent);
                EXPECT_NEAR(step.exact, exact, 1e-4 * exact) << c.rate << " Hz, step " << steps;
                EXPECT_LE(std::fabs(step.start), 0.5f + 1e-4f) << c.rate << " Hz, step " << steps;
                const double start = static_cast<double>(first) + step.start;
                if (steps > 0) {
                    EXPECT_NEAR(start - lastStart, exact, 1e-3)
                        << c.rate << " Hz, step " << steps << ": exact starts " << start - lastStart
                        << " samples apart, the exact period " << exact;
                }
                if (std::fabs(step.start) > 0.01f) ++fractional;
                lastStart = start;
                first += step.length;
                written += step.length;
                ++steps;
            }
        }
        ASSERT_GT(steps, 20) << c.rate << " Hz";
        EXPECT_GT(fractional, steps / 4) << c.rate << " Hz: the fixture's periods are not fractional";
    }
}

}  // namespace
