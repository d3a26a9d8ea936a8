// The one way channels become the mono signal the engine processes, for the
// stream driver and for every host that mixes before shifting.
#ifndef TESSIVAR_ENGINE_CHANNEL_MIX_H
#define TESSIVAR_ENGINE_CHANNEL_MIX_H

#include <cstddef>
#include <cstdint>

#include "engine/api/export.h"

namespace tv {

// mono[i] = the average of channels[c][offset + i] over the `count` channels
// (1 or more), for i = 0 .. frames - 1: the samples summed in channel order
// in single precision and divided by the count. One channel is copied, bit
// for bit. A sample that is not a finite number counts as 0, and where the
// float sum of huge samples would overflow, the average is taken in double
// (exactly), so the result is finite for every input. Of several channels,
// subnormal samples count as 0 and a subnormal average comes out as 0, in
// any floating-point mode of the caller's (the engine's own arithmetic
// flushes them too). `mono` may not overlap the channels.
TESSIVAR_ENGINE_API void MixToMono(const float *const *channels, int32_t count, size_t offset, size_t frames,
                                   float *mono);

}  // namespace tv

#endif
