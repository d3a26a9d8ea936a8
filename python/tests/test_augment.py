"""tessivar.augment.PitchShift as a training pipeline uses it: seeded draws
per clip, the probability of a shift, the layouts of torchaudio and
audiomentations, numpy always and tensors where torch is installed."""

import numpy as np
import pytest

import tessivar
from tessivar.augment import PitchShift
from support import first_difference, measure_f0, voice

RATE = 16000
CLIP = voice(8000, RATE, 150).astype(np.float32)
BATCH = np.stack([np.stack([CLIP * (1 - 0.2 * k), -CLIP]) for k in range(6)])  # (6, 2, frames)


def test_each_clip_draws_its_own_shift_and_a_seed_repeats_them():
    augment = PitchShift(min_semitones=-3, max_semitones=3, p=0.5, sample_rate=RATE, seed=7)
    out = augment(BATCH)
    assert out.shape == BATCH.shape and out.dtype == BATCH.dtype and type(out) is np.ndarray
    again = PitchShift(min_semitones=-3, max_semitones=3, p=0.5, sample_rate=RATE, seed=7)(BATCH)
    assert np.array_equal(out, again), "the same seed gives the same batch"
    # The draws, made again from that seed: which clips, by how much.
    rng = np.random.default_rng(7)
    chosen = rng.random(len(BATCH)) < 0.5
    semitones = rng.uniform(-3, 3, len(BATCH))
    assert 0 < chosen.sum() < len(BATCH), "a seed should pick some clips and leave others"
    for i, clip in enumerate(BATCH):
        expected = tessivar.shift(clip, RATE, semitones=semitones[i], channels_first=True) if chosen[i] else clip
        assert np.array_equal(out[i], expected), f"clip {i}: {first_difference(expected, out[i])}"
    # The second call draws anew.
    assert not np.array_equal(augment(BATCH), out)


@pytest.mark.parametrize("shape", [(8000,), (2, 8000)])
def test_one_clip_in_the_libraries_layouts(shape):
    samples = CLIP if len(shape) == 1 else np.stack([CLIP, 0.5 * CLIP])
    out = PitchShift(5, 5, p=1.0, seed=0)(samples, sample_rate=RATE)
    assert out.shape == samples.shape
    assert measure_f0(out if out.ndim == 1 else out[1], RATE, 150 * 2 ** (5 / 12)) == pytest.approx(
        150 * 2 ** (5 / 12), rel=0.03)
    assert np.array_equal(PitchShift(-4, 4, p=0.0, sample_rate=RATE)(samples), samples)


@pytest.mark.parametrize("kwargs, call, error, message", [
    ({"min_semitones": 3, "max_semitones": 1}, None, ValueError, "min_semitones 3 is above max_semitones 1"),
    ({"min_semitones": -20}, None, ValueError, "semitones -20 to 4.0 reach outside -19.19 to +15.86"),
    ({"p": 1.5}, None, ValueError, "p 1.5 is outside 0 to 1"),
    ({"p": "half"}, None, TypeError, "p must be a finite number, not 'half'"),
    ({"analysis": "fast"}, None, ValueError, "analysis 'fast' is neither"),
    ({"formant": 300}, None, ValueError, "formant 300 is outside 50 to 200 (percent)"),
    ({"formant": (150, 90)}, None, ValueError, "formant (150, 90): the low end is above the high one"),
    ({"formant": (80, 90, 100)}, None, ValueError, "is neither a percent nor a (low, high) pair"),
    ({}, (CLIP,), TypeError, "give sample_rate, to PitchShift or to the call"),
    ({"sample_rate": RATE}, (CLIP.astype(np.int16),), TypeError, "samples has dtype int16"),
    ({"sample_rate": RATE}, (np.zeros((1, 1, 1, 8)),), ValueError, "samples has shape (1, 1, 1, 8)"),
])
def test_bad_settings_and_samples_are_refused_by_name(kwargs, call, error, message):
    with pytest.raises(error) as raised:
        PitchShift(**kwargs)(*call) if call else PitchShift(**kwargs)
    assert message in str(raised.value)


def test_formants_fixed_or_drawn_per_clip():
    fixed = PitchShift(2, 2, p=1.0, sample_rate=RATE, formant=120)(BATCH[:2])
    for i in range(2):
        expected = tessivar.shift(BATCH[i], RATE, semitones=2, formant=120, channels_first=True)
        assert np.array_equal(fixed[i], expected), f"clip {i}: {first_difference(expected, fixed[i])}"
    out = PitchShift(-1, 1, p=1.0, sample_rate=RATE, formant=(80, 125), seed=5)(BATCH)
    rng = np.random.default_rng(5)
    rng.random(len(BATCH))
    semitones, formants = rng.uniform(-1, 1, len(BATCH)), rng.uniform(80, 125, len(BATCH))
    for i, clip in enumerate(BATCH):
        expected = tessivar.shift(clip, RATE, semitones=semitones[i], formant=formants[i], channels_first=True)
        assert np.array_equal(out[i], expected), f"clip {i}: {first_difference(expected, out[i])}"


def test_a_torch_module_on_tensors():
    torch = pytest.importorskip("torch")
    augment = PitchShift(-2, 2, p=1.0, sample_rate=RATE, seed=3)
    assert isinstance(augment, torch.nn.Module)
    pipeline = torch.nn.Sequential(augment)
    tensor = torch.from_numpy(BATCH)
    out = pipeline(tensor)
    assert isinstance(out, torch.Tensor) and out.shape == tensor.shape and out.dtype == tensor.dtype
    expected = PitchShift(-2, 2, p=1.0, sample_rate=RATE, seed=3)(BATCH)
    assert np.array_equal(out.numpy(), expected), first_difference(expected, out.numpy())
