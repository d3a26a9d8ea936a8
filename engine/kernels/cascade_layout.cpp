/*
 * Copies two sections' coefficients into one lane of the shared tables, turning block columns into
 * rows per computed value, so one vector load fetches the same coefficient for neighbouring
 * signals.
 */
#include "engine/kernels/cascade_layout.h"

#include "engine/kernels/biquad_layout.h"

namespace tv {

void CascadeLanes::Set(int32_t lane, Section first, Section second) {
    const Section both[2] = {first, second};
    for (int32_t section = 0; section < 2; ++section) {
        const float *block = both[section].block, *t = both[section].taps;
        for (int32_t u = 0; u < 6; ++u) {
            const float *out = block + 4 * (u < 4 ? kBiquadOut + u : kBiquadOutDelay + u - 4);
            // Delay unit u = 5 reads column 11, floats 44 to 47.
            const float *next = block + 4 * (u < 4 ? kBiquadNext + u : kBiquadNextDelay + u - 4);
            for (int32_t v = 0; v < 4; ++v) columns[section][v][u][lane] = out[v];
            columns[section][4][u][lane] = next[0];
            columns[section][5][u][lane] = next[1];
        }
        // Skips t[3], the constant 1, so a1 lands at index 3.
        const float taps5[5] = {t[0], t[1], t[2], t[4], t[5]};
        for (int32_t k = 0; k < 5; ++k) taps[section][k][lane] = taps5[k];
    }
}

}  // namespace tv
