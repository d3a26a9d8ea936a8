#!/usr/bin/env python3
"""Many clips through the Python module, four ways, on the same cores: one
process calling tessivar.shift clip after clip (its threads default: every
core for a long clip, one for a short one), a thread pool, a
multiprocessing pool and a Dask LocalCluster (processes, one thread each),
each of the last three with one worker per core and shift's default
threads. Two workloads: many short clips (1 s at 16 kHz, as speech corpora
for training hold) and a few long ones (60 s at 44.1 kHz). Prints wall
time, audio per second of wall time as a multiple of real time, and the
processor time spent over the wall time for the ways that run in this
process (a pool's and Dask's worker processes are not this process's
children to count). The Dask cluster's start is timed apart.

Usage: PYTHONPATH=build/linux/python /usr/bin/python3 bench/python_scaling.py
       [--cores 4] [--short 400] [--long 4] [--repeats 3]
"""
import argparse
import concurrent.futures
import multiprocessing
import os
import resource
import time
import warnings

import numpy as np

import tessivar


def voice(frames, rate, f0, seed):
    """A sawtooth-like voice with a little noise: fixed content per seed."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    saw = 2.0 * np.fmod(t * f0 * (1 + 0.05 * np.sin(2 * np.pi * 3 * t)), 1.0) - 1.0
    return (0.4 * saw + 0.05 * rng.standard_normal(frames)).astype(np.float32)


def shift_clip(job):
    audio, rate = job
    return tessivar.shift(audio, rate, pitch=150)


def cpu_seconds():
    own = resource.getrusage(resource.RUSAGE_SELF)
    return own.ru_utime + own.ru_stime


def sequential(jobs, cores):
    return [shift_clip(job) for job in jobs]


def thread_pool(jobs, cores):
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        return list(pool.map(shift_clip, jobs))


def process_pool(jobs, cores):
    with multiprocessing.get_context("forkserver").Pool(cores) as pool:
        return pool.map(shift_clip, jobs, chunksize=max(1, len(jobs) // (4 * cores)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cores", type=int, default=4, help="cores to run on (the first of those allowed)")
    parser.add_argument("--short", type=int, default=400, help="short clips (1 s at 16000 Hz)")
    parser.add_argument("--long", type=int, default=4, help="long clips (60 s at 44100 Hz)")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each; the fastest counts")
    args = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, allowed[:args.cores])
    cores = tessivar._tessivar.usable_cores()
    workloads = {
        f"{args.short} clips of 1 s": [(voice(16000, 16000, 110 + n % 120, n), 16000) for n in range(args.short)],
        f"{args.long} clips of 60 s": [(voice(60 * 44100, 44100, 120 + 20 * n, n), 44100) for n in range(args.long)],
    }
    ways = {"one process, shift's default": sequential, f"thread pool of {cores}": thread_pool,
            f"multiprocessing pool of {cores}": process_pool}
    try:
        from dask.distributed import Client, LocalCluster
        # The clips travel in the task graph on purpose: the same data for
        # every way.
        warnings.filterwarnings("ignore", message="Large object")
        started = time.perf_counter()
        cluster = LocalCluster(n_workers=cores, threads_per_worker=1, dashboard_address=":0")
        client = Client(cluster)
        print(f"Dask LocalCluster of {cores} workers started in {time.perf_counter() - started:.2f} s")

        def dask(jobs, cores):
            return client.gather(client.map(shift_clip, jobs, pure=False))

        ways[f"Dask, {cores} workers"] = dask
    except ImportError:
        client = cluster = None
        print("Dask is not installed (Debian: python3-distributed); its row is left out")
    print(f"on {cores} cores; load average {os.getloadavg()[0]:.1f}")
    for name, jobs in workloads.items():
        seconds = sum(len(audio) / rate for audio, rate in jobs)
        print(f"\n{name} ({seconds:.0f} s of audio)")
        print(f"{'way':<34} {'wall':>8} {'x real time':>12} {'cpu/wall':>9}")
        reference = [shift_clip(job) for job in jobs[:2]]
        for way, run in ways.items():
            best = None
            for _ in range(args.repeats):
                cpu, wall = cpu_seconds(), time.perf_counter()
                out = run(jobs, cores)
                wall, cpu = time.perf_counter() - wall, cpu_seconds() - cpu
                if best is None or wall < best[0]:
                    best = (wall, cpu)
            assert all(np.array_equal(a, b) for a, b in zip(reference, out)), f"{way} gave other samples"
            load = f"{best[1] / best[0]:>9.2f}" if run in (sequential, thread_pool) else f"{'-':>9}"
            print(f"{way:<34} {best[0]:>7.3f}s {seconds / best[0]:>12.0f} {load}")
    if client is not None:
        client.close()
        cluster.close()


if __name__ == "__main__":
    main()
