"""Bad input raises an error that names the problem, and changes nothing."""

import copy

import numpy as np
import pytest

import tessivar
from support import first_difference, voice

GOOD = np.zeros(1000, np.float32)


def with_sample(value, at=(700,), shape=(1000,), dtype=np.float32):
    audio = np.zeros(shape, dtype)
    audio[at] = value
    return audio


# (call arguments, exception, text the message holds)
SHIFT_CASES = [
    ((GOOD.tolist(), 44100), {"pitch": 150}, TypeError, "audio must be an array of float32 or float64 samples (a numpy array, a torch tensor, or an object with the buffer protocol, __array__ or __dlpack__), not list"),
    ((GOOD.astype(np.int16), 44100), {"pitch": 150}, TypeError, "audio has dtype int16; tessivar takes float32 or float64 samples: scale"),
    ((GOOD.astype(np.float16), 44100), {"pitch": 150}, TypeError, "audio has dtype float16; tessivar takes float32 or float64"),
    ((GOOD.astype(np.complex64), 44100), {"pitch": 150}, TypeError, "audio has dtype complex64"),
    ((GOOD.astype(">f4"), 44100), {"pitch": 150}, TypeError, "audio has dtype >f4; tessivar takes float32 or float64 samples (not in this machine's byte order)"),
    ((np.float32(0.5), 44100), {"pitch": 150}, TypeError, "not float32"),
    ((np.zeros((), np.float32), 44100), {"pitch": 150}, ValueError, "audio has shape (); tessivar takes (frames,), (frames, channels) or (batch, frames, channels)"),
    ((np.zeros((10, 2, 2, 2), np.float32), 44100), {"pitch": 150}, ValueError, "audio has shape (10, 2, 2, 2)"),
    ((np.zeros((10, 2, 2, 2), np.float32), 44100), {"pitch": 150, "channels_first": True}, ValueError, "takes (frames,), (channels, frames) or (batch, channels, frames)"),
    ((np.zeros((3, 4800, 2), np.float32), 44100), {"pitch": 150, "channels_first": True}, ValueError, "audio has shape (3, 4800, 2), 4800 channels; tessivar takes 1 to 64, as (channels, frames): give channels_first=False"),
    ((GOOD, 44100), {"pitch": 150, "channels_first": 1}, TypeError, "channels_first must be True or False, not int"),
    ((np.zeros((10, 0), np.float32), 44100), {"pitch": 150}, ValueError, "audio has shape (10, 0): no channels"),
    ((np.zeros((2, 4800), np.float32), 44100), {"pitch": 150}, ValueError, "audio has shape (2, 4800), 4800 channels; tessivar takes 1 to 64, as (frames, channels): give channels_first=True for (channels, frames)"),
    ((GOOD, 3999), {"pitch": 150}, ValueError, "rate 3999 Hz is outside 4000 to 192000 Hz"),
    ((GOOD, 192001), {"pitch": 150}, ValueError, "rate 192001 Hz is outside 4000 to 192000 Hz"),
    ((GOOD, -44100), {"pitch": 150}, ValueError, "rate -44100 Hz is outside"),
    ((GOOD, 44100.5), {"pitch": 150}, ValueError, "rate 44100.5 is not a whole number of Hz"),
    ((GOOD, float("nan")), {"pitch": 150}, ValueError, "rate nan is not a whole number of Hz"),
    ((GOOD, "44100"), {"pitch": 150}, TypeError, "rate must be a whole number of Hz, not str"),
    ((GOOD, True), {"pitch": 150}, TypeError, "rate must be a whole number of Hz, not bool"),
    ((GOOD, 44100), {}, TypeError, "give pitch (percent), semitones or ratio"),
    ((GOOD, 44100), {"pitch": 150, "semitones": 7}, TypeError, "give one of pitch, semitones and ratio, not pitch and semitones"),
    ((GOOD, 44100), {"semitones": 7, "ratio": 1.5}, TypeError, "not semitones and ratio"),
    ((GOOD, 44100), {"pitch": 1.5}, ValueError, "pitch 1.5 is outside 33 to 250 (percent): did you mean 150? (or ratio=1.5)"),
    ((GOOD, 44100), {"pitch": 0.5}, ValueError, "percent): did you mean 50?"),
    ((GOOD, 44100), {"pitch": 3}, ValueError, "pitch 3 is outside 33 to 250 (percent)"),
    ((GOOD, 44100), {"ratio": 2.6}, ValueError, "ratio 2.6 is outside 0.33 to 2.5"),
    ((GOOD, 44100), {"ratio": float("nan")}, ValueError, "ratio nan is outside"),
    ((GOOD, 44100), {"ratio": "1.5"}, TypeError, "ratio must be a number (output pitch / input pitch), not str"),
    ((GOOD, 44100), {"pitch": 32.9}, ValueError, "pitch 32.9 is outside 33 to 250 (percent)"),
    ((GOOD, 44100), {"pitch": 251}, ValueError, "pitch 251 is outside 33 to 250 (percent)"),
    ((GOOD, 44100), {"pitch": float("inf")}, ValueError, "pitch inf is outside"),
    ((GOOD, 44100), {"pitch": float("nan")}, ValueError, "pitch nan is outside"),
    ((GOOD, 44100), {"pitch": "150"}, TypeError, "pitch must be a number (percent), not str"),
    ((GOOD, 44100), {"pitch": 1.5j}, TypeError, "pitch must be a number (percent), not complex"),
    ((GOOD, 44100), {"semitones": 16}, ValueError, "semitones 16 is outside -19.19 to +15.86"),
    ((GOOD, 44100), {"semitones": -19.3}, ValueError, "semitones -19.3 is outside"),
    ((GOOD, 44100), {"semitones": 1e308}, ValueError, "semitones 1e+308 is outside"),
    ((GOOD, 44100), {"semitones": None, "pitch": None}, TypeError, "give pitch (percent), semitones or ratio"),
    ((GOOD, 44100), {"pitch": 150, "threads": 0}, ValueError, "threads 0 is outside 1 to 256"),
    ((GOOD, 44100), {"pitch": 150, "threads": 257}, ValueError, "threads 257 is outside 1 to 256"),
    ((GOOD, 44100), {"pitch": 150, "threads": 2.0}, TypeError, "threads must be a whole number or None, not float"),
    ((GOOD, 44100), {"pitch": 150, "analysis": "fast"}, ValueError, "analysis 'fast' is neither 'design' nor 'robust'"),
    ((GOOD, 44100), {"pitch": 150, "analysis": "Robust"}, ValueError, "analysis 'Robust' is neither"),
    ((GOOD, 44100), {"pitch": 150, "analysis": 1}, TypeError, "analysis must be 'design' or 'robust', not int"),
    ((with_sample(np.nan), 44100), {"pitch": 150}, ValueError, "audio has a non-finite sample (nan) at frame 700; replace such samples first, e.g. with np.nan_to_num(audio, nan=0.0, posinf=0.0, neginf=0.0)"),
    ((with_sample(-np.inf, at=(5, 1), shape=(10, 2)), 44100), {"pitch": 150}, ValueError, "audio has a non-finite sample (-inf) at frame 5, channel 1"),
    ((with_sample(1e300, dtype=np.float64), 44100), {"pitch": 150}, ValueError, "audio has a sample beyond single-precision range (1e+300) at frame 700; scale the signal into range first"),
    ((with_sample(np.inf, at=(999,), dtype=np.float64), 44100), {"pitch": 100}, ValueError, "(inf) at frame 999"),
]


