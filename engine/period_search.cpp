#include "engine/period_search.h"

namespace tv {

namespace {

inline bool RisesAt(const float *x, int32_t i) { return x[i] < 0.0f && x[i + 1] > 0.0f; }

}  // namespace

Crossing FindPeriod(const float *x, int32_t L) {
    const int32_t searched = 8 * L / 6;
    int32_t start = 0;
    while (start < searched && !RisesAt(x, start)) ++start;
    const int32_t least = L / 2;
    const float *after = x + start + least;
    int32_t next = 0;
    while (next < L && !RisesAt(after, next)) ++next;
    return Crossing{start, least + next};
}

}  // namespace tv
