"""Random pitch shifts for training data, in the manner of torchaudio's and
audiomentations' transforms.

    from tessivar.augment import PitchShift
    augment = PitchShift(min_semitones=-4, max_semitones=4, p=0.5, sample_rate=16000, seed=1)
    noisy_batch = augment(batch)        # (batch, channels, frames), numpy or torch

Samples are laid out as those libraries lay them out, frames last: (frames,),
(channels, frames) or (batch, channels, frames). Each clip of a batch is
shifted, or left as it is, by a draw of its own. Where torch is installed,
PitchShift is a torch.nn.Module (in an nn.Sequential, say); it takes numpy
arrays either way and gives back the type it was given.
"""

import concurrent.futures
import math
import numbers

import numpy as np

from . import MAX_PITCH, MIN_PITCH, _arrays, _checked_analysis, _checked_formant, _checked_rate, _tessivar, shift

try:
    import torch
    _Base = torch.nn.Module
except ImportError:  # torch is optional: the transform works on numpy alone
    torch = None
    _Base = object

__all__ = ["PitchShift"]

_LOWEST = 12 * math.log2(MIN_PITCH / 100)
_HIGHEST = 12 * math.log2(MAX_PITCH / 100)


def _real(value, name):
    if not isinstance(value, numbers.Real) or isinstance(value, bool) or not math.isfinite(value):
        raise TypeError(f"{name} must be a finite number, not {value!r}")
    return float(value)


class PitchShift(_Base):
    """Shift the pitch of each clip, with probability p, by a number of
    semitones drawn uniformly from min_semitones to max_semitones.

    min_semitones, max_semitones  the range of the draw, within -19.19 to
                   +15.86 (33 to 250 percent), min <= max.
    p              the probability that a clip is shifted at all, 0 to 1;
                   the others come back unchanged.
    sample_rate    the rate in Hz, here or at each call.
    analysis       "robust" (the default) or "design", as for shift().
    formant        where the formants go, in percent of their frequency
                   (50 to 200), as for shift(): 100 (the default) keeps
                   them; a pair (low, high) draws it per clip, uniformly,
                   as the interval is drawn (a change of vocal tract
                   length, beside the change of pitch).
    seed           an int or a numpy Generator: the same seed gives the
                   same draws, call after call (torch's seed does not
                   reach them).

    Calling it (or its forward) on float32 or float64 samples, (frames,),
    (channels, frames) or (batch, channels, frames), returns an array of
    the same shape, dtype and type, each clip as long as before and aligned
    with it. The clips of a batch are shifted in parallel, each on one
    thread.
    """

    def __init__(self, min_semitones=-4.0, max_semitones=4.0, p=0.5, sample_rate=None, *, analysis="robust",
                 formant=100, seed=None):
        if _Base is not object:
            super().__init__()
        low, high = _real(min_semitones, "min_semitones"), _real(max_semitones, "max_semitones")
        if low > high:
            raise ValueError(f"min_semitones {min_semitones!r} is above max_semitones {max_semitones!r}")
        if low < _LOWEST or high > _HIGHEST:
            raise ValueError(f"semitones {min_semitones!r} to {max_semitones!r} reach outside {_LOWEST:.2f} to "
                             f"+{_HIGHEST:.2f} (a pitch of {MIN_PITCH:g} to {MAX_PITCH:g} percent)")
        probability = _real(p, "p")
        if not 0.0 <= probability <= 1.0:
            raise ValueError(f"p {p!r} is outside 0 to 1")
        self.min_semitones, self.max_semitones, self.p = low, high, probability
        self.sample_rate = None if sample_rate is None else _checked_rate(sample_rate)
        self.analysis = _checked_analysis(analysis)
        if isinstance(formant, (tuple, list)):
            if len(formant) != 2:
                raise ValueError(f"formant {formant!r} is neither a percent nor a (low, high) pair")
            self.formant = (_checked_formant(formant[0]), _checked_formant(formant[1]))
            if self.formant[0] > self.formant[1]:
                raise ValueError(f"formant {formant!r}: the low end is above the high one")
        else:
            self.formant = _checked_formant(formant)
        self.generator = seed if isinstance(seed, np.random.Generator) else np.random.default_rng(seed)

    def forward(self, samples, sample_rate=None):
        rate = _checked_rate(sample_rate) if sample_rate is not None else self.sample_rate
        if rate is None:
            raise TypeError("give sample_rate, to PitchShift or to the call")
        array, back = _arrays.as_array(samples, "samples")
        if array.ndim not in (1, 2, 3):
            raise ValueError(f"samples has shape {array.shape}; PitchShift takes (frames,), (channels, frames) "
                             "or (batch, channels, frames)")
        if array.dtype not in (np.float32, np.float64):
            raise TypeError(f"samples has dtype {array.dtype}; PitchShift takes float32 or float64 samples")
        clips = array[np.newaxis] if array.ndim < 3 else array
        # One draw of each kind per clip, whether or not it is shifted, so
        # that a seed gives the same intervals whatever p selects.
        chosen = self.generator.random(len(clips)) < self.p
        semitones = self.generator.uniform(self.min_semitones, self.max_semitones, len(clips))
        formants = (self.generator.uniform(*self.formant, len(clips)) if isinstance(self.formant, tuple)
                    else np.full(len(clips), self.formant))
        out = np.array(clips, copy=True)

        def one(i):
            out[i] = shift(clips[i], rate, semitones=float(semitones[i]), analysis=self.analysis,
                           formant=float(formants[i]), channels_first=clips[i].ndim == 2, threads=1)

        picked = [i for i in range(len(clips)) if chosen[i]]
        workers = min(len(picked), _tessivar.usable_cores())
        if workers > 1:
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                list(pool.map(one, picked))
        else:
            for i in picked:
                one(i)
        result = out if array.ndim == 3 else out[0]
        return back(result) if back else result

    if _Base is object:
        __call__ = forward

    def extra_repr(self):
        return (f"min_semitones={self.min_semitones:g}, max_semitones={self.max_semitones:g}, p={self.p:g}, "
                f"sample_rate={self.sample_rate}, analysis={self.analysis!r}, formant={self.formant!r}")

    if _Base is object:
        def __repr__(self):
            return f"PitchShift({self.extra_repr()})"
