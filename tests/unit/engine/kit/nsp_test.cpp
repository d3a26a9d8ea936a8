// The numeric primitives against double-precision references: the real
// transform and its inverse at every order, the IIR filter over several calls,
// the autocorrelation and the small vector operations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/kit/nsp.h"
#include "tests/support/signals.h"

namespace {

using cd = std::complex<double>;
const double kPi = 3.14159265358979323846;

// Double-precision DFT of real input, bins 0 .. M/2.
std::vector<cd> ReferenceDft(const std::vector<float> &x) {
    const size_t m = x.size();
    std::vector<cd> w(m);
    for (size_t i = 0; i < m; ++i) w[i] = std::polar(1.0, -2.0 * kPi * double(i) / double(m));
    std::vector<cd> out(m / 2 + 1);
    for (size_t k = 0; k <= m / 2; ++k) {
        cd s = 0.0;
        for (size_t t = 0; t < m; ++t) s += double(x[t]) * w[(k * t) % m];
        out[k] = s;
    }
    return out;
}

// Recursive double-precision FFT (complex, forward), for the sizes where the
// direct sum would be slow.
void ReferenceFft(std::vector<cd> &a) {
    const size_t n = a.size();
    if (n == 1) return;
    std::vector<cd> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = a[2 * i];
        odd[i] = a[2 * i + 1];
    }
    ReferenceFft(even);
    ReferenceFft(odd);
    for (size_t k = 0; k < n / 2; ++k) {
        const cd t = std::polar(1.0, -2.0 * kPi * double(k) / double(n)) * odd[k];
        a[k] = even[k] + t;
        a[k + n / 2] = even[k] - t;
    }
}

std::vector<cd> ReferenceSpectrum(const std::vector<float> &x) {
    if (x.size() <= 4096) return ReferenceDft(x);
    std::vector<cd> a(x.begin(), x.end());
    ReferenceFft(a);
    a.resize(x.size() / 2 + 1);
    return a;
}

// Largest bin error relative to the RMS bin magnitude. A float FFT's error
// grows with about log2 M roundings of each value; the bound used below is
// 2^-24 (float's unit roundoff) x 2 x (order + 1), about three times the
// largest error this transform shows on uniform noise (9.3 x 2^-24 at
// order 16, 7.7 x 2^-24 at order 10).
double BoundFor(int order) { return 2.0 * (order + 1) * std::ldexp(1.0, -24); }

class RealFftOrder : public ::testing::TestWithParam<int> {};

TEST_P(RealFftOrder, ForwardMatchesDoubleDft) {
    const int order = GetParam();
    const size_t m = size_t(1) << order;
    const std::vector<float> x = tvtest::Noise(m, 100 + order);
    const std::vector<cd> ref = ReferenceSpectrum(x);
    for (int flags : {int(NSP_Forw), NSP_Forw | NSP_NoScale}) {
        std::vector<float> buf(m + 2, -7.0f);
        std::copy(x.begin(), x.end(), buf.begin());
        nspsRealFft(buf.data(), order, flags);
        EXPECT_EQ(buf[1], 0.0f) << "order " << order << ": entry 1 (imaginary part of bin 0)";
        EXPECT_EQ(buf[m + 1], 0.0f) << "order " << order << ": entry M+1 (imaginary part of bin M/2)";
        double power = 0.0;
        for (const cd &v : ref) power += std::norm(v);
        const double rms = std::sqrt(power / double(ref.size()));
        double worst = 0.0;
        size_t worstBin = 0;
        for (size_t k = 0; k <= m / 2; ++k) {
            const double e = std::abs(cd(buf[2 * k], buf[2 * k + 1]) - ref[k]);
            if (e > worst) {
                worst = e;
                worstBin = k;
            }
        }
        EXPECT_LE(worst / rms, BoundFor(order))
            << "order " << order << " flags " << flags << ": bin " << worstBin << " is (" << buf[2 * worstBin]
            << ", " << buf[2 * worstBin + 1] << "), expected (" << ref[worstBin].real() << ", "
            << ref[worstBin].imag() << ")";
    }
}

