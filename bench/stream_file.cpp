// A bare command that streams a raw mono float file through the effect's
// exported entry points (linked statically), as a host would: the yardstick
// for whole-file timings while no full command line is at hand.
//   bench_stream_file in.f32 out.f32 rate pitch
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessivar/tessivar.h"

namespace {

// The reading state behind the stream's user value. It only points at the samples, so the vector
// has to outlive the stream and stay unchanged while it runs; `position` is the next sample to
// hand out.
struct Source {
    const std::vector<float> *samples;
    size_t position;
};

// Hands out the next stretch of the file, at most buffer->Frames samples, and returns how many it
// copied. With 10000 samples and requests of 4096 it returns 4096, 4096, 1808 and then 0.
// `position` never passes the end, so the subtraction cannot wrap.
uint32_t TESSIVAR_CALL Serve(uintptr_t user, StreamBuffer *buffer) {
    Source *s = reinterpret_cast<Source *>(user);
    const size_t left = s->samples->size() - s->position;
    const uint32_t n = static_cast<uint32_t>(left < buffer->Frames ? left : buffer->Frames);
    std::memcpy(buffer->Channels.First[0], s->samples->data() + s->position, sizeof(float) * n);
    s->position += n;
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s in.f32 out.f32 rate pitch\n", argv[0]);
        return 2;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<float> samples;
    float chunk[4096];
    // fread counts whole floats, so stray bytes at the end of the file are left out.
    size_t got;
    while ((got = std::fread(chunk, sizeof(float), 4096, in)) > 0) samples.insert(samples.end(), chunk, chunk + got);
    std::fclose(in);

    EffectInstance *instance = nullptr;
    if (Initialize(nullptr, nullptr, nullptr, &instance) != 1 || !instance) return 1;
    instance->Pitch = std::atoi(argv[4]);
    // Lives on main's stack until after CloseStream, since the callback reaches it through the
    // address passed below.
    Source source{&samples, 0};
    SetStreamCallBack(&Serve, reinterpret_cast<uintptr_t>(&source), instance);
    StreamFormat format{};
    format.wFormatTag = 3;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<uint32_t>(std::atoi(argv[3]));
    if (OpenStream(instance, &format) != 0) {
        std::fprintf(stderr, "rate %s refused\n", argv[3]);
        return 1;
    }
    std::vector<float> output;
    output.reserve(samples.size());
    // The room here, buffer.Frames and the loop's end test all use 8192 and have to change
    // together.
    std::vector<float> channel(8192);
    float *channels[1] = {channel.data()};
    StreamBuffer buffer{};
    buffer.Channels.First = channels;
    buffer.Channels.Last = channels + 1;
    buffer.Channels.End = channels + 1;
    buffer.Frames = 8192;
    // Appends before testing, so the final partial block is kept. A count below 8192 ends the
    // loop, and zero or a negative result ends it without adding samples.
    for (;;) {
        const int32_t n = ProcessStream(&buffer, instance);
        output.insert(output.end(), channel.data(), channel.data() + (n > 0 ? n : 0));
        if (n < 8192) break;
    }
    CloseStream(instance);
    Free(instance);
    std::FILE *out = std::fopen(argv[2], "wb");
    // A short write counts as a failure just like a file that would not open.
    if (!out || std::fwrite(output.data(), sizeof(float), output.size(), out) != output.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fclose(out);
    return 0;
}
