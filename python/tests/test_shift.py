"""tessivar.shift on whole signals: the pitch it gives, and the shape, dtype,
length and alignment it keeps."""

import numpy as np
import pytest

import tessivar
from support import first_difference, measure_f0, voice

# (rate, pitch in percent or None, semitones or None, input F0, channels, dtype)
PITCH_CASES = [
    (16000, 150, None, 120, 1, np.float32),
    (16000, 70, None, 200, 2, np.float64),
    (16000, 250, None, 200, 1, np.float32),
    (44100, 150, None, 120, 2, np.float32),
    (44100, 50, None, 200, 1, np.float64),
    (44100, 112.5, None, 140, 1, np.float32),
    (44100, None, 7, 130, 2, np.float32),
    (48000, 200, None, 100, 1, np.float32),
    (48000, None, -5, 160, 2, np.float64),
    (96000, 150, None, 110, 1, np.float32),
    (96000, 60, None, 250, 2, np.float64),
    (96000, 33, None, 300, 1, np.float32),
]


def stereo(x):
    """The same voice at two levels, so each channel has a known pitch."""
    return np.stack([0.8 * x, 0.4 * x], axis=1)


@pytest.mark.parametrize("rate, pitch, semitones, f0, channels, dtype", PITCH_CASES)
def test_output_pitch_is_input_pitch_times_ratio(rate, pitch, semitones, f0, channels, dtype):
    x = voice(2 * rate, rate, f0)
    audio = (x if channels == 1 else stereo(x)).astype(dtype)
    out = tessivar.shift(audio, rate, pitch=pitch, semitones=semitones)
    assert (out.shape, out.dtype) == (audio.shape, audio.dtype)
    assert np.all(np.isfinite(out))
    ratio = pitch / 100 if pitch is not None else 2 ** (semitones / 12)
    assert measure_f0(x, rate, f0) == pytest.approx(f0, rel=0.01), "the estimator misreads the input"
    for c in range(channels):
        got = measure_f0(out if channels == 1 else out[:, c], rate, f0 * ratio)
        assert got == pytest.approx(f0 * ratio, rel=0.03), f"channel {c}: output F0 {got:.1f} Hz"


@pytest.mark.parametrize("rate", [16000, 44100, 96000])
@pytest.mark.parametrize("pitch", [50, 150, 250])
def test_output_is_aligned_with_input(rate, pitch):
    # A voice that starts half-way: the output starts there too, not a
    # block or the engine's delay later or earlier.
    n = 2 * rate
    x = voice(n, rate, 150).astype(np.float32)
    x[: n // 2] = 0
    out = tessivar.shift(x, rate, pitch=pitch)

    def onset(s):
        return int(np.argmax(np.abs(s) > 0.05))

    assert abs(onset(out) - onset(x)) < 0.015 * rate, f"onset at {onset(out)}, input's at {onset(x)}"


@pytest.mark.parametrize("shape", [(1000,), (30000,), (30000, 1), (30000, 3), (0,), (0, 2)])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_pitch_100_returns_the_input_bit_for_bit(shape, dtype):
    audio = np.random.default_rng(3).uniform(-1, 1, shape).astype(dtype)
    if dtype == np.float64:
        audio = audio.astype(np.float32).astype(np.float64)  # exactly representable in the engine
    out = tessivar.shift(audio, 44100, pitch=100)
    assert out.dtype == audio.dtype and np.array_equal(out, audio), first_difference(audio, out)
    assert np.array_equal(tessivar.shift(audio, 44100, semitones=0), audio)


def test_input_is_left_as_it_was_and_output_is_new():
    audio = voice(20000, 16000, 150).astype(np.float32)
    kept = audio.copy()
    out = tessivar.shift(audio, 16000, pitch=150)
    assert np.array_equal(audio, kept)
    assert not np.shares_memory(out, audio) and out.flags.c_contiguous


def test_any_memory_layout_gives_the_same_result():
    rate = 22050
    base = stereo(voice(rate, rate, 170)).astype(np.float64)
    expected = tessivar.shift(base, rate, pitch=80)
    unaligned = np.frombuffer(b"\0" + base.astype("<f8").tobytes(), dtype="<f8", offset=1).reshape(base.shape)
    wide = np.zeros((rate, 5))
    wide[:, 1:4:2] = base
    layouts = {
        "Fortran order": np.asfortranarray(base),
        "strided view": wide[:, 1:4:2],
        "unaligned buffer": unaligned,
        "read-only": np.frombuffer(base.tobytes(), dtype=np.float64).reshape(base.shape),
    }
    for name, audio in layouts.items():
        out = tessivar.shift(audio, rate, pitch=80)
        assert np.array_equal(out, expected), f"{name}: {first_difference(expected, out)}"
    # A channel taken out of a stereo array is that channel's mono result.
    mono = tessivar.shift(base[:, 1], rate, pitch=80)
    assert np.array_equal(mono, expected[:, 1]), first_difference(expected[:, 1], mono)
    # Reversed in time it is another signal, but read where numpy says it is.
    reversed_view = base[::-1]
    assert np.array_equal(tessivar.shift(reversed_view, rate, pitch=80),
                          tessivar.shift(reversed_view.copy(), rate, pitch=80))


@pytest.mark.parametrize("frames", [1, 100, 5120, 5121, 5122, 9000])
def test_signals_shorter_than_the_delay_keep_their_length(frames):
    # 5121 frames is the engine's delay at 44100 Hz.
    audio = voice(frames, 44100, 200).astype(np.float32)
    out = tessivar.shift(audio, 44100, pitch=150)
    assert out.shape == (frames,) and np.all(np.isfinite(out))


def test_float64_is_processed_in_single_precision():
    rate = 16000
    x = voice(rate, rate, 180)
    as64 = tessivar.shift(x, rate, pitch=130)
    as32 = tessivar.shift(x.astype(np.float32), rate, pitch=130)
    assert as64.dtype == np.float64
    assert np.array_equal(as64, as32.astype(np.float64)), first_difference(as32.astype(np.float64), as64)


@pytest.mark.parametrize("threads", [1, 2, 5])
def test_any_thread_count_gives_the_same_samples(threads):
    rate = 16000
    audio = stereo(voice(3 * rate, rate, 140)).astype(np.float32)
    expected = tessivar.shift(audio, rate, pitch=170)
    out = tessivar.shift(audio, rate, pitch=170, threads=threads)
    assert np.array_equal(out, expected), first_difference(expected, out)
