#include "engine/pipeline/excitation_shaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kit/nsp.h"
#include "engine/kit/simd4.h"

namespace tv {

namespace {

// Only the residual's spectrum above the lowest bins shapes the pulse fully;
// the running magnitude follows the residual's envelope with this weight.
constexpr float kEnvelopeWeight = 0.3f;
constexpr float kEnvelopeKeep = 0.7f;

void EnsureSize(std::vector<float> &v, size_t n) {
    if (v.size() < n) v.resize(n, 0.0f);
}

// cos and sin of 2 pi t from arithmetic alone, no library call, so that
// every build and every platform's library make the same bits: t reduced
// to a quarter turn about 0, then Taylor series to the 16th and 17th
// powers (below 1e-17 there).
constexpr double kPi = 3.14159265358979323846;

void Turn(double t, double &c, double &s) {
    constexpr double kQuarter = 1.5707963267948966;
    t -= std::floor(t);
    const double x = 4.0 * t;
    const double q = std::floor(x + 0.5);
    const double a = (x - q) * kQuarter;
    const double a2 = a * a;
    double sn = 1.0 / 355687428096000.0;  // 1 / 17!
    double cs = 1.0 / 20922789888000.0;   // 1 / 16!
    const double sinTerms[8] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
                                -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0,        1.0};
    const double cosTerms[8] = {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                                -1.0 / 720.0,         1.0 / 24.0,        -1.0 / 2.0,       1.0};
    for (int k = 0; k < 8; ++k) {
        sn = sn * a2 + sinTerms[k];
        cs = cs * a2 + cosTerms[k];
    }
    sn *= a;
    switch (static_cast<int>(q) & 3) {
        case 0: c = cs; s = sn; break;
        case 1: c = -sn; s = cs; break;
        case 2: c = -cs; s = -sn; break;
        default: c = sn; s = -cs; break;
    }
}

void Put(float *x, int32_t n, int32_t index, float value) {
    // Only reached at lengths of 2 or less, where the three-sample pulse is
    // wider than the period.
    if (index >= 0 && index < n) x[index] = value;
}

}  // namespace

ExcitationShaper::ExcitationShaper(int32_t largestOrder) {
    const size_t size = (size_t{1} << std::max(largestOrder, 0)) + 2;
    residualSpectrum_.assign(size, 0.0f);
    pulseSpectrum_.assign(size, 0.0f);
    fromAbove_.assign(size / 2 + 1, 0.0f);
    magnitudes_.assign(size / 2 + 1, 0.0f);
    // The transforms' tables too.
    nspsFftPrepare(largestOrder);
}

void ExcitationShaper::PlacePulse(float *x, int32_t length, bool wholeSamples) {
    if (length <= 0) return;
    // Base level, so the pulse has (nearly) no DC over the period.
    const float base = length > 1 ? -1.0f / static_cast<float>(length - 1) : 0.0f;
    std::fill(x, x + length, base);
    if (length <= 64) {
        const int32_t middle = length / 2;
        Put(x, length, middle - 1, -0.14f);
        Put(x, length, middle, 0.98f);
        Put(x, length, middle + 1, 0.14f);
        return;
    }
    const float eighth = static_cast<float>(length) * 0.125f;
    const int32_t first = static_cast<int32_t>(std::floor(eighth));
    x[first] = 0.375f;
    const float offsets[3] = {2.0f * eighth, 4.0f * eighth, 6.0f * eighth};
    const float amplitudes[3] = {15.0f * 0.03125f, 20.0f * 0.03125f, -15.0f * 0.03125f};
    for (int k = 0; k < 3; ++k) {
        const float offset = offsets[k];
        const float amplitude = amplitudes[k];
        if (wholeSamples) {
            x[first + static_cast<int32_t>(std::floor(offset + 0.5f))] = amplitude;
            continue;
        }
        // Split linearly over the two neighbouring samples; a whole offset
        // puts the full amplitude on one sample.
        const float below = std::floor(offset);
        const float above = std::ceil(offset);
        x[first + static_cast<int32_t>(below)] = (1.0f - (offset - below)) * amplitude;
        x[first + static_cast<int32_t>(above)] = (offset + 1.0f - above) * amplitude;
    }
}

