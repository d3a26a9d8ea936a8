"""The module gives the tessivar command's samples on the same file and
pitch, and the documentation's example runs as written."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile

import tessivar
from support import first_difference, voice

TOP = Path(__file__).resolve().parents[2]
VOICE = TOP / "data" / "voice.wav"


def command():
    """The tessivar command: ctest names it; run by hand, give TESSIVAR_CLI."""
    path = os.environ.get("TESSIVAR_CLI")
    if not path:
        pytest.skip("TESSIVAR_CLI does not name the tessivar command")
    return path


@pytest.mark.parametrize("source, rate, pitch, analysis", [
    ("data/voice.wav", None, 150, "design"),
    ("data/voice.wav", None, 45, "design"),
    ("synthetic", 48000, 210, "design"),
    ("synthetic", 8000, 67, "design"),
    ("data/voice.wav", None, 150, "robust"),
    ("synthetic", 8000, 67, "robust"),
    ("synthetic", 44100, 230, "robust"),
    ("stereo", 22050, 80, "design"),
    ("stereo", 16000, 140, "robust"),
    ("synthetic", 16000, 120, None),  # neither names one: both take the robust analysis
])
def test_float_file_gives_the_commands_samples(tmp_path, source, rate, pitch, analysis):
    if source == "synthetic":
        audio = voice(3 * rate, rate, 140).astype(np.float32)
    elif source == "stereo":
        # Two voices, one per channel: each channel is shifted on its own.
        audio = np.stack([voice(2 * rate, rate, 140), voice(2 * rate, rate, 190, seed=2)], axis=1).astype(np.float32)
    else:
        audio, rate = soundfile.read(VOICE, dtype="float32")
    inp, out = tmp_path / "in.wav", tmp_path / "out.wav"
    soundfile.write(inp, audio, rate, subtype="FLOAT")
    env = dict(os.environ, TESSIVAR_COMMON_APPDATA=str(tmp_path / "appdata"))
    named = ["--analysis", analysis] if analysis else []
    subprocess.run([command(), "process", str(inp), str(out), "--pitch", str(pitch), *named,
                    "--quiet"], check=True, env=env, capture_output=True)
    by_command, command_rate = soundfile.read(out, dtype="float32")
    assert command_rate == rate
    by_module = tessivar.shift(audio, rate, pitch=pitch, **({"analysis": analysis} if analysis else {}))
    assert np.array_equal(by_module, by_command), first_difference(by_command, by_module)


def test_documented_example_runs_as_written(tmp_path):
    page = (TOP / "docs" / "python.md").read_text()
    example = re.search(r"```python\n(.*?)```", page, re.S).group(1)
    (tmp_path / "data").mkdir()
    shutil.copy(VOICE, tmp_path / "data")
    subprocess.run([sys.executable, "-c", example], check=True, cwd=tmp_path)
    written = list(tmp_path.glob("*.wav"))
    assert len(written) == 1, f"the example wrote {written}"
    audio, rate = soundfile.read(VOICE, dtype="float32")
    got, got_rate = soundfile.read(written[0], dtype="float32")
    assert got_rate == rate and got.shape == audio.shape
    # The example makes the voice a fifth higher, into 16-bit samples.
    expected = tessivar.shift(audio, rate, pitch=150)
    assert np.max(np.abs(got - expected)) <= 1 / 32768, "the example's output is not the shifted voice"
