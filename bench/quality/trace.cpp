// Runs the engine over a file of raw mono 32-bit floats and prints, for every
// block, what the period detector saw (its candidates and the estimate the
// pipeline took) and, for every period step, the period the search found on
// the band-filtered copy and the length synthesised for it; GATE is the dry
// path's gate level at the block's end, TRACKED the robust tracker's period
// at the block's middle or the step's (0: unvoiced, or the design's
// analysis). The quality benchmark's diagnosis
// reads it.
//   quality_trace RATE PITCH_PERCENT IN.f32 [design|robust] > trace.txt
// Lines (positions are input samples from the start of the file):
//   block POS DETECTED ESTIMATE GATE TRACKED {LEVEL PERIOD STRENGTH LAG SCORE}...
//   period POS OFFSET LENGTH WRITTEN TRACKED
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/detection/tone_detector_ops.h"
#include "engine/api/voice_shifter.h"
#include "engine/schedulers/tracing.h"

int main(int argc, char **argv) {
    const bool robust = argc == 5 && std::strcmp(argv[4], "robust") == 0;
    if (argc < 4 || argc > 5 || (argc == 5 && !robust && std::strcmp(argv[4], "design") != 0)) {
        std::fprintf(stderr, "usage: quality_trace RATE PITCH_PERCENT IN.f32 [design|robust]\n");
        return 2;
    }
    const int32_t rate = std::atoi(argv[1]);
    const float ratio = static_cast<float>(std::atof(argv[2]) / 100.0);
    std::FILE *f = std::fopen(argv[3], "rb");
    if (!f) {
        std::perror(argv[3]);
        return 1;
    }
    std::vector<float> x;
    float buf[4096];
    size_t got;
    while ((got = std::fread(buf, sizeof(float), 4096, f)) > 0) x.insert(x.end(), buf, buf + got);
    std::fclose(f);

    tv::VoiceShifter shifter(rate, ratio, robust ? tv::Analysis::kRobust : tv::Analysis::kDesign);
    const CVoicesAnalyzer &engine = tv::Tracing::BlockEngine(shifter);
    const tv::PeriodPipeline &pipeline = engine.Pipeline();
    const CToneDetector2 &detector = pipeline.Periods().Detector();
    const int32_t n = shifter.BlockLength();
    std::vector<float> block(static_cast<size_t>(n));
    int64_t historyStart = 0;
    for (size_t at = 0; at + static_cast<size_t>(n) <= x.size() + 8 * static_cast<size_t>(n); at += n) {
        for (int32_t i = 0; i < n; ++i) block[i] = at + i < x.size() ? x[at + i] : 0.0f;
        shifter.ProcessBlock(block.data());
        historyStart += n;
        // History()[i] is input sample historyStart - 8N + i.
        const int64_t origin = historyStart - 8 * n;
        tv::detail::DetectionTrace trace;
        tv::detail::DetectPeriod(rate, detector.levelCount, engine.History() + 3 * n, 3 * n, &trace);
        const tv::PeriodPipeline::BlockTrace &last = pipeline.LastBlock();
        std::printf("block %lld %d %d %.3f %.3f", static_cast<long long>(origin + 3 * n), last.detected,
                    last.estimate, last.gateLevel, last.tracked);
        for (const auto &c : trace.candidates)
            std::printf(" %d %.2f %.4f %d %.4f", c.level, c.period, c.strength, c.lag, c.score);
        std::printf("\n");
        for (int32_t k = 0; k < last.steps; ++k) {
            const tv::PeriodPipeline::Step &step = last.step[static_cast<size_t>(k)];
            std::printf("period %lld %d %d %d %.3f\n", static_cast<long long>(origin + step.searchStart + step.crossing.offset),
                        step.crossing.offset, step.crossing.period, step.written, step.tracked);
        }
    }
    return 0;
}
