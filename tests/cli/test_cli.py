#!/usr/bin/env python3
"""The tessivar command, run as a user runs it, on real files made here.

Usage: test_cli.py PATH-TO-TESSIVAR PATH-TO-STREAM-REFERENCE [unittest options]
"""
import math
import os
import pty
import random
import shlex
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

TESSIVAR = None
STREAM_REFERENCE = None  # the plug-in's own stream on a file (stream_reference.cpp)

PCM16, PCM24, FLOAT = "pcm16", "pcm24", "float"


def make_frames(frames, channels, seed, same_channels=False, peak=1.0):
    """Seeded noise with a voiced component, as float frames in -peak..peak."""
    rng = random.Random(seed)
    out = []
    for i in range(frames):
        v = 0.6 * math.sin(2 * math.pi * 140 * i / 8000.0) + 0.4 * rng.uniform(-1, 1)
        v *= peak
        row = [v] * channels if same_channels else [v * (1 - 0.3 * c) for c in range(channels)]
        out.append(row)
    return out


def encode(frames, kind):
    data = bytearray()
    for row in frames:
        for v in row:
            if kind == PCM16:
                data += struct.pack("<h", max(-32768, min(32767, int(round(v * 32768)))))
            elif kind == PCM24:
                s = max(-8388608, min(8388607, int(round(v * 8388608))))
                data += struct.pack("<i", s)[:3]
            else:
                data += struct.pack("<f", v)
    return bytes(data)


def wav_bytes(frames, channels, rate, kind, data_size=None):
    bits = {PCM16: 16, PCM24: 24, FLOAT: 32}[kind]
    tag = 3 if kind == FLOAT else 1
    data = encode(frames, kind)
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    size = len(data) if data_size is None else data_size
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + size) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data)


def write_wav(path, frames, channels, rate, kind=PCM16):
    with open(path, "wb") as f:
        f.write(wav_bytes(frames, channels, rate, kind))


