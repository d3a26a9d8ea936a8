"""Voice quality of tessivar and its peers on real and synthetic speech.

Every tool shifts every recording to each of PITCHES percent of its pitch
(the peers that need no formant keeping only to FEW_PITCHES). Praat tracks
the pitch of input and output every 10 ms, the output's range being the
input's times the ratio. Each output is lined up with its input at the lag,
within LAG_REACH of the one its loudness envelope gives, at which its pitch
track fits the asked one best (a tool whose loudness and pitch keep time a
few milliseconds apart is not blamed on every glide). Per recording, pitch
and tool it reports:

  in3     voiced frames (voiced in both) whose ratio is within 3 % of the asked
  med     median of (output F0 / input F0) / asked - 1, in percent
  oct     frames off by more than a factor 1.41 (octave-type errors), percent
  up      of those, the frames above the asked pitch, percent of all
  lost    input-voiced frames the output leaves unvoiced, percent of the
          input's voiced frames
  run     of those, the frames in runs of 50 ms or more, percent
  ldb     how much quieter the lost frames come out than the kept ones
          (median output level re input level, dB; negative: quieter)
  kept    voiced output frames / voiced input frames, percent
  warp    the frequency warp that best maps the input's mean spectral
          envelope onto the output's (1.00: formants kept)
  env     mean distance between input and output envelopes, dB
  click   output energy above the input's band relative to its total, dB
          (only where the input is band-limited below the output's Nyquist)
  hnr     output harmonics-to-noise ratio, dB (praat, cross-correlation)
  delay   the loudness delay, ms; lag the lag used, ms

The recordings come in two parts (corpus.names()): the tuning part, which
the engine's development looks at, and the held-out part, which no tuning
may look at; the summaries and the targets are given for each.
"""

import argparse
import csv
import datetime
import math
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.io import wavfile
from scipy.linalg import solve_toeplitz
from scipy.signal import resample_poly, welch

import corpus

HERE = os.path.dirname(os.path.abspath(__file__))
PITCHES = (75, 80, 84, 90, 94, 106, 112, 119, 126, 150, 200)
FEW_PITCHES = (75, 150, 200)
# The peers that move the formants are measured at a few pitches only.
FEW_TOOLS = ("soundstretch", "rubberband-F", "sox-pitch")
FRAME = 0.01
LAG_REACH = 0.005  # s each side of the loudness lag
LAG_STEP = 0.0005


def tools(cli, work):
    semis = lambda p: 12 * math.log2(p / 100)
    t = {
        "tessivar": lambda i, o, p: [cli, "process", i, o, "--pitch", str(p), "--analysis", "design", "--force",
                                     "--quiet", "--jobs", "1"],
    }
    help_text = subprocess.run([cli, "process", "--help"], capture_output=True, text=True).stdout
    if "--analysis" in help_text:
        robust = ["--analysis", "robust"]
    else:
        # A preset carries the setting to a command line that has no option
        # for it yet.
        preset = os.path.join(work, "robust.ini")
        with open(preset, "w", newline="") as f:
            f.write("[Robust]\r\nPitch=100\r\nAnalysis=1\r\n")
        robust = ["--preset-ini", preset, "--section", "Robust"]
    t["tessivar-robust"] = lambda i, o, p: [cli, "process", i, o, "--pitch", str(p), *robust,
                                            "--force", "--quiet", "--jobs", "1"]
    t.update({
        "soundstretch": lambda i, o, p: ["soundstretch", i, o, f"-pitch={semis(p):.4f}"],
        "rubberband-F": lambda i, o, p: ["rubberband", "-q", "-F", "-p", f"{semis(p):.4f}", i, o],
        "rubberband-3F": lambda i, o, p: ["rubberband", "-q", "-3", "-F", "-p", f"{semis(p):.4f}", i, o],
        "sox-pitch": lambda i, o, p: ["sox", i, o, "pitch", f"{100 * semis(p):.2f}"],
        "praat-psola": lambda i, o, p: ["praat", "--run", os.path.join(HERE, "psola.praat"), i, o, str(p / 100)],
    })
    return t


def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    if x.ndim > 1:
        x = x.mean(axis=1)
    if np.issubdtype(wavfile.read(path, mmap=True)[1].dtype, np.integer):
        x /= 32768.0
    return rate, x