TEST_P(RealFftOrder, InverseMatchesDoubleSynthesis) {
    const int order = GetParam();
    const size_t m = size_t(1) << order;
    const std::vector<float> spectrum = tvtest::Noise(m + 2, 300 + order);
    // The imaginary parts of bins 0 and M/2 lie outside a real signal's
    // spectrum and must be ignored.
    std::vector<float> buf = spectrum;
    buf[1] = 123.0f;
    buf[m + 1] = -55.0f;
    nspsCcsFft(buf.data(), order, NSP_Inv);
    std::vector<double> ref(m);
    if (m == 1) {
        ref[0] = spectrum[0];
    } else if (order <= 12) {
        for (size_t t = 0; t < m; ++t) {
            double s = spectrum[0] + ((t % 2) ? -1.0 : 1.0) * spectrum[m];
            for (size_t k = 1; k < m / 2; ++k) {
                const double a = 2.0 * kPi * double((k * t) % m) / double(m);
                s += 2.0 * (spectrum[2 * k] * std::cos(a) - spectrum[2 * k + 1] * std::sin(a));
            }
            ref[t] = s / double(m);
        }
    } else {
        // conj(FFT(conj X)) / M over the conjugate-symmetric completion.
        std::vector<cd> full(m);
        full[0] = spectrum[0];
        full[m / 2] = spectrum[m];
        for (size_t k = 1; k < m / 2; ++k) {
            full[k] = cd(spectrum[2 * k], -spectrum[2 * k + 1]);
            full[m - k] = cd(spectrum[2 * k], spectrum[2 * k + 1]);
        }
        ReferenceFft(full);
        for (size_t t = 0; t < m; ++t) ref[t] = full[t].real() / double(m);
    }
    double power = 0.0;
    for (double v : ref) power += v * v;
    const double rms = std::sqrt(power / double(m));
    for (size_t t = 0; t < m; ++t)
        ASSERT_LE(std::fabs(buf[t] - ref[t]) / rms, BoundFor(order))
            << "order " << order << ": sample " << t << " is " << buf[t] << ", expected " << ref[t];
}

TEST_P(RealFftOrder, RoundTripRestoresInput) {
    const int order = GetParam();
    const size_t m = size_t(1) << order;
    const std::vector<float> x = tvtest::Noise(m, 500 + order);
    std::vector<float> buf(m + 2);
    std::copy(x.begin(), x.end(), buf.begin());
    nspsRealFft(buf.data(), order, NSP_Forw);
    nspsCcsFft(buf.data(), order, NSP_Inv);
    double power = 0.0;
    for (float v : x) power += double(v) * v;
    const double rms = std::sqrt(power / double(m));
    for (size_t t = 0; t < m; ++t)
        ASSERT_LE(std::fabs(buf[t] - x[t]) / rms, 2.0 * BoundFor(order))
            << "order " << order << ": sample " << t << " came back as " << buf[t] << ", was " << x[t];
}

// Every order the engine uses, and a few beyond it.
INSTANTIATE_TEST_SUITE_P(AllOrders, RealFftOrder, ::testing::Range(0, kMaxFftOrder + 4));

TEST(NspVectorOps, MagnitudesFourAtATimeAsOneAtATime) {
    // Lengths around the groups of four, against the one-value formula bit
    // for bit.
    for (int n : {4, 5, 13, 64}) {
        std::vector<SCplx> c(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) c[static_cast<size_t>(i)] = {0.37f * static_cast<float>(i) - 3.1f, 1.0f / static_cast<float>(i + 1)};
        std::vector<float> got(static_cast<size_t>(n));
        nspcbMag(c.data(), got.data(), n);
        for (int i = 0; i < n; ++i) {
            const SCplx &v = c[static_cast<size_t>(i)];
            const float want = std::sqrt(v.re * v.re + v.im * v.im);
            EXPECT_EQ(std::memcmp(&got[static_cast<size_t>(i)], &want, sizeof(float)), 0) << n << " values: value " << i;
        }
    }
}

