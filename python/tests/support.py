"""Test signals and measures, written here so that the tests judge the
module by what it does to sound, not by what it says."""

import numpy as np


def voice(frames, rate, f0, formants=(730.0, 1090.0, 2440.0), seed=1):
    """A voiced, vowel-like signal, peak 0.5: a Rosenberg-like glottal pulse
    train at f0 Hz with a little aspiration noise, differentiated (lip
    radiation) and sent through formant resonators in cascade."""
    rng = np.random.default_rng(seed)
    phase = np.fmod(np.arange(frames, dtype=np.float64), rate / f0) / (rate / f0)
    opening = 0.5 * (1.0 - np.cos(np.pi * phase / 0.4))
    closing = np.cos(np.pi * (phase - 0.4) / 0.32)
    g = np.where(phase < 0.4, opening, np.where(phase < 0.56, closing, 0.0))
    x = np.diff(g + rng.normal(0.0, 0.002, frames), prepend=0.0)
    # The resonators' impulse responses, long enough to decay below 1e-6.
    taps = int(0.06 * rate)
    n = np.arange(taps)
    size = 1 << int(np.ceil(np.log2(frames + len(formants) * taps)))
    spectrum = np.fft.rfft(x, size)
    for f in formants:
        r = np.exp(-np.pi * (80.0 + 0.05 * f) / rate)
        theta = 2.0 * np.pi * f / rate
        gain = 1.0 - 2.0 * r * np.cos(theta) + r * r
        h = gain * r ** n * np.sin((n + 1) * theta) / np.sin(theta)
        spectrum *= np.fft.rfft(h, size)
    y = np.fft.irfft(spectrum, size)[:frames]
    return 0.5 * y / np.max(np.abs(y))


def measure_f0(x, rate, expected):
    """The fundamental in Hz of the steady middle of a signal: per frame the
    lag of the highest normalised autocorrelation within 0.7 to 1.4 times the
    expected period (so an octave error cannot pass for a result), refined by
    a parabola through its neighbours; the median over voiced frames. 0 when
    fewer than five frames are voiced."""
    x = np.asarray(x, dtype=np.float64)
    period = rate / expected
    min_lag, max_lag = int(0.7 * period), int(1.4 * period) + 1
    window = max(1024, int(3 * period))
    lags = np.arange(min_lag - 1, max_lag + 2)
    found = []
    for start in range(len(x) * 3 // 10, len(x) * 9 // 10 - window - max_lag - 2, int(rate / 25)):
        p = x[start:start + window + max_lag + 2]
        energy = np.concatenate(([0.0], np.cumsum(p * p)))
        e0 = energy[window]
        e1 = energy[lags + window] - energy[lags]
        c = np.lib.stride_tricks.sliding_window_view(p, window)[lags] @ p[:window]
        score = np.where((e0 > 0) & (e1 > 0), c / np.sqrt(np.maximum(e0 * e1, 1e-300)), 0.0)
        best = 1 + int(np.argmax(score[1:-1]))
        if score[best] < 0.5:
            continue
        a, b, c = score[best - 1], score[best], score[best + 1]
        den = a - 2 * b + c
        found.append(rate / (lags[best] + (0.5 * (a - c) / den if den < 0 else 0.0)))
    return float(np.median(found)) if len(found) >= 5 else 0.0


def first_difference(expected, got):
    """Where two arrays first differ, for failure messages."""
    if expected.shape != got.shape:
        return f"shape {got.shape}, expected {expected.shape}"
    where = np.argwhere(expected != got)
    if len(where) == 0:
        return "no difference"
    i = tuple(where[0])
    return f"{len(where)} samples differ, the first at {i}: {got[i]!r}, expected {expected[i]!r}"
