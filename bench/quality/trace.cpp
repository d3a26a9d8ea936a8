// Runs the engine over a file of raw mono 32-bit floats and prints, for every
// block, what the period detector saw (its candidates and the estimate the
// pipeline took) and, for every period step, the period the search found on
// the band-filtered copy; GATE is the dry path's gate level at the block's end. The quality
// benchmark's diagnosis reads it.
//   quality_trace RATE PITCH_PERCENT IN.f32 > trace.txt
// Lines (positions are input samples from the start of the file):
//   block POS DETECTED ESTIMATE GATE {LEVEL PERIOD STRENGTH LAG SCORE}...
//   period POS OFFSET LENGTH
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/tone_detector_ops.h"
#include "engine/voices_analyzer.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quality_trace RATE PITCH_PERCENT IN.f32\n");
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

    CVoicesAnalyzer engine;
    engine.Reset();
    engine.SetSampleRate(rate);
    engine.Reset();
    engine.pitchRatio = ratio;
    const int32_t n = engine.blockLength;
    std::vector<float> block(static_cast<size_t>(n));
    for (size_t at = 0; at + static_cast<size_t>(n) <= x.size() + 8 * static_cast<size_t>(n); at += n) {
        for (int32_t i = 0; i < n; ++i) block[i] = at + i < x.size() ? x[at + i] : 0.0f;
        const int32_t wp = engine.writePosition;
        engine.ProcessBlock(block.data());
        // inputHistory[i] is input sample historyStart - 8N + i.
        const int64_t origin = engine.historyStart - 8 * n;
        tv::detail::DetectionTrace trace;
        const int32_t detected = tv::detail::DetectPeriod(rate, engine.detector.levelCount,
                                                          engine.inputHistory.data() + 3 * n, 3 * n, &trace);
        const int32_t L = engine.PeriodEstimate();
        std::printf("block %lld %d %d %.3f", static_cast<long long>(origin + 3 * n), detected, L, engine.gate.level);
        for (const auto &c : trace.candidates)
            std::printf(" %d %.2f %.4f %d %.4f", c.level, c.period, c.strength, c.lag, c.score);
        std::printf("\n");
        // The period loop again, on the analysis copy the block left behind.
        int32_t e = wp;
        while (e < n) {
            const int32_t s = 3 * n - L + e;
            const CVoicesAnalyzer::Crossing c = CVoicesAnalyzer::FindPeriod(engine.analysisBuffer.data() + s, L);
            std::printf("period %lld %d %d\n", static_cast<long long>(origin + s + c.offset), c.offset, c.period);
            const bool inRange = CVoicesAnalyzer::ShortestPeriodBound(rate) < c.period &&
                                 c.period < CVoicesAnalyzer::LongestPeriodBound(rate);
            if (inRange) {
                const int32_t target = std::max(static_cast<int32_t>(static_cast<float>(c.period) / ratio), 2);
                e += CVoicesAnalyzer::SynthesisLength(target);
            } else {
                e += c.period;
            }
        }
    }
    return 0;
}
