"""tessivar.Shifter, the streaming object: blocks of any size give what shift
gives once aligned; latency, flush, reset and live pitch changes."""

import threading

import numpy as np
import pytest

import tessivar
from support import first_difference, measure_f0, voice


def stream(shifter, audio, block):
    """Everything a shifter gives for `audio` fed in blocks, tail included."""
    parts = [shifter.process(audio[i:i + block]) for i in range(0, len(audio), block)]
    return np.concatenate(parts + [shifter.flush()])


# (rate, pitch, channels, dtype, frames, analysis)
STREAM_CASES = [
    (16000, 150, 1, np.float32, 8000, "design"),
    (22050, 70, 2, np.float64, 11025, "design"),
    (44100, 250, 1, np.float64, 22050, "design"),
    (48000, 40, 3, np.float32, 24000, "design"),
    (8000, 180, 1, np.float32, 12000, "robust"),
    (22050, 70, 2, np.float64, 11025, "robust"),
]


@pytest.mark.parametrize("block", [1, 37, 4096])
@pytest.mark.parametrize("rate, pitch, channels, dtype, frames, analysis", STREAM_CASES)
def test_blocks_of_any_size_give_what_shift_gives(rate, pitch, channels, dtype, frames, analysis, block):
    x = voice(frames, rate, 160)
    audio = (x if channels == 1 else np.stack([x * (1 - 0.2 * c) for c in range(channels)], axis=1)).astype(dtype)
    shifter = tessivar.Shifter(rate, pitch, channels=channels, analysis=analysis)
    assert shifter.analysis == analysis and f"analysis={analysis!r}" in repr(shifter)
    out = stream(shifter, audio, block)
    assert out.dtype == audio.dtype and out.shape == (frames + shifter.latency,) + audio.shape[1:]
    expected = tessivar.shift(audio, rate, pitch=pitch, analysis=analysis)
    aligned = out[shifter.latency:]
    assert np.array_equal(aligned, expected), first_difference(expected, aligned)


def test_the_robust_analysis_is_the_default():
    rate = 16000
    audio = voice(rate, rate, 110).astype(np.float32)
    shifter = tessivar.Shifter(rate, 130)
    assert shifter.analysis == "robust" and "analysis='robust'" in repr(shifter)
    by_default = tessivar.shift(audio, rate, pitch=130)
    assert np.array_equal(by_default, tessivar.shift(audio, rate, pitch=130, analysis="robust"))
    assert not np.array_equal(by_default, tessivar.shift(audio, rate, pitch=130, analysis="design"))
    streamed = stream(shifter, audio, 512)[shifter.latency:]
    assert np.array_equal(streamed, by_default), first_difference(by_default, streamed)


@pytest.mark.parametrize("rate", [4000, 16000, 44100, 48000, 96000, 192000])
def test_latency_is_five_blocks_and_one_frame(rate):
    shifter = tessivar.Shifter(rate, 150)
    assert shifter.latency == 5 * (rate * 1024 // 44100) + 1
    # Output frame t is input frame t - latency: an impulse at pitch 100
    # comes out exactly that much later.
    shifter.pitch = 100
    impulse = np.zeros(2 * shifter.latency, np.float32)
    impulse[3] = 1
    out = shifter.process(impulse)
    assert np.flatnonzero(out).tolist() == [3 + shifter.latency]


def test_flush_starts_a_new_stream_and_reset_drops_the_old():
    rate = 16000
    audio = voice(rate, rate, 150).astype(np.float32)
    shifter = tessivar.Shifter(rate, 150)
    first = stream(shifter, audio, 1000)
    assert np.array_equal(stream(shifter, audio, 1000), first), "a second stream after flush differs"
    shifter.process(audio[:5000])
    shifter.reset()
    assert np.array_equal(stream(shifter, audio, 1000), first), "a stream after reset differs"


def test_tail_takes_the_layout_of_the_last_block():
    cases = [
        (1, None, (160,), np.float32),  # nothing processed yet
        (1, np.zeros(10, np.float64), (160,), np.float64),
        (1, np.zeros((10, 1), np.float32), (160, 1), np.float32),
        (2, None, (160, 2), np.float32),
        (2, np.zeros((10, 2), np.float64), (160, 2), np.float64),
    ]
    for channels, block, shape, dtype in cases:
        shifter = tessivar.Shifter(4000, 150, channels=channels)  # latency 5 * 92 + 1 = 461
        if block is not None:
            assert shifter.process(block).shape == block.shape
        tail = shifter.flush()
        assert (tail.shape, tail.dtype) == ((461,) + shape[1:], dtype), (channels, block)


def test_pitch_changes_between_blocks():
    rate, f0 = 22050, 150
    audio = voice(4 * rate, rate, f0).astype(np.float32)
    shifter = tessivar.Shifter(rate, semitones=0)
    assert shifter.pitch == 100
    halves = []
    for pitch in (150, 75):
        shifter.pitch = pitch
        assert shifter.pitch == pitch
        halves.append(shifter.process(audio[: 2 * rate] if pitch == 150 else audio[2 * rate:]))
    out = np.concatenate(halves + [shifter.flush()])[shifter.latency:]
    assert len(out) == len(audio)
    for half, pitch in zip((out[: 2 * rate], out[2 * rate:]), (150, 75)):
        got = measure_f0(half, rate, f0 * pitch / 100)
        assert got == pytest.approx(f0 * pitch / 100, rel=0.03), f"at pitch {pitch}: F0 {got:.1f} Hz"
    # The same pitch set again changes nothing; semitones set the same ratio.
    a, b = tessivar.Shifter(rate, 120), tessivar.Shifter(rate, 100)
    b.semitones = 12 * np.log2(1.2)
    assert b.pitch == pytest.approx(120) and b.semitones == pytest.approx(a.semitones)
    a.process(audio[:1000])
    a.pitch = 120
    assert np.array_equal(a.process(audio[1000:20000]), tessivar.Shifter(rate, 120).process(audio[:20000])[1000:])


def test_threads_with_their_own_shifters_match_one_thread():
    rate = 44100
    inputs = [voice(rate, rate, 110 + 20 * k, seed=k).astype(np.float32) for k in range(8)]
    pitches = [40 + 25 * k for k in range(8)]
    alone = [stream(tessivar.Shifter(rate, p), x, 512) for x, p in zip(inputs, pitches)]
    together = [None] * 8
    start = threading.Barrier(8)

    def run(k):
        start.wait()
        together[k] = stream(tessivar.Shifter(rate, pitches[k]), inputs[k], 512)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(8):
        assert np.array_equal(together[k], alone[k]), f"thread {k}: {first_difference(alone[k], together[k])}"


def test_a_shared_shifter_runs_one_call_at_a_time():
    # Every thread feeds the same block, so the k-th call's output is the
    # same whichever thread makes it: the outputs, in any order, are those
    # of one thread making all the calls.
    rate, calls = 16000, 40
    block = voice(1500, rate, 180).astype(np.float32)
    alone = tessivar.Shifter(rate, 140)
    expected = sorted(alone.process(block).tobytes() for _ in range(8 * calls))
    shared = tessivar.Shifter(rate, 140)
    got = []
    start = threading.Barrier(8)

    def run():
        start.wait()
        outputs = [shared.process(block).tobytes() for _ in range(calls)]
        got.extend(outputs)

    threads = [threading.Thread(target=run) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(got) == expected