TEST(NspVectorOps, MaxExtIsTheFirstOfTheLargestOnLongInputs) {
    // Long inputs take the running maxima; each case against one pass that
    // keeps the first of the largest: ties of equal values, signed zeros,
    // NaNs (never the largest unless first), the largest first, last and in
    // the tail past the last group of four.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 28) - 8.0f;  // few values: many ties
    };
    for (int n : {32, 33, 35, 64, 101, 1000}) {
        for (int variant = 0; variant < 6; ++variant) {
            std::vector<float> x(static_cast<size_t>(n));
            for (float &v : x) v = next();
            if (variant == 1) for (float &v : x) v = v > 0.0f ? -0.0f : v;
            if (variant == 2) x[static_cast<size_t>(n / 3)] = std::nanf("");
            if (variant == 3) x[0] = 100.0f;
            if (variant == 4) x[static_cast<size_t>(n - 1)] = 100.0f;
            if (variant == 5) for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? 0.0f : -0.0f;
            float best = x[0];
            int at = 0;
            for (int i = 1; i < n; ++i)
                if (x[static_cast<size_t>(i)] > best) best = x[static_cast<size_t>(i)], at = i;
            int index = -1;
            const float got = nspsMaxExt(x.data(), n, &index);
            EXPECT_EQ(index, at) << n << " values, case " << variant;
            EXPECT_EQ(std::memcmp(&got, &best, sizeof(float)), 0) << n << " values, case " << variant;
        }
    }
}

TEST(RealFft, SmallestOrdersExactly) {
    struct Case {
        int order;
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {0, {3.0f, 9.0f, 9.0f}, {3.0f, 0.0f, 0.0f}},  // M + 2 = 3 floats
        {1, {3.0f, 5.0f, 9.0f, 9.0f}, {8.0f, 0.0f, -2.0f, 0.0f}},
        {2, {1.0f, 2.0f, 3.0f, 4.0f, 9.0f, 9.0f}, {10.0f, 0.0f, -2.0f, 2.0f, -2.0f, 0.0f}},
    };
    for (const Case &c : cases) {
        std::vector<float> buf = c.in;
        nspsRealFft(buf.data(), c.order, NSP_Forw);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(buf[i], c.out[i]) << "order " << c.order << ", entry " << i;
        nspsCcsFft(buf.data(), c.order, NSP_Inv);
        for (size_t i = 0; i < (size_t(1) << c.order); ++i)
            EXPECT_EQ(buf[i], c.in[i]) << "order " << c.order << ", inverse, sample " << i;
    }
}

// Several threads asking for a size nobody has used yet: the tables are
// built once, and every thread gets the same, correct spectrum.
TEST(RealFft, FirstUseFromSeveralThreads) {
    const int order = kMaxFftOrder + 4;  // used by no other test
    const size_t m = size_t(1) << order;
    const std::vector<float> x = tvtest::Noise(m, 77);
    std::vector<std::vector<float>> results(6, std::vector<float>(m + 2));
    std::vector<std::thread> threads;
    for (auto &r : results)
        threads.emplace_back([&x, &r, order] {
            std::copy(x.begin(), x.end(), r.begin());
            nspsRealFft(r.data(), order, NSP_Forw);
        });
    for (auto &t : threads) t.join();
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "thread " << i;
    std::vector<cd> a(x.begin(), x.end());
    ReferenceFft(a);
    double power = 0.0, worst = 0.0;
    for (size_t k = 0; k <= m / 2; ++k) power += std::norm(a[k]);
    for (size_t k = 0; k <= m / 2; ++k)
        worst = std::max(worst, std::abs(cd(results[0][2 * k], results[0][2 * k + 1]) - a[k]));
    EXPECT_LE(worst / std::sqrt(power / double(m / 2 + 1)), BoundFor(order));
}

