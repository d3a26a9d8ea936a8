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

// For many searches over one copy: next[p - from] is the first q >= p with
// an upward crossing at q (x[q] < 0 < x[q + 1]), or `count` where none lies
// before the copy's end, for p = from .. count - 1 (count samples at x).
void NextCrossings(const float *x, int32_t from, int32_t count, int32_t *next);
// FindPeriod(x + start, estimate) from the table of x (start >= from),
// without reading x: the same result wherever FindPeriod's reads lie in it.
Crossing FindPeriodIn(const int32_t *next, int32_t from, int32_t start, int32_t estimate);

}  // namespace tv

#endif
