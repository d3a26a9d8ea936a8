// The plug-in's own stream on a sound file, for comparing the command with:
// reads IN, runs it through the exported entry points at PITCH percent in
// requests of 4096 frames, and writes every frame produced to OUT as raw
// interleaved 32-bit floats in the machine's byte order. ANALYSIS (0 the
// design's, the plug-in's default, or 1 the robust one) goes into the
// instance's record before the stream opens.
//
// Usage: tessivar_stream_reference IN OUT PITCH [ANALYSIS]
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/stream_host.h"

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s IN OUT PITCH [ANALYSIS]\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE *in = sf_open(argv[1], SFM_READ, &info);
    if (!in) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const size_t channels = static_cast<size_t>(info.channels);
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * channels);
    const sf_count_t frames = sf_readf_float(in, interleaved.data(), info.frames);
    sf_close(in);
    tvtest::Channels input(channels, std::vector<float>(static_cast<size_t>(frames)));
    for (size_t frame = 0; frame < static_cast<size_t>(frames); ++frame)
        for (size_t c = 0; c < channels; ++c) input[c][frame] = interleaved[frame * channels + c];

    EffectInstance *instance = tvtest::NewInstance(std::atoi(argv[3]));
    if (argc == 5) instance->Analysis = static_cast<uint8_t>(std::atoi(argv[4]));
    const tvtest::StreamResult result = tvtest::RunStream(instance, input, info.samplerate, 4096);
    tvtest::Plugin().Free(instance);
    if (result.openResult != 0) {
        std::fprintf(stderr, "%s: the plug-in refused the stream\n", argv[1]);
        return 1;
    }
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    const size_t produced = result.output.empty() ? 0 : result.output[0].size();
    for (size_t frame = 0; frame < produced; ++frame)
        for (size_t c = 0; c < channels; ++c) std::fwrite(&result.output[c][frame], sizeof(float), 1, out);
    return std::fclose(out) == 0 ? 0 : 1;
}
