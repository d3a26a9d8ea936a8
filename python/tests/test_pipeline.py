"""The module as a data pipeline uses it: array-likes of every kind in and
the caller's type back, channels-first layouts and batches, the pitch as a
ratio, a threads default that fits a pool of workers, and Shifters shipped
to other processes."""

import array
import pickle
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tessivar
from tessivar import _arrays
from support import first_difference, voice

RATE = 16000
CLIP = voice(6000, RATE, 150).astype(np.float32)
STEREO = np.stack([CLIP, -0.5 * CLIP], axis=1)
EXPECTED = tessivar.shift(CLIP, RATE, pitch=130)


class WithArray:
    """A container that hands its samples over by __array__ only."""

    def __init__(self, samples):
        self.samples = samples

    def __array__(self, dtype=None):
        return self.samples


class WithDlpack:
    """A container that hands its samples over by DLPack only."""

    def __init__(self, samples):
        self.samples = samples

    def __dlpack__(self, stream=None):
        return self.samples.__dlpack__()

    def __dlpack_device__(self):
        return self.samples.__dlpack_device__()


# (the array-like, made from a copy of CLIP: the numpy array whose memory it holds)
ARRAY_LIKES = {
    "array.array": lambda x: (array.array("f", x.tobytes()), None),
    "memoryview": lambda x: (memoryview(x), x),
    "__array__": lambda x: (WithArray(x), x),
    "__dlpack__": lambda x: (WithDlpack(x), x),
}


@pytest.mark.parametrize("kind", ARRAY_LIKES)
def test_array_likes_are_read_in_place_and_give_numpy(kind):
    given, memory = ARRAY_LIKES[kind](CLIP.copy())
    if memory is None:
        memory = np.frombuffer(given, np.float32)
    assert np.shares_memory(_arrays.as_array(given, "audio")[0], memory), "the samples were copied"
    got = tessivar.shift(given, RATE, pitch=130)
    assert type(got) is np.ndarray
    assert np.array_equal(got, EXPECTED), first_difference(EXPECTED, got)


def test_numpy_comes_back_as_numpy_of_its_dtype():
    for dtype in (np.float32, np.float64):
        got = tessivar.shift(CLIP.astype(dtype), RATE, pitch=130)
        assert type(got) is np.ndarray and got.dtype == dtype


def test_the_pitch_said_three_ways_is_one_ratio():
    same = [
        ({"pitch": 150}, {"ratio": 1.5}),
        ({"semitones": 12}, {"ratio": 2.0}),
        ({"semitones": -12}, {"pitch": 50}),
    ]
    for a, b in same:
        x, y = tessivar.shift(CLIP, RATE, **a), tessivar.shift(CLIP, RATE, **b)
        assert np.array_equal(x, y), f"{a} against {b}: {first_difference(x, y)}"
    shifter = tessivar.Shifter(RATE, ratio=1.25)
    assert shifter.pitch == 125 and shifter.ratio == 1.25
    shifter.ratio = 0.5
    assert shifter.pitch == 50


def test_channels_first_and_batches_shift_each_clip_on_its_own():
    alone = tessivar.shift(STEREO, RATE, pitch=130)
    first = tessivar.shift(STEREO.T, RATE, pitch=130, channels_first=True)
    assert first.shape == (2, len(CLIP)) and first.flags["C_CONTIGUOUS"]
    assert np.array_equal(first, alone.T), first_difference(alone.T, first)
    # A batch of three different clips, each as if given alone, for any
    # thread count.
    clips = [STEREO, STEREO[::-1].copy(), 0.3 * STEREO]
    singles = [tessivar.shift(c, RATE, pitch=80) for c in clips]
    batch = np.stack(clips)
    for threads in (1, 3):
        got = tessivar.shift(batch, RATE, pitch=80, threads=threads)
        assert got.shape == batch.shape
        for i, single in enumerate(singles):
            assert np.array_equal(got[i], single), f"clip {i}, {threads} threads: {first_difference(single, got[i])}"
        got = tessivar.shift(batch.transpose(0, 2, 1), RATE, pitch=80, threads=threads, channels_first=True)
        for i, single in enumerate(singles):
            assert np.array_equal(got[i], single.T), f"channels first, clip {i}: {first_difference(single.T, got[i])}"
    assert tessivar.shift(np.zeros((0, 2, 10), np.float32), RATE, pitch=80, channels_first=True).shape == (0, 2, 10)


def test_a_channels_first_shifter_streams_as_shift():
    shifter = tessivar.Shifter(RATE, 130, channels=2, channels_first=True)
    blocks = [shifter.process(STEREO.T[:, a:b]) for a, b in ((0, 1000), (1000, 4500), (4500, len(CLIP)))]
    whole = np.concatenate(blocks + [shifter.flush()], axis=1)
    expected = tessivar.shift(STEREO, RATE, pitch=130).T
    assert np.array_equal(whole[:, shifter.latency:], expected), first_difference(expected, whole[:, shifter.latency:])


def recorded_threads(monkeypatch, frames, where):
    """The thread count shift(threads=None) asks the engine for, called in
    `where` ("main" or "pool")."""
    asked = []
    engine_shift = tessivar._tessivar.shift

    def recording(audio, rate, kind, pitch, threads, *rest):
        asked.append(threads)
        return engine_shift(audio, rate, kind, pitch, threads, *rest)

    monkeypatch.setattr(tessivar._tessivar, "shift", recording)
    audio = np.zeros(frames, np.float32)
    if where == "main":
        tessivar.shift(audio, RATE, pitch=130)
    else:
        with ThreadPoolExecutor(1) as pool:
            pool.submit(tessivar.shift, audio, RATE, pitch=130).result()
    return asked


@pytest.mark.parametrize("seconds, where, cores", [
    (1.0, "main", False),
    (tessivar.LONG_CLIP_SECONDS, "main", True),
    (tessivar.LONG_CLIP_SECONDS, "pool", False),
])
def test_threads_default_keeps_to_one_where_others_fill_the_cores(monkeypatch, seconds, where, cores):
    assert threading.current_thread() is threading.main_thread()
    asked = recorded_threads(monkeypatch, int(seconds * RATE), where)
    assert asked == [tessivar._tessivar.usable_cores() if cores else 1], f"{seconds} s in the {where} thread"


def test_a_pickled_shifter_is_its_settings_on_a_fresh_stream():
    shifter = tessivar.Shifter(RATE, semitones=5, channels=2, analysis="design", channels_first=True)
    shifter.process(STEREO.T[:, :3000])
    copy = pickle.loads(pickle.dumps(shifter))
    assert repr(copy) == repr(shifter) and copy.semitones == shifter.semitones
    fresh = tessivar.Shifter(RATE, semitones=5, channels=2, analysis="design", channels_first=True)
    got, expected = copy.process(STEREO.T), fresh.process(STEREO.T)
    assert np.array_equal(got, expected), first_difference(expected, got)


def test_shifters_travel_to_worker_processes():
    import multiprocessing
    shifter = tessivar.Shifter(RATE, 130)
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        outputs = pool.map(_stream_through, [(shifter, CLIP), (shifter, 0.5 * CLIP)])
    for got, clip in zip(outputs, (CLIP, 0.5 * CLIP)):
        expected = tessivar.shift(clip, RATE, pitch=130)
        assert np.array_equal(got, expected), first_difference(expected, got)


def _stream_through(job):
    shifter, clip = job
    return np.concatenate([shifter.process(clip), shifter.flush()])[shifter.latency:]

