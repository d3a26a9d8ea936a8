"""Voice quality of tessivar and its peers on real and synthetic speech.

Every tool shifts every recording to 75, 150 and 200 % of its pitch. Praat
tracks the pitch of input and output every 10 ms; output frames are compared
with the input frames at the same time (after the tool's delay, measured by
cross-correlating the loudness envelopes, is taken out). Per recording, pitch
and tool it reports:

  in3     voiced frames (voiced in both) whose ratio is within 3 % of the asked
  med     median of (output F0 / input F0) / asked - 1, in percent
  oct     frames off by more than a factor 1.41 (octave-type errors), percent
  kept    voiced output frames / voiced input frames, percent
  warp    the frequency warp that best maps the input's mean spectral
          envelope onto the output's (1.00: formants kept)
  env     mean distance between input and output envelopes, dB
  click   output energy above the input's band relative to its total, dB
          (only where the input is band-limited below the output's Nyquist)
  hnr     output harmonics-to-noise ratio, dB (praat, cross-correlation)
  delay   the delay found and removed, ms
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
PITCHES = (75, 150, 200)
FRAME = 0.01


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
    """Lag of y behind x in samples, from the loudness envelopes (1 ms)."""
    hop = max(1, rate // 1000)
    def env(s):
        n = len(s) // hop
        e = np.sqrt(np.mean(s[:n * hop].reshape(n, hop) ** 2, axis=1) + 1e-12)
        e = np.log(e)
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
    return track(path, 50, 600)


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
    to, fo, hnr = track(out, 50 * min(1, ratio), 600 * max(1, ratio))
    # Output frame at input time t + delay.
    step = to[1] - to[0] if len(to) > 1 else FRAME
    idx = np.round((ti + delay / rate - to[0]) / step).astype(int)
    ok = (idx >= 0) & (idx < len(fo))
    fo_at = np.zeros_like(fi)
    fo_at[ok] = fo[idx[ok]]
    vin = fi > 0
    both = vin & (fo_at > 0)
    err = np.full(fi.shape, np.nan)
    err[both] = fo_at[both] / (fi[both] * ratio) - 1
    e = err[both]
    res = {"recording": name, "tool": tool, "pitch": pitch, "delay_ms": 1000 * delay / rate,
           "frames": int(vin.sum())}
    if len(e):
        res["in3"] = 100 * float(np.mean(np.abs(e) < 0.03))
        res["med"] = 100 * float(np.median(e))
        res["oct"] = 100 * float(np.mean(np.abs(np.log2(1 + e)) > 0.5))
    res["kept"] = 100 * float((fo > 0).sum()) / max(1, int(vin.sum())) * (len(ti) / max(1, len(to)))
    # Shift y so that its frames line up with x for the envelope and spectrum.
    if delay > 0:
        y_al = np.append(y[delay:], np.zeros(delay))
    else:
        y_al = np.append(np.zeros(-delay), y[:len(y) + delay])
    n = min(len(x), len(y_al))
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


def report(results, toolnames, recordings, out):
    rows = [r for r in results if "error" not in r]
    errors = [r for r in results if "error" in r]
    by = {(r["recording"], r["tool"], r["pitch"]): r for r in rows}
    cols = ["in3", "med", "oct", "kept", "warp", "env", "click", "hnr", "delay_ms"]
    forms = {"in3": ".1f", "med": "+.2f", "oct": ".1f", "kept": ".0f", "warp": ".2f", "env": ".1f",
             "click": ".1f", "hnr": ".1f", "delay_ms": ".1f"}
    with open(os.path.join(out, "results.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["recording", "tool", "pitch"] + cols)
        for r in rows:
            w.writerow([r["recording"], r["tool"], r["pitch"]] + [r.get(c) for c in cols])
    lines = []
    p = lines.append
    p(f"Voice quality, {datetime.date.today().isoformat()}")
    p("")
    p("Per recording: voiced frames within 3 % of the asked ratio (in3, %) and median error (med, %)")
    head = f"{'recording':12s} {'pitch':>5s} " + " ".join(f"{t[:14]:>14s}" for t in toolnames)
    p(head)
    for name in recordings:
        for pitch in PITCHES:
            cells = []
            for t in toolnames:
                r = by.get((name, t, pitch))
                cells.append(f"{fmt(r and r.get('in3'), '.1f'):>6s} {fmt(r and r.get('med'), '+.2f'):>7s}")
            p(f"{name:12s} {pitch:5d} " + " ".join(f"{c:>14s}" for c in cells))
    p("")
    p("Per recording and tool, every measure")
    p(f"{'recording':12s} {'pitch':>5s} {'tool':14s} " + " ".join(f"{c[:6]:>6s}" for c in cols))
    for name in recordings:
        for pitch in PITCHES:
            for t in toolnames:
                r = by.get((name, t, pitch))
                if r:
                    p(f"{name:12s} {pitch:5d} {t:14s} " + " ".join(f"{fmt(r.get(c), forms[c]):>6s}" for c in cols))
    p("")
    p("Pooled over all recordings: frames within 3 %, by the input's F0")
    p(f"{'tool':14s} {'pitch':>5s} " + " ".join(f"{b:>8s}" for b in bands(np.zeros(1))) + f" {'all':>8s}")
    for t in toolnames:
        for pitch in PITCHES:
            tot = {}
            for r in rows:
                if r["tool"] == t and r["pitch"] == pitch:
                    for b, (n, k) in r["bands"].items():
                        a = tot.setdefault(b, [0, 0])
                        a[0] += n
                        a[1] += k
            allf = sum(v[0] for v in tot.values())
            allk = sum(v[1] for v in tot.values())
            cells = [fmt(100 * tot[b][1] / tot[b][0], ".1f") if b in tot and tot[b][0] else "-" for b in bands(np.zeros(1))]
            p(f"{t:14s} {pitch:5d} " + " ".join(f"{c:>8s}" for c in cells) + f" {fmt(100 * allk / allf if allf else None, '.1f'):>8s}")
    p("")
    p("Summary per tool and pitch: mean over recordings (click: the loudest)")
    p(f"{'tool':14s} {'pitch':>5s} {'in3':>6s} {'min':>6s} {'|med|':>6s} {'oct':>6s} {'kept':>6s} {'warp':>6s} {'env':>6s} {'click':>6s} {'hnr':>6s}")
    for t in toolnames:
        for pitch in PITCHES:
            rs = [r for r in rows if r["tool"] == t and r["pitch"] == pitch]
            def mean(k, f=lambda v: v):
                v = [f(r[k]) for r in rs if r.get(k) is not None]
                return float(np.mean(v)) if v else None
            in3 = [r["in3"] for r in rs if r.get("in3") is not None]
            ck = [r["click"] for r in rs if r.get("click") is not None]
            p(f"{t:14s} {pitch:5d} {fmt(mean('in3'), '.1f'):>6s} {fmt(min(in3) if in3 else None, '.1f'):>6s} "
              f"{fmt(mean('med', abs), '.2f'):>6s} {fmt(mean('oct'), '.1f'):>6s} {fmt(mean('kept'), '.0f'):>6s} "
              f"{fmt(mean('warp'), '.2f'):>6s} {fmt(mean('env'), '.1f'):>6s} {fmt(max(ck) if ck else None, '.1f'):>6s} "
              f"{fmt(mean('hnr'), '.1f'):>6s}")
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
    ap.add_argument("--tools", nargs="*", help="tools to run (default: all)")
    ap.add_argument("--fresh", action="store_true", help="remake tessivar's outputs (the peers' are kept)")
    args = ap.parse_args()
    missing = corpus.missing_sources()
    if missing:
        sys.exit("missing recordings (install " + " ".join(corpus.PACKAGES) + "): " + ", ".join(missing[:3]))
    rec_dir = os.path.join(args.work, "recordings")
    made = corpus.build(rec_dir) if not os.path.isdir(rec_dir) or not os.listdir(rec_dir) else {
        n: (os.path.join(rec_dir, n + ".wav"), "") for n in list(corpus.REAL) + list(corpus.SYNTHETIC)}
    names = [n for n in made if not args.only or n in args.only]
    all_tools = tools(args.cli, os.path.abspath(args.work))
    toolnames = [t for t in all_tools if not args.tools or t in args.tools]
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
                for p in PITCHES:
                    out = os.path.join(out_dir, f"{n}.{t}.{p}.wav")
                    jobs.append((n, made[n][0], t, all_tools[t](made[n][0], out + ".tmp.wav", p), p, out))
        results = list(pool.map(measure, jobs))
    print("Recordings:")
    for n in names:
        print(f"  {n:12s} {made[n][1]}")
    print()
    report(results, toolnames, names, args.work)


if __name__ == "__main__":
    main()
