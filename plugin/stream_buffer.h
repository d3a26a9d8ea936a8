// The operations of the shared StreamBuffer record that the plug-in needs for
// the buffers it makes itself. The channel list follows the host run-time
// library's growable-array layout, so the buffer can be handed to the host's
// callback like one of its own.
#ifndef TESSIVAR_PLUGIN_STREAM_BUFFER_H
#define TESSIVAR_PLUGIN_STREAM_BUFFER_H

#include <cstdint>

#include "tessivar/tessivar.h"

namespace tv {

// Number of channel arrays in the buffer.
inline int32_t ChannelCount(const StreamBuffer &b) {
    return b.Channels.First ? static_cast<int32_t>(b.Channels.Last - b.Channels.First) : 0;
}

// ReleaseChannels, then one new array of `frames` samples per channel
// (contents not initialised); Frames = frames, ValidFrames = 0. A count of 0
// or less only sets the two counts.
void AllocateChannels(StreamBuffer &b, int32_t channels, uint32_t frames);
// First Frames samples of every channel = 0; ValidFrames = 0.
void ClearSamples(StreamBuffer &b);
// Frees every channel array and empties the list; Frames, ValidFrames and
// HostFlag become 0.
void ReleaseChannels(StreamBuffer &b);
// Frees the list's own storage and bookkeeping object (after ReleaseChannels).
void FreeChannelList(StreamBuffer &b);

}  // namespace tv

#endif
