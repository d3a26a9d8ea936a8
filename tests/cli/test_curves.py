#!/usr/bin/env python3
"""tessivar process with a pitch that moves (--pitch-curve) and formants that
move (--formant), run as a user runs it, on a synthetic vowel made here.

Usage: test_curves.py PATH-TO-TESSIVAR [unittest options]
"""
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np
import soundfile as sf

TESSIVAR = None
RATE = 16000
F0 = 150.0


def vowel(seconds, f0=F0, rate=RATE):
    """A pulse train at f0 (Hz, or a function of the time in seconds)
    through three formant resonators, peak 0.5."""
    n = int(seconds * rate)
    x = np.zeros(n)
    if callable(f0):
        phase = np.cumsum([f0(t / rate) / rate for t in range(n)])
        x[np.flatnonzero(np.diff(np.floor(phase), prepend=-1.0) > 0)] = 1.0
    else:
        x[(np.arange(0, n / rate, 1.0 / f0) * rate).astype(int)] = 1.0
    for hz, bw in ((700.0, 90.0), (1200.0, 110.0), (2500.0, 160.0)):
        r = np.exp(-np.pi * bw / rate)
        a1, a2 = -2 * r * np.cos(2 * np.pi * hz / rate), r * r
        y = np.zeros(n)
        for t in range(n):
            y[t] = x[t] - a1 * (y[t - 1] if t >= 1 else 0) - a2 * (y[t - 2] if t >= 2 else 0)
        x = y
    return (0.5 * x / np.max(np.abs(x))).astype(np.float32)


def period(x, start, window, expected):
    """The lag (samples) of the highest normalised autocorrelation within
    0.7 .. 1.4 times `expected`, and that correlation."""
    a = x[start:start + window]
    best, lag = -1.0, 0
    for k in range(int(0.7 * expected), int(1.4 * expected) + 1):
        b = x[start + k:start + k + window]
        c = float(np.dot(a, b) / (np.sqrt(np.dot(a, a) * np.dot(b, b)) + 1e-12))
        if c > best:
            best, lag = c, k
    return lag, best


class CurveTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.voice = os.path.join(self.dir, "voice.wav")
        sf.write(self.voice, vowel(3.0), RATE, subtype="FLOAT")

    def tearDown(self):
        self.tmp.cleanup()

    def file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run_cli(self, *args):
        return subprocess.run([TESSIVAR, *args], capture_output=True, text=True)

    def process(self, out, *options):
        result = self.run_cli("process", self.voice, os.path.join(self.dir, out), "--quiet", "--force", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sf.read(os.path.join(self.dir, out), dtype="float32")[0]

    def test_bad_curve_files_are_refused_with_their_line_and_reason(self):
        cases = [
            ("0 100\n1 abc\n", ":2: the pitch 'abc' is not a number"),
            ("0 100\n\n# a comment\nx 120\n", ":4: the time 'x' is not a number"),
            ("0 100\n0.5 7st\n", ":2: is in semitones where the lines before are in percent"),
            ("0 100\n2 120\n1 130\n", ":3: its time is not later than the point before's (line 2)"),
            ("0 100\n1 300\n", ":2: the pitch 300 % is outside 33 to 250 %"),
            ("0 0st\n1 17st\n", ":2: the pitch 17 st"),
            ("0.5\n", ":1: needs a time and a pitch"),
            ("# nothing\n", ": holds no points"),
            ('File type = "ooTextFile"\nObject class = "PitchTier"\n\nxmin = 0\nxmax = 1\n'
             "points: size = 2\npoints [1]:\n    number = 0.1\n    value = 120\n", ":6: says 2 points, but holds 1"),
            ('File type = "ooTextFile"\nObject class = "IntensityTier"\n', ":2: Object class \"IntensityTier\" is not a PitchTier"),
            ('File type = "ooTextFile"\nObject class = "PitchTier"\n\n0\n1\n1\n0.5\n1e999\n', ":8: '1e999' is not a number"),
        ]
        for i, (text, reason) in enumerate(cases):
            path = self.file("bad%d.txt" % i, text)
            result = self.run_cli("process", self.voice, os.path.join(self.dir, "out.wav"), "--pitch-curve", path)
            self.assertEqual(result.returncode, 2, text)
            self.assertIn(path + reason, result.stderr, text)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "out.wav")))
        for options, reason in [(["--pitch-curve", self.file("ok.txt", "0 100\n"), "--pitch", "120"], "does not go with"),
                                (["--formant", "40"], "--formant 40 is outside 50 to 200"),
                                (["--pitch-curve", os.path.join(self.dir, "missing.txt")], "missing.txt: cannot be read")]:
            result = self.run_cli("process", self.voice, os.path.join(self.dir, "out.wav"), *options)
            self.assertEqual(result.returncode, 2, options)
            self.assertIn(reason, result.stderr)

    def test_output_pitch_follows_the_curve(self):
        points = [(0.4, 80.0), (1.4, 160.0), (1.8, 160.0), (2.6, 110.0)]
        curve = self.file("curve.txt", "".join("%g %g\n" % p for p in points))
        out = self.process("curved.wav", "--pitch-curve", curve)
        times, ratios = np.array([p[0] for p in points]), np.array([p[1] / 100 for p in points])
        within = total = 0
        for start in range(RATE // 2, len(out) - RATE // 10, RATE // 50):
            ratio = float(np.interp(start / RATE + 0.01, times, ratios))
            expected = RATE / (F0 * ratio)
            lag, score = period(out, start, int(4 * expected), expected)
            total += 1
            within += score > 0.5 and abs(lag / expected - 1) < 0.03
        self.assertGreaterEqual(within, 0.95 * total, "%d of %d windows within 3 %%" % (within, total))

    def test_pitch_tier_forms_and_point_files_give_the_same_output(self):
        points = [(0.2, 120.0), (1.5, 90.0), (2.5, 140.0)]
        plain = self.file("plain.txt", "".join("%g, %g%%\n" % p for p in points))
        long_form = self.file("long.PitchTier", 'File type = "ooTextFile"\nObject class = "PitchTier"\n\n'
                              "xmin = 0 \nxmax = 3 \npoints: size = 3 \n" +
                              "".join("points [%d]:\n    number = %g \n    value = %g \n" % (i + 1, t, v)
                                      for i, (t, v) in enumerate(points)))
        short_form = self.file("short.PitchTier", 'File type = "ooTextFile"\nObject class = "PitchTier"\n\n0\n3\n3\n' +
                               "".join("%g\n%g\n" % p for p in points))
        utf16 = os.path.join(self.dir, "utf16.PitchTier")
        with open(long_form, encoding="utf-8") as f, open(utf16, "wb") as g:
            g.write(f.read().encode("utf-16"))
        reference = self.process("plain.wav", "--pitch-curve", plain)
        for path in (long_form, short_form, utf16):
            np.testing.assert_array_equal(self.process("tier.wav", "--pitch-curve", path), reference, path)
        self.assertFalse(np.array_equal(reference, self.process("held.wav", "--pitch", "120")))

    def test_formant_moves_the_voice_and_keeps_its_length(self):
        same = self.process("same.wav")
        moved = self.process("moved.wav", "--formant", "125")
        self.assertEqual(len(moved), len(same))
        np.testing.assert_array_equal(self.process("hundred.wav", "--formant", "100"), same)
        self.assertGreater(float(np.max(np.abs(moved - same))), 0.01)


    def test_presets_carry_the_formant_in_a_key_of_its_own(self):
        env = dict(os.environ, TESSIVAR_REGISTRY_DIR=os.path.join(self.dir, "registry"))
        stores = {
            "ini": lambda name: ["--preset-ini", os.path.join(self.dir, name + ".ini"), "--section", "Voice"],
            "xml": lambda name: ["--preset-xml", os.path.join(self.dir, name + ".xml"), "--element", "Presets/Voice"],
            "reg": lambda name: ["--preset-reg", "HKCU\\Software\\Tessivar\\" + name],
        }

        def save(store, *options):
            result = subprocess.run([TESSIVAR, "save-preset", *store, "--pitch", "120", *options],
                                    capture_output=True, text=True, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout

        def contents(kind, name):
            if kind == "reg":
                folder = os.path.join(self.dir, "registry")
                blobs = []
                for name in sorted(os.listdir(folder)):
                    with open(os.path.join(folder, name), "rb") as f:
                        blobs.append(f.read())
                return b"".join(blobs)
            with open(os.path.join(self.dir, name + "." + kind), "rb") as f:
                return f.read()

        moved = self.process("moved.wav", "--pitch", "120", "--formant", "130", "--analysis", "design")
        plain = self.process("plain.wav", "--pitch", "120", "--analysis", "design")  # presets that name none
        for kind, store in stores.items():
            # A default preset is written as the plug-in has always written it.
            save(store("plain"))
            save(store("plain"))  # as an update rewrites it
            before = contents(kind, "plain")
            save(store("plain"), "--formant", "100")
            self.assertEqual(contents(kind, "plain"), before, kind)
            self.assertNotIn(b"F\0o\0r\0m" if kind == "reg" else b"Formant", before, kind)
            self.assertIn("formant 130 %", save(store("moved"), "--formant", "130"))
            out = os.path.join(self.dir, "from-preset.wav")
            result = subprocess.run([TESSIVAR, "process", self.voice, out, "--quiet", "--force", *store("moved")],
                                    capture_output=True, text=True, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            np.testing.assert_array_equal(sf.read(out, dtype="float32")[0], moved, kind)
            # Saved over at 100, the preset keeps no old shift.
            self.assertNotIn("formant", save(store("moved"), "--formant", "100"))
            result = subprocess.run([TESSIVAR, "process", self.voice, out, "--quiet", "--force", *store("moved")],
                                    capture_output=True, text=True, env=env)
            np.testing.assert_array_equal(sf.read(out, dtype="float32")[0], plain, kind)
        result = subprocess.run([TESSIVAR, "save-preset", *stores["ini"]("bad"), "--formant", "12.5"],
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 2)


    def test_intonation_against_the_voice_s_own_course(self):
        # A voice gliding from 120 to 180 Hz and back, median 150 Hz.
        glide = lambda t: 150.0 * 1.2 ** np.sin(2 * np.pi * t / 3.0)  # noqa: E731
        sf.write(self.voice, vowel(3.0, glide), RATE, subtype="FLOAT")
        contour = self.file("target.txt", "0 110\n3 220\n")
        cases = [  # options, the output's pitch at time t
            (["--pitch-range", "0"], lambda t: 150.0),
            (["--pitch-range", "200"], lambda t: 150.0 * 1.2 ** (2 * np.sin(2 * np.pi * t / 3.0))),
            (["--pitch-median", "200"], lambda t: 200.0 * 1.2 ** np.sin(2 * np.pi * t / 3.0)),
            (["--pitch", "80", "--pitch-range", "50"], lambda t: 120.0 * 1.2 ** (0.5 * np.sin(2 * np.pi * t / 3.0))),
            (["--target-contour", contour], lambda t: 110.0 + 110.0 * t / 3.0),
        ]
        for options, wanted in cases:
            out = self.process("intoned.wav", *options)
            within = total = 0
            for start in range(RATE // 4, len(out) - RATE // 4, RATE // 25):
                expected = RATE / wanted(start / RATE + 0.01)
                lag, score = period(out, start, int(3 * expected), expected)
                total += 1
                within += score > 0.5 and abs(lag / expected - 1) < 0.03
            self.assertGreaterEqual(within, 0.9 * total, "%s: %d of %d windows within 3 %%" % (options, within, total))
        for options, reason in [(["--target-contour", contour, "--pitch", "120"], "does not go with"),
                                (["--pitch-range", "500"], "outside 0 to 400"),
                                (["--pitch-median", "10"], "outside 40 to 1000"),
                                (["--target-contour", self.file("st.txt", "0 1st\n")], ":1: a contour is in Hz")]:
            result = self.run_cli("process", self.voice, os.path.join(self.dir, "x.wav"), *options)
            self.assertEqual(result.returncode, 2, options)
            self.assertIn(reason, result.stderr)


    def test_inspect_draws_the_asked_curve_or_contour_as_the_target(self):
        ns = "{http://www.w3.org/2000/svg}"
        # The frequency axis runs from 40 Hz (y 364) to 1000 Hz (y 28), time
        # from x 56 to x 944 over the recording's 3 s.
        hz = lambda y: 40.0 * 25.0 ** ((364.0 - y) / 336.0)  # noqa: E731
        seconds = lambda x: 3.0 * (x - 56.0) / 888.0  # noqa: E731
        curve = self.file("curve.txt", "0.5 80\n2.5 160\n")
        contour = self.file("contour.txt", "0 120\n1 160\n2 200\n3 240\n")
        cases = [(["--pitch-curve", curve], lambda t: F0 * np.interp(t, [0.5, 2.5], [0.8, 1.6])),
                 (["--target-contour", contour], lambda t: 120.0 + 40.0 * t)]
        for options, wanted in cases:
            out = os.path.join(self.dir, "out.wav")
            image = os.path.join(self.dir, "pitch.svg")
            self.assertEqual(self.run_cli("process", self.voice, out, "--force", "--quiet", *options).returncode, 0)
            result = self.run_cli("inspect", self.voice, out, "--image", image, "--force", *options)
            self.assertEqual(result.returncode, 0, result.stderr)
            groups = list(ET.parse(image).getroot().iter(ns + "g"))
            self.assertEqual([g.get("class") for g in groups], ["target", "contour", "contour"], options)
            points = [tuple(map(float, p.split(","))) for line in groups[0].iter(ns + "polyline")
                      for p in line.get("points").split()]
            inside = [(seconds(x), hz(y)) for x, y in points if 0.2 < seconds(x) < 2.8]
            self.assertGreaterEqual(len(inside), 2, options)
            for t, f in inside:
                self.assertAlmostEqual(f / wanted(t), 1.0, delta=0.02, msg="%s at %.2f s" % (options, t))


if __name__ == "__main__":
    TESSIVAR = sys.argv.pop(1)
    unittest.main()