# (Shifter arguments, exception, text the message holds)
SHIFTER_CASES = [
    ((44100,), {}, TypeError, "give pitch (percent), semitones or ratio"),
    ((3000, 150), {}, ValueError, "rate 3000 Hz is outside 4000 to 192000 Hz"),
    ((44100, 300), {}, ValueError, "pitch 300 is outside 33 to 250 (percent)"),
    ((44100, 150), {"semitones": 2}, TypeError, "give one of pitch, semitones and ratio, not pitch and semitones"),
    ((44100,), {"ratio": 0.2}, ValueError, "ratio 0.2 is outside 0.33 to 2.5"),
    ((44100, 150), {"channels_first": "yes"}, TypeError, "channels_first must be True or False, not str"),
    ((44100, 150), {"channels": 0}, ValueError, "channels 0 is outside 1 to 64"),
    ((44100, 150), {"channels": 65}, ValueError, "channels 65 is outside 1 to 64"),
    ((44100, 150), {"channels": 2.0}, TypeError, "channels must be a whole number, not float"),
    ((44100, 150), {"analysis": "yin"}, ValueError, "analysis 'yin' is neither 'design' nor 'robust'"),
    ((44100, 150), {"analysis": None}, TypeError, "analysis must be 'design' or 'robust', not NoneType"),
]


