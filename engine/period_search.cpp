#include "engine/period_search.h"

#include <algorithm>

namespace tv {

namespace {

// Strict on both sides: the samples -1, 0, 1 hold no crossing.
inline bool RisesAt(const float *x, int32_t i) { return x[i] < 0.0f && x[i + 1] > 0.0f; }

}  // namespace

Crossing FindPeriod(const float *x, int32_t estimate) {
    // With L = 100 this scan covers 133 samples, and the second starts 50 after the crossing
    // found: crossings at 20 and 125 give offset 20 and period 50 + 55 = 105. No crossing at all
    // gives 133 and 150.
    const int32_t searched = 8 * estimate / 6;
    int32_t start = 0;
    while (start < searched && !RisesAt(x, start)) ++start;
    const int32_t least = estimate / 2;
    const float *after = x + start + least;
    int32_t next = 0;
    while (next < estimate && !RisesAt(after, next)) ++next;
    return Crossing{start, least + next};
}

int32_t ListCrossings(const float *x, int32_t from, int32_t count, int32_t *at) {
    int32_t listed = 0;
    // Written every time and kept where it rises: no branch to mispredict.
    for (int32_t q = std::max(from, 0); q + 1 < count; ++q) {
        // The slot after the last kept crossing gets written too, which the extra entry in
        // CrossingRoom allows for.
        at[listed] = q;
        listed += RisesAt(x, q) ? 1 : 0;
    }
    return listed;
}

Crossing FindPeriodAmong(const int32_t *at, int32_t listed, int32_t count, int32_t start, int32_t estimate) {
    // The first crossing at or after p, or the copy's end where none is.
    const auto next = [at, listed, count](int32_t p) {
        const int32_t *found = std::lower_bound(at, at + listed, p);
        return found == at + listed ? count : *found;
    };
    // The scans of FindPeriod stop at their first crossing or at their
    // limit, whichever comes first.
    const int32_t searched = 8 * estimate / 6;
    // Where the list runs out, next returns count, and the minimum cuts the distance to the limit
    // at which FindPeriod would stop.
    const int32_t offset = std::min(next(start) - start, searched);
    const int32_t least = estimate / 2;
    const int32_t after = start + offset + least;
    return Crossing{offset, least + std::min(next(after) - after, estimate)};
}

}  // namespace tv
