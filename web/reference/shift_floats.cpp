// The native engine as the web tests' reference: a whole mono signal of raw
// 32-bit floats from standard input, shifted by the offline engine, to
// standard output. Built with TESSIVAR_KEEP_SUBNORMALS, so it computes as
// WebAssembly does (no flushing of subnormal numbers), which the tests
// hold the web engine's samples to, bit for bit.
//
//   shift_floats RATE PERCENT design|robust < in.f32 > out.f32
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/api/offline_shifter.h"
#include "engine/api/pitch.h"

int main(int argc, char **argv) {
    if (argc != 4 || (std::strcmp(argv[3], "design") != 0 && std::strcmp(argv[3], "robust") != 0)) {
        std::fprintf(stderr, "usage: shift_floats RATE PERCENT design|robust < in.f32 > out.f32\n");
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    const double percent = std::atof(argv[2]);
    const tv::Analysis analysis = std::strcmp(argv[3], "robust") == 0 ? tv::Analysis::kRobust : tv::Analysis::kDesign;
    std::vector<float> samples;
    float chunk[4096];
    for (size_t got; (got = std::fread(chunk, sizeof(float), 4096, stdin)) > 0;) samples.insert(samples.end(), chunk, chunk + got);
    try {
        tv::Shift(samples.data(), samples.data(), samples.size(), rate, tv::Pitch::FromPercent(percent).Ratio(), 1,
                  analysis);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "shift_floats: %s\n", e.what());
        return 1;
    }
    return std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) == samples.size() ? 0 : 1;
}