// The same bits on every build: the twiddle tables are computed without the
// C library, and the kernels do the same single-precision operations in the
// same order on both targets. The value below was taken from the Linux build;
// the Windows build run under Wine must reproduce it.
TEST(RealFft, OutputBitsAreTheSameOnEveryBuild) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over every order's output
    for (int order = 0; order <= kMaxFftOrder; ++order) {
        const size_t m = size_t(1) << order;
        std::vector<float> buf(m + 2, 0.0f);
        uint32_t state = 12345u + uint32_t(order);
        for (size_t t = 0; t < m; ++t) {
            state = state * 1664525u + 1013904223u;
            buf[t] = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
        }
        nspsRealFft(buf.data(), order, NSP_Forw);
        std::vector<float> spectrum = buf;
        nspsCcsFft(buf.data(), order, NSP_Inv);
        spectrum.insert(spectrum.end(), buf.begin(), buf.begin() + m);
        for (float v : spectrum) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    }
    EXPECT_EQ(hash, 0x69c92e3c220097c7ull) << std::hex << "transform output hash 0x" << hash;
}

// ---------------------------------------------------------------------------

// Direct form I in double over the state's own (normalised, float) taps.
struct ReferenceIir {
    std::vector<double> b, a, x, y;
    ReferenceIir(const float *taps, int order) : x(order + 1, 0.0), y(order + 1, 0.0) {
        for (int k = 0; k <= order; ++k) b.push_back(taps[k]);
        for (int k = 0; k <= order; ++k) a.push_back(taps[order + 1 + k]);
    }
    double Step(double in) {
        const size_t order = b.size() - 1;
        for (size_t k = order; k > 0; --k) {
            x[k] = x[k - 1];
            y[k] = y[k - 1];
        }
        x[0] = in;
        double out = 0.0;
        for (size_t k = 0; k <= order; ++k) out += b[k] * x[k];
        for (size_t k = 1; k <= order; ++k) out -= a[k] * y[k];
        y[0] = out;
        return out;
    }
};

// Taps of a stable filter of the given order: real poles and zeros at fixed
// radii, times a gain, with an a0 other than 1 to exercise the division.
std::vector<float> StableTaps(int order, double a0) {
    std::vector<double> b{1.0}, a{1.0};
    for (int i = 0; i < order; ++i) {
        const double pole = 0.9 - 0.35 * i, zero = -0.5 + 0.3 * i;
        std::vector<double> nb(b.size() + 1, 0.0), na(a.size() + 1, 0.0);
        for (size_t k = 0; k < b.size(); ++k) {
            nb[k] += b[k];
            nb[k + 1] -= zero * b[k];
            na[k] += a[k];
            na[k + 1] -= pole * a[k];
        }
        b = nb;
        a = na;
    }
    std::vector<float> taps;
    for (double v : b) taps.push_back(float(0.3 * a0 * v));
    for (double v : a) taps.push_back(float(a0 * v));
    return taps;
}

TEST(Iir, MatchesDirectFormAcrossCalls) {
    for (int order : {1, 2, 3, 4, 6}) {
        for (bool inPlace : {true, false}) {
            const std::vector<float> taps = StableTaps(order, 2.5);
            NSPIirState state;
            nspsIirInit(1, taps.data(), order, &state);
            ASSERT_EQ(state.order, order);
            for (int k = 0; k < 2 * (order + 1); ++k)
                ASSERT_EQ(state.taps[k], taps[k] / taps[order + 1]) << "order " << order << ", tap " << k;
            ReferenceIir ref(state.taps, order);
            const std::vector<float> x = tvtest::Noise(3000, 7 + order);
            std::vector<float> y(x.size());
            // Calls of uneven lengths, one of them empty: the delay line
            // must carry over unchanged.
            const size_t cuts[] = {0, 1, 2, 2, 17, 500, 1024, 1999, 3000};
            for (size_t c = 0; c + 1 < sizeof cuts / sizeof cuts[0]; ++c) {
                const int n = int(cuts[c + 1] - cuts[c]);
                if (inPlace) {
                    std::copy(x.begin() + cuts[c], x.begin() + cuts[c + 1], y.begin() + cuts[c]);
                    nspsbIir(&state, y.data() + cuts[c], y.data() + cuts[c], n);
                } else {
                    nspsbIir(&state, x.data() + cuts[c], y.data() + cuts[c], n);
                }
            }
            for (size_t i = 0; i < x.size(); ++i) {
                const double want = ref.Step(x[i]);
                ASSERT_NEAR(y[i], want, 1e-5) << "order " << order << (inPlace ? " in place" : " out of place")
                                              << ", sample " << i;
            }
            nspIirFree(&state);
            EXPECT_EQ(state.taps, nullptr);
            EXPECT_EQ(state.delay, nullptr);
        }
    }
}

