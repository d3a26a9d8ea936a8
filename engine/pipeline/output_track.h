// The synthesised output: periods written one after another, from where the
// last one ended, into a track that moves on by one block at a time. A
// period may reach beyond the block being made; its tail waits there for
// the blocks it falls into.
#ifndef TESSIVAR_ENGINE_OUTPUT_TRACK_H
#define TESSIVAR_ENGINE_OUTPUT_TRACK_H

#include <cstdint>
#include <vector>

namespace tv {

class OutputTrack {
public:
    // Blocks of `blockLength` samples, with room for `capacity` samples from
    // the start of the block being made (at least 3N). May throw
    // std::bad_alloc.
    OutputTrack(int32_t blockLength, int32_t capacity);

    // Silence, and the next period at the start of the block.
    void Reset();

    // Starts the next block: the block made last leaves the track, and what
    // was written beyond it (2N samples, or as far as the last period
    // reached) moves to the front.
    void BeginBlock();
    // Ends the block being made: the write position becomes relative to the
    // next one.
    void EndBlock() { position_ -= blockLength_; }

    // Where the next period starts, relative to the block being made. At
    // BlockLength() or beyond, earlier periods already cover the block.
    int32_t WritePosition() const { return position_; }
    bool NeedsPeriods() const { return position_ < blockLength_; }

    // Writes count samples (null: silence) at the write position and moves
    // it on by count. Nothing is written beyond the track's room.
    void Write(const float *samples, int32_t count);

    // Scales the last `count` samples before the write position that the
    // track still holds from 1 down towards 0 (a fade into silence), and the
    // first `count` of the `written` samples just written from near 0 up (a
    // fade out of it).
    void FadeOutBefore(int32_t count);
    void FadeInLast(int32_t written, int32_t count);
    // The block being made: BlockLength() samples.
    const float *Block() const { return samples_.data(); }
    int32_t BlockLength() const { return blockLength_; }

    // The track and its write position as they are now, and back to them.
    void Checkpoint();
    void Rewind();

private:
    int32_t blockLength_;
    int32_t position_ = 0;
    std::vector<float> samples_;
    std::vector<float> saved_;
    int32_t savedPosition_ = 0;
};

}  // namespace tv

#endif
