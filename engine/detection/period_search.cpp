/*
 * Measures a period as the distance between two upward zero crossings, by either of two routes.
 * FindPeriod scans the samples directly, which suits a single search. For many searches over one
 * copy, ListCrossings or ListCrossingsLanes collects the crossings once and FindPeriodAmong looks
 * them up by binary search. Both routes must keep the same limits and integer rounding, or their
 * results drift apart.
 */
#include "engine/detection/period_search.h"

#include <algorithm>
#include <cstddef>

#include "engine/kit/band_cascade.h"
#include "engine/kit/simd4.h"

namespace tv {

namespace {

// Both comparisons are strict, so the run -1, 0, 1 holds no crossing.
inline bool RisesAt(const float *x, int32_t i) { return x[i] < 0.0f && x[i + 1] > 0.0f; }

}  // namespace

Crossing FindPeriod(const float *x, int32_t estimate) {
    const int32_t searched = 8 * estimate / 6;
    int32_t start = 0;
    while (start < searched && !RisesAt(x, start)) ++start;
    const int32_t least = estimate / 2;
    // With an estimate of 100 and a rise at 20, this scan begins at 70; a rise at 125 gives next =
    // 55 and a period of 50 + 55 = 105.
    const float *after = x + start + least;
    int32_t next = 0;
    while (next < estimate && !RisesAt(after, next)) ++next;
    return Crossing{start, least + next};
}

int32_t ListCrossings(const float *x, int32_t from, int32_t count, int32_t *at) {
    int32_t listed = 0;
    // Written every time and kept where it rises: no branch to mispredict.
    for (int32_t q = std::max(from, 0); q + 1 < count; ++q) {
        // This also writes one slot past the last crossing kept, which the + 1 in CrossingRoom
        // pays for.
        at[listed] = q;
        listed += RisesAt(x, q) ? 1 : 0;
    }
    return listed;
}

void ListCrossingsLanes(const float *lanes, int32_t signals, const int32_t *from, int32_t count, int32_t *const *at,
                        int32_t *listed) {
    namespace sv = simd;
    // Bit l of a mask stands for signal l.
    auto below = [lanes](int32_t t, uint32_t &above) {
        const float *row = lanes + static_cast<size_t>(t) * kCascadeLanes;
        uint32_t b = 0, a = 0;
        for (int32_t k = 0; k < kCascadeLanes / 4; ++k) {
            const sv::V4 v = sv::Load(row + 4 * k);
            b |= sv::BelowZero(v) << (4 * k);
            a |= sv::AboveZero(v) << (4 * k);
        }
        above = a;
        return b;
    };
    int32_t start = count;
    for (int32_t l = 0; l < signals; ++l) {
        listed[l] = 0;
        // One pass serves all signals, so it begins at the smallest from; the test on from[l]
        // below drops what is too early for the others.
        start = std::min(start, std::max(from[l], 0));
    }
    if (start + 1 >= count) return;
    uint32_t above = 0;
    uint32_t wasBelow = below(start, above);
    for (int32_t q = start; q + 1 < count; ++q) {
        const uint32_t nowBelow = below(q + 1, above);
        uint32_t rises = wasBelow & above;
        wasBelow = nowBelow;
        if (!rises) continue;
        // Clearing the lowest set bit each turn visits only the lanes that rise: 1010 in binary
        // gives lanes 1 and 3.
        for (; rises; rises &= rises - 1) {
            const int32_t l = __builtin_ctz(rises);
            // The test on l comes first because from, at and listed need hold only `signals`
            // entries.
            if (l < signals && q >= from[l]) at[l][listed[l]++] = q;
        }
    }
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
    // Where no crossing is left, next gives count, and the limit wins as long as it lies within
    // the copy.
    const int32_t offset = std::min(next(start) - start, searched);
    const int32_t least = estimate / 2;
    const int32_t after = start + offset + least;
    return Crossing{offset, least + std::min(next(after) - after, estimate)};
}

}  // namespace tv
