"""The documented Dask recipe, run as written on a LocalCluster: the files
of a corpus read, shifted and written on the workers, each as
tessivar.shift makes it, and a second run leaving finished files alone."""

import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tessivar
from support import voice

pytest.importorskip("distributed")
sf = pytest.importorskip("soundfile")

TOP = Path(__file__).resolve().parents[2]


def documented_recipe():
    """The Python block of README.md or docs/ that starts a LocalCluster."""
    for page in [TOP / "README.md", *sorted((TOP / "docs").glob("*.md"))]:
        for block in re.findall(r"^```python\n(.*?)^```", page.read_text(), re.S | re.M):
            if "LocalCluster(" in block:
                return block
    pytest.fail("no page of README.md and docs/ holds a Python block with a LocalCluster")


def test_the_dask_recipe_shifts_a_corpus_on_the_workers(tmp_path):
    (tmp_path / "corpus").mkdir()
    clips = {}
    for n, (rate, channels) in enumerate([(16000, 1), (22050, 2), (16000, 1), (44100, 1), (8000, 2)]):
        x = voice(rate // 2, rate, 110 + 30 * n, seed=n).astype(np.float32)
        clips[f"clip-{n}.wav"] = (x if channels == 1 else np.stack([x, 0.5 * x], axis=1), rate)
        sf.write(tmp_path / "corpus" / f"clip-{n}.wav", *clips[f"clip-{n}.wav"], subtype="FLOAT")
    (tmp_path / "recipe.py").write_text(documented_recipe())

    def run():
        done = subprocess.run([sys.executable, "recipe.py"], cwd=tmp_path, capture_output=True, text=True,
                              timeout=240)
        assert done.returncode == 0, done.stderr
        return done.stdout

    assert run().strip() == f"{len(clips)} of {len(clips)} files shifted"
    out = tmp_path / "shifted"
    assert sorted(p.name for p in out.iterdir()) == sorted(clips), "one output per input, no partial files"
    for name, (audio, rate) in clips.items():
        got, got_rate = sf.read(out / name, dtype="float32")
        expected = tessivar.shift(audio, rate, semitones=4)
        assert got_rate == rate and np.array_equal(got, expected), name
    before = {p.name: p.stat().st_mtime_ns for p in out.iterdir()}
    assert run().strip() == f"0 of {len(clips)} files shifted"
    assert {p.name: p.stat().st_mtime_ns for p in out.iterdir()} == before
