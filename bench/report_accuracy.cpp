// The accuracy report: what the tests hold to bounds, printed in full.
//   bench_report_accuracy
// 1. The period detector on synthetic vowels, per rate and fundamental
//    (8000 to 192000 Hz).
// 2. The engine object's output pitch against the input's times the ratio,
//    per rate (up to 96000 and 192000 Hz), fundamental and ratio.
// 3. The LPC analysis of AR processes against double precision.
// 4. The pitch band filter against double precision, relative to the plain
//    single-precision recursion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/voice_shifter.h"
#include "tests/support/accuracy.h"
#include "tests/support/signals.h"

namespace {

// Prints one row per fundamental and one column per rate. A cell covers 3 x 6 = 18 blocks; the 3
// is written out in the heading, while the 6 follows the constant `offsets`.
void DetectorTable() {
    const int32_t rates[] = {8000, 16000, 22050, 44100, 48000, 96000, 192000};
    const double f0s[] = {70, 85, 100, 120, 150, 180, 220, 260, 300, 350, 400, 450, 500};
    const int offsets = 6;
    std::printf("1. Period detector: %d blocks of 3N per cell (3 vowels x %d offsets):\n", 3 * offsets, offsets);
    std::printf("   within 2 %% / half (3 %%) / twice / other, worst error %% of the good ones\n\n");
    std::printf("  F0 Hz");
    for (int32_t rate : rates) std::printf(" | %6d Hz            ", rate);
    std::printf("\n");
    std::vector<std::string> misses;
    for (double f0 : f0s) {
        std::printf("  %5.0f", f0);
        for (int32_t rate : rates) {
            std::vector<std::string> cellMisses;
            const tvtest::DetectorTally cell = tvtest::DetectorCell(rate, f0, offsets, &cellMisses);
            std::printf(" | %3d %3d %3d %3d %5.2f  ", cell.ok, cell.half, cell.twice, cell.other, 100.0 * cell.worst);
            // The table counts every cell, but this list leaves some out: the 70 Hz row at every
            // rate, and 450 and 500 Hz at 8000 Hz. A list per cell lets the test keep or drop its
            // misses as a whole.
            if (f0 >= 85.0 && (rate > 8000 || f0 <= 400.0)) misses.insert(misses.end(), cellMisses.begin(), cellMisses.end());
        }
        std::printf("\n");
    }
    std::printf("\n  misses from 85 Hz up (at 8000 Hz up to 400 Hz):%s\n", misses.empty() ? " none" : "");
    for (const std::string &m : misses) std::printf("    %s\n", m.c_str());
}

void PitchTable() {
    const int32_t rates[] = {8000, 22050, 44100, 96000, 192000};
    const double f0s[] = {100, 150, 220};
    const float ratios[] = {0.5f, 0.75f, 1.5f, 2.0f};
    std::printf("\n2. Output pitch of the engine object: measured F0 of the output against the input's x ratio,\n");
    std::printf("   error in %% (median over the steady part of 1.5 s of voice; - where no steady pitch)\n\n");
    std::printf("  rate Hz  F0 Hz");
    for (float r : ratios) std::printf(" | x%-5.2f", r);
    std::printf("\n");
    for (int32_t rate : rates)
        for (double f0 : f0s) {
            std::printf("  %7d  %5.0f", rate, f0);
            for (float ratio : ratios) {
                // Multiplied before dividing, so 22050 Hz gives 33075 samples, exactly 1.5 s.
                const size_t n = static_cast<size_t>(rate) * 3 / 2;
                const std::vector<float> in = tvtest::Voice(n, rate, f0);
                std::vector<float> out(n);
                // A new shifter per cell, so no state from the previous ratio or voice reaches the
                // measurement.
                tv::VoiceShifter shifter(rate, ratio);
                // The last chunk is cut to what remains, which keeps it inside both vectors: 12000
                // samples at 8000 Hz go as 4096, 4096 and 3808.
                for (size_t at = 0; at < n; at += 4096) shifter.Process(in.data() + at, out.data() + at, std::min<size_t>(4096, n - at));
                const double expected = f0 * ratio;
                const double measured = tvtest::MeasureF0(out, rate, expected);
                // A result of 0 or less counts as no steady pitch and prints a dash. Otherwise,
                // 150 Hz at ratio 1.5 expects 225 Hz, and a measured 231 Hz prints as +2.67.
                if (measured > 0.0)
                    std::printf(" | %+6.2f", 100.0 * (measured / expected - 1.0));
                else
                    std::printf(" |      -");
            }
            std::printf("\n");
        }
}

// Each pair in `poles` accounts for two orders of the process, so one pair makes AR(2) and three
// make AR(6). The last two cases are fitted at a higher order than the process has.
void LpcTable() {
    const struct {
        const char *what;
        std::vector<std::pair<double, double>> poles;
        int order;
    } cases[] = {
        {"AR(2), one resonance", {{0.9, 0.3}}, 2},
        {"AR(4), two resonances", {{0.95, 0.2}, {0.8, 1.1}}, 4},
        {"AR(4) fitted at order 12", {{0.95, 0.2}, {0.8, 1.1}}, 12},
        {"AR(6) fitted at order 55", {{0.97, 0.15}, {0.9, 0.6}, {0.85, 1.6}}, 55},
    };
    std::printf("\n3. LPC analysis of 40000 samples of AR processes: largest coefficient error\n\n");
    std::printf("  %-26s | from double precision | from the process | autocorrelation (of r0)\n", "");
    for (const auto &c : cases) {
        const tvtest::ArFit fit = tvtest::FitArProcess(c.poles, c.order);
        std::printf("  %-26s | %21.2e | %16.2e | %.2e\n", c.what, fit.fromDouble, fit.fromProcess, fit.autocorrelation);
    }
}

void BandFilterTable() {
    std::printf("\n4. Pitch band filter over 8N samples of voice against double precision:\n");
    std::printf("   its error relative to that of the plain single-precision recursion, per estimate L\n\n");
    for (int32_t rate : {8000, 22050, 44100, 48000, 88200, 192000}) {
        const int32_t n = 8 * tv::Dimensions(rate).blockLength;
        std::printf("  %6d Hz:", rate);
        // The integer divisions give periods in whole samples: at 8000 Hz, the ones by 400, 140
        // and 60 yield 20, 57 and 133. n / 8 and n / 4 are one and two block lengths.
        for (int32_t L : {3, 7, rate / 400, rate / 140, rate / 60, n / 8, n / 4}) {
            const tvtest::BandFilterError e = tvtest::BandFilterPrecision(rate, L);
            // The floor keeps a yardstick of zero from becoming a division by zero. A figure above
            // 1 means a larger error than the plain recursion's.
            std::printf("  L %d: %.2f", L, e.error / std::max(e.yardstick, 1e-12));
        }
        std::printf("\n");
    }
}

}  // namespace

// The section numbers are literals in the tables' headings, so this order of calls keeps them
// ascending. The figures have no effect on the exit status.
int main() {
    DetectorTable();
    PitchTable();
    LpcTable();
    BandFilterTable();
    return 0;
}
