// The lane form of the band cascade (band_cascade.h), written once for any
// vector width: each kernel set instantiates it with operations of its own,
// declared in an unnamed namespace of its file, so every instantiation is
// that file's alone and none is shared with code compiled for other
// processors. Nothing from the standard library is used here, for the same
// reason.
//
// Every lane is one signal, so a block of four samples takes the block
// matrices' sums of Biquad4::Block lane by lane, in the same order, with no
// shuffling: the six values a block makes (four outputs, the next delay
// pair) are six sums of six products each, over vectors that hold one
// signal per lane.
#ifndef TESSIVAR_ENGINE_CASCADE_LANES_H
#define TESSIVAR_ENGINE_CASCADE_LANES_H

#include <cstdint>

#include "engine/kernels/cascade_layout.h"

namespace tv {
namespace lanes {

// Ops: a type V of Ops::kWidth lanes (a divisor of kCascadeLanes) and
// static Load(const float *), Store(float *, V), Add, Sub, Mul (lane by
// lane IEEE operations) and Zero().
template <class Ops>
struct Cascade {
    using V = typename Ops::V;
    static constexpr int32_t kStride = kCascadeLanes;

    // The delay pairs of both sections.
    struct State {
        V a0, a1, b0, b1;
    };

    // Value v (outputs 0 .. 3, then the next delay pair) of a section from
    // its four inputs, oldest first, and its delay pair.
    static V Row(const float *columns, int32_t v, V x0, V x1, V x2, V x3, V d0, V d1) {
        const float *c = columns + 6 * kStride * v;
        const V inputs = Ops::Add(Ops::Add(Ops::Mul(x0, Ops::Load(c)), Ops::Mul(x1, Ops::Load(c + kStride))),
                                  Ops::Add(Ops::Mul(x2, Ops::Load(c + 2 * kStride)), Ops::Mul(x3, Ops::Load(c + 3 * kStride))));
        return Ops::Add(inputs, Ops::Add(Ops::Mul(d0, Ops::Load(c + 4 * kStride)), Ops::Mul(d1, Ops::Load(c + 5 * kStride))));
    }

    // One block through both sections; x0 .. x3 in, y0 .. y3 out, oldest
    // first in the direction of the pass.
    static void Block(const CascadeLanes &s, int32_t lane, State &d, const V *x, V *y) {
        const float *a = &s.columns[0][0][0][lane], *b = &s.columns[1][0][0][lane];
        V mid[4];
        for (int32_t v = 0; v < 4; ++v) mid[v] = Row(a, v, x[0], x[1], x[2], x[3], d.a0, d.a1);
        const V a0 = Row(a, 4, x[0], x[1], x[2], x[3], d.a0, d.a1), a1 = Row(a, 5, x[0], x[1], x[2], x[3], d.a0, d.a1);
        d.a0 = a0;
        d.a1 = a1;
        for (int32_t v = 0; v < 4; ++v) y[v] = Row(b, v, mid[0], mid[1], mid[2], mid[3], d.b0, d.b1);
        const V b0 = Row(b, 4, mid[0], mid[1], mid[2], mid[3], d.b0, d.b1);
        const V b1 = Row(b, 5, mid[0], mid[1], mid[2], mid[3], d.b0, d.b1);
        d.b0 = b0;
        d.b1 = b1;
    }

    // Biquad4::Step of both sections.
    static V Step(const CascadeLanes &s, int32_t lane, State &d, V x) {
        auto tap = [&s, lane](int32_t section, int32_t k) { return Ops::Load(&s.taps[section][k][lane]); };
        const V y = Ops::Add(Ops::Mul(tap(0, 0), x), d.a0);
        d.a0 = Ops::Add(Ops::Sub(Ops::Mul(tap(0, 1), x), Ops::Mul(tap(0, 3), y)), d.a1);
        d.a1 = Ops::Sub(Ops::Mul(tap(0, 2), x), Ops::Mul(tap(0, 4), y));
        const V z = Ops::Add(Ops::Mul(tap(1, 0), y), d.b0);
        d.b0 = Ops::Add(Ops::Sub(Ops::Mul(tap(1, 1), y), Ops::Mul(tap(1, 3), z)), d.b1);
        d.b1 = Ops::Sub(Ops::Mul(tap(1, 2), y), Ops::Mul(tap(1, 4), z));
        return z;
    }

    static State Rest() { return State{Ops::Zero(), Ops::Zero(), Ops::Zero(), Ops::Zero()}; }

    // The passes of ZeroPhaseCascade for the lanes lane .. lane + kWidth - 1.
    static void Run(const CascadeLanes &s, int32_t lane, float *samples, int32_t count, int32_t keepFrom) {
        float *at = samples + lane;
        const int32_t whole = count / 4;
        State d = Rest();
        V x[4], y[4];
        int32_t i = 0;
        for (; i < 4 * whole; i += 4) {
            for (int32_t j = 0; j < 4; ++j) x[j] = Ops::Load(at + (i + j) * kStride);
            Block(s, lane, d, x, y);
            for (int32_t j = 0; j < 4; ++j) Ops::Store(at + (i + j) * kStride, y[j]);
        }
        for (; i < count; ++i) Ops::Store(at + i * kStride, Step(s, lane, d, Ops::Load(at + i * kStride)));
        // r counts from the last sample, as in ZeroPhaseCascade.
        d = Rest();
        const int32_t needed = count - (keepFrom > 0 ? keepFrom : 0);
        const int32_t blocks = whole < (needed + 3) / 4 ? whole : (needed + 3) / 4;
        int32_t r = 0;
        for (; r < 4 * blocks; r += 4) {
            float *top = at + (count - 1 - r) * kStride;
            for (int32_t j = 0; j < 4; ++j) x[j] = Ops::Load(top - j * kStride);
            Block(s, lane, d, x, y);
            for (int32_t j = 0; j < 4; ++j) Ops::Store(top - j * kStride, y[j]);
        }
        for (; r < needed; ++r) {
            float *p = at + (count - 1 - r) * kStride;
            Ops::Store(p, Step(s, lane, d, Ops::Load(p)));
        }
    }

    static void RunAll(const CascadeLanes &s, float *samples, int32_t count, int32_t keepFrom) {
        for (int32_t lane = 0; lane < kCascadeLanes; lane += Ops::kWidth) Run(s, lane, samples, count, keepFrom);
    }
};

}  // namespace lanes
}  // namespace tv

#endif