def read_wav(path):
    """(format tag, channels, rate, bits, data bytes) of a RIFF WAVE file."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE", "%s is not a WAV file" % path
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, ch, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, ch, rate, bits)
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    assert fmt and data is not None, "%s lacks fmt or data" % path
    return fmt + (data,)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def pcm16_samples(data, big_endian=False):
    return list(struct.unpack(("%s%dh" % (">" if big_endian else "<", len(data) // 2)), data))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


class CliTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tessivar-cli-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_cli(self, *args, stdin=None, input_bytes=None):
        # The registry roots live in files; keep them inside the test's folder.
        env = dict(os.environ, TESSIVAR_REGISTRY_DIR=self.path("registry"))
        return subprocess.run([TESSIVAR] + list(args), input=input_bytes, stdin=stdin, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)

    def assert_ran(self, result, code=0):
        self.assertEqual(result.returncode, code,
                         "exit status %d, expected %d; stderr:\n%s" %
                         (result.returncode, code, result.stderr.decode(errors="replace")))

    def assert_same_audio(self, expected_path, actual_path):
        e, a = read_wav(expected_path), read_wav(actual_path)
        self.assertEqual(e[:4], a[:4], "format (tag, channels, rate, bits) of %s" % actual_path)
        self.assertEqual(len(e[4]), len(a[4]), "data bytes of %s" % actual_path)
        if e[4] != a[4]:
            i = first_difference(e[4], a[4])
            self.fail("%s differs from its input from byte %d of the samples on" % (actual_path, i))

    def listing(self, folder):
        return sorted(os.listdir(folder))

    # -- pass-through -------------------------------------------------------

    def test_pitch_100_output_equals_input(self):
        # kind, channels, rate, frames, peak (over 1.0 only for float)
        cases = [
            (PCM16, 1, 44100, 3 * 44100, 1.0),
            (PCM16, 1, 8000, 0, 1.0),
            (PCM16, 1, 8000, 1, 1.0),
            (PCM16, 1, 22050, 2561, 1.0),    # exactly the delay at 22050 Hz
            (PCM16, 1, 4000, 5000, 1.0),     # lowest accepted rate
            (PCM16, 1, 88200, 20000, 1.0),   # the plug-in's stream records' highest rate
            (PCM16, 2, 96000, 60000, 1.0),
            (PCM16, 1, 192000, 70000, 1.0),  # highest accepted rate
            (PCM16, 2, 48000, 30000, 1.0),   # channels carry the same signal
            (PCM16, 8, 11025, 12000, 1.0),
            (PCM24, 1, 44100, 44100, 1.0),
            (FLOAT, 1, 48000, 48000, 1.5),   # float keeps values past full scale
            (FLOAT, 4, 16000, 17000, 0.5),
        ]
        for n, (kind, channels, rate, frames, peak) in enumerate(cases):
            with self.subTest(kind=kind, channels=channels, rate=rate, frames=frames):
                src, out = self.path("in%d.wav" % n), self.path("out%d.wav" % n)
                rows = make_frames(frames, channels, seed=n, same_channels=True, peak=peak)
                if kind == PCM16 and frames > 2:
                    rows[0] = [1.0] * channels    # the extremes of 16 bits
                    rows[1] = [-1.0] * channels
                write_wav(src, rows, channels, rate, kind)
                self.assert_ran(self.run_cli("process", src, out, "--pitch", "100"))
                self.assert_same_audio(src, out)

    def test_output_equals_the_plugins_stream(self):
        tiny = [0.0, -0.0, 1e-40, -3e-42, 0.25, -0.5]  # signed zeros and subnormals
        cases = [  # kind, channels, rate, frames, pitch, samples of its own, analysis
            (PCM16, 1, 44100, 60000, 150, None, "design"),
            (FLOAT, 2, 48000, 50000, 80, None, "design"),
            (PCM24, 3, 22050, 30000, 250, None, "design"),
            (PCM16, 1, 8000, 500, 120, None, "design"),  # shorter than the delay
            (FLOAT, 1, 16000, 12000, 100, tiny, "design"),
            (FLOAT, 2, 16000, 12000, 100, tiny, "design"),
            (FLOAT, 2, 16000, 12000, 60, tiny, "design"),
            (PCM16, 2, 16000, 30000, 140, None, "robust"),
        ]
        for n, (kind, channels, rate, frames, pitch, own, analysis) in enumerate(cases):
            with self.subTest(kind=kind, channels=channels, rate=rate, frames=frames, pitch=pitch, analysis=analysis):
                rows = ([[own[(i + c) % len(own)] for c in range(channels)] for i in range(frames)] if own
                        else make_frames(frames, channels, seed=40 + n))
                src = self.path("in%d.wav" % n)
                write_wav(src, rows, channels, rate, kind)
                ours, theirs = self.path("cli%d.raw" % n), self.path("plugin%d.raw" % n)
                # One channel needs no option: it comes out the same either way.
                mix = [] if channels == 1 else ["--channels", "mix"]
                self.assert_ran(self.run_cli("process", src, ours, "--pitch", str(pitch), "--format", "raw",
                                             "--encoding", "float", "--analysis", analysis, *mix))
                code = {"design": "0", "robust": "1"}[analysis]
                reference = subprocess.run([STREAM_REFERENCE, src, theirs, str(pitch), code], stderr=subprocess.PIPE)
                self.assertEqual(reference.returncode, 0, reference.stderr)
                a, b = read_bytes(ours), read_bytes(theirs)
                self.assertEqual(len(a), len(b), "bytes of output")
                if a != b:
                    at = first_difference(a, b) // 4
                    self.fail("the command's output differs from the plug-in's from frame %d, channel %d on"
                              % (at // channels, at % channels))

    def test_channels_each_on_its_own_or_mixed(self):
        rate, frames, channels = 16000, 20000, 3
        lanes = [[v[0] for v in make_frames(frames, 1, seed=70 + c)] for c in range(channels)]
        lanes[2] = [-v for v in lanes[0]]  # opposite phases, which a mix cancels
        src = self.path("in.wav")
        write_wav(src, [[lanes[c][i] for c in range(channels)] for i in range(frames)], channels, rate, FLOAT)

        def shifted(path, *options):
            out = path + ".raw"
            self.assert_ran(self.run_cli("process", path, out, "--pitch", "130", "--format", "raw",
                                         "--encoding", "float", "--force", *options))
            data = read_bytes(out)
            return [data[i:i + 4] for i in range(0, len(data), 4)]

        each = shifted(src)
        self.assertEqual(each, shifted(src, "--channels", "each"))
        for c in range(channels):
            alone = self.path("lane%d.wav" % c)
            write_wav(alone, [[v] for v in lanes[c]], 1, rate, FLOAT)
            self.assertEqual(each[c::channels], shifted(alone), "channel %d differs from itself shifted alone" % c)
        mixed = shifted(src, "--channels", "mix")
        self.assertEqual(len(mixed), len(each))
        for c in range(1, channels):
            self.assertEqual(mixed[c::channels], mixed[0::channels], "the mix gives every channel the same")
        self.assertNotEqual(mixed[0::channels], each[0::channels])
        bad = self.run_cli("process", src, self.path("x.wav"), "--channels", "split")
        self.assert_ran(bad, 2)
        self.assertIn(b"unknown --channels 'split' (known: each, mix)", bad.stderr)

    # -- pitch ------------------------------------------------------------------

    def test_semitones_are_rounded_to_percent(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(8000, 1, seed=1), 1, 8000)
        for semitones, percent in [("7", 150), ("-12", 50), ("12", 200), ("0", 100), ("0.5", 103), ("-3.5", 82)]:
            with self.subTest(semitones=semitones):
                out = self.path("out%s.wav" % semitones)
                result = self.run_cli("process", src, out, "--semitones", semitones)
                self.assert_ran(result)
                err = result.stderr.decode()
                self.assertIn("%s semitones -> pitch %d %%" % (semitones, percent), err)
                self.assertIn("pitch %d %%, " % percent, err, "summary line")

    def test_usage_errors(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(100, 1, seed=2), 1, 8000)
        out = self.path("out.wav")
        cases = [
            ["process", src, out, "--pitch", "32"],
            ["process", src, out, "--pitch", "251"],
            ["process", src, out, "--pitch", "abc"],
            ["process", src, out, "--pitch", "150.5"],
            ["process", src, out, "--semitones", "16"],
            ["process", src, out, "--semitones", "x"],
            ["process", src, out, "--pitch", "120", "--semitones", "2"],
            ["process", src, out, "--bogus"],
            ["process", src, out, "--jobs", "0"],
            ["process", src, out, "--format", "xyz"],
            ["process", src, out, "--encoding", "pcm12"],
            ["process", src],
            ["process", src, src, out],
            ["process", "-", "--out-dir", self.path("d")],
            ["info", "--rate", "fast"],
            ["process", src, out, "--shard", "0/4"],
            ["process", src, out, "--shard", "5/4"],
            ["process", src, out, "--shard", "2"],
            ["process", "-", out, "--shard", "1/2"],
            # empty names, as an unset shell variable gives them
            ["process", src, ""],
            ["process", "", out],
            ["process", src, out, "--out-dir", ""],
            ["process", src, "--out-dir="],
            ["inspect", src, "--image", ""],
            ["inspect", ""],
            ["frobnicate"],
            [],
        ]
        for args in cases:
            with self.subTest(args=" ".join(args)):
                result = self.run_cli(*args)
                self.assert_ran(result, 2)
                self.assertTrue(result.stderr.startswith(b"tessivar: ") or not args, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_numbers_in_options_are_plain_decimal(self):
        # Every option reads its number by one rule: no blanks, no
        # hexadecimal, no words, whichever option it is.
        src = self.path("in.wav")
        write_wav(src, make_frames(800, 1, seed=2), 1, 8000)
        out = self.path("out.wav")
        refused = [("pitch", v, "an integer") for v in ("0x96", " 150", "150 ", "1e2", "150.0", "+ 150", "１５０")]
        refused += [("semitones", v, "a number") for v in ("0x7", " 7", "7 ", "inf", "nan", "7,0", "1e", "0x1p3", ".")]
        refused += [("jobs", " 2", "an integer"), ("jobs", "0x2", "an integer"), ("rate", "0x1F40", "an integer")]
        for option, value, kind in refused:
            with self.subTest(option=option, value=value):
                args = ["info"] if option == "rate" else ["process", src, out]
                result = self.run_cli(*args, "--" + option, value)
                self.assert_ran(result, 2)
                self.assertEqual(result.stderr.decode().splitlines()[0],
                                 "tessivar: --%s needs %s, not '%s'" % (option, kind, value))
                self.assertFalse(os.path.exists(out))
        for option, value in (("pitch", "150"), ("pitch", "+150"), ("semitones", "7"), ("semitones", "+7.0"),
                              ("semitones", "0.7e1"), ("semitones", "-.5")):
            with self.subTest(option=option, value=value):
                self.assert_ran(self.run_cli("process", src, out, "--force", "--quiet", "--" + option, value))

    def test_options_must_be_spelt_out(self):
        cases = [  # a wrong option, and what the error says
            ("--pich", b"unknown option --pich (did you mean --pitch?)"),
            ("--pit", b"unknown option --pit (did you mean --pitch, --pitch-curve, --pitch-range or --pitch-median?)"),
            ("--pre", b"unknown option --pre (did you mean --preset-ini, --preset-reg or --preset-xml?)"),
            ("--frobnicate", b"unknown option --frobnicate\n"),
            ("-x", b"unknown option -x\n"),
            ("--force=yes", b"--force takes no value"),
        ]
        for option, message in cases:
            with self.subTest(option=option):
                result = self.run_cli("process", self.path("in.wav"), self.path("out.wav"), option, "150")
                self.assert_ran(result, 2)
                self.assertIn(b"tessivar: " + message, result.stderr)
        help_text = self.run_cli("process", "--help").stdout.decode()
        self.assertEqual([line for line in help_text.splitlines() if len(line) > 80], [], "help lines over 80 columns")
        for command, message in (("proces", b"unknown command 'proces' (did you mean process?)"),
                                 ("save", b"unknown command 'save' (did you mean save-preset?)"),
                                 ("frobnicate", b"unknown command 'frobnicate'\n")):
            with self.subTest(command=command):
                result = self.run_cli(command)
                self.assert_ran(result, 2)
                self.assertIn(b"tessivar: " + message, result.stderr)

    # -- batches ----------------------------------------------------------------

    def test_batch_with_a_broken_file(self):
        indir, outdir = self.path("in"), self.path("out")
        os.mkdir(indir)
        write_wav(os.path.join(indir, "a.wav"), make_frames(9000, 1, seed=3), 1, 8000)
        with open(os.path.join(indir, "b.wav"), "wb") as f:
            f.write(b"this is not a sound file at all\n" * 10)
        write_wav(os.path.join(indir, "c.wav"), make_frames(20000, 1, seed=4), 1, 16000)
        with open(os.path.join(indir, "notes.txt"), "w") as f:
            f.write("left alone: not an audio file name\n")
        for source in ([indir], [os.path.join(indir, n) for n in ("a.wav", "b.wav", "c.wav")]):
            with self.subTest(source="folder" if len(source) == 1 else "files"):
                result = self.run_cli("process", *source, "--out-dir", outdir, "--jobs", "2", "--force")
                self.assert_ran(result, 1)
                err = result.stderr.decode()
                self.assertIn(os.path.join(indir, "b.wav") + ": not audio", err)
                self.assertIn("1 of 3 files failed", err)
                self.assertEqual(self.listing(outdir), ["a.wav", "c.wav"])
                for name in ("a.wav", "c.wav"):
                    self.assert_same_audio(os.path.join(indir, name), os.path.join(outdir, name))

    def test_loud_float_samples_to_mp3(self):
        # Float samples far past full scale pass through at pitch 100; the
        # MP3 encoder would abort the whole batch on them, so what it is
        # handed saturates at full scale, and every file comes out.
        indir, outdir = self.path("in"), self.path("out")
        os.mkdir(indir)
        loud = [[1e8 if i % 1000 == 0 else v] for i, (v,) in enumerate(make_frames(16000, 1, seed=31))]
        write_wav(os.path.join(indir, "loud.wav"), loud, 1, 16000, FLOAT)
        for name, seed in (("a.wav", 32), ("b.wav", 33), ("c.wav", 34)):
            write_wav(os.path.join(indir, name), make_frames(8000, 1, seed=seed), 1, 16000, FLOAT)
        result = self.run_cli("process", indir, "--out-dir", outdir, "--format", "mp3", "--jobs", "2",
                              "--pitch", "100", "--quiet")
        self.assert_ran(result)
        self.assertEqual(self.listing(outdir), ["a.mp3", "b.mp3", "c.mp3", "loud.mp3"])
        piped = self.run_cli("process", os.path.join(indir, "loud.wav"), "-", "--format", "mp3", "--pitch", "100",
                             "--quiet")
        self.assert_ran(piped)
        with open(self.path("piped.mp3"), "wb") as f:
            f.write(piped.stdout)
        for mp3 in (os.path.join(outdir, "loud.mp3"), self.path("piped.mp3")):
            with self.subTest(mp3=mp3):
                decoded = self.path("decoded.wav")
                self.assert_ran(self.run_cli("process", mp3, decoded, "--encoding", "float", "--pitch", "100",
                                             "--force", "--quiet"))
                data = read_wav(decoded)[4]
                peak = max(abs(v) for v in struct.unpack("<%df" % (len(data) // 4), data))
                self.assertTrue(0.5 < peak < 1.5, "decoded peak %g" % peak)

    def test_jobs_give_the_same_bytes_as_one_job(self):
        indir = self.path("in")
        os.mkdir(indir)
        shapes = [(1, 8000, 30000), (2, 44100, 70000), (1, 22050, 100), (8, 16000, 40000), (1, 48000, 96000),
                  (3, 11025, 5000)]
        for n, (channels, rate, frames) in enumerate(shapes):
            write_wav(os.path.join(indir, "f%d.wav" % n), make_frames(frames, channels, seed=10 + n),
                      channels, rate, FLOAT if n % 2 else PCM16)
        outputs = {}
        for jobs in ("1", "4"):
            # Runs a clock second apart, so a time stamp in a header shows up.
            time.sleep(1.1 if outputs else 0)
            outdir = self.path("out" + jobs)
            self.assert_ran(self.run_cli("process", indir, "--out-dir", outdir, "--jobs", jobs, "--pitch", "150"))
            outputs[jobs] = {name: read_bytes(os.path.join(outdir, name)) for name in self.listing(outdir)}
        self.assertEqual(sorted(outputs["1"]), ["f%d.wav" % n for n in range(len(shapes))])
        for name in outputs["1"]:
            self.assertEqual(outputs["1"][name], outputs["4"][name], "%s differs between --jobs 1 and 4" % name)
        # One file alone on four threads: read, shifted and written on threads
        # of their own, the output in several blocks.
        for name in ("f1.wav", "f4.wav"):
            out = self.path("alone-" + name)
            self.assert_ran(self.run_cli("process", os.path.join(indir, name), out, "--jobs", "4", "--pitch", "150"))
            self.assertEqual(outputs["1"][name], read_bytes(out), "%s differs alone on 4 threads" % name)

    def test_shards_through_gnu_parallel_share_out_a_batch(self):
        indir = self.path("in")
        os.mkdir(indir)
        names = ["voice-%02d.wav" % n for n in range(16)]
        for n, name in enumerate(names):
            write_wav(os.path.join(indir, name), make_frames(1500 + 100 * n, 1, seed=50 + n), 1, 8000)
        self.assert_ran(self.run_cli("process", indir, "--out-dir", self.path("whole"), "--pitch", "130", "-q"))
        # Each shard lists the inputs its own way: the folder, or the files
        # in reverse order.
        listings = [[indir], [os.path.join(indir, name) for name in reversed(names)]]
        commands = ["%s process %s --out-dir %s --shard %d/4 --pitch 130 -q" %
                    (shlex.quote(TESSIVAR), " ".join(shlex.quote(i) for i in listings[k % 2]),
                     shlex.quote(self.path("shard%d" % k)), k) for k in range(1, 5)]
        env = dict(os.environ, TESSIVAR_REGISTRY_DIR=self.path("registry"))
        ran = subprocess.run(["parallel", "--will-cite", "--halt", "never", "-j", "4"], env=env, timeout=300,
                             input="\n".join(commands).encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(ran.returncode, 0, ran.stderr.decode(errors="replace"))
        owner = {}
        for k in range(1, 5):
            for name in self.listing(self.path("shard%d" % k)):
                self.assertNotIn(name, owner, "%s is in shards %s and %d" % (name, owner.get(name), k))
                owner[name] = k
        self.assertEqual(sorted(owner), self.listing(self.path("whole")), "the shards together make the whole run")
        for name, k in owner.items():
            self.assertEqual(read_bytes(self.path("shard%d" % k, name)), read_bytes(self.path("whole", name)), name)
        self.assertGreater(len(set(owner.values())), 1, "the batch is shared out")

    # -- progress ----------------------------------------------------------------

    def run_on_terminal(self, *args):
        """Runs the command with standard error on a pseudo-terminal; returns
        (exit status, what it wrote there)."""
        master, slave = pty.openpty()
        proc = subprocess.Popen([TESSIVAR] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=slave)
        os.close(slave)
        written = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other side has closed
                break
            if not chunk:
                break
            written += chunk
        os.close(master)
        return proc.wait(timeout=60), written

    def test_progress_only_on_a_terminal(self):
        indir = self.path("in")
        os.mkdir(indir)
        for name in ("a.wav", "b.wav"):
            write_wav(os.path.join(indir, name), make_frames(20000, 1, seed=16), 1, 16000)
        code, shown = self.run_on_terminal("process", indir, "--out-dir", self.path("o1"), "--jobs", "1")
        self.assertEqual(code, 0, shown)
        self.assertRegex(shown, rb"a\.wav +\[[#.]+\] +\d+% +[\d.]+x", "a bar for the file")
        self.assertRegex(shown, rb"\d/2 files +\[[#.]+\] +\d+% +[\d.]+x", "a bar for the batch")
        self.assertIn(b"a.wav -> ", shown)
        quiet_code, quiet = self.run_on_terminal("process", indir, "--out-dir", self.path("o2"), "--quiet")
        self.assertEqual((quiet_code, quiet), (0, b""), "--quiet on a terminal")
        piped = self.run_cli("process", indir, "--out-dir", self.path("o3"))
        self.assert_ran(piped)
        self.assertNotIn(b"\x1b[", piped.stderr, "terminal control codes on a pipe")
        self.assertNotIn(b"[#", piped.stderr)
        self.assertEqual(piped.stderr.count(b" -> "), 2, "one summary line per file")

    # -- pipes -------------------------------------------------------------------

    def test_stdin_to_stdout(self):
        rows = make_frames(30000, 1, seed=5)
        blob = wav_bytes(rows, 1, 22050, PCM16)
        result = self.run_cli("process", "-", "-", input_bytes=blob)
        self.assert_ran(result)
        out = result.stdout
        self.assertEqual(out[:4], b".snd", "a pipe gets AU, which streams")
        offset, _, encoding, rate, channels = struct.unpack(">IIIII", out[4:24])
        self.assertEqual((encoding, rate, channels), (3, 22050, 1), "16-bit linear, mono, 22050 Hz")
        expected = pcm16_samples(encode(rows, PCM16))
        actual = pcm16_samples(out[offset:], big_endian=True)
        self.assertEqual(len(actual), len(expected))
        self.assertEqual(first_difference(actual, expected), len(expected), "first differing sample")

        flac = self.run_cli("process", "-", "-", "--format", "flac", input_bytes=blob)
        self.assert_ran(flac)
        self.assertEqual(flac.stdout[:4], b"fLaC")

        refused = self.run_cli("process", "-", "-", "--format", "wav", input_bytes=blob)
        self.assert_ran(refused, 1)
        self.assertIn(b"<stdout>: WAV cannot be written to a pipe", refused.stderr)
        self.assertEqual(refused.stdout, b"")

    # -- refusals ----------------------------------------------------------------

    def test_unsupported_channels_and_rates_are_refused(self):
        outdir = self.path("out")
        os.mkdir(outdir)
        cases = [(9, 8000, "9 channels; the plug-in takes 1 to 8"),
                 (1, 3999, "sample rate 3999 Hz is not supported"),
                 (2, 192001, "sample rate 192001 Hz is not supported")]
        for channels, rate, reason in cases:
            with self.subTest(channels=channels, rate=rate):
                src = self.path("in-%d-%d.wav" % (channels, rate))
                write_wav(src, make_frames(1000, channels, seed=6), channels, rate)
                result = self.run_cli("process", src, os.path.join(outdir, "x.wav"))
                self.assert_ran(result, 1)
                self.assertIn(("%s: %s" % (src, reason)).encode(), result.stderr)
                self.assertEqual(self.listing(outdir), [])
        # What the output's format cannot hold is named as what it is.
        src = self.path("three.wav")
        write_wav(src, make_frames(1000, 3, seed=6), 3, 8000)
        out = os.path.join(outdir, "three.mp3")
        result = self.run_cli("process", src, out)
        self.assert_ran(result, 1)
        self.assertIn(("%s: MPEG-1/2 Audio cannot hold MPEG Layer III samples in 3 channels (it holds 1 or 2)"
                       % out).encode(), result.stderr)
        self.assertEqual(self.listing(outdir), [])

    def test_existing_output_needs_force(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        write_wav(src, make_frames(5000, 1, seed=7), 1, 8000)
        with open(out, "wb") as f:
            f.write(b"precious")
        result = self.run_cli("process", src, out)
        self.assert_ran(result, 1)
        self.assertIn(("%s: already exists (use --force to replace it)" % out).encode(), result.stderr)
        self.assertEqual(read_bytes(out), b"precious")
        self.assert_ran(self.run_cli("process", src, out, "--force"))
        self.assert_same_audio(src, out)
        self.assertEqual(self.listing(self.dir), ["in.wav", "out.wav"], "no temporary left behind")

    def test_an_output_that_appears_while_written(self):
        # Another writer gets there first, between the check and the rename:
        # with --force this run replaces it, as asked; without, it is kept.
        frames = make_frames(6000, 1, seed=8)
        stream = wav_bytes(frames, 1, 8000, PCM16)
        for force, code in ((True, 0), (False, 1)):
            with self.subTest(force=force):
                outdir = self.path("out-%s" % force)
                os.mkdir(outdir)
                out = os.path.join(outdir, "o.wav")
                proc = subprocess.Popen([TESSIVAR, "process", "-", out, "--quiet"] + (["--force"] if force else []),
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                proc.stdin.write(stream[:4000])
                proc.stdin.flush()
                deadline = time.time() + 30
                while not os.listdir(outdir) and time.time() < deadline:
                    time.sleep(0.01)
                self.assertTrue(os.listdir(outdir), "the run made no temporary output")
                with open(out, "wb") as f:
                    f.write(b"the other writer's")
                _, err = proc.communicate(stream[4000:], timeout=120)
                self.assertEqual(proc.returncode, code, err.decode(errors="replace"))
                self.assertEqual(os.listdir(outdir), ["o.wav"], "no temporary left behind")
                if force:
                    self.assertEqual(err, b"")
                    self.assertEqual(read_wav(out)[4], encode(frames, PCM16))
                else:
                    self.assertIn(b"appeared while it was being written", err)
                    self.assertEqual(read_bytes(out), b"the other writer's")

    def test_skip_existing_finishes_an_interrupted_batch(self):
        indir, outdir = self.path("in"), self.path("out")
        os.mkdir(indir)
        for n in range(4):
            write_wav(os.path.join(indir, "v%d.wav" % n), make_frames(2000 + 300 * n, 1, seed=60 + n), 1, 8000)
        self.assert_ran(self.run_cli("process", indir, "--out-dir", self.path("whole"), "--pitch", "120", "-q"))
        # What a killed run leaves: two outputs in place, the temporary of a
        # third (hidden, named after the output), the fourth not begun.
        os.mkdir(outdir)
        for name in ("v0.wav", "v1.wav"):
            with open(self.path("whole", name), "rb") as f, open(os.path.join(outdir, name), "wb") as g:
                g.write(f.read())
        os.utime(os.path.join(outdir, "v0.wav"), (1, 1))
        with open(os.path.join(outdir, ".v2.wav~tessivar~%s~999999~1" % os.uname().nodename), "wb") as f:
            f.write(b"half")
        again = self.run_cli("process", indir, "--out-dir", outdir, "--pitch", "120", "--skip-existing")
        self.assert_ran(again)
        self.assertIn(b"tessivar: 2 outputs already there, left as they are\n", again.stderr)
        self.assertEqual(os.stat(os.path.join(outdir, "v0.wav")).st_mtime, 1, "a finished output is not redone")
        self.assertEqual(self.listing(outdir), self.listing(self.path("whole")))
        for name in self.listing(outdir):
            self.assertEqual(read_bytes(os.path.join(outdir, name)), read_bytes(self.path("whole", name)), name)
        # Complete: the same line again does nothing and succeeds; a single
        # file too.
        self.assert_ran(self.run_cli("process", indir, "--out-dir", outdir, "--pitch", "120", "--skip-existing", "-q"))
        self.assert_ran(self.run_cli("process", os.path.join(indir, "v3.wav"), os.path.join(outdir, "v3.wav"),
                                     "--skip-existing", "-q"))
        refused = self.run_cli("process", indir, "--out-dir", outdir, "--skip-existing", "--force")
        self.assert_ran(refused, 2)
        self.assertIn(b"--skip-existing", refused.stderr)

    def test_output_that_is_the_input_is_refused(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(5000, 1, seed=8), 1, 8000)
        original = read_bytes(src)
        os.symlink("in.wav", self.path("link.wav"))
        os.link(src, self.path("hard.wav"))
        os.mkdir(self.path("sub"))
        for target in (src, self.path("link.wav"), self.path("hard.wav"), self.path("sub", "..", "in.wav")):
            for force in ([], ["--force"]):
                with self.subTest(target=target, force=bool(force)):
                    result = self.run_cli("process", src, target, *force)
                    self.assert_ran(result, 1)
                    self.assertIn(b"is the input file itself", result.stderr)
                    self.assertEqual(read_bytes(src), original)
        self.assertEqual(self.listing(self.dir), ["hard.wav", "in.wav", "link.wav", "sub"])

    def test_unreadable_input_and_unwritable_output(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(1000, 1, seed=9), 1, 8000)
        with open(self.path("empty.wav"), "wb"):
            pass
        cases = [
            (self.path("missing.wav"), self.path("o1.wav"), self.path("missing.wav") + ": No such file or directory"),
            (self.path("empty.wav"), self.path("o2.wav"), self.path("empty.wav") + ": empty file"),
            (self.dir, self.path("o3.wav"), None),  # a folder as the one input: usage
            (src, self.path("nofolder", "o4.wav"), "cannot create a file in " + self.path("nofolder")),
        ]
        for src_path, out, reason in cases:
            with self.subTest(input=src_path, output=out):
                result = self.run_cli("process", src_path, out)
                self.assert_ran(result, 2 if reason is None else 1)
                if reason:
                    self.assertIn(reason.encode(), result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_output_names_as_long_as_the_file_system_allows(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(3000, 1, seed=20), 1, 8000)
        os.mkdir(self.path("out"))
        for length in (200, 239, 255):
            with self.subTest(length=length):
                name = "x" * (length - 4) + ".wav"
                self.assert_ran(self.run_cli("process", src, self.path("out", name)))
                self.assert_same_audio(src, self.path("out", name))
        ini = self.path("out", "p" * 251 + ".ini")
        self.assert_ran(self.run_cli("save-preset", "--preset-ini", ini, "--section", "S", "--pitch", "90"))
        self.assertEqual(len(self.listing(self.path("out"))), 4, "only the outputs, no temporaries")

    def test_a_file_size_limit_is_a_write_error(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        write_wav(src, make_frames(40000, 1, seed=21), 1, 8000)
        import resource
        result = subprocess.run([TESSIVAR, "process", src, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000)))
        self.assert_ran(result, 1)
        self.assertEqual(result.stderr.decode(), "tessivar: %s: write failed: File too large\n" % out)
        self.assertEqual(self.listing(self.dir), ["in.wav"], "nothing left behind")

    def start_endless_run(self, output):
        """A run reading a pipe that never ends; returns it once its output's
        temporary exists."""
        proc = subprocess.Popen([TESSIVAR, "process", "-", output], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write(wav_bytes(make_frames(8000, 1, seed=11), 1, 8000, PCM16, data_size=8000 * 2 * 3600))
        proc.stdin.flush()
        folder = os.path.dirname(output)
        deadline = time.time() + 30
        while not os.listdir(folder) and time.time() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.listdir(folder), "the run made no temporary output")
        return proc

    def test_a_killed_runs_temporary_goes_with_the_next_run(self):
        outdir = self.path("out")
        os.mkdir(outdir)
        proc = self.start_endless_run(os.path.join(outdir, "long.wav"))
        proc.kill()
        proc.wait(timeout=30)
        proc.stdin.close()
        proc.stderr.close()
        [leftover] = self.listing(outdir)
        self.assertTrue(leftover.startswith(".long.wav"), leftover)
        # The same leftover as a live process and another machine would have it.
        host, pid = leftover.split("~")[-3:-1]
        live = leftover.replace("~%s~" % pid, "~%d~" % os.getpid())
        elsewhere = leftover.replace("~%s~" % host, "~another-machine~")
        for name in (live, elsewhere):
            with open(os.path.join(outdir, name), "wb") as f:
                f.write(b"x")
        src = self.path("in.wav")
        write_wav(src, make_frames(1000, 1, seed=22), 1, 8000)
        self.assert_ran(self.run_cli("process", src, os.path.join(outdir, "next.wav")))
        self.assertEqual(self.listing(outdir), sorted([live, elsewhere, "next.wav"]))

    def test_force_writes_through_a_link(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(3000, 1, seed=23), 1, 8000)
        with open(self.path("kept.wav"), "wb") as f:
            f.write(b"precious")
        os.chmod(self.path("kept.wav"), 0o640)
        os.symlink("kept.wav", self.path("link.wav"))
        refused = self.run_cli("process", src, self.path("link.wav"))
        self.assert_ran(refused, 1)
        self.assertIn(b"already exists", refused.stderr)
        self.assert_ran(self.run_cli("process", src, self.path("link.wav"), "--force"))
        self.assertTrue(os.path.islink(self.path("link.wav")), "the link stays a link")
        self.assert_same_audio(src, self.path("kept.wav"))
        self.assertEqual(os.stat(self.path("kept.wav")).st_mode & 0o777, 0o640)

    # -- interruption --------------------------------------------------------------

    def test_interruption_leaves_no_file(self):
        # The input comes through a pipe that the test keeps open, so the run
        # is certainly in the middle of its file when the signal arrives.
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name):
                outdir = self.path("out-" + sig.name)
                os.mkdir(outdir)
                proc = subprocess.Popen([TESSIVAR, "process", "-", os.path.join(outdir, "long.wav")],
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                rows = make_frames(8000, 1, seed=11)
                proc.stdin.write(wav_bytes(rows, 1, 8000, PCM16, data_size=8000 * 2 * 3600))
                proc.stdin.flush()
                deadline = time.time() + 30
                while not os.listdir(outdir) and time.time() < deadline:
                    time.sleep(0.02)
                self.assertTrue(os.listdir(outdir), "the run made no temporary output to interrupt")
                proc.send_signal(sig)
                # Standard input stays open until the command has gone: the
                # input must not end before the signal is handled.
                proc.wait(timeout=30)
                err = proc.stderr.read()
                proc.stderr.close()
                proc.stdin.close()
                self.assertEqual(proc.returncode, code, err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(self.listing(outdir), [], "files left after the interruption")

    # -- formats -----------------------------------------------------------------

    def test_clipping_saturates(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        values = [1.5, -2.0, 0.999, -1.0, 1.0, 0.5]
        write_wav(src, [[v] for v in values], 1, 8000, FLOAT)
        self.assert_ran(self.run_cli("process", src, out, "--encoding", "pcm16"))
        tag, _, _, bits, data = read_wav(out)
        self.assertEqual((tag, bits), (1, 16))
        self.assertEqual(pcm16_samples(data), [32767, -32768, 32735, -32768, 32767, 16384])

    def test_output_format_from_extension_or_option(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(4000, 2, seed=12), 2, 8000)
        cases = [(["out.flac"], "out.flac", b"fLaC"), (["out.aiff"], "out.aiff", b"FORM"),
                 (["out.x", "--format", "au"], "out.x", b".snd"), (["out.dat"], "out.dat", b"RIFF"),
                 (["--out-dir", self.path("d"), "--format", "caf"], os.path.join("d", "in.caf"), b"caff")]
        for args, name, magic in cases:
            with self.subTest(args=args):
                extra = list(args)
                if not extra[0].startswith("--"):
                    extra[0] = self.path(extra[0])
                self.assert_ran(self.run_cli("process", src, *extra))
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(4), magic)

    def test_speaker_layout_is_kept(self):
        pcm_guid = struct.pack("<IHH", 1, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        # Layouts other than libsndfile's defaults for the count (5.1 with side
        # speakers, 4.0 with a back centre, L R C).
        for channels, mask in ((6, 0x60F), (4, 0x107), (3, 0x7)):
            with self.subTest(channels=channels, mask=mask):
                data = encode(make_frames(3000, channels, seed=29), PCM16)
                fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, 8000, 8000 * 2 * channels, 2 * channels, 16,
                                  22, 16, mask) + pcm_guid
                src, out = self.path("in-%d.wav" % channels), self.path("out-%d.wav" % channels)
                with open(src, "wb") as f:
                    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " +
                            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
                self.assert_ran(self.run_cli("process", src, out, "--pitch", "120"))
                with open(out, "rb") as f:
                    blob = f.read()
                at = blob.find(b"fmt ")
                tag, = struct.unpack("<H", blob[at + 8:at + 10])
                self.assertEqual(tag, 0xFFFE, "the output is extensible WAV, as the input")
                self.assertEqual(struct.unpack("<I", blob[at + 28:at + 32])[0], mask, "the speakers' mask")

    def test_what_is_wrong_with_an_input_is_warned(self):
        rows = make_frames(6000, 1, seed=25)
        blob = wav_bytes(rows, 1, 8000, PCM16)
        special = [[v] for v in (0.5, float("nan"), 0.25, float("inf"), -float("inf"))] + rows[:1000]
        cases = [  # name, bytes, through a pipe, the warning ("" for none)
            ("plain.wav", blob, False, ""),
            ("plain-piped.wav", blob, True, ""),
            ("streamed.wav", wav_bytes(rows, 1, 8000, PCM16, data_size=0x7FFFF000), True, ""),
            # sox's stand-in less the longer header it wrote before the samples
            ("streamed-after-more.wav", wav_bytes(rows, 1, 8000, PCM16, data_size=0x7FFFEFFC), True, ""),
            ("declares-more.wav", wav_bytes(rows, 1, 8000, PCM16, data_size=24000), False,
             "its header declares 24000 bytes of audio data, the file holds 12000"),
            ("cut.wav", blob[:8044], False, "its header declares 12000 bytes of audio data, the file holds 8000"),
            ("cut-piped.wav", blob[:8044], True, "its header declares 6000 frames, the data ends after 4000"),
            ("special.wav", wav_bytes(special, 1, 8000, FLOAT), False,
             "3 samples are not a finite number (NaN or infinity)"),
        ]
        for name, data, piped, warning in cases:
            with self.subTest(input=name):
                src = self.path(name)
                with open(src, "wb") as f:
                    f.write(data)
                out = self.path("out-" + name)
                result = (self.run_cli("process", "-", out, "-q", input_bytes=data) if piped
                          else self.run_cli("process", src, out, "-q"))
                self.assert_ran(result)
                expected = ("tessivar: warning: %s: %s" % ("<stdin>" if piped else src, warning)).encode()
                if warning:
                    self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                    self.assertIn(expected, result.stderr)
                else:
                    self.assertEqual(result.stderr, b"")

    def stream_through(self, pieces, keep, most, *args):
        """Runs `process - -` with ARGS on the byte strings PIECES (an
        iterable, written as the command reads) and reads its output as it
        comes, stopping it once more than MOST bytes came. Returns the exit
        status (None when stopped), standard error, the output's length and
        its last KEEP bytes."""
        run = subprocess.Popen([TESSIVAR, "process", "-", "-"] + list(args), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def feed():
            try:
                for piece in pieces:
                    run.stdin.write(piece)
                run.stdin.close()
            except BrokenPipeError:
                pass

        errors = []
        helpers = [threading.Thread(target=feed), threading.Thread(target=lambda: errors.append(run.stderr.read()))]
        for helper in helpers:
            helper.start()
        out, kept, status = 0, b"", None
        while True:
            block = run.stdout.read(1 << 20)
            if not block:
                status = run.wait()
                break
            out += len(block)
            kept = (kept + block)[-keep:]
            if out > most:
                run.kill()
                run.wait()
                break
        for helper in helpers:
            helper.join()
        run.stdout.close()
        run.stderr.close()
        return status, errors[0], out, kept

    def test_a_stream_is_read_past_its_headers_stand_in_length(self):
        # A program writing WAV or AIFF into a pipe cannot know the length and
        # writes a stand-in (sox 0x7FFFF000, or 0x7F000008 for AIFF's sound
        # chunk; ffmpeg 0xFFFFFFFF): the stream is read to its end, through
        # the frames at the stand-in's end and after it, and no further.
        channels, tail = 8, 16384  # frames of the pattern before the stand-in's end, and after it
        frame = 8 * channels

        def pattern(first, count, order="<"):
            # Exact in single precision, different on every sample.
            return struct.pack("%s%dd" % (order, count * channels),
                               *[((f * channels + c) % 251 - 125) / 256.0
                                 for f in range(first, first + count) for c in range(channels)])

        def stream(header, zeros, patterned, order):
            yield header
            chunk, left = bytes(1 << 20), zeros * frame
            while left:
                yield chunk[:min(left, len(chunk))]
                left -= min(left, len(chunk))
            yield pattern(zeros, patterned, order)

        fmt = struct.pack("<HHIIHH", 3, channels, 8000, 8000 * frame, frame, 64)
        wav = b"RIFF" + struct.pack("<I", 0x7FFFF024) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data"
        exponent = (8000).bit_length() - 1
        comm = (struct.pack(">hIh", channels, 0, 64) + struct.pack(">HQ", 16383 + exponent, 8000 << (63 - exponent)) +
                b"fl64\0\0")
        aifc = (b"FORM" + struct.pack(">I", 0x7F000000) + b"AIFCFVER" + struct.pack(">II", 4, 0xA2805140) +
                b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND")
        cases = [  # name, header, byte order, frames the stand-in length holds, frames of zeros, of the pattern
            ("sox WAV", wav + struct.pack("<I", 0x7FFFF000), "<", 0x7FFFF000 // frame, 0x7FFFF000 // frame - tail,
             2 * tail),
            ("sox AIFF", aifc + struct.pack(">III", 0x7F000008, 0, 0), ">", 0x7F000000 // frame,
             0x7F000000 // frame - tail, 2 * tail),
            ("shorter than it", wav + struct.pack("<I", 0xFFFFFFFF), "<", 0xFFFFFFFF // frame, 1000, tail),
        ]
        for name, header, order, stand_in, zeros, patterned in cases:
            with self.subTest(stream=name):
                frames = zeros + patterned
                expected = pattern(zeros, patterned)
                status, errors, out, kept = self.stream_through(stream(header, zeros, patterned, order),
                                                                len(expected), 24 + frames * frame, "--pitch", "100",
                                                                "-q")
                self.assertEqual(status, 0, errors)
                self.assertEqual(errors, b"")
                self.assertEqual((out - 24) // frame, frames, "output frames of a stream of %d frames, whose "
                                 "header's stand-in length ends after %d" % (frames, stand_in))
                swapped = b"".join(kept[i:i + 8][::-1] for i in range(0, len(kept), 8))  # AU is big-endian
                if swapped != expected:
                    self.fail("%s: the output differs from the input from frame %d on" %
                              (name, zeros + first_difference(swapped, expected) // frame))

        # An encoding in blocks has no frame count without the real length:
        # the output is as long as the stream, not made up to the stand-in.
        fmt = struct.pack("<HHIIHHHH", 0x11, 1, 8000, 4055, 256, 4, 2, 505)
        ima = (b"RIFF" + struct.pack("<I", 0x7FFFF000) + b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
               struct.pack("<I", 0x7FFFF000) + bytes(256 * 4))
        status, errors, out, _ = self.stream_through([ima], 1, 4 * 505 * 2, "--pitch", "100", "-q", "--format", "raw",
                                                     "--encoding", "pcm16")
        self.assertEqual((status, errors), (0, b""))
        self.assertEqual(out, 4 * 505 * 2, "bytes of 16-bit output from four blocks of 505 frames")

    def test_containers_that_seek_come_through_a_pipe(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(20000, 2, seed=26), 2, 16000)
        for container in ("flac", "caf", "rf64"):
            with self.subTest(container=container):
                encoded = self.path("in." + container)
                self.assert_ran(self.run_cli("process", src, encoded, "--pitch", "100"))
                from_file, from_pipe = self.path("f-%s.wav" % container), self.path("p-%s.wav" % container)
                self.assert_ran(self.run_cli("process", encoded, from_file, "--pitch", "130"))
                self.assert_ran(self.run_cli("process", "-", from_pipe, "--pitch", "130",
                                             input_bytes=read_bytes(encoded)))
                self.assertEqual(read_bytes(from_pipe), read_bytes(from_file))

    def test_endless_input_that_is_not_audio_is_refused_at_once(self):
        # Without a container libsndfile knows in its first bytes, an input
        # that never ends is refused there, not held in memory up to the
        # limit for containers read by seeking.
        out = self.path("out.wav")
        cases = [  # arguments, what comes through standard input (None: nothing)
            (["process", "/dev/zero", out], None),
            (["inspect", "/dev/zero"], None),
            (["process", "-", out], b"y\n" * 32768),
        ]
        for args, endless in cases:
            with self.subTest(args=args, piped=endless is not None):
                run = subprocess.Popen([TESSIVAR] + args, stdin=subprocess.PIPE if endless else subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

                def feed():
                    try:
                        while True:
                            run.stdin.write(endless)
                    except (BrokenPipeError, ValueError):
                        pass

                feeder = threading.Thread(target=feed) if endless else None
                if feeder:
                    feeder.start()
                errors = run.stderr.read()
                _, status, usage = os.wait4(run.pid, 0)
                run.returncode = os.waitstatus_to_exitcode(status)
                if feeder:
                    feeder.join()
                    run.stdin.close()
                run.stderr.close()
                self.assertEqual(run.returncode, 1, errors)
                self.assertIn(b"not audio, or damaged (Format not recognised)", errors)
                self.assertLess(usage.ru_maxrss, 256 * 1024, "peak memory in KiB")
                self.assertFalse(os.path.exists(out))

    def test_a_damaged_file_gets_one_line_with_its_reason(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(20000, 1, seed=27), 1, 16000)
        self.assert_ran(self.run_cli("process", src, self.path("in.mp3")))
        self.assert_ran(self.run_cli("process", src, self.path("in.flac")))
        with open(self.path("cut.mp3"), "wb") as f:
            f.write(read_bytes(self.path("in.mp3"))[:60])
        with open(self.path("cut.flac"), "wb") as f:
            f.write(read_bytes(self.path("in.flac"))[:1000])
        cases = [("cut.mp3", "not audio, or damaged"), ("cut.flac", "the audio data is damaged or cut short")]
        for name, reason in cases:
            with self.subTest(input=name):
                result = self.run_cli("process", self.path(name), self.path("out.wav"))
                self.assert_ran(result, 1)
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(("tessivar: %s: %s" % (self.path(name), reason)).encode(), result.stderr)
                self.assertNotIn(b"regular file", result.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_closed_standard_streams(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(1000, 1, seed=28), 1, 8000)
        ini = ["save-preset", "--preset-ini", self.path("p.ini"), "--section", "S"]
        closed_out = b"standard output is closed; what this command prints was lost"
        full = b"cannot write to standard output"
        cases = [  # arguments, the stream closed (None: standard output is /dev/full), the message
            (["process", src, "-"], 1, b"<stdout>: standard output is closed"),
            (["process", "-", self.path("o.wav")], 0, b"<stdin>: standard input is closed"),
            (["--help"], 1, closed_out), (["info"], 1, closed_out), (ini, 1, closed_out),
            (["--version"], None, full), (["info"], None, full), (["process", "--help"], None, full),
            (["inspect", src, "--image", self.path("p.svg"), "--force"], None, full),
        ]
        for args, fd, reason in cases:
            with self.subTest(args=args, closed=fd):
                # The shell closes the stream as it starts the command: no
                # Python runs between fork and exec (a preexec_fn would, and
                # forces a plain fork of the whole test process).
                command = [TESSIVAR] + args
                if fd is not None:
                    command = ["/bin/sh", "-c", 'exec "$0" "$@" %s&-' % "<>"[fd]] + command
                with open("/dev/full" if fd is None else os.devnull, "wb") as out:
                    result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                            timeout=120)
                self.assert_ran(result, 1)
                self.assertIn(reason, result.stderr)

    # -- presets -------------------------------------------------------------------

    def test_presets_saved_then_used(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(6000, 1, seed=14), 1, 8000)
        os.mkdir(self.path("registry"))
        stores = [
            ("ini", ["--preset-ini", self.path("voices.ini"), "--section", "Deep"]),
            ("reg", ["--preset-reg", "HKCU\\Software\\Sorvane\\Tessivar\\Deep"]),
            ("reg-hklm", ["--preset-reg", "HKEY_LOCAL_MACHINE/Software/Sorvane/Deep"]),
            ("xml-new", ["--preset-xml", self.path("new.xml")]),
            ("xml-element", ["--preset-xml", self.path("set.xml"), "--element", "Presets/Deep"]),
        ]
        for name, store in stores:
            with self.subTest(store=name):
                saved = self.run_cli("save-preset", *store, "--pitch", "80")
                self.assert_ran(saved)
                self.assertIn(b"pitch 80, base 400, exc-type 2, exc-len 20", saved.stdout)
                # A later save of another setting keeps the pitch.
                self.assert_ran(self.run_cli("save-preset", *store, "--base", "500"))
                out = self.path("out-%s.wav" % name)
                used = self.run_cli("process", src, out, *store)
                self.assert_ran(used)
                self.assertIn(b"pitch 80 %, ", used.stderr)
                overridden = self.run_cli("process", src, out, "--force", "--pitch", "120", *store)
                self.assert_ran(overridden)
                self.assertIn(b"pitch 120 %, ", overridden.stderr)
        with open(self.path("voices.ini")) as f:
            self.assertEqual([l.strip() for l in f if l.strip()],
                             ["[Deep]", "Pitch=80", "Base=500", "ExcType=2", "ExcLen=20"])

    def test_analysis_from_the_option_or_a_preset(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(12000, 1, seed=15), 1, 8000)
        outs = {}
        for name in ("design", "robust"):
            outs[name] = self.path("%s.wav" % name)
            self.assert_ran(self.run_cli("process", src, outs[name], "--pitch", "150", "--analysis", name))
        # The command's own default is the robust analysis.
        plain = self.path("plain.wav")
        self.assert_ran(self.run_cli("process", src, plain, "--pitch", "150"))
        self.assert_same_audio(outs["robust"], plain)
        d, r = read_wav(outs["design"]), read_wav(outs["robust"])
        self.assertEqual(len(d[4]), len(r[4]), "both analyses keep the length")
        self.assertNotEqual(d[4], r[4], "the robust analysis takes effect")
        # A preset carries it; the option overrides the preset. A preset
        # that names none is the plug-in's, and so the design's.
        stores = {
            "ini": (["--preset-ini", self.path("a.ini"), "--section", "A"], ["--preset-ini", self.path("b.ini"), "--section", "B"]),
            "xml": (["--preset-xml", self.path("a.xml")], ["--preset-xml", self.path("b.xml")]),
        }
        for kind, (store, plain_store) in stores.items():
            with self.subTest(store=kind):
                saved = self.run_cli("save-preset", *store, "--analysis", "robust")
                self.assert_ran(saved)
                self.assertIn(b"analysis robust", saved.stdout)
                from_preset = self.path("from-preset-%s.wav" % kind)
                used = self.run_cli("process", src, from_preset, "--pitch", "150", *store)
                self.assert_ran(used)
                self.assertIn(b", robust analysis\n", used.stderr)
                self.assert_same_audio(outs["robust"], from_preset)
                overridden = self.path("overridden-%s.wav" % kind)
                used = self.run_cli("process", src, overridden, "--pitch", "150", "--analysis", "design", *store)
                self.assert_ran(used)
                self.assertIn(b", design analysis (from the command line)\n", used.stderr)
                self.assert_same_audio(outs["design"], overridden)
                self.assert_ran(self.run_cli("save-preset", *plain_store, "--pitch", "150"))
                unnamed = self.path("unnamed-%s.wav" % kind)
                used = self.run_cli("process", src, unnamed, *plain_store)
                self.assert_ran(used)
                self.assertIn(b"pitch 150 %, design analysis\n", used.stderr)
                self.assert_same_audio(outs["design"], unnamed)
        bad = self.run_cli("process", src, self.path("x.wav"), "--analysis", "fast")
        self.assert_ran(bad, 2)
        self.assertIn(b"unknown --analysis 'fast' (known: design, robust)", bad.stderr)
        self.assertFalse(os.path.exists(self.path("x.wav")))

    def test_inspect_draws_both_contours(self):
        rate, f0 = 8000, 120.0
        # A buzz of harmonics falling 6 dB per octave: a steady voiced sound.
        rows = [[0.3 * sum(math.sin(2 * math.pi * k * f0 * i / rate) / k for k in range(1, 30))]
                for i in range(rate * 3 // 2)]
        src, out = self.path("in.wav"), self.path("out.wav")
        write_wav(src, rows, 1, rate)
        self.assert_ran(self.run_cli("process", src, out, "--pitch", "150", "--analysis", "robust"))
        image = self.path("pitch.svg")
        result = self.run_cli("inspect", src, out, "--pitch", "150", "--image", image)
        self.assert_ran(result)
        root = ET.parse(image).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual(root.tag, ns + "svg")
        self.assertEqual((root.get("width"), root.get("height")), ("960", "400"))
        groups = [g for g in root.iter(ns + "g")]
        self.assertEqual([g.get("class") for g in groups], ["target", "contour", "contour"])

        def heights(group):
            ys = [float(p.split(",")[1]) for line in group.iter(ns + "polyline") for p in line.get("points").split()]
            self.assertGreater(len(ys), 20, "points of a contour")
            return sorted(ys)[len(ys) // 2]

        # The frequency axis runs from 40 Hz (y 364) to 1000 Hz (y 28).
        y = lambda f: 28 + 336 * (1 - math.log(f / 40.0) / math.log(25.0))
        self.assertAlmostEqual(heights(groups[1]), y(f0), delta=3, msg="the input's contour")
        self.assertAlmostEqual(heights(groups[2]), y(1.5 * f0), delta=3, msg="the output's contour")
        # A voice raised above 600 Hz: the output is tracked over the input's
        # range times the ratio, so it is not drawn an octave low.
        high, high_out, high_image = self.path("high.wav"), self.path("high-out.wav"), self.path("high.svg")
        write_wav(high, [[0.3 * sum(math.sin(2 * math.pi * k * 420.0 * i / rate) / k for k in range(1, 10))]
                         for i in range(rate * 3 // 2)], 1, rate)
        self.assert_ran(self.run_cli("process", high, high_out, "--pitch", "200", "--analysis", "design"))
        self.assert_ran(self.run_cli("inspect", high, high_out, "--pitch", "200", "--image", high_image))
        high_groups = list(ET.parse(high_image).getroot().iter(ns + "g"))
        # (The design's analysis lands some 6 % sharp there; an octave low would be 420 Hz.)
        self.assertAlmostEqual(heights(high_groups[2]), y(860.0), delta=6, msg="the raised output's contour")
        # An existing picture is kept without --force; an unreadable input
        # leaves no picture.
        with open(image, "rb") as f:
            before = f.read()
        self.assert_ran(self.run_cli("inspect", src, "--image", image), 1)
        with open(image, "rb") as f:
            self.assertEqual(f.read(), before)
        missing = self.run_cli("inspect", self.path("nothing.wav"), "--image", self.path("none.svg"))
        self.assert_ran(missing, 1)
        self.assertIn(b"nothing.wav", missing.stderr)
        self.assertFalse(os.path.exists(self.path("none.svg")))
        # A name that is not UTF-8 or holds a control character is shown
        # escaped: the picture stays well-formed XML.
        odd = os.path.join(os.fsencode(self.dir), b"a\x01b\xffc.wav")
        with open(odd, "wb") as f:
            f.write(read_bytes(src))
        self.assert_ran(self.run_cli("inspect", odd, "--image", self.path("odd.svg")))
        labels = [t.text for t in ET.parse(self.path("odd.svg")).getroot().iter(ns + "text")]
        self.assertIn("in: a\\x01b\\xFFc.wav", labels)
        # A picture named as one of the recordings (also through a link) is
        # refused, even with --force, and the recording stays.
        os.symlink(out, self.path("link.svg"))
        for image, args in ((src, [src]), (out, [src, out]), (self.path("link.svg"), [src, out])):
            with self.subTest(image=image):
                before = read_bytes(image)
                result = self.run_cli("inspect", *args, "--image", image, "--force")
                self.assert_ran(result, 1)
                self.assertIn(b"is one of the recordings to inspect", result.stderr)
                self.assertEqual(read_bytes(image), before)
        # A named pipe as the picture (also with --force) is written into,
        # not replaced by a file.
        fifo = self.path("picture.fifo")
        os.mkfifo(fifo)
        # Held open at both ends here, so the command's open never waits and
        # the picture (a few KiB) fits in the pipe.
        held = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        result = self.run_cli("inspect", src, "--image", fifo, "--force")
        got = b""
        try:
            while True:
                got += os.read(held, 65536)
        except BlockingIOError:
            pass
        os.close(held)
        self.assert_ran(result)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode), "the named pipe was replaced")
        self.assertEqual(ET.fromstring(got).tag, ns + "svg")

    def silent_wav(self, path, seconds, rate):
        """A PCM16 mono WAV of silence, sparse on disk however long."""
        size = seconds * rate * 2
        with open(path, "wb") as f:
            f.write(wav_bytes([], 1, rate, PCM16, data_size=size))
            f.truncate(44 + size)

    def test_inspect_time_axis(self):
        # Ticks a reader can take in, at most one per 72 pixels, labelled
        # with the exact time where they stand; the target's ratio exact.
        ns = "{http://www.w3.org/2000/svg}"
        cases = [(2, 8000, "seconds", 0.2), (7, 8000, "seconds", 1), (150, 4000, "seconds", 15),
                 (1200, 4000, "minutes:seconds", 120), (3600, 4000, "hours:minutes:seconds", 300)]
        for seconds, rate, unit, step in cases:
            with self.subTest(seconds=seconds):
                src, image = self.path("s%d.wav" % seconds), self.path("s%d.svg" % seconds)
                self.silent_wav(src, seconds, rate)
                self.assert_ran(self.run_cli("inspect", src, "--image", image, "--analysis", "design",
                                             "--pitch", "75"))
                texts = list(ET.parse(image).getroot().iter(ns + "text"))
                ticks = [(float(t.get("x")), t.text) for t in texts if t.get("y") == "378.0"]
                self.assertLessEqual(len(ticks), 888 // 72 + 1)
                self.assertIn(unit, [t.text for t in texts])
                for i, (x, label) in enumerate(ticks):
                    parts = [float(p) for p in label.split(":")]
                    value = sum(p * 60 ** k for k, p in enumerate(reversed(parts)))
                    self.assertAlmostEqual(value, i * step, places=9, msg="label %r" % label)
                    self.assertAlmostEqual(x, 56 + 888 * value / seconds, delta=0.06, msg="label %r" % label)
                self.assertEqual(ticks[-1][1], {2: "2.0", 7: "7", 150: "150", 1200: "20:00", 3600: "1:00:00"}[seconds])
                self.assertIn("in: s%d.wav x 0.75" % seconds, [t.text for t in texts])

    def test_inspect_holds_no_whole_recording(self):
        # Two hours at 8000 Hz are 230 MB as floats; measured as it is read,
        # the peak stays that of a short recording.
        src, image = self.path("long.wav"), self.path("long.svg")
        self.silent_wav(src, 7200, 8000)
        run = subprocess.Popen([TESSIVAR, "inspect", src, "--image", image, "--analysis", "design"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        errors = run.stderr.read()
        _, status, usage = os.wait4(run.pid, 0)
        run.stderr.close()
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, errors)
        self.assertLess(usage.ru_maxrss, 96 * 1024, "peak memory in KiB")
        labels = [t.text for t in ET.parse(image).getroot().iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("2:00:00", labels)

    def test_xml_preset_keeps_the_rest_of_the_file(self):
        doc = self.path("presets.xml")
        text = ('<?xml version="1.0"?>\n<!-- the studio\'s presets -->\n<Presets>\n'
                '  <Voice id="1"><Pitch Value="140" Note="keep"/></Voice>\n  <Other/>\n</Presets>\n')
        with open(doc, "w") as f:
            f.write(text)
        self.assert_ran(self.run_cli("save-preset", "--preset-xml", doc, "--element", "presets/voice", "--base", "410"))
        with open(doc) as f:
            after = f.read()
        for kept in ("<!-- the studio's presets -->", '<Pitch Value="140" Note="keep"/>', "<Other/>", 'id="1"'):
            self.assertIn(kept, after)
        self.assertIn('<Base Value="410"/>', after)

    def test_a_full_disk_is_named_by_every_store(self):
        # A small file system of the test's own, filled up: each store names
        # the cause, and an existing preset stays as it was.
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small file system here: %s" % mounted.stdout.decode(errors="replace").strip())
        try:
            old = os.path.join(disk, "old.ini")
            with open(old, "wb") as f:
                f.write(b"[S]\r\nPitch=100\r\n")
            os.mkdir(os.path.join(disk, "registry"))
            fill = os.open(os.path.join(disk, "fill"), os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(fill, b"\0" * 4096) > 0:
                    pass
            except OSError:
                pass
            os.close(fill)
            env = dict(os.environ, TESSIVAR_REGISTRY_DIR=os.path.join(disk, "registry"))
            cases = [
                (["--preset-ini", os.path.join(disk, "new.ini"), "--section", "S"], "new.ini: cannot be written: "),
                (["--preset-ini", old, "--section", "S"], "old.ini: cannot be written: "),
                (["--preset-reg", "HKCU\\Software\\Sorvane\\Full"], "HKEY_CURRENT_USER.reg: "),
                (["--preset-xml", os.path.join(disk, "new.xml")], "new.xml: "),
            ]
            for store, reason in cases:
                with self.subTest(store=store[0]):
                    result = subprocess.run([TESSIVAR, "save-preset"] + store + ["--pitch", "80"], env=env,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    self.assert_ran(result, 1)
                    self.assertIn((reason + "No space left on device\n").encode(), result.stderr)
            self.assertEqual(read_bytes(old), b"[S]\r\nPitch=100\r\n")
            self.assertEqual(sorted(os.listdir(disk)), ["fill", "old.ini", "registry"], "nothing left behind")
            self.assertEqual(os.listdir(os.path.join(disk, "registry")), [])
        finally:
            subprocess.run(["umount", disk], check=True)

    def test_preset_errors(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        write_wav(src, make_frames(1000, 1, seed=15), 1, 8000)
        with open(self.path("bad.xml"), "w") as f:
            f.write("<Presets><Voice")
        with open(self.path("good.xml"), "w") as f:
            f.write("<Presets><Voice/></Presets>")
        os.mkfifo(self.path("pipe"))
        cases = [  # arguments, exit status, text in the error
            (["process", src, out, "--preset-ini", self.path("none.ini"), "--section", "A"], 2,
             self.path("none.ini") + ": No such file or directory"),
            (["process", src, out, "--preset-xml", self.path("bad.xml")], 2,
             self.path("bad.xml") + ": cannot be parsed: line 1"),
            (["process", src, out, "--preset-xml", self.path("good.xml"), "--element", "Presets/Nope"], 2,
             "no element Presets/Nope"),
            (["save-preset", "--preset-xml", self.path("bad.xml"), "--pitch", "90"], 1, self.path("bad.xml")),
            (["save-preset", "--preset-xml", self.path("good.xml"), "--element", "Other/X"], 1, "<Presets>"),
            (["save-preset", "--preset-ini", self.path("no", "such", "dir.ini"), "--section", "A"], 1,
             "cannot create it in " + self.path("no", "such")),
            (["save-preset", "--preset-xml", self.path("pipe"), "--pitch", "90"], 1, self.path("pipe") + ": not a regular file"),
            (["save-preset", "--preset-ini", self.path("pipe"), "--section", "A"], 1, self.path("pipe") + ": not a regular file"),
            (["process", src, out, "--preset-reg", "HKXX\\Software"], 2, "HKEY_CURRENT_USER (HKCU)"),
            (["process", src, out, "--preset-reg", "HKCU"], 2, "names no key"),
            (["process", src, out, "--preset-ini", self.path("a.ini")], 2, "--preset-ini needs --section"),
            (["process", src, out, "--section", "A"], 2, "--section goes with --preset-ini"),
            (["process", src, out, "--element", "A"], 2, "--element goes with --preset-xml"),
            (["process", src, out, "--preset-xml", "a.xml", "--preset-reg", "HKCU\\A"], 2, "name one preset store"),
            (["save-preset", "--pitch", "90"], 2, "save-preset needs"),
            (["save-preset", "--preset-reg", "HKCU\\A", "--pitch", "300"], 2, "outside 33 to 250"),
        ]
        for args, code, reason in cases:
            with self.subTest(args=" ".join(args[:1] + args[3:] if args[0] == "process" else args)):
                result = self.run_cli(*args)
                self.assert_ran(result, code)
                self.assertIn(reason.encode(), result.stderr)
                self.assertFalse(os.path.exists(out))
        with open(self.path("bad.xml")) as f:
            self.assertEqual(f.read(), "<Presets><Voice", "a file that cannot be parsed is never written over")
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("pipe")).st_mode), "a named pipe is never replaced")

    def test_concurrent_xml_saves_lose_nothing(self):
        doc = self.path("shared.xml")
        writers = [subprocess.Popen([TESSIVAR, "save-preset", "--preset-xml", doc, "--element",
                                     "Presets/Voice%d" % n, "--pitch", str(100 + n)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for n in range(10)]
        for n, writer in enumerate(writers):
            _, err = writer.communicate(timeout=60)
            self.assertEqual(writer.returncode, 0, "writer %d: %s" % (n, err.decode(errors="replace")))
        src = self.path("in.wav")
        write_wav(src, make_frames(1000, 1, seed=24), 1, 8000)
        for n in range(10):
            with self.subTest(element=n):
                used = self.run_cli("process", src, self.path("out%d.wav" % n), "--preset-xml", doc, "--element",
                                    "Presets/Voice%d" % n)
                self.assert_ran(used)
                self.assertIn(b"pitch %d %%, " % (100 + n), used.stderr)

    def test_store_names_that_are_not_utf8_are_refused(self):
        bad = os.fsencode(self.dir) + b"/ab\xffcd.ini"
        cases = [  # arguments, the option named
            (["save-preset", "--preset-ini", bad, "--section", "S", "--pitch", "150"], b"--preset-ini"),
            (["save-preset", "--preset-ini", self.path("a.ini"), "--section", b"S\xc3", "--pitch", "150"],
             b"--section"),
            (["save-preset", "--preset-reg", b"HKCU\\Software\\\xe9t\xe9", "--pitch", "150"], b"--preset-reg"),
            (["save-preset", "--preset-xml", self.path("a.xml"), "--element", b"P/\xc0\xaf", "--pitch", "150"],
             b"--element"),
        ]
        for args, option in cases:
            with self.subTest(option=option):
                result = self.run_cli(*args)
                self.assert_ran(result, 2)
                self.assertIn(option + b" '", result.stderr)
                self.assertIn(b"is not valid UTF-8", result.stderr)
                self.assertEqual(self.listing(self.dir), [], "nothing touched")

    def test_presets_that_cannot_serve_refuse_the_job(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        write_wav(src, make_frames(1000, 1, seed=29), 1, 8000)
        os.mkdir(self.path("registry"))
        files = {
            "nul.ini": b"[Deep]\r\nPitch=80\r\nBase=\0\r\n",
            "deep.ini": b"[Deep]\r\nBase=500\r\n[Word]\r\nPitch=abc\r\n",
            "deep.xml": b'<Presets><Bare/><Odd><Pitch Value="x"/></Odd><NoValue><Pitch/></NoValue></Presets>',
        }
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        ini, xml = self.path("deep.ini"), self.path("deep.xml")
        cases = [  # store, what the error says
            (["--preset-ini", self.path("nul.ini"), "--section", "Deep"], "nul.ini: cannot be parsed: line 3"),
            (["--preset-ini", ini, "--section", "High"], ini + ": no section [High]"),
            (["--preset-ini", ini, "--section", "Deep"], ini + " [Deep]: no Pitch key"),
            (["--preset-ini", ini, "--section", "Word"], ini + " [Word]: Pitch=abc is not a whole number"),
            (["--preset-reg", "HKCU\\Software\\Nowhere"], "HKEY_CURRENT_USER\\Software\\Nowhere: no such registry key"),
            (["--preset-xml", xml, "--element", "Presets/Bare"], "<Presets/Bare>: no Pitch element"),
            (["--preset-xml", xml, "--element", "Presets/NoValue"], "its Pitch element has no Value"),
            (["--preset-xml", xml, "--element", "Presets/Odd"], 'Pitch Value "x" is not a whole number'),
        ]
        for store, reason in cases:
            with self.subTest(store=" ".join(store)):
                result = self.run_cli("process", src, out, *store)
                self.assert_ran(result, 2)
                self.assertIn(reason.encode(), result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_stores_that_cannot_be_parsed_are_named_and_kept(self):
        os.mkdir(self.path("registry"))
        registry = self.path("registry", "HKEY_CURRENT_USER.reg")
        contents = {
            registry: b"Windows Registry Editor Version 5.00\r\n\r\n\"Stray\"=dword:00000001\r\n",
            self.path("nul.ini"): b"[S]\r\nPitch=80\0\r\n",
        }
        for path, data in contents.items():
            with open(path, "wb") as f:
                f.write(data)
        cases = [
            (["--preset-reg", "HKCU\\Software\\T"], registry + " cannot be parsed: line 3: a value before the first key"),
            (["--preset-ini", self.path("nul.ini"), "--section", "S"], "nul.ini: cannot be parsed: line 2"),
        ]
        for store, reason in cases:
            with self.subTest(store=store[0]):
                for command in (["save-preset", *store, "--pitch", "90"], ["process", "-", "-", *store]):
                    result = self.run_cli(*command, input_bytes=b"")
                    self.assert_ran(result, 1 if command[0] == "save-preset" else 2)
                    self.assertIn(reason.encode(), result.stderr)
                    self.assertNotIn(b"cannot be opened or created", result.stderr)
        for path, data in contents.items():
            self.assertEqual(read_bytes(path), data, "left as it was")

    # -- info and the plug-in ------------------------------------------------------

    def test_info(self):
        # rate, latency of the engine, whether the plug-in's stream and the
        # LV2 and LADSPA plug-ins take the rate (the command takes them all)
        for rate, latency, stream, formats in ((44100, 5121, True, True), (48000, 5571, True, True),
                                               (22050, 2561, True, True), (8000, 926, True, True),
                                               (4000, 461, True, False), (88200, 10241, True, True),
                                               (96000, 11146, False, True), (192000, 22291, False, True)):
            with self.subTest(rate=rate):
                result = self.run_cli("info", "--rate", str(rate))
                self.assert_ran(result)
                out = result.stdout.decode()
                self.assertIn("name:     Tessivar\n", out)
                self.assertIn("vendor:   Sorvane\n", out)
                self.assertIn("version:  5.0\n", out)
                self.assertIn("libtessivar.so", out)
                at = "%d frames at %d Hz" % (latency, rate)
                self.assertIn("latency:  " + at if stream else
                              "latency:  none at %d Hz: the plug-in's streams run at 4000 to 88200 Hz" % rate, out)
                self.assertIn("formats:  " + at if formats else
                              "formats:  none at %d Hz: the LV2 and LADSPA plug-ins run at 8000 to 192000 Hz" % rate,
                              out)
                self.assertIn("process:  " + at + " (", out)
        for rate in (3999, 192001):
            refused = self.run_cli("info", "--rate", str(rate))
            self.assert_ran(refused, 1)
            self.assertIn(b"sample rate %d Hz is not supported (the plug-in takes 4000 to 88200 Hz, the engine 4000 "
                          b"to 192000 Hz)" % rate, refused.stderr)

    def test_missing_plugin(self):
        src = self.path("in.wav")
        write_wav(src, make_frames(100, 1, seed=13), 1, 8000)
        for args in (["info"], ["process", src, self.path("out.wav")]):
            with self.subTest(command=args[0]):
                result = self.run_cli(*args, "--plugin", self.path("nowhere.so"))
                self.assert_ran(result, 3)
                self.assertIn(b"cannot load the plug-in library " + self.path("nowhere.so").encode(), result.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))
        empty = self.run_cli("info", "--plugin", "")
        self.assert_ran(empty, 2)
        self.assertIn(b"--plugin needs the path of a plug-in library", empty.stderr)

    def test_help_and_version(self):
        for args in (["--help"], ["process", "--help"], ["info", "--help"], ["save-preset", "--help"], ["--version"]):
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assert_ran(result)
                self.assertTrue(result.stdout.startswith(b"Usage: tessivar") or result.stdout.startswith(b"tessivar "))
        # Every command the main help lists has a help of its own.
        listed = self.run_cli("--help").stdout.decode().split("Commands:\n")[1].split("\n\n")[0]
        names = [line.split()[0] for line in listed.splitlines()]
        self.assertIn("inspect", names)
        for name in names:
            with self.subTest(command=name):
                result = self.run_cli(name, "--help")
                self.assert_ran(result)
                self.assertTrue(result.stdout.startswith(("Usage: tessivar " + name).encode()), result.stdout[:80])


if __name__ == "__main__":
    TESSIVAR = os.path.abspath(sys.argv.pop(1))
    STREAM_REFERENCE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