@pytest.mark.parametrize("call, args, kwargs, error, message",
                         [(tessivar.shift, *case) for case in SHIFT_CASES]
                         + [(tessivar.Shifter, *case) for case in SHIFTER_CASES])
def test_bad_arguments_are_refused_by_name(call, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        call(*args, **kwargs)
    assert message in str(raised.value)


# (channels, block, exception, text the message holds)
BLOCK_CASES = [
    (1, np.zeros((10, 2), np.float32), ValueError, "block has shape (10, 2); this Shifter was made for 1 channel: give (frames,) or (frames, 1)"),
    (2, np.zeros(10, np.float32), ValueError, "block has shape (10,); this Shifter was made for 2 channels: give (frames, 2)"),
    (2, np.zeros((10, 3), np.float32), ValueError, "block has shape (10, 3); this Shifter was made for 2 channels"),
    (1, np.zeros(10, np.int32), TypeError, "block has dtype int32"),
    (1, [0.0] * 10, TypeError, "block must be an array of float32 or float64 samples"),
    (1, with_sample(np.nan), ValueError, "block has a non-finite sample (nan) at frame 700"),
    (2, with_sample(np.inf, at=(3, 0), shape=(10, 2), dtype=np.float64), ValueError, "block has a non-finite sample (inf) at frame 3, channel 0"),
]


@pytest.mark.parametrize("channels, block, error, message", BLOCK_CASES)
def test_a_refused_block_leaves_the_stream_as_it_was(channels, block, error, message):
    rate = 16000
    x = voice(6000, rate, 170)
    audio = (x if channels == 1 else np.stack([x, -x], axis=1)).astype(np.float32)
    expected = tessivar.Shifter(rate, 130, channels=channels).process(audio)
    shifter = tessivar.Shifter(rate, 130, channels=channels)
    first = shifter.process(audio[:2500])
    with pytest.raises(error) as raised:
        shifter.process(block)
    assert message in str(raised.value)
    got = np.concatenate([first, shifter.process(audio[2500:])])
    assert np.array_equal(got, expected), first_difference(expected, got)


def test_a_refused_pitch_leaves_the_pitch_as_it_was():
    shifter = tessivar.Shifter(16000, 130)
    audio = voice(6000, 16000, 170).astype(np.float32)
    for attribute, value, error, message in [
        ("pitch", 20, ValueError, "pitch 20 is outside 33 to 250 (percent)"),
        ("pitch", None, TypeError, "pitch must be a number (percent), not NoneType"),
        ("semitones", 40, ValueError, "semitones 40 is outside"),
    ]:
        with pytest.raises(error) as raised:
            setattr(shifter, attribute, value)
        assert message in str(raised.value)
        assert shifter.pitch == 130
    expected = tessivar.Shifter(16000, 130).process(audio)
    assert np.array_equal(shifter.process(audio), expected)


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
def test_a_copied_shifter_is_a_stream_of_its_own(copier):
    # As an unpickled one: the same settings, a new stream. A shallow copy
    # shared the engine, so the copy's blocks and pitch moved the original.
    rate = 16000
    audio = np.stack([voice(6000, rate, 170)] * 2, axis=1).astype(np.float32)
    expected = tessivar.Shifter(rate, 130, channels=2, analysis="robust").process(audio)
    shifter = tessivar.Shifter(rate, 130, channels=2, analysis="robust")
    first = shifter.process(audio[:2500])
    twin = copier(shifter)
    assert repr(twin) == repr(shifter)
    assert np.array_equal(twin.process(audio), expected), "the copy starts a stream of its own"
    twin.pitch = 200
    twin.process(audio)
    assert shifter.pitch == 130
    got = np.concatenate([first, shifter.process(audio[2500:])])
    assert np.array_equal(got, expected), first_difference(expected, got)
