#include "engine/period_search.h"

#include <algorithm>

namespace tv {

namespace {

inline bool RisesAt(const float *x, int32_t i) { return x[i] < 0.0f && x[i + 1] > 0.0f; }

}  // namespace

Crossing FindPeriod(const float *x, int32_t estimate) {
    const int32_t searched = 8 * estimate / 6;
    int32_t start = 0;
    while (start < searched && !RisesAt(x, start)) ++start;
    const int32_t least = estimate / 2;
    const float *after = x + start + least;
    int32_t next = 0;
    while (next < estimate && !RisesAt(after, next)) ++next;
    return Crossing{start, least + next};
}

void NextCrossings(const float *x, int32_t from, int32_t count, int32_t *next) {
    int32_t nearest = count;
    if (count > from) next[count - 1 - from] = nearest;
    for (int32_t q = count - 2; q >= from; --q) {
        if (RisesAt(x, q)) nearest = q;
        next[q - from] = nearest;
    }
}

Crossing FindPeriodIn(const int32_t *next, int32_t from, int32_t start, int32_t estimate) {
    // The scans of FindPeriod stop at their first crossing or at their
    // limit, whichever comes first.
    const int32_t searched = 8 * estimate / 6;
    const int32_t offset = std::min(next[start - from] - start, searched);
    const int32_t least = estimate / 2;
    const int32_t after = start + offset + least;
    return Crossing{offset, least + std::min(next[after - from] - after, estimate)};
}

}  // namespace tv
