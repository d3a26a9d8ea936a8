"""Pitch that moves and formants that move: tessivar's --pitch-curve and
--formant against praat (overlap-add along the same curve, "Change gender")
and Rubber Band (R3 with formants, --pitchmap), on the quality benchmark's
recordings, with praat as the judge as in quality.py.

  formant  every recording at formant factors FORMANTS and pitches 100 and
           150 %: the warp that maps the input's mean LPC envelope onto the
           output's (quality.formants: 8 kHz, order 10), which should be the
           factor, and the same from the smoothed long-term spectra (ltas);
           the share of recordings within 3 % of the factor; in3 at the
           asked pitch; hnr.
  curve    every recording along a ramp from 80 % (at 10 % of its length)
           to 150 % (at 90 %), and at the constant 110 %: in3 against the
           curve's ratio at each input frame, oct, lost, and click (energy
           above a band-limited input's band, quality.clicks) next to the
           constant shift's.

Run: /usr/bin/python3 bench/quality/motion.py --cli build/linux/bin/tessivar
     [--work build/quality-motion] [--part tuning|held-out]
"""

import argparse
import math
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.signal import resample_poly, welch

import corpus
import quality as q

HERE = os.path.dirname(os.path.abspath(__file__))
FORMANTS = (80, 90, 112, 125)
FORMANT_PITCHES = (100, 150)
RAMP = (0.1, 0.8, 0.9, 1.5)  # from 80 % at 10 % of the length to 150 % at 90 %
CONSTANT = 110


def ramp_ratio(t, seconds):
    a, ra, b, rb = RAMP
    return np.interp(t, [a * seconds, b * seconds], [ra, rb])


def run(argv, out):
    if not os.path.exists(out):
        r = subprocess.run(argv, capture_output=True)
        if r.returncode != 0 or not os.path.exists(out + ".tmp.wav"):
            raise RuntimeError(" ".join(argv) + ": " + r.stderr.decode()[-300:])
        os.replace(out + ".tmp.wav", out)


def aligned(x, y, rate, ti, fi, to, fo, ratio):
    """The output track at the input's frames, at the lag (within
    quality.LAG_REACH of the loudness lag) where most frames fit `ratio`
    (an array, per input frame); and y shifted to that lag."""
    delay = q.envelope_delay(x, y, rate) / rate
    best, lag = -1, delay
    for d in np.arange(-q.LAG_REACH, q.LAG_REACH + q.LAG_STEP / 2, q.LAG_STEP):
        at, _ = q.track_at(ti + delay + d, to, fo)
        both = (fi > 0) & (at > 0)
        score = int(np.sum(np.abs(at[both] / (fi[both] * ratio[both]) - 1) < 0.03))
        if score > best:
            best, lag = score, delay + d
    fo_at, ok = q.track_at(ti + lag, to, fo)
    shift = int(round(lag * rate))
    y_al = np.append(y[shift:], np.zeros(shift)) if shift > 0 else np.append(np.zeros(-shift), y[:len(y) + shift])
    return fo_at, ok, y_al[:len(x)]


def smoothed_spectrum(x, rate):
    """The long-term average spectrum (dB), smoothed over 200 Hz."""
    f, p = welch(x, rate, nperseg=2048)
    k = max(1, int(200 / (f[1] - f[0])))
    return f, np.convolve(10 * np.log10(p + 1e-20), np.ones(k) / k, mode="same")


def spectrum_warp(x, y, rate):
    """The warp that best maps the input's smoothed long-term spectrum onto
    the output's over 300 .. 3500 Hz, a level aside: a second judge of the
    formant shift, from the whole recording rather than its voiced frames'
    order-10 envelopes, which narrow formants and low voices mislead."""
    f, a = smoothed_spectrum(x, rate)
    _, b = smoothed_spectrum(y, rate)
    best, warp = np.inf, 1.0
    for alpha in np.arange(0.70, 1.6001, 0.005):
        sel = (f >= 300) & (f <= 3500) & (f * alpha <= min(0.95 * rate / 2, 3800))
        d = np.interp(f[sel] * alpha, f, b) - a[sel]
        cost = np.mean((d - d.mean()) ** 2)
        if cost < best:
            best, warp = cost, float(alpha)
    return warp


def judge(path, out, ratio_of):
    rate, x = q.read(path)
    orate, y = q.read(out)
    if orate != rate:
        y = resample_poly(y, rate, orate)
    y = y[:len(x)] if len(y) >= len(x) else np.append(y, np.zeros(len(x) - len(y)))
    ti, fi, _ = q.in_track(path)
    ratio = ratio_of(ti, len(x) / rate)
    to, fo, hnr = q.track(out, 50 * float(ratio.min()), 600 * float(ratio.max()))
    fo_at, ok, y_al = aligned(x, y, rate, ti, fi, to, fo, ratio)
    vin = fi > 0
    both = vin & (fo_at > 0)
    e = fo_at[both] / (fi[both] * ratio[both]) - 1
    res = {"in3": 100 * float(np.mean(np.abs(e) < 0.03)) if len(e) else None,
           "oct": 100 * float(np.mean(np.abs(np.log2(1 + e)) > 0.5)) if len(e) else None,
           "lost": 100 * float(np.sum(vin & ok & (fo_at == 0))) / max(1, int(vin.sum())),
           "hnr": hnr, "click": q.clicks(x, y_al, rate)}
    res["warp"], res["env"] = q.formants(x, y_al, rate, ti, both)
    res["ltas"] = spectrum_warp(x, y_al, rate)
    return res