void ExcitationShaper::PlacePulseAt(float *x, int32_t length, Placement placement) {
    if (length <= 0) return;
    const float base = length > 1 ? -1.0f / static_cast<float>(length - 1) : 0.0f;
    std::fill(x, x + length, base);
    const double exact = placement.exact > 0.0f ? static_cast<double>(placement.exact) : static_cast<double>(length);
    const double start = static_cast<double>(placement.start);
    double position[4], amplitude[4];
    int count;
    if (length <= 64) {
        const double middle = start + 0.5 * exact;
        const float taps[3] = {-0.14f, 0.98f, 0.14f};
        for (int k = 0; k < 3; ++k) {
            position[k] = middle + static_cast<double>(k - 1);
            amplitude[k] = taps[k];
        }
        count = 3;
    } else {
        const float taps[4] = {0.375f, 15.0f * 0.03125f, 20.0f * 0.03125f, -15.0f * 0.03125f};
        for (int k = 0; k < 4; ++k) {
            position[k] = start + exact * (0.125 + 0.25 * k);
            amplitude[k] = taps[k];
        }
        count = 4;
    }
    // Each pulse through a short windowed sinc at its fraction of a sample
    // (on a whole sample, the sample itself), so that it stays inside the
    // period: an exact delay's tails would reach into every sample and be
    // cut where each period ends, differently from period to period. Half
    // a width of kReach, less where the period is too short to hold it.
    constexpr int32_t kReach = 8;
    const int32_t reach = std::max<int32_t>(1, std::min<int32_t>(kReach, length / 2 - 2));
    for (int k = 0; k < count; ++k) {
        const double whole = std::floor(position[k]);
        const double d = position[k] - whole;
        const int32_t at = static_cast<int32_t>(whole);
        // A pulse takes the base level's place (PlacePulse).
        const double height = static_cast<double>(amplitude[k]) - static_cast<double>(base);
        if (d == 0.0) {
            if (at >= 0 && at < length) x[at] = static_cast<float>(static_cast<double>(x[at]) + height);
            continue;
        }
        // sin(pi (m - d)) = -(-1)^m sin(pi d) for whole m.
        double c, sinPiD;
        Turn(0.5 * d, c, sinPiD);
        double taps[2 * kReach], sum = 0.0;
        for (int32_t m = 1 - reach; m <= reach; ++m) {
            const double u = (static_cast<double>(m) - d) / reach;
            const double window = (1.0 - u * u) * (1.0 - u * u);
            const double sinc = ((m & 1) ? sinPiD : -sinPiD) / (kPi * (static_cast<double>(m) - d));
            taps[m + reach - 1] = sinc * window;
            sum += taps[m + reach - 1];
        }
        for (int32_t m = 1 - reach; m <= reach; ++m) {
            const int32_t i = at + m;
            if (i >= 0 && i < length)
                x[i] = static_cast<float>(static_cast<double>(x[i]) + height * taps[m + reach - 1] / sum);
        }
    }
}

void ExcitationShaper::Shape(vect<float> &excitation, const vect<float> &residual, bool refined) {
    ShapeWith(excitation, residual, refined, nullptr);
}

void ExcitationShaper::Shape(vect<float> &excitation, const vect<float> &residual, Placement placement) {
    ShapeWith(excitation, residual, true, &placement);
}