def track(path, floor, ceiling):
    out = path + f".{int(floor)}-{int(ceiling)}.f0"
    if not os.path.exists(out):
        subprocess.run(["praat", "--run", os.path.join(HERE, "track.praat"), path, out, str(floor), str(ceiling)],
                       check=True, stdout=subprocess.DEVNULL)
    times, f0, hnr = [], [], None
    with open(out) as f:
        for line in f:
            a, b = line.split()
            if a == "hnr":
                hnr = float(b)
            else:
                times.append(float(a))
                f0.append(float(b))
    return np.array(times), np.array(f0), hnr


def envelope_delay(x, y, rate, reach=0.2):
    """Lag of y behind x in samples, from the loudness envelopes (1 ms), each
    floored 50 dB below its loudest: below that, in the digital silence
    between words, a tool's faint floor would outweigh the voice."""
    hop = max(1, rate // 1000)
    def env(s):
        n = len(s) // hop
        e = np.sqrt(np.mean(s[:n * hop].reshape(n, hop) ** 2, axis=1) + 1e-12)
        e = np.log(np.maximum(e, e.max() * 10 ** (-50 / 20)))
        return e - e.mean()
    a, b = env(x), env(y)
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    lags = range(-int(reach * 1000), int(reach * 1000) + 1)
    best, lag = -np.inf, 0
    for l in lags:
        if l >= 0:
            c = np.dot(a[:n - l], b[l:])
        else:
            c = np.dot(a[-l:], b[:n + l])
        if c > best:
            best, lag = c, l
    return lag * hop


def lpc_envelope(frame, order, freqs, rate):
    w = frame * np.hamming(len(frame))
    w = np.append(w[0], w[1:] - 0.97 * w[:-1])
    r = np.correlate(w, w, "full")[len(w) - 1:len(w) + order]
    if r[0] <= 1e-12:
        return None
    r[0] *= 1.0001
    a = solve_toeplitz(r[:order], -r[1:order + 1])
    z = np.exp(-2j * np.pi * np.outer(freqs, np.arange(1, order + 1)) / rate)
    return -20 * np.log10(np.abs(1 + z @ a))


def formants(x, y, rate, times, both):
    """(warp, envelope distance in dB) over frames voiced in both signals."""
    g = math.gcd(int(rate), 8000)
    xs = resample_poly(x, 8000 // g, rate // g)
    ys = resample_poly(y, 8000 // g, rate // g)
    freqs = np.arange(100, 3801, 10.0)
    half = 100  # 25 ms at 8 kHz
    ein, eout = [], []
    for t in times[both]:
        c = int(round(t * 8000))
        if c - half < 0 or c + half > min(len(xs), len(ys)):
            continue
        a = lpc_envelope(xs[c - half:c + half], 10, freqs, 8000)
        b = lpc_envelope(ys[c - half:c + half], 10, freqs, 8000)
        if a is not None and b is not None:
            ein.append(a)
            eout.append(b)
    if len(ein) < 5:
        return None, None
    ein, eout = np.array(ein), np.array(eout)
    band = (freqs >= 200) & (freqs <= 3400)
    d = eout[:, band] - ein[:, band]
    d -= d.mean(axis=1, keepdims=True)
    distance = float(np.mean(np.sqrt(np.mean(d ** 2, axis=1))))
    mean_in, mean_out = ein.mean(axis=0), eout.mean(axis=0)
    best, warp = np.inf, 1.0
    for alpha in np.arange(0.70, 1.605, 0.01):
        f = freqs[(freqs >= 200) & (freqs * alpha <= 3700) & (freqs <= 3400)]
        diff = np.interp(f * alpha, freqs, mean_out) - np.interp(f, freqs, mean_in)
        cost = np.mean((diff - diff.mean()) ** 2)
        if cost < best:
            best, warp = cost, alpha
    return float(warp), distance


def clicks(x, y, rate):
    """Output energy above the input's band (dB re the output's total)."""
    nper = 1 << int(round(math.log2(rate / 10)))
    f, px = welch(x, rate, nperseg=nper)
    _, py = welch(y, rate, nperseg=nper)
    above = np.cumsum(px[::-1])[::-1]
    edge_i = np.argmax(above < 1e-6 * above[0])
    edge = f[edge_i]
    lo = 1.125 * edge
    if edge_i == 0 or lo > 0.9 * rate / 2:
        return None
    return float(10 * math.log10(max(py[f > lo].sum(), 1e-30) / py.sum()))


def in_track(path):
    """The input's pitch: that of its clean voice where the corpus kept one
    (a recording made noisy, or given a hum that a tracker would take for a
    voice)."""
    truth = corpus.truth_path(path)
    return track(truth if os.path.exists(truth) else path, 50, 600)


def out_track(path, ratio):
    return track(path, 50 * ratio, 600 * ratio)


def track_at(times, to, fo):
    """The output track at `times`: linear between two voiced frames,
    else the nearest frame's value (0 for unvoiced)."""
    step = to[1] - to[0] if len(to) > 1 else FRAME
    pos = (times - to[0]) / step
    i0 = np.floor(pos).astype(int)
    frac = pos - i0
    ok = (i0 >= 0) & (i0 + 1 < len(fo))
    out = np.zeros_like(times)
    a = np.where(ok, fo[np.clip(i0, 0, len(fo) - 1)], 0.0)
    b = np.where(ok, fo[np.clip(i0 + 1, 0, len(fo) - 1)], 0.0)
    both = ok & (a > 0) & (b > 0)
    out[both] = a[both] + frac[both] * (b[both] - a[both])
    near = ok & ~both
    out[near] = np.where(frac[near] < 0.5, a[near], b[near])
    return out, ok


def best_lag(ti, fi, to, fo, ratio, around):
    """The lag (s) within LAG_REACH of `around` at which most voiced frames
    lie within 3 % of the asked pitch; the nearest to `around` of equals."""
    best, lag = -1, around
    for d in np.arange(-LAG_REACH, LAG_REACH + LAG_STEP / 2, LAG_STEP):
        at, _ = track_at(ti + around + d, to, fo)
        both = (fi > 0) & (at > 0)
        score = int(np.sum(np.abs(at[both] / (fi[both] * ratio) - 1) < 0.03))
        if score > best or (score == best and abs(d) < abs(lag - around)):
            best, lag = score, around + d
    return lag


def runs_of(mask, length):
    """Frames of `mask` that lie in runs of at least `length` frames."""
    out = np.zeros_like(mask)
    start = None
    for i, m in enumerate(np.append(mask, False)):
        if m and start is None:
            start = i
        elif not m and start is not None:
            if i - start >= length:
                out[start:i] = True
            start = None
    return out


def frame_levels(x, rate, times, half=0.01):
    """RMS level (dB) of x in 20 ms around each time."""
    h = int(half * rate)
    out = np.full(times.shape, -200.0)
    for k, t in enumerate(times):
        c = int(round(t * rate))
        seg = x[max(0, c - h):c + h]
        if len(seg):
            out[k] = 10 * math.log10(float(np.mean(seg ** 2)) + 1e-20)
    return out


def measure(job):
    name, path, tool, argv, pitch, out = job
    ratio = pitch / 100
    if not os.path.exists(out):
        r = subprocess.run(argv, capture_output=True)
        if r.returncode != 0 or not os.path.exists(out + ".tmp.wav"):
            return {"recording": name, "tool": tool, "pitch": pitch, "error": r.stderr.decode()[-200:]}
        os.replace(out + ".tmp.wav", out)
    rate, x = read(path)
    orate, y = read(out)
    if orate != rate:
        y = resample_poly(y, rate, orate)
    delay = envelope_delay(x, y, rate)
    ti, fi, _ = in_track(path)
    to, fo, hnr = out_track(out, ratio)
    lag = best_lag(ti, fi, to, fo, ratio, delay / rate)
    fo_at, ok = track_at(ti + lag, to, fo)
    vin = fi > 0
    both = vin & (fo_at > 0)
    err = np.full(fi.shape, np.nan)
    err[both] = fo_at[both] / (fi[both] * ratio) - 1
    e = err[both]
    res = {"recording": name, "tool": tool, "pitch": pitch, "delay_ms": 1000 * delay / rate,
           "lag_ms": 1000 * lag, "frames": int(vin.sum())}
    if len(e):
        res["in3"] = 100 * float(np.mean(np.abs(e) < 0.03))
        res["med"] = 100 * float(np.median(e))
        octave = np.log2(1 + e)
        res["oct"] = 100 * float(np.mean(np.abs(octave) > 0.5))
        res["up"] = 100 * float(np.mean(octave > 0.5))
    lost = vin & ok & (fo_at == 0)
    nv = max(1, int(vin.sum()))
    res["lost"] = 100 * float(lost.sum()) / nv
    res["run"] = 100 * float(runs_of(lost, 5).sum()) / nv
    res["kept"] = 100 * float((fo > 0).sum()) / nv * (len(ti) / max(1, len(to)))
    # Shift y so that its frames line up with x for the levels, envelope and spectrum.
    shift = int(round(lag * rate))
    if shift > 0:
        y_al = np.append(y[shift:], np.zeros(shift))
    else:
        y_al = np.append(np.zeros(-shift), y[:len(y) + shift])
    n = min(len(x), len(y_al))
    if lost.any() and both.any():
        # Medians, the levels floored at -100 dB: a lost frame may be silent.
        diff = np.maximum(frame_levels(y_al[:n], rate, ti), -100.0) - np.maximum(frame_levels(x[:n], rate, ti), -100.0)
        res["ldb"] = float(np.median(diff[lost]) - np.median(diff[both]))
    res["warp"], res["env"] = formants(x[:n], y_al[:n], rate, ti, both)
    res["click"] = clicks(x[:n], y_al[:n], rate)
    res["hnr"] = hnr
    # Per-frame errors by the input's F0, for the pooled table.
    res["bands"] = {b: (int(np.sum(both & sel)), int(np.sum(both & sel & (np.abs(np.nan_to_num(err, nan=1)) < 0.03))))
                    for b, sel in bands(fi).items()}
    return res


def bands(fi):
    return {"<80": (fi > 0) & (fi < 80), "80-95": (fi >= 80) & (fi < 95),
            "95-250": (fi >= 95) & (fi < 250), ">=250": fi >= 250}


def fmt(v, form):
    return "-" if v is None or (isinstance(v, float) and math.isnan(v)) else format(v, form)


SUMMARY = [("in3", ".1f", "mean"), ("min", ".1f", None), ("|med|", ".2f", None), ("oct", ".1f", "mean"),
           ("up", ".1f", "mean"), ("lost", ".1f", "mean"), ("lmax", ".1f", None), ("run", ".1f", "mean"),
           ("ldb", ".1f", "mean"), ("kept", ".0f", "mean"), ("warp", ".2f", "mean"),
           ("env", ".1f", "mean"),
           ("click", ".1f", None), ("hnr", ".1f", "mean")]


def summary(rs):
    """Means over recordings (min: the worst in3; lmax: the most lost;
    click: the loudest)."""
    def mean(k, f=lambda v: v):
        v = [f(r[k]) for r in rs if r.get(k) is not None]
        return float(np.mean(v)) if v else None
    out = {k: mean(k) for k, _, how in SUMMARY if how == "mean"}
    in3 = [r["in3"] for r in rs if r.get("in3") is not None]
    lost = [r["lost"] for r in rs if r.get("lost") is not None]
    ck = [r["click"] for r in rs if r.get("click") is not None]
    out["min"] = min(in3) if in3 else None
    out["lmax"] = max(lost) if lost else None
    out["|med|"] = mean("med", abs)
    out["click"] = max(ck) if ck else None
    return out


def targets(by, part_names, pitches, p):
    """The robust analysis's targets on a part, and every miss."""
    misses = 0
    for pitch in pitches:
        def get(tool, name):
            return by.get((name, tool, pitch))
        rob = [get("tessivar-robust", n) for n in part_names]
        if any(r is None for r in rob):
            continue
        psola = [get("praat-psola", n) for n in part_names]
        r3 = [get("rubberband-3F", n) for n in part_names]
        def mean(rs, k):
            v = [r[k] for r in rs if r and r.get(k) is not None]
            return float(np.mean(v)) if v else float("nan")
        checks = [("in3 mean >= overlap-add's", mean(rob, "in3"), mean(psola, "in3"), lambda a, b: a >= b),
                  ("lost mean <= 3", mean(rob, "lost"), 3.0, lambda a, b: a <= b),
                  ("oct mean <= 0.5", mean(rob, "oct"), 0.5, lambda a, b: a <= b),
                  ("hnr mean >= R3's", mean(rob, "hnr"), mean(r3, "hnr"), lambda a, b: a >= b)]
        for what, a, b, ok in checks:
            if not math.isnan(b) and not ok(a, b):
                misses += 1
                p(f"  {pitch:4d} %: {what}: {a:.2f} against {b:.2f}")
        for n, r, q, o in zip(part_names, rob, r3, psola):
            if q and r.get("in3") is not None and q.get("in3") is not None and r["in3"] < q["in3"]:
                misses += 1
                p(f"  {pitch:4d} % {n}: in3 {r['in3']:.1f} below R3's {q['in3']:.1f}")
            better = min([v["lost"] for v in (q, o) if v and v.get("lost") is not None], default=None)
            if better is not None and r["lost"] > better + 2:
                misses += 1
                p(f"  {pitch:4d} % {n}: lost {r['lost']:.1f} more than 2 above the better peer's {better:.1f}")
            if r.get("med") is not None and abs(r["med"]) > 0.2:
                misses += 1
                p(f"  {pitch:4d} % {n}: median error {r['med']:+.2f} %")
    if not misses:
        p("  every target met")


def report(results, toolnames, recordings, parts, out):
    rows = [r for r in results if "error" not in r]
    errors = [r for r in results if "error" in r]
    by = {(r["recording"], r["tool"], r["pitch"]): r for r in rows}
    cols = ["in3", "med", "oct", "up", "lost", "run", "ldb", "kept", "warp", "env", "click", "hnr", "delay_ms", "lag_ms"]
    forms = {"in3": ".1f", "med": "+.2f", "oct": ".1f", "up": ".1f", "lost": ".1f", "run": ".1f", "ldb": "+.1f",
             "kept": ".0f", "warp": ".2f", "env": ".1f", "click": ".1f", "hnr": ".1f", "delay_ms": ".1f",
             "lag_ms": ".1f"}
    pitches = sorted({r["pitch"] for r in rows})
    with open(os.path.join(out, "results.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["recording", "part", "tool", "pitch"] + cols)
        for r in rows:
            w.writerow([r["recording"], parts[r["recording"]], r["tool"], r["pitch"]] + [r.get(c) for c in cols])
    lines = []
    p = lines.append
    p(f"Voice quality, {datetime.date.today().isoformat()}")
    p("")
    p("Per recording: voiced frames within 3 % of the asked ratio (in3, %) and voicing lost (lost, %)")
    p(f"{'recording':16s} {'pitch':>5s} " + " ".join(f"{t[:14]:>14s}" for t in toolnames))
    for name in recordings:
        for pitch in pitches:
            cells = []
            for t in toolnames:
                r = by.get((name, t, pitch))
                cells.append(f"{fmt(r and r.get('in3'), '.1f'):>6s} {fmt(r and r.get('lost'), '.1f'):>5s}" if r else "")
            if any(cells):
                p(f"{name:16s} {pitch:5d} " + " ".join(f"{c:>14s}" for c in cells))
    p("")
    p("Per recording and tool, every measure")
    p(f"{'recording':16s} {'pitch':>5s} {'tool':14s} " + " ".join(f"{c[:6]:>6s}" for c in cols))
    for name in recordings:
        for pitch in pitches:
            for t in toolnames:
                r = by.get((name, t, pitch))
                if r:
                    p(f"{name:16s} {pitch:5d} {t:14s} " + " ".join(f"{fmt(r.get(c), forms[c]):>6s}" for c in cols))
    for part in ("tuning", "held-out"):
        names = [n for n in recordings if parts[n] == part]
        if not names:
            continue
        p("")
        p(f"The {part} part ({len(names)} recordings): frames within 3 %, pooled, by the input's F0")
        p(f"{'tool':14s} {'pitch':>5s} " + " ".join(f"{b:>8s}" for b in bands(np.zeros(1))) + f" {'all':>8s}")
        for t in toolnames:
            for pitch in pitches:
                tot = {}
                for r in rows:
                    if r["tool"] == t and r["pitch"] == pitch and r["recording"] in names:
                        for b, (n, k) in r["bands"].items():
                            a = tot.setdefault(b, [0, 0])
                            a[0] += n
                            a[1] += k
                if not tot:
                    continue
                allf = sum(v[0] for v in tot.values())
                allk = sum(v[1] for v in tot.values())
                cells = [fmt(100 * tot[b][1] / tot[b][0], ".1f") if b in tot and tot[b][0] else "-"
                         for b in bands(np.zeros(1))]
                p(f"{t:14s} {pitch:5d} " + " ".join(f"{c:>8s}" for c in cells)
                  + f" {fmt(100 * allk / allf if allf else None, '.1f'):>8s}")
        p("")
        p(f"The {part} part: mean over recordings (min: the worst in3; lmax: the most lost; click: the loudest)")
        p(f"{'tool':14s} {'pitch':>5s} " + " ".join(f"{k:>6s}" for k, _, _ in SUMMARY))
        for t in toolnames:
            for pitch in pitches:
                rs = [r for r in rows if r["tool"] == t and r["pitch"] == pitch and r["recording"] in names]
                if not rs:
                    continue
                sm = summary(rs)
                p(f"{t:14s} {pitch:5d} " + " ".join(f"{fmt(sm[k], f):>6s}" for k, f, _ in SUMMARY))
        p("")
        p(f"The {part} part: the robust analysis's targets missed")
        targets(by, names, pitches, p)
    for r in errors:
        p(f"FAILED {r['recording']} {r['tool']} {r['pitch']}: {r['error']}")
    text = "\n".join(lines)
    with open(os.path.join(out, "report.txt"), "w") as f:
        f.write(text + "\n")
    print(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True, help="the tessivar command line")
    ap.add_argument("--work", required=True, help="folder for recordings, outputs and the report")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--only", nargs="*", help="recordings to run (default: all)")
    ap.add_argument("--part", choices=("tuning", "held-out"), help="only the recordings of one part")
    ap.add_argument("--tools", nargs="*", help="tools to run (default: all)")
    ap.add_argument("--pitches", nargs="*", type=int, help="pitches to run (default: all)")
    ap.add_argument("--fresh", action="store_true", help="remake tessivar's outputs (the peers' are kept)")
    args = ap.parse_args()
    missing = corpus.missing_sources()
    if missing:
        sys.exit("missing recordings (install " + " ".join(corpus.PACKAGES) + "): " + ", ".join(missing[:3]))
    rec_dir = os.path.join(args.work, "recordings")
    listed = corpus.names()
    parts = dict(listed)
    if not all(os.path.exists(os.path.join(rec_dir, n + ".wav")) for n, _ in listed):
        made = corpus.build(rec_dir)
    else:
        made = {n: (os.path.join(rec_dir, n + ".wav"), "") for n, _ in listed}
    names = [n for n, part in listed if (not args.only or n in args.only) and (not args.part or part == args.part)]
    all_tools = tools(args.cli, os.path.abspath(args.work))
    toolnames = [t for t in all_tools if not args.tools or t in args.tools]
    pitches = [q for q in PITCHES if not args.pitches or q in args.pitches]
    out_dir = os.path.join(args.work, "outputs")
    os.makedirs(out_dir, exist_ok=True)
    if args.fresh:
        for f in os.listdir(out_dir):
            if ".tessivar" in f:
                os.remove(os.path.join(out_dir, f))
    with ProcessPoolExecutor(args.jobs) as pool:
        list(pool.map(in_track, [made[n][0] for n in names]))
        jobs = []
        for n in names:
            for t in toolnames:
                for q in pitches:
                    if t in FEW_TOOLS and q not in FEW_PITCHES:
                        continue
                    out = os.path.join(out_dir, f"{n}.{t}.{q}.wav")
                    jobs.append((n, made[n][0], t, all_tools[t](made[n][0], out + ".tmp.wav", q), q, out))
        # The slowest tools first, so that the pool ends together.
        jobs.sort(key=lambda j: j[2] != "rubberband-3F")
        results = list(pool.map(measure, jobs))
    print("Recordings:")
    for n in names:
        print(f"  {n:16s} {parts[n]:8s} {made[n][1]}")
    print()
    report(results, toolnames, names, parts, args.work)


if __name__ == "__main__":
    main()
