#!/usr/bin/env python3
"""Throughput of the Python module over threads: the same batch of voices
(fixed synthetic signals, 44100 Hz mono) shifted by 1, 2, 4 and 8 Python
threads, each thread with Shifters of its own fed in blocks of 4096 frames,
then by tessivar.shift(threads=1) from the same threads; last, by
tessivar.shift on every core, one voice after the other from one thread.
Prints wall time, audio per second of wall time as a multiple of real time,
and the speed-up over Shifter on one thread.

Usage: PYTHONPATH=build/linux/python /usr/bin/python3 bench/python_threads.py
       [--voices 16] [--seconds 10] [--threads 1,2,4,8]
"""
import argparse
import os
import threading
import time

import numpy as np

import tessivar

RATE = 44100


def voice(frames, f0, seed):
    """A sawtooth-like voice with a little noise: fixed content per seed."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / RATE
    saw = 2.0 * np.fmod(t * f0, 1.0) - 1.0
    return (0.4 * saw + 0.05 * rng.standard_normal(frames)).astype(np.float32)


def by_shifter(audio):
    shifter = tessivar.Shifter(RATE, 150)
    for i in range(0, len(audio), 4096):
        shifter.process(audio[i:i + 4096])
    shifter.flush()


def by_shift(audio):
    tessivar.shift(audio, RATE, pitch=150, threads=1)


def by_shift_on_every_core(audio):
    tessivar.shift(audio, RATE, pitch=150)


def run(work, voices, threads):
    """Wall seconds for `threads` threads sharing out `voices` between them."""
    def worker(k):
        for audio in voices[k::threads]:
            work(audio)

    pool = [threading.Thread(target=worker, args=(k,)) for k in range(threads)]
    start = time.perf_counter()
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--voices", type=int, default=16)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--threads", default="1,2,4,8")
    args = parser.parse_args()
    counts = [int(n) for n in args.threads.split(",")]
    voices = [voice(int(args.seconds * RATE), 90 + 11 * k, k) for k in range(args.voices)]
    audio = args.voices * args.seconds
    print(f"batch: {args.voices} voices of {args.seconds:g} s ({audio:g} s of audio), "
          f"{os.cpu_count()} cores, {len(os.sched_getaffinity(0))} usable")
    print(f"{'work':<22} {'threads':>7} {'wall (s)':>9} {'x real time':>12} {'speed-up':>9}")
    single = {}
    for name, work, runs in (("Shifter", by_shifter, counts), ("shift(threads=1)", by_shift, counts),
                             ("shift, every core", by_shift_on_every_core, [1])):
        run(work, voices[:1], 1)  # warm-up: pages, caches, the module's first calls
        for threads in runs:
            wall = min(run(work, voices, threads) for _ in range(3))
            single.setdefault(name, wall)
            base = single["Shifter"]
            print(f"{name:<22} {threads:>7} {wall:>9.3f} {audio / wall:>12.0f} {base / wall:>9.2f}")


if __name__ == "__main__":
    main()
