#include "engine/period_search.h"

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

}  // namespace tv