void ExcitationShaper::ShapeWith(vect<float> &excitation, const vect<float> &residual, bool refined,
                                 const Placement *placement) {
    const bool wholeSamples = refined;
    const int32_t length = excitation.length;
    const int32_t residualLength = residual.length;
    if (length <= 0) return;

    // One transform size covers both, a power of two.
    int32_t order = 0;
    int32_t size = 1;
    while (size < length || size < residualLength) {
        size *= 2;
        ++order;
    }
    EnsureSize(residualSpectrum_, static_cast<size_t>(size) + 2);
    float *bins = residualSpectrum_.data();
    const size_t copied = static_cast<size_t>(std::max(residualLength, 0));
    if (copied > 0) std::memcpy(bins, residual.data, sizeof(float) * copied);
    std::memset(bins + copied, 0, sizeof(float) * (static_cast<size_t>(size + 2) - copied));
    nspsRealFft(bins, order, NSP_Forw);
    bins[0] = bins[1] = 0.0f;
    // The pulse's spectrum depends on the length and the size alone:
    // successive periods of one length share it.
    if (placement) {
        // Every period its own place: no sharing.
        EnsureSize(pulseSpectrum_, static_cast<size_t>(size) + 2);
        float *pulse = pulseSpectrum_.data();
        std::memset(pulse + length, 0, sizeof(float) * static_cast<size_t>(size + 2 - length));
        PlacePulseAt(pulse, length, *placement);
        nspsRealFft(pulse, order, NSP_Forw | NSP_NoScale);
        pulse[0] = pulse[1] = 0.0f;
        pulseLength_ = 0;
    } else if (pulseLength_ != length || pulseSize_ != size || pulseWhole_ != wholeSamples) {
        EnsureSize(pulseSpectrum_, static_cast<size_t>(size) + 2);
        float *pulse = pulseSpectrum_.data();
        std::memset(pulse, 0, sizeof(float) * static_cast<size_t>(size + 2));
        PlacePulse(pulse, length, wholeSamples);
        nspsRealFft(pulse, order, NSP_Forw | NSP_NoScale);
        pulse[0] = pulse[1] = 0.0f;
        pulseLength_ = length;
        pulseSize_ = size;
        pulseWhole_ = wholeSamples;
    }
    const float *pulse = pulseSpectrum_.data();

    // Blend from the pulse's own spectrum, scaled by the residual's smoothed
    // magnitude at low frequencies, toward the product of both spectra at
    // high frequencies. In passes, so that only the smoothings go a bin at
    // a time: the magnitudes, the smoothing downwards and upwards, the
    // blend.
    const int32_t half = size / 2;
    EnsureSize(magnitudes_, static_cast<size_t>(half) + 1);
    float *magnitude = magnitudes_.data();
    int32_t bin = 1;
    for (; bin + 4 <= half + 1; bin += 4) {
        // Four at a time, each through the same multiplies, sum and root.
        const simd::V4 a = simd::Load(bins + 2 * bin), b = simd::Load(bins + 2 * bin + 4);
        const simd::V4 re = simd::Evens(a, b), im = simd::Odds(a, b);
        simd::Store(magnitude + bin, simd::Sqrt(re * re + im * im));
    }
    for (; bin <= half; ++bin) {
        const float re = bins[2 * bin], im = bins[2 * bin + 1];
        magnitude[bin] = std::sqrt(re * re + im * im);
    }
    float *fromAbove = nullptr;
    if (refined) {
        EnsureSize(fromAbove_, static_cast<size_t>(half) + 1);
        fromAbove = fromAbove_.data();
        float downwards = 0.0f;
        for (int32_t bin = half; bin >= 1; --bin) {
            downwards = downwards == 0.0f ? magnitude[bin] : kEnvelopeWeight * magnitude[bin] + kEnvelopeKeep * downwards;
            fromAbove[bin] = downwards;
        }
    }
    float running = 0.0f;
    for (int32_t bin = 1; bin <= half; ++bin) {
        running = running == 0.0f ? magnitude[bin] : kEnvelopeWeight * magnitude[bin] + kEnvelopeKeep * running;
        magnitude[bin] = refined ? std::min(running, fromAbove[bin]) : running;
    }
    const float span = static_cast<float>(size + 2);
    for (int32_t bin = 1; bin <= half; ++bin) {
        const float weight = static_cast<float>(2 * bin) / span;
        const float residualRe = bins[2 * bin], residualIm = bins[2 * bin + 1];
        const float pulseRe = pulse[2 * bin], pulseIm = pulse[2 * bin + 1];
        const float level = magnitude[bin];
        const float re = weight * (residualRe * pulseRe - residualIm * pulseIm) + (1.0f - weight) * level * pulseRe;
        // The design's blend takes its imaginary part from the real part
        // just formed, so a pulse shaped at another place (between samples)
        // comes out in another shape; the product's own keeps the shape.
        const float im = placement ? weight * (residualRe * pulseIm + residualIm * pulseRe) + (1.0f - weight) * level * pulseIm
                                   : (1.0f - weight) * level * pulseIm + 2.0f * weight * re * pulseIm;
        bins[2 * bin] = re;
        bins[2 * bin + 1] = im;
    }
    bins[0] = 0.0f;
    nspsCcsFft(bins, order, NSP_Inv);

    // Two-tap smoothing takes the edge off the pulse after shaping.
    float *out = excitation.data;
    for (int32_t i = 1; i < length; ++i) out[i] = 0.5f * (bins[i - 1] + bins[i]);
    if (length > 1) out[0] = out[1];
}

}  // namespace tv
