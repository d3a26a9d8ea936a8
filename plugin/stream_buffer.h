// The operations of the shared StreamBuffer record that the driver needs: the
// buffer it hands the host's callback for the priming read, laid out as one
// of the host's own, and a guard for the records the callback may change.
#ifndef TESSIVAR_PLUGIN_STREAM_BUFFER_H
#define TESSIVAR_PLUGIN_STREAM_BUFFER_H

#include <cstdint>
#include <memory>

#include "tessivar/tessivar.h"

namespace tv {

// Number of channel arrays in the buffer; 0 for a list without storage, and
// -1 for one that does not make sense (its end before its start).
inline int32_t ChannelCount(const StreamBuffer &b) {
    if (!b.Channels.First || !b.Channels.Last) return 0;
    if (b.Channels.Last < b.Channels.First) return -1;
    const ptrdiff_t count = b.Channels.Last - b.Channels.First;
    return count > TESSIVAR_MAX_CHANNELS ? TESSIVAR_MAX_CHANNELS + 1 : static_cast<int32_t>(count);
}

// First Frames samples of every channel = 0; ValidFrames = 0.
void ClearSamples(StreamBuffer &b);

// The channel arrays of a buffer as they were when the driver took them over,
// and the record's list, its entries and frame count, put back after every
// callback: what the driver reads and writes never depends on what a
// callback did to the record.
class ChannelGuard {
public:
    // b has 1 ... TESSIVAR_MAX_CHANNELS channels.
    explicit ChannelGuard(StreamBuffer &b);
    // Puts the list, its entries and Frames back as they were taken.
    void Restore();
    int32_t Count() const { return count_; }
    float *const *Samples() const { return samples_; }

private:
    StreamBuffer &record_;
    StreamChannelList list_;
    uint32_t frames_;
    int32_t count_;
    float *samples_[TESSIVAR_MAX_CHANNELS];
};

// A buffer of up to TESSIVAR_MAX_CHANNELS channels of `frames` samples that
// the driver owns for a whole stream, made when the stream opens so that
// processing never allocates. Its channel list has the host's layout, with
// its bookkeeping object pointing back at it.
class OwnedStreamBuffer {
public:
    explicit OwnedStreamBuffer(uint32_t frames);
    OwnedStreamBuffer(const OwnedStreamBuffer &) = delete;
    OwnedStreamBuffer &operator=(const OwnedStreamBuffer &) = delete;

    // The record with `channels` channels of Frames samples, all zero
    // (HostFlag 0, ValidFrames 0).
    StreamBuffer &Prepare(int32_t channels);
    // Puts back everything the record held after Prepare (a callback may
    // have changed its list, the list's entries or its counts).
    void Restore();
    float *const *Samples() const { return channels_; }

private:
    struct ListProxy {
        StreamChannelList *container;
    };
    uint32_t frames_;
    int32_t count_ = 0;
    std::unique_ptr<float[]> storage_;
    float *channels_[TESSIVAR_MAX_CHANNELS];
    float *list_[TESSIVAR_MAX_CHANNELS];
    ListProxy proxy_;
    StreamBuffer record_;
};

}  // namespace tv

#endif
