"""Where the period goes wrong: the engine's own view of a recording
(quality_trace) against praat's pitch of the input.

For every block the detector's window is compared with praat's median period
over the same samples, and so are each coarse candidate, the choice among
them, the pipeline's estimate (the median of three results) and every period
the search found on the band-filtered copy. A result is "ok" within 5 % of
praat's period, "half" or "double" within 10 % of those multiples.
With --plot it draws the pitch contours of the input (praat), of the
engine's estimate and periods, and of tessivar's output (praat).
"""

import argparse
import os
import subprocess
import sys

import numpy as np

import quality

HERE = os.path.dirname(os.path.abspath(__file__))


def classify(value, truth):
    r = value / truth
    if abs(r - 1) < 0.05:
        return "ok"
    if abs(r - 0.5) < 0.05:
        return "half"
    if abs(r - 2) < 0.2:
        return "double"
    if abs(r - 1) < 0.15:
        return "near"
    return "other"


ANALYSIS = "design"


def run_trace(trace_bin, wav, pitch, work):
    rate, x = quality.read(wav)
    raw = os.path.join(work, os.path.basename(wav) + ".f32")
    x.astype(np.float32).tofile(raw)
    out = subprocess.run([trace_bin, str(rate), str(pitch), raw, ANALYSIS], capture_output=True, text=True,
                         check=True).stdout
    blocks, periods = [], []
    for line in out.splitlines():
        f = line.split()
        if f[0] == "block":
            cands = [(int(f[i]), float(f[i + 1]), float(f[i + 2]), int(f[i + 3]), float(f[i + 4]))
                     for i in range(6, len(f), 5)]
            blocks.append((int(f[1]), int(f[2]), int(f[3]), float(f[4]), cands))
        else:
            periods.append((int(f[1]), int(f[3])))
    return rate, x, blocks, periods


def truth_over(ti, fi, start, end, rate):
    sel = (ti * rate >= start) & (ti * rate < end)
    v = fi[sel]
    if sel.sum() == 0 or np.mean(v > 0) < 0.8:
        return None
    return rate / np.median(v[v > 0])


def diagnose(trace_bin, wav, pitch, work, plot=None):
    rate, x, blocks, periods = run_trace(trace_bin, wav, pitch, work)
    n = rate * 1024 // 44100
    ti, fi, _ = quality.in_track(wav)
    counts = {k: {} for k in ("detector", "estimate", "best candidate", "period")}
    by_level = {}
    lost = 0
    gate_open = 0
    voiced_blocks = 0
    for pos, detected, estimate, gate, cands in blocks:
        t = truth_over(ti, fi, pos, pos + 3 * n, rate)
        if t is None:
            continue
        voiced_blocks += 1
        gate_open += gate > 0.5
        for k, v in (("detector", detected), ("estimate", estimate)):
            c = classify(v, t)
            counts[k][c] = counts[k].get(c, 0) + 1
        good = [c for c in cands if classify(c[3], t) == "ok"]
        counts["best candidate"]["ok" if good else "none ok"] = counts["best candidate"].get(
            "ok" if good else "none ok", 0) + 1
        if good and classify(detected, t) != "ok":
            lost += 1
        for level, period, strength, lag, score in cands:
            d = by_level.setdefault(level, {})
            c = classify(lag, t)
            d[c] = d.get(c, 0) + 1
    for pos, u in periods:
        t = truth_over(ti, fi, pos - u, pos + 2 * u, rate)
        if t is None:
            continue
        c = classify(u, t)
        counts["period"][c] = counts["period"].get(c, 0) + 1

    def line(name, d):
        total = sum(d.values())
        return f"  {name:16s} " + "  ".join(f"{k} {100 * v / total:5.1f}%" for k, v in sorted(d.items())) if total else ""

    print(f"{os.path.basename(wav)} at {rate} Hz, pitch {pitch}: {voiced_blocks} voiced blocks, "
          f"{len(ti)} frames")
    for k, d in counts.items():
        print(line(k, d))
    for level in sorted(by_level):
        print(line(f"level {level} lag", by_level[level]))
    if voiced_blocks:
        print(f"  a candidate was right but another chosen: {100 * lost / voiced_blocks:.1f}% of voiced blocks")
        print(f"  gate open (level > 0.5) at the end of {100 * gate_open / voiced_blocks:.1f}% of voiced blocks")
    if plot:
        draw(plot, wav, pitch, rate, ti, fi, blocks, periods, n, work)


def draw(path, wav, pitch, rate, ti, fi, blocks, periods, n, work):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    cli = os.environ.get("TESSIVAR_CLI")
    fig, ax = plt.subplots(figsize=(12, 5))
    v = fi > 0
    ax.plot(ti[v], fi[v], ".", ms=3, color="black", label="input (praat)")
    ax.plot(ti[v], fi[v] * pitch / 100, ".", ms=2, color="0.7", label=f"input x {pitch / 100:g}")
    pt = np.array([p for p, _ in periods]) / rate
    pf = rate / np.array([u for _, u in periods])
    ax.plot(pt, pf, "x", ms=3, color="tab:orange", label="periods found (engine)")
    bt = np.array([b[0] + 1.5 * n for b in blocks]) / rate
    ax.plot(bt, rate / np.array([b[2] for b in blocks]), "-", lw=1, color="tab:blue", label="estimate (engine)")
    if cli:
        out = os.path.join(work, f"diag.{os.path.basename(wav)}.{pitch}.wav")
        subprocess.run([cli, "process", wav, out, "--pitch", str(pitch), "--analysis", ANALYSIS, "--force", "--quiet"],
                       check=True)
        to, fo, _ = quality.out_track(out, pitch / 100)
        w = fo > 0
        ax.plot(to[w], fo[w], ".", ms=3, color="tab:red", label="output (praat)")
    ax.set_yscale("log")
    ax.set_ylim(40, 1200)
    ax.set_xlabel("s")
    ax.set_ylabel("Hz")
    ax.set_title(f"{os.path.basename(wav)}, pitch {pitch}")
    ax.legend(loc="upper right", fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    print(f"  picture: {path}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--trace", required=True, help="the quality_trace program")
    ap.add_argument("--work", required=True)
    ap.add_argument("--pitch", type=int, default=150)
    ap.add_argument("--plot", action="store_true", help="draw a PNG per recording into the work folder")
    ap.add_argument("--analysis", choices=("design", "robust"), default="design",
                    help="whose decisions (the detector's lines are the design's)")
    ap.add_argument("recordings", nargs="+", help="WAV files")
    args = ap.parse_args()
    global ANALYSIS
    ANALYSIS = args.analysis
    os.makedirs(args.work, exist_ok=True)
    for wav in args.recordings:
        png = os.path.join(args.work, os.path.basename(wav) + f".{args.pitch}.png") if args.plot else None
        diagnose(args.trace, wav, args.pitch, args.work, png)


if __name__ == "__main__":
    sys.exit(main())
