/*
 * Clears stream buffers and undoes what a host callback did to their records. ChannelGuard
 * restores a host's record from a snapshot, while OwnedStreamBuffer rebuilds its own from channel
 * pointers kept outside the record. Restore has to run after each callback, before the record is
 * read again.
 */
#include "plugin/stream_buffer.h"

#include <cstring>

namespace tv {

void ClearSamples(StreamBuffer &b) {
    for (float **p = b.Channels.First; p && p != b.Channels.Last; ++p)
        std::memset(*p, 0, sizeof(float) * b.Frames);
    b.ValidFrames = 0;
}

ChannelGuard::ChannelGuard(StreamBuffer &b)
    : record_(b), list_(b.Channels), frames_(b.Frames), count_(ChannelCount(b)) {
    for (int32_t c = 0; c < count_; ++c) samples_[c] = b.Channels.First[c];
}

void ChannelGuard::Restore() {
    record_.Channels = list_;
    // The entries lie in the array that the list points to, so putting the list back does not undo
    // a changed entry.
    for (int32_t c = 0; c < count_; ++c) list_.First[c] = samples_[c];
    record_.Frames = frames_;
}

OwnedStreamBuffer::OwnedStreamBuffer(uint32_t frames)
    : frames_(frames),
      storage_(new float[static_cast<size_t>(TESSIVAR_MAX_CHANNELS) * (frames ? frames : 1)]),
      record_() {
    // With 512 frames, channel 2 starts at float 2 * 512 = 1024; with 0 frames the stride is 1.
    for (int32_t c = 0; c < TESSIVAR_MAX_CHANNELS; ++c)
        channels_[c] = storage_.get() + static_cast<size_t>(c) * (frames ? frames : 1);
    Restore();
}

StreamBuffer &OwnedStreamBuffer::Prepare(int32_t channels) {
    count_ = channels;
    Restore();
    record_.HostFlag = 0;
    for (int32_t c = 0; c < count_; ++c) std::memset(channels_[c], 0, sizeof(float) * frames_);
    record_.ValidFrames = 0;
    return record_;
}

void OwnedStreamBuffer::Restore() {
    proxy_.container = &record_.Channels;
    for (int32_t c = 0; c < count_; ++c) list_[c] = channels_[c];
    record_.Channels.Proxy = &proxy_;
    record_.Channels.First = list_;
    record_.Channels.Last = list_ + count_;
    record_.Channels.End = list_ + TESSIVAR_MAX_CHANNELS;
    record_.Frames = frames_;
}

}  // namespace tv