TEST(Iir, SecondOrderImpulseResponse) {
    // y = x + 0.5 y[-1] - 0.25 y[-2] with a0 = 2: taps halved.
    const float taps[] = {2.0f, 0.0f, 0.0f, 2.0f, -1.0f, 0.5f};
    NSPIirState state;
    nspsIirInit(1, taps, 2, &state);
    float x[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    nspsbIir(&state, x, x, 6);
    const float want[6] = {1.0f, 0.5f, 0.0f, -0.125f, -0.0625f, 0.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], want[i]) << "sample " << i;
    nspIirFree(&state);
}

TEST(AutoCorr, MatchesDoubleSums) {
    struct Case {
        int len, lags;
    };
    const Case cases[] = {{1, 1}, {5, 5}, {8, 8}, {9, 8}, {16, 16}, {37, 13}, {300, 31}, {1024, 64}, {2048, 700}};
    for (const Case &c : cases) {
        const std::vector<float> x = tvtest::Noise(size_t(c.len), uint32_t(c.len * 31 + c.lags));
        std::vector<float> r(size_t(c.lags), -1.0f);
        nspsAutoCorr(x.data(), c.len, r.data(), c.lags, 0);
        double r0 = 0.0;
        for (float v : x) r0 += double(v) * v;
        for (int k = 0; k < c.lags; ++k) {
            double want = 0.0;
            for (int t = 0; t + k < c.len; ++t) want += double(x[t]) * x[t + k];
            ASSERT_NEAR(r[k], want, 1e-6 * r0 + 1e-7 * std::sqrt(double(c.len)) * r0)
                << "len " << c.len << ", lag " << k;
        }
    }
}

TEST(VectorOps, ElementwiseAndReductions) {
    const float a[] = {1.0f, -2.0f, 3.5f, 0.25f, 7.0f, -8.0f, 7.0f};
    const float b[] = {2.0f, 0.5f, -1.0f, 4.0f, 1.0f, 2.0f, 3.0f};
    const int n = 7;
    float d[n];

    std::copy(a, a + n, d);
    nspsbSub2(b, d, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] - b[i]) << "Sub2 at " << i;
    std::copy(a, a + n, d);
    nspsbMpy1(-3.0f, d, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * -3.0f) << "Mpy1 at " << i;
    std::copy(a, a + n, d);
    nspsbMpy2(b, d, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * b[i]) << "Mpy2 at " << i;
    nspsbMpy3(a, b, d, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * b[i]) << "Mpy3 at " << i;
    nspsbSqr2(a, d, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * a[i]) << "Sqr2 at " << i;

    EXPECT_EQ(nspsSum(a, n), 8.75f);
    EXPECT_EQ(nspsSum(a, 3), 2.5f);
    int index = -1;
    EXPECT_EQ(nspsMaxExt(a, n, &index), 7.0f);
    EXPECT_EQ(index, 4) << "first of two equal maxima";
    EXPECT_EQ(nspsMaxExt(b + 1, 1, &index), 0.5f);
    EXPECT_EQ(index, 0);

    const SCplx c[] = {{3.0f, 4.0f}, {-5.0f, 12.0f}, {0.0f, -2.0f}};
    float mag[3];
    nspcbMag(c, mag, 3);
    EXPECT_EQ(mag[0], 5.0f);
    EXPECT_EQ(mag[1], 13.0f);
    EXPECT_EQ(mag[2], 2.0f);
}

TEST(VectorOps, SumOfManyValues) {
    const std::vector<float> x = tvtest::Noise(1001, 99);
    double want = 0.0;
    for (float v : x) want += v;
    EXPECT_NEAR(nspsSum(x.data(), int(x.size())), want, 1e-4);
}

}  // namespace
