// The period search on the band-limited copy of the input: where a period
// starts and how long it is.
#ifndef TESSIVAR_ENGINE_PERIOD_SEARCH_H
#define TESSIVAR_ENGINE_PERIOD_SEARCH_H

#include <cstdint>

namespace tv {

struct Crossing {
    int32_t offset;  // the first upward crossing within the first 8L/6 samples
    int32_t period;  // the distance to the next one at least L/2 later
};

// The period search over x with the estimate L: the first upward zero
// crossing (x[i] < 0 < x[i + 1]) within the first floor(8L/6) samples (none:
// that many), and the next one at least floor(L/2) samples after it, within
// L further samples (none: L). The period lies between floor(L/2) and
// floor(L/2) + L. Reads x[0] up to x[floor(8L/6) + floor(L/2) + L].
Crossing FindPeriod(const float *x, int32_t estimate);

}  // namespace tv

#endif
