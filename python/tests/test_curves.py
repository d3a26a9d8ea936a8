"""A pitch that moves (pitch= as a curve) and formants that move (formant=),
judged by what they do to a synthetic voice."""

import numpy as np
import pytest

import tessivar
from support import measure_f0, voice

RATE = 16000
F0 = 150.0


def window_f0(x, centre, expected):
    """The fundamental (Hz) of four expected periods of x around `centre`:
    the lag of the highest normalised autocorrelation within 0.7 to 1.4
    times the expected period."""
    period = RATE / expected
    window = int(4 * period)
    a = x[centre - window // 2:centre + window // 2].astype(np.float64)
    best, lag = -1.0, 0
    for k in range(int(0.7 * period), int(1.4 * period) + 1):
        b = x[centre - window // 2 + k:centre + window // 2 + k].astype(np.float64)
        c = np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b) + 1e-30)
        if c > best:
            best, lag = c, k
    return RATE / lag if best > 0.5 else 0.0


@pytest.mark.parametrize("analysis", ["design", "robust"])
def test_output_pitch_follows_a_curve_of_pairs_or_a_callable(analysis):
    audio = voice(3 * RATE, RATE, F0).astype(np.float32)
    pairs = [(0.5, 80.0), (1.5, 150.0), (2.5, 110.0)]
    times, percents = zip(*pairs)
    curves = {"pairs": pairs, "callable": lambda t: float(np.interp(t, times, percents))}
    for name, curve in curves.items():
        out = tessivar.shift(audio, RATE, pitch=curve, analysis=analysis)
        for t in (0.3, 1.0, 1.5, 2.0, 2.7):
            expected = F0 * np.interp(t, times, percents) / 100
            got = window_f0(out, int(t * RATE), expected)
            assert abs(got / expected - 1) < 0.03, f"{name} at {t} s: {got:.1f} Hz, not {expected:.1f}"


def test_shifter_gives_the_samples_of_shift_for_a_curve_and_a_formant():
    audio = voice(2 * RATE, RATE, F0).astype(np.float32)
    curve = lambda t: 90.0 + 40.0 * np.sin(2 * np.pi * t)  # noqa: E731
    whole = tessivar.shift(audio, RATE, pitch=curve, formant=120, threads=2)
    shifter = tessivar.Shifter(RATE, pitch=curve, formant=120)
    rng = np.random.default_rng(3)
    blocks, at = [], 0
    while at < len(audio):
        n = int(rng.integers(1, 3000))
        blocks.append(shifter.process(audio[at:at + n]))
        at += n
    streamed = np.concatenate(blocks + [shifter.flush()])[shifter.latency:]
    np.testing.assert_array_equal(streamed, whole)
    # After the flush the stream's time starts again, and so does the curve.
    again = np.concatenate([shifter.process(audio), shifter.flush()])[shifter.latency:]
    np.testing.assert_array_equal(again, whole)


def test_formant_moves_the_voice_keeps_the_pitch_and_100_changes_nothing():
    audio = voice(RATE, RATE, F0).astype(np.float32)
    plain = tessivar.shift(audio, RATE, pitch=120)
    np.testing.assert_array_equal(tessivar.shift(audio, RATE, pitch=120, formant=100), plain)
    moved = tessivar.shift(audio, RATE, pitch=120, formant=130)
    assert np.max(np.abs(moved - plain)) > 0.01
    assert abs(measure_f0(moved, RATE, 1.2 * F0) / (1.2 * F0) - 1) < 0.02
    shifter = tessivar.Shifter(RATE, pitch=100, formant=80)
    assert shifter.formant == 80
    out = np.concatenate([shifter.process(audio), shifter.flush()])[shifter.latency:]
    assert np.max(np.abs(out - audio)) > 0.01, "formant 80 at pitch 100 passed the input through"


@pytest.mark.parametrize("kwargs, error, words", [
    ({"pitch": [(0.0, 100), (0.0, 120)]}, ValueError, "point 2: the time 0 is not later than 0"),
    ({"pitch": [(0.0, 100), (1.0, 300)]}, ValueError, "pitch 300 is outside 33 to 250"),
    ({"pitch": [(0.0, 100, 3)]}, ValueError, "point 1 is not a (seconds, percent) pair"),
    ({"pitch": []}, ValueError, "at least one"),
    ({"pitch": "150"}, TypeError, "not str; or a curve"),
    ({"pitch": lambda t: "high"}, TypeError, "returned str at 0 s"),
    ({"pitch": lambda t: 20.0}, ValueError, "pitch 20.0 is outside"),
    ({"pitch": 100, "formant": 40}, ValueError, "formant 40 is outside 50 to 200"),
])
def test_bad_curves_and_formants_are_refused_with_the_reason(kwargs, error, words):
    audio = np.zeros(RATE, dtype=np.float32)
    with pytest.raises(error) as caught:
        tessivar.shift(audio, RATE, **kwargs)
    assert words in str(caught.value)


def test_intonation_against_the_voice_s_own_course():
    # A voice gliding from 120 to 180 Hz and back (median 150 Hz), made of
    # pieces of steady voices, and what each intonation makes of it.
    pieces = [voice(RATE // 10, RATE, 150.0 * 1.2 ** np.sin(2 * np.pi * k / 30), seed=k) for k in range(30)]
    audio = np.concatenate(pieces).astype(np.float32)
    cases = [
        ({"pitch_range": 0}, lambda t: 150.0),
        ({"pitch_median": 200}, lambda t: 200.0 * 1.2 ** np.sin(2 * np.pi * (t - 0.05) / 3.0)),
        ({"target_contour": [(0.0, 110.0), (3.0, 220.0)]}, lambda t: 110.0 + 110.0 * t / 3.0),
    ]
    for kwargs, wanted in cases:
        out = tessivar.shift(audio, RATE, **kwargs)
        within = total = 0
        for k in range(3, 29):
            t = k / 10 + 0.05
            expected = wanted(t)
            total += 1
            within += abs(window_f0(out, int(t * RATE), expected) / expected - 1) < 0.03
        assert within >= 0.85 * total, f"{kwargs}: {within} of {total} pieces within 3 %"
    with pytest.raises(TypeError, match="does not go with"):
        tessivar.shift(audio, RATE, pitch=120, target_contour=[(0, 100)])


def test_a_pickled_shifter_keeps_its_formant_and_curve():
    import pickle
    audio = voice(RATE, RATE, F0).astype(np.float32)
    shifter = tessivar.Shifter(RATE, pitch=[(0.0, 90.0), (1.0, 130.0)], formant=120)
    copy = pickle.loads(pickle.dumps(shifter))
    assert copy.formant == 120 and copy.pitch == shifter.pitch
    np.testing.assert_array_equal(np.concatenate([copy.process(audio), copy.flush()]),
                                  np.concatenate([shifter.process(audio), shifter.flush()]))
