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

// For many searches over one copy: the upward crossings q = from ..
// count - 2 of x (x[q] < 0 < x[q + 1]) in order into `at`, which has room
// for CrossingRoom(from, count) of them; returns how many there are.
int32_t ListCrossings(const float *x, int32_t from, int32_t count, int32_t *at);
// ListCrossings on the first `signals` of the kCascadeLanes signals side by
// side in `lanes` (band_cascade.h), each of `count` samples: signal l's from
// from[l] into at[l], their number into listed[l].
void ListCrossingsLanes(const float *lanes, int32_t signals, const int32_t *from, int32_t count, int32_t *const *at,
                        int32_t *listed);
// No two crossings are neighbours.
constexpr int32_t CrossingRoom(int32_t from, int32_t count) { return count > from ? (count - from) / 2 + 1 : 0; }
// FindPeriod(x + start, estimate) from the `listed` crossings of a copy of
// `count` samples (start >= the list's from), without reading x: the same
// result wherever FindPeriod's reads lie in the copy.
Crossing FindPeriodAmong(const int32_t *at, int32_t listed, int32_t count, int32_t start, int32_t estimate);

}  // namespace tv

#endif