def job(args):
    kind, name, path, tool, setting, out, cli = args
    try:
        if kind == "formant":
            formant, pitch = setting
            argv = {"tessivar": [cli, "process", path, out + ".tmp.wav", "--pitch", str(pitch), "--formant", str(formant),
                                 "--force", "--quiet", "--jobs", "1"],
                    "praat-gender": ["praat", "--run", os.path.join(HERE, "change_gender.praat"), path, out + ".tmp.wav",
                                     str(formant / 100), str(pitch / 100)]}[tool]
            run(argv, out)
            res = judge(path, out, lambda t, s: np.full(t.shape, pitch / 100))
        else:
            rate = q.read(path)[0]
            seconds = q.read(path)[1].size / rate
            a, ra, b, rb = RAMP
            if tool == "tessivar-const":
                argv = [cli, "process", path, out + ".tmp.wav", "--pitch", str(CONSTANT), "--force", "--quiet", "--jobs", "1"]
                ratio_of = lambda t, s: np.full(t.shape, CONSTANT / 100)  # noqa: E731
            else:
                ratio_of = ramp_ratio
                if tool == "tessivar":
                    curve = out + ".curve.txt"
                    with open(curve, "w") as f:
                        f.write(f"{a * seconds:.4f} {100 * ra:g}\n{b * seconds:.4f} {100 * rb:g}\n")
                    argv = [cli, "process", path, out + ".tmp.wav", "--pitch-curve", curve, "--force", "--quiet", "--jobs", "1"]
                elif tool == "rubberband-3F":
                    # A map is a step at each line: one every 5 ms.
                    pitchmap = out + ".map.txt"
                    with open(pitchmap, "w") as f:
                        for frame in range(0, int(seconds * rate), max(1, rate // 200)):
                            f.write(f"{frame} {12 * math.log2(ramp_ratio(frame / rate, seconds)):.5f}\n")
                    argv = ["rubberband", "-q", "-3", "-F", "--pitchmap", pitchmap, path, out + ".tmp.wav"]
                else:
                    argv = ["praat", "--run", os.path.join(HERE, "psola_curve.praat"), path, out + ".tmp.wav",
                            str(a * seconds), str(ra), str(b * seconds), str(rb)]
            run(argv, out)
            res = judge(path, out, ratio_of)
        res.update({"kind": kind, "recording": name, "tool": tool, "setting": setting})
        return res
    except Exception as error:  # noqa: BLE001 - one failing tool must not stop the table
        return {"kind": kind, "recording": name, "tool": tool, "setting": setting, "error": str(error)[-300:]}


def mean(rows, key):
    v = [r[key] for r in rows if r.get(key) is not None]
    return sum(v) / len(v) if v else float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--work", default=os.path.join(HERE, "..", "..", "build", "quality-motion"))
    p.add_argument("--part", choices=("tuning", "held-out"))
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    a = p.parse_args()
    made = corpus.build(os.path.join(a.work, "in"))
    chosen = [(n, part) for n, part in corpus.names() if a.part in (None, part)]
    jobs = []
    for name, part in chosen:
        path = made[name][0]
        for formant in FORMANTS:
            for pitch in FORMANT_PITCHES:
                for tool in ("tessivar", "praat-gender"):
                    jobs.append(("formant", name, path, tool, (formant, pitch),
                                 os.path.join(a.work, f"{name}.{tool}.f{formant}.p{pitch}.wav"), a.cli))
        for tool in ("tessivar", "tessivar-const", "rubberband-3F", "praat-psola"):
            jobs.append(("curve", name, path, tool, "ramp", os.path.join(a.work, f"{name}.{tool}.ramp.wav"), a.cli))
    with ProcessPoolExecutor(a.jobs) as pool:
        rows = list(pool.map(job, jobs))
    for r in rows:
        if "error" in r:
            print("error:", r["recording"], r["tool"], r["setting"], r["error"], file=sys.stderr)
    parts = dict(chosen)
    for part in sorted(set(parts.values()), reverse=True):
        mine = [r for r in rows if parts[r["recording"]] == part and "error" not in r]
        print(f"\n{part}: {len({r['recording'] for r in mine})} recordings, means")
        print("\nformant   pitch  tool           warp/F  within3%  ltas/F  within3%  in3    hnr")
        for formant in FORMANTS:
            for pitch in FORMANT_PITCHES:
                for tool in ("tessivar", "praat-gender"):
                    sel = [r for r in mine if r["kind"] == "formant" and r["tool"] == tool and r["setting"] == (formant, pitch)]
                    ok = [abs(r["warp"] / (formant / 100) - 1) < 0.03 for r in sel if r.get("warp")]
                    near = [abs(r["ltas"] / (formant / 100) - 1) < 0.03 for r in sel]
                    print(f"{formant:6d} {pitch:7d}  {tool:13s} {mean(sel, 'warp') / (formant / 100):7.3f} "
                          f"{100 * sum(ok) / max(1, len(ok)):8.0f}  {mean(sel, 'ltas') / (formant / 100):6.3f} "
                          f"{100 * sum(near) / max(1, len(near)):8.0f}  {mean(sel, 'in3'):5.1f}  {mean(sel, 'hnr'):5.1f}")
        print("\ncurve (80 % -> 150 %)  in3    oct   lost   click(dB, band-limited inputs)")
        for tool in ("tessivar", "tessivar-const", "rubberband-3F", "praat-psola"):
            sel = [r for r in mine if r["kind"] == "curve" and r["tool"] == tool]
            print(f"{tool:22s} {mean(sel, 'in3'):5.1f}  {mean(sel, 'oct'):5.2f}  {mean(sel, 'lost'):5.1f}  "
                  f"{mean(sel, 'click'):6.1f}")


if __name__ == "__main__":
    main()
