#include "plugin/stream_buffer.h"

#include <cstring>
#include <new>

namespace tv {

namespace {
// The list's bookkeeping object: one pointer back at the list.
struct ListProxy {
    StreamChannelList *container;
};

void EnsureProxy(StreamChannelList &list) {
    if (!list.Proxy) list.Proxy = new ListProxy{&list};
}
}  // namespace

void ReleaseChannels(StreamBuffer &b) {
    for (float **p = b.Channels.First; p && p != b.Channels.Last; ++p) delete[] *p;
    b.Channels.Last = b.Channels.First;
    b.Frames = 0;
    b.ValidFrames = 0;
    b.HostFlag = 0;
}

void FreeChannelList(StreamBuffer &b) {
    delete[] b.Channels.First;
    delete static_cast<ListProxy *>(b.Channels.Proxy);
    b.Channels.First = b.Channels.Last = b.Channels.End = nullptr;
    b.Channels.Proxy = nullptr;
}

void AllocateChannels(StreamBuffer &b, int32_t channels, uint32_t frames) {
    ReleaseChannels(b);
    if (channels > 0) {
        EnsureProxy(b.Channels);
        if (b.Channels.End - b.Channels.First < channels) {
            float **list = new float *[static_cast<size_t>(channels)];
            delete[] b.Channels.First;
            b.Channels.First = b.Channels.Last = list;
            b.Channels.End = list + channels;
        }
        for (int32_t c = 0; c < channels; ++c) {
            *b.Channels.Last = new float[frames ? frames : 1];
            ++b.Channels.Last;
        }
    }
    b.Frames = frames;
    b.ValidFrames = 0;
}

void ClearSamples(StreamBuffer &b) {
    for (float **p = b.Channels.First; p && p != b.Channels.Last; ++p)
        std::memset(*p, 0, sizeof(float) * b.Frames);
    b.ValidFrames = 0;
}

}  // namespace tv
