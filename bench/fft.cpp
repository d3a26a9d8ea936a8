// The real FFT against FFTW's single-precision real-to-complex transform,
// size by size in one run. Both copy a fixed input into the transform's
// buffer before every transform (ours works in place), so the copy costs
// the same on both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/api/denormals.h"
#include "engine/kit/nsp.h"

#if defined(TESSIVAR_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

// 64-byte aligned storage, as FFTW allocates its own.
struct Buffer {
    explicit Buffer(size_t n) : p(static_cast<float *>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64))) {}
    ~Buffer() { std::free(p); }
    float *data() { return p; }
    float *p;
};

std::vector<float> Input(size_t m) {
    std::vector<float> x(m);
    uint32_t s = 2024u;
    for (auto &v : x) {
        s = s * 1664525u + 1013904223u;
        v = float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    }
    return x;
}

void Tessivar_RealFft(benchmark::State &state) {
    const int order = int(state.range(0));
    const size_t m = size_t(1) << order;
    const std::vector<float> x = Input(m);
    Buffer buf(m + 2);
    tv::DenormalScope ftz;
    nspsRealFft(buf.data(), order, NSP_Forw);  // tables built outside the timing
    for (auto _ : state) {
        std::memcpy(buf.data(), x.data(), m * sizeof(float));
        nspsRealFft(buf.data(), order, NSP_Forw);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m));
}

void Tessivar_CcsFft(benchmark::State &state) {
    const int order = int(state.range(0));
    const size_t m = size_t(1) << order;
    std::vector<float> spectrum = Input(m + 2);
    Buffer buf(m + 2);
    tv::DenormalScope ftz;
    for (auto _ : state) {
        std::memcpy(buf.data(), spectrum.data(), (m + 2) * sizeof(float));
        nspsCcsFft(buf.data(), order, NSP_Inv);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m));
}

#if defined(TESSIVAR_HAVE_FFTW)
// FFTW's real-to-complex (forward) or complex-to-real (inverse) transform,
// planned with FFTW_MEASURE, out of place on its own aligned buffers.
template <bool kForward>
void Fftw(benchmark::State &state) {
    const int order = int(state.range(0));
    const size_t m = size_t(1) << order;
    const size_t inCount = kForward ? m : m + 2, outCount = kForward ? m + 2 : m;
    const std::vector<float> x = Input(inCount);
    float *in = fftwf_alloc_real(inCount);
    float *out = fftwf_alloc_real(outCount);
    fftwf_plan plan = kForward
        ? fftwf_plan_dft_r2c_1d(int(m), in, reinterpret_cast<fftwf_complex *>(out), FFTW_MEASURE)
        : fftwf_plan_dft_c2r_1d(int(m), reinterpret_cast<fftwf_complex *>(in), out, FFTW_MEASURE);
    tv::DenormalScope ftz;
    for (auto _ : state) {
        std::memcpy(in, x.data(), inCount * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m));
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// Ours and FFTW's forward transform in alternating batches within one
// benchmark, so both see the same machine load; the counters give each
// one's fastest batch (ns per transform) and their ratio, which stays
// meaningful on a busy machine where separate runs drift apart.
void Alternating(benchmark::State &state) {
    const int order = int(state.range(0));
    const size_t m = size_t(1) << order;
    const std::vector<float> x = Input(m);
    Buffer buf(m + 2);
    float *in = fftwf_alloc_real(m);
    fftwf_complex *out = fftwf_alloc_complex(m / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(m), in, out, FFTW_MEASURE);
    tv::DenormalScope ftz;
    nspsRealFft(buf.data(), order, NSP_Forw);
    const int batch = int(20000 / m) + 4;
    double ours = 1e30, theirs = 1e30;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            std::memcpy(buf.data(), x.data(), m * sizeof(float));
            nspsRealFft(buf.data(), order, NSP_Forw);
            benchmark::DoNotOptimize(buf.data());
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            std::memcpy(in, x.data(), m * sizeof(float));
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        ours = std::min(ours, std::chrono::duration<double, std::nano>(t1 - t0).count() / batch);
        theirs = std::min(theirs, std::chrono::duration<double, std::nano>(t2 - t1).count() / batch);
    }
    state.counters["tessivar_ns"] = ours;
    state.counters["fftw_ns"] = theirs;
    state.counters["ratio"] = ours / theirs;
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
#endif

// Sizes side by side: ours, then FFTW, at each order from 64 to 4096 points.
void Register() {
    for (int order = 6; order <= 12; ++order) {
        benchmark::RegisterBenchmark("forward/tessivar", Tessivar_RealFft)->Arg(order);
#if defined(TESSIVAR_HAVE_FFTW)
        benchmark::RegisterBenchmark("forward/fftw", Fftw<true>)->Arg(order);
#endif
    }
#if defined(TESSIVAR_HAVE_FFTW)
    for (int order = 6; order <= 12; ++order)
        benchmark::RegisterBenchmark("forward/alternating", Alternating)->Arg(order)->Iterations(400);
#endif
    for (int order = 6; order <= 12; ++order) {
        benchmark::RegisterBenchmark("inverse/tessivar", Tessivar_CcsFft)->Arg(order);
#if defined(TESSIVAR_HAVE_FFTW)
        benchmark::RegisterBenchmark("inverse/fftw", Fftw<false>)->Arg(order);
#endif
    }
}

}  // namespace

int main(int argc, char **argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
