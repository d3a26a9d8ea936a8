"""Change the pitch of a voice, keeping its timing and its formants.

Tessivar tracks the voice's fundamental period, cuts the signal into pitch
periods, models each period by linear prediction and resynthesises it at a
new length. The voice sounds higher or lower while its length and its
character (the formants) stay as they were.

Audio is float32 or float64 samples, shaped (frames,) for mono or
(frames, channels), the layout soundfile reads and writes, or with
channels_first=True (channels, frames), the layout of torchaudio and
librosa; a leading batch axis, (batch, frames, channels) or (batch,
channels, frames), shifts each clip on its own. It may be a numpy array, a
torch tensor or anything with the buffer protocol, __array__ or __dlpack__,
read where it lies. Results have the input's shape and dtype, and its type
where that is free (numpy for numpy, a tensor for a tensor). The engine
computes in single precision, so float64 input is processed as float32 and
returned as float64.

Pitch is given in percent of the input pitch, MIN_PITCH (33) to MAX_PITCH
(250), fractions allowed; 100 returns float32 input unchanged, bit for bit
(float64 input as single precision holds it). Alternatively semitones s
give the ratio 2 ** (s / 12), exactly (the command line rounds it to a
whole percent; this module does not), and ratio r the output pitch r times
the input's (1.5: a fifth up).

Rates are whole numbers of Hz from MIN_RATE (4000) to MAX_RATE (192000).
Channels (1 to MAX_CHANNELS, 64) are shifted each by an engine of its own,
as the LV2 and LADSPA plug-ins and the command line do: the stereo image
survives, and at pitch 100 every channel passes unchanged. (The host entry
points, and the command line with --channels mix, shift the mix of the
channels into every channel.)

How the voice's periods are measured is the analysis: "robust" (the
default) tracks the period with the YIN method (a voicing decision, the
likeliest course through the frames) and holds the asked pitch on far more
of a voice than the plug-in's own, low, high, telephone-band or noisy, at
about two fifths more time; "design" is the plug-in's own, the samples its
hosts have always known (its C entry points and presets keep it). Both keep
the timing and the formants; for float input either gives the samples of the
command line's --analysis of the same name.

Samples that are NaN, infinite or beyond single-precision range are refused
with a ValueError naming the first of them. (The plug-ins, which cannot
refuse audio, read such a sample as silence; np.nan_to_num(audio, nan=0.0,
posinf=0.0, neginf=0.0) gives their result.)

The pitch may move: pitch= also takes a curve, pairs (time in seconds,
percent) joined linearly and held beyond the ends, or a callable of the
time in seconds that returns the percent; each pitch period takes the
curve's value at its time. formant= moves the voice's formants (its
spectral envelope) to that percent of their frequency, 50 to 200, apart
from the pitch; 100, the default, leaves them as they are, bit for bit.

shift(audio, rate, pitch=...)  a whole signal, aligned with the input.
Shifter(rate, pitch=...)       a stream, block by block, for live use.
augment.PitchShift(...)        a random pitch shift for data augmentation.

The work runs without the interpreter lock: threads that each have their
own Shifter (or call shift) run on separate cores. shift runs a long clip
(LONG_CLIP_SECONDS, 4 s, or more) on every core this process may use when
called from the main thread of a process of its own, and anything else on
one thread, so that a thread pool, a multiprocessing pool or Dask's workers
shifting many clips at once do not ask for more threads than there are
cores; threads=N says otherwise.
"""

import concurrent.futures
import math
import multiprocessing
import numbers
import threading

import numpy as np

from . import _arrays, _tessivar

__all__ = ["shift", "Shifter", "LONG_CLIP_SECONDS", "MIN_RATE", "MAX_RATE", "MIN_PITCH", "MAX_PITCH", "MAX_CHANNELS"]
__version__ = _tessivar.__version__

MIN_RATE = _tessivar.MIN_RATE
MAX_RATE = _tessivar.MAX_RATE
MIN_PITCH = _tessivar.MIN_PITCH
MAX_PITCH = _tessivar.MAX_PITCH
MAX_CHANNELS = _tessivar.MAX_CHANNELS
# More threads than any machine here has cores gain nothing.
_MAX_THREADS = 256
# The analyses by name, with the engine's codes (tv::Analysis).
_ANALYSES = {"design": 0, "robust": 1}


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _checked_rate(rate):
    if isinstance(rate, numbers.Integral) and not isinstance(rate, bool):
        hz = int(rate)
    elif _is_real(rate) and math.isfinite(rate) and float(rate).is_integer():
        hz = int(rate)
    elif _is_real(rate):
        raise ValueError(f"rate {rate!r} is not a whole number of Hz")
    else:
        raise TypeError(f"rate must be a whole number of Hz, not {type(rate).__name__}")
    if not MIN_RATE <= hz <= MAX_RATE:
        raise ValueError(f"rate {hz} Hz is outside {MIN_RATE} to {MAX_RATE} Hz")
    return hz


def _number(value, wanted):
    if not _is_real(value):
        raise TypeError(f"{wanted}, not {type(value).__name__}")
    return float(value)


def _checked_percent(pitch):
    percent = _number(pitch, "pitch must be a number (percent)")
    if not MIN_PITCH <= percent <= MAX_PITCH:
        hint = ""
        if MIN_PITCH / 100 <= percent <= MAX_PITCH / 100:
            hint = f": did you mean {100 * percent:g}? (or ratio={pitch!r})"
        raise ValueError(f"pitch {pitch!r} is outside {MIN_PITCH:g} to {MAX_PITCH:g} (percent){hint}")
    return percent


def _semitones_to_percent(semitones):
    s = _number(semitones, "semitones must be a number")
    percent = 100.0 * 2.0 ** (s / 12.0) if math.isfinite(s) and abs(s) < 1000 else math.nan
    if not MIN_PITCH <= percent <= MAX_PITCH:
        low = 12 * math.log2(MIN_PITCH / 100)
        high = 12 * math.log2(MAX_PITCH / 100)
        raise ValueError(f"semitones {semitones!r} is outside {low:.2f} to +{high:.2f} "
                         f"(a pitch of {MIN_PITCH:g} to {MAX_PITCH:g} percent)")
    return percent


def _ratio_to_percent(ratio):
    r = _number(ratio, "ratio must be a number (output pitch / input pitch)")
    if not MIN_PITCH / 100 <= r <= MAX_PITCH / 100:
        raise ValueError(f"ratio {ratio!r} is outside {MIN_PITCH / 100:g} to {MAX_PITCH / 100:g}")
    return 100.0 * r


# A pitch as the caller said it: (kind, value, percent). The engine converts
# (kind, value) to its ratio, by its one conversion for each kind; percent
# is for reading back.
def _pitch_from(pitch, semitones, ratio):
    given = [(kind, value) for kind, value in (("pitch", pitch), ("semitones", semitones), ("ratio", ratio))
             if value is not None]
    if len(given) > 1:
        raise TypeError(f"give one of pitch, semitones and ratio, not {' and '.join(k for k, _ in given)}")
    if not given:
        raise TypeError("give pitch (percent), semitones or ratio")
    kind, value = given[0]
    if kind == "semitones":
        percent = _semitones_to_percent(value)
    elif kind == "ratio":
        percent = _ratio_to_percent(value)
    else:
        kind, percent = "percent", _checked_percent(value)
    return (kind, float(value), percent)


# A callable pitch is read every _CURVE_STEP seconds and joined linearly:
# 5 ms, finer than any period the engine makes.
_CURVE_STEP = 0.005


def _is_curve(pitch):
    return pitch is not None and not _is_real(pitch)


def _curve_points(pitch):
    """(times, percents) of a pitch given as pairs; TypeError for others."""
    if isinstance(pitch, (str, bytes)):
        raise TypeError("pitch must be a number (percent), not str; or a curve: pairs of (seconds, percent) "
                        "or a callable")
    try:
        pairs = [tuple(p) for p in pitch]
    except TypeError:
        raise TypeError(f"pitch must be a number (percent), not {type(pitch).__name__}; or a curve: pairs of "
                        "(seconds, percent) or a callable") from None
    if not pairs:
        raise ValueError("a pitch curve needs at least one (seconds, percent) pair")
    times, percents = [], []
    for i, pair in enumerate(pairs):
        if len(pair) != 2:
            raise ValueError(f"pitch curve point {i + 1} is not a (seconds, percent) pair: {pair!r}")
        times.append(_number(pair[0], f"pitch curve point {i + 1}: the time must be a number"))
        percents.append(_checked_percent(pair[1]))
    return times, percents


def _curve_from(pitch, semitones, ratio):
    """A curve given as pitch: the callable, or its (times, percents); None
    for a pitch that stands still."""
    if not _is_curve(pitch) or semitones is not None or ratio is not None:
        return None
    return pitch if callable(pitch) else _curve_points(pitch)


def _sampled(function, start, stop):
    """The callable's percents at the curve's steps from start up to stop."""
    times, percents = [], []
    k = int(math.ceil(start / _CURVE_STEP - 1e-9))
    while k * _CURVE_STEP <= stop:
        t = k * _CURVE_STEP
        value = function(t)
        if not _is_real(value):
            raise TypeError(f"the pitch callable returned {type(value).__name__} at {t:g} s, not a number")
        times.append(t)
        percents.append(_checked_percent(value))
        k += 1
    return times, percents


def _intonation(pitch, semitones, ratio, pitch_range, pitch_median, target_contour):
    """The engine's intonation arguments: range, median, ratio, target times, target Hz."""
    if target_contour is not None:
        if any(v is not None for v in (pitch, semitones, ratio, pitch_range, pitch_median)):
            raise TypeError("target_contour sets the whole contour; it does not go with pitch, semitones, ratio, "
                            "pitch_range or pitch_median")
        times, hz = [], []
        for i, pair in enumerate(target_contour):
            pair = tuple(pair)
            if len(pair) != 2:
                raise ValueError(f"target contour point {i + 1} is not a (seconds, Hz) pair: {pair!r}")
            t = _number(pair[0], f"target contour point {i + 1}: the time must be a number")
            f = _number(pair[1], f"target contour point {i + 1}: the pitch must be a number (Hz)")
            if times and not t > times[-1]:
                raise ValueError(f"target contour point {i + 1}: the time {t:g} is not later than {times[-1]:g}")
            if not 20 <= f <= 2000:
                raise ValueError(f"target contour point {i + 1}: {f:g} Hz is outside 20 to 2000 Hz")
            times.append(t)
            hz.append(f)
        if not times:
            raise ValueError("a target contour needs at least one (seconds, Hz) pair")
        return 1.0, 0.0, 1.0, times, hz
    scale = 1.0
    if pitch_median is not None:
        if any(v is not None for v in (pitch, semitones, ratio)):
            raise TypeError("pitch_median sets the pitch; it does not go with pitch, semitones or ratio")
        median = _number(pitch_median, "pitch_median must be a number (Hz)")
        if not 40 <= median <= 1000:
            raise ValueError(f"pitch_median {pitch_median!r} is outside 40 to 1000 (Hz)")
    else:
        median = 0.0
        if any(v is not None for v in (pitch, semitones, ratio)):
            scale = _pitch_from(pitch, semitones, ratio)[2] / 100.0
    spread = 100.0 if pitch_range is None else _number(pitch_range, "pitch_range must be a number (percent)")
    if not 0 <= spread <= 400:
        raise ValueError(f"pitch_range {pitch_range!r} is outside 0 to 400 (percent)")
    return spread / 100.0, median, scale, [], []


def _checked_formant(formant):
    percent = _number(formant, "formant must be a number (percent)")
    if not 50 <= percent <= 200:
        raise ValueError(f"formant {formant!r} is outside 50 to 200 (percent)")
    return percent


def _checked_threads(threads):
    if threads is None:
        return None
    if not isinstance(threads, numbers.Integral) or isinstance(threads, bool):
        raise TypeError(f"threads must be a whole number or None, not {type(threads).__name__}")
    if not 1 <= threads <= _MAX_THREADS:
        raise ValueError(f"threads {threads} is outside 1 to {_MAX_THREADS}")
    return int(threads)


# From this many seconds of audio on, shift with threads=None runs one clip
# on every core; below it on one (bench/python_scaling.py: a shorter clip's
# work is too little to share, and the threads' start costs more than they
# gain).
LONG_CLIP_SECONDS = 4.0


def _default_threads(frames, rate):
    """threads=None: the cores this process may use (taskset, cgroup
    cpusets and quotas) for a long clip in the main thread of a process of
    its own; 1 for a short clip, in any other thread (a thread pool, Dask's
    workers) and in a multiprocessing worker, where the caller's own
    parallelism already fills the cores."""
    if threading.current_thread() is not threading.main_thread():
        return 1
    if multiprocessing.parent_process() is not None:
        return 1
    if frames < LONG_CLIP_SECONDS * rate:
        return 1
    return _tessivar.usable_cores()


def _checked_analysis(analysis):
    if not isinstance(analysis, str):
        raise TypeError(f"analysis must be 'design' or 'robust', not {type(analysis).__name__}")
    if analysis not in _ANALYSES:
        raise ValueError(f"analysis {analysis!r} is neither 'design' nor 'robust'")
    return analysis


def _checked_flag(value, name):
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def shift(audio, rate, pitch=None, semitones=None, *, ratio=None, threads=None, analysis="robust", formant=100,
          pitch_range=None, pitch_median=None, target_contour=None, channels_first=False):
    """Return `audio` with its pitch changed, as long as it and aligned with it.

    audio      float32 or float64 samples, shaped (frames,),
               (frames, channels) or, with a batch of clips, (batch,
               frames, channels); channels_first=True for (channels,
               frames) and (batch, channels, frames). A numpy array, a
               torch tensor, or anything with the buffer protocol,
               __array__ or __dlpack__; not changed.
    rate       sample rate in Hz, a whole number from 4000 to 192000.
    pitch      output pitch in percent of the input's, 33 to 250
               (fractions allowed); 100 returns the input unchanged
               (float64 rounded to single precision). Or a curve: pairs
               (seconds, percent), linear in between and held beyond the
               ends, or a callable taking the time in seconds and
               returning the percent.
    semitones  instead of pitch: the interval, about -19.19 to +15.86;
               the pitch is then 100 * 2 ** (semitones / 12) percent.
    ratio      instead of pitch: output pitch / input pitch, 0.33 to 2.5.
    threads    threads to work on, 1 to 256. None (the default): one for a
               clip shorter than LONG_CLIP_SECONDS (4 s), one when called
               from a thread other than the main one or in a
               multiprocessing worker (where you already run shifts in
               parallel), else one per core this process may use. The
               result is the same for any count.
    analysis   how the voice's periods are measured: "robust" (the
               default, which holds the asked pitch on the most voices)
               or "design" (the plug-in's own; see the module's help).
               Either runs on `threads`, with the same samples for any
               count.
    formant    the formants' new place in percent of their frequency, 50
               to 200, apart from the pitch: below 100 a larger voice,
               above a smaller; 100 (the default) leaves them.
    pitch_range, pitch_median, target_contour
               intonation against the voice's own pitch, as the robust
               analysis tracks it through the whole clip (so shift only,
               not Shifter): pitch_range scales the excursions around the
               voice's median (percent, 0 monotone, 100 as they are, 200
               twice as wide), around the median moved by pitch if given;
               pitch_median (Hz) moves the median there; target_contour,
               pairs (seconds, Hz), makes the voice follow that contour.
    channels_first  True for a channels axis before the frames (the
               layout of torchaudio and librosa).

    Each clip of a batch is shifted on its own, as if given alone; the
    clips share the threads.

    Returns a new array of the input's shape and dtype, of the input's type
    where that costs nothing: a numpy array for a numpy array, a torch
    tensor for a torch tensor (on its device; no gradient flows through),
    else a numpy array. A CPU tensor or a buffer is read where it lies, not
    copied. Output frame t belongs to input frame t: the engine's delay is
    compensated. The samples are those a Shifter gives for the same input.

    Raises TypeError for what is no array, a dtype other than
    float32/float64 or a missing or doubled pitch, and ValueError for a
    wrong shape, a rate or pitch out of range, an unknown analysis, or a
    sample that is NaN, infinite or beyond single-precision range.

    Example (a fifth higher):
        audio, rate = soundfile.read("voice.wav", dtype="float32")
        higher = tessivar.shift(audio, rate, pitch=150)
    """
    array, back = _arrays.as_array(audio, "audio")
    hz = _checked_rate(rate)
    intoned = pitch_range is not None or pitch_median is not None or target_contour is not None
    curve = None if intoned else _curve_from(pitch, semitones, ratio)
    if intoned:
        asked = _intonation(pitch, semitones, ratio, pitch_range, pitch_median, target_contour)
        kind, value = "percent", 100.0
    else:
        kind, value, _ = ("percent", 100.0, 100.0) if curve is not None else _pitch_from(pitch, semitones, ratio)
    threads = _checked_threads(threads)
    code = _ANALYSES[_checked_analysis(analysis)]
    formant = _checked_formant(formant)
    clips, assemble = _arrays.items(array, "audio", _checked_flag(channels_first, "channels_first"))
    points = ([], [])
    if intoned:
        def intoned_shift(clip, each):
            mono = clip.mean(axis=1) if clip.ndim == 2 else clip
            own = _tessivar.intonation_points(np.asarray(mono, dtype=np.float32), hz, *asked)
            return _tessivar.shift(clip, hz, kind, value, each, code, formant, *own)
        each = _default_threads(clips[0].shape[0] if clips else 0, hz) if threads is None else threads
        out = assemble([intoned_shift(clip, each) for clip in clips])
        return back(out) if back else out
    if callable(curve):
        points = _sampled(curve, 0.0, (clips[0].shape[0] if clips else 0) / hz + _CURVE_STEP)
    elif curve is not None:
        points = curve
    if threads is None:
        threads = _default_threads(clips[0].shape[0] if clips else 0, hz)
    if len(clips) <= 1 or threads == 1:
        results = [_tessivar.shift(clip, hz, kind, value, threads, code, formant, *points) for clip in clips]
    else:
        # Clips at once, as many as threads, each with its share of them.
        workers = min(threads, len(clips))
        each = max(1, threads // workers)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(lambda clip: _tessivar.shift(clip, hz, kind, value, each, code, formant, *points),
                                    clips))
    out = assemble(results)
    return back(out) if back else out


def _pitch_of(kind, value):
    return _pitch_from(*(value if k == kind else None for k in ("percent", "semitones", "ratio")))


def _restore_shifter(rate, kind, value, channels, analysis, channels_first, formant=100, curve=None):
    shifter = Shifter.__new__(Shifter)
    shifter._start(rate, _pitch_of(kind, value), channels, analysis, channels_first, formant, curve)
    return shifter


class Shifter:
    """A pitch shifter for a stream of audio, fed block by block.

    rate, pitch, semitones, ratio, analysis and channels_first are as for
    shift(); channels (1 to 64), analysis and channels_first are fixed for
    the Shifter's life (make a new Shifter for others). process(block)
    takes a block of any length and returns as many frames, delayed by
    `latency` frames: output frame t is the processed input frame
    t - latency. At the end of the input, flush() returns the last
    `latency` frames, so that the whole output, less its first `latency`
    frames, is what shift() returns for the whole input.

    Each Shifter has engines of its own: threads that each drive their own
    Shifter run in parallel. One Shifter may be called from several
    threads; its calls then run one at a time.

    A Shifter pickles as its settings (rate, pitch, channels, analysis,
    channels_first), for multiprocessing and Dask: the Shifter unpickled
    is a new stream, at the start, with none of the audio the original
    has taken in (its latency's worth of frames stays behind).
    """

    __slots__ = ("_stream", "_rate", "_pitch", "_analysis", "_channels_first", "_back", "_formant", "_curve",
                 "_frames")

    def __init__(self, rate, pitch=None, *, semitones=None, ratio=None, channels=1, analysis="robust", formant=100,
                 channels_first=False):
        if not isinstance(channels, numbers.Integral) or isinstance(channels, bool):
            raise TypeError(f"channels must be a whole number, not {type(channels).__name__}")
        if not 1 <= channels <= MAX_CHANNELS:
            raise ValueError(f"channels {channels} is outside 1 to {MAX_CHANNELS}")
        curve = _curve_from(pitch, semitones, ratio)
        self._start(_checked_rate(rate), ("percent", 100.0, 100.0) if curve is not None else
                    _pitch_from(pitch, semitones, ratio), int(channels), _checked_analysis(analysis),
                    _checked_flag(channels_first, "channels_first"), _checked_formant(formant), curve)

    def _start(self, rate, pitch, channels, analysis, channels_first, formant=100, curve=None):
        self._rate = rate
        self._pitch = pitch
        self._analysis = analysis
        self._channels_first = channels_first
        self._back = None
        self._stream = _tessivar.Stream(rate, pitch[0], pitch[1], channels, _ANALYSES[analysis])
        self._formant = formant
        if formant != 100:
            self._stream.set_formant(formant)
        self._curve = None
        self._frames = 0
        if curve is not None:
            self._follow(curve)

    def _follow(self, curve):
        """From now on the pitch follows `curve` (a callable or (times, percents))."""
        if callable(curve):
            self._stream.extend_curve(*_sampled(curve, 0.0, self._frames / self._rate + _CURVE_STEP), True)
        else:
            self._stream.extend_curve(*curve, True)
        self._curve = curve

    def __reduce__(self):
        kind, value, _ = self._pitch
        return (_restore_shifter, (self._rate, kind, value, self.channels, self._analysis, self._channels_first,
                                   self._formant, self._curve))

    @property
    def rate(self):
        """Sample rate in Hz."""
        return self._rate

    @property
    def channels(self):
        """Channels per frame: blocks are (frames,) or (frames, 1) for 1, else (frames, channels)."""
        return self._stream.channels

    @property
    def analysis(self):
        """How the voice's periods are measured: "design" or "robust"; fixed."""
        return self._analysis

    @property
    def channels_first(self):
        """Whether blocks are (channels, frames) rather than (frames, channels); fixed."""
        return self._channels_first

    @property
    def latency(self):
        """Frames from an input frame to its output: 5N + 1, N = rate * 1024 // 44100."""
        return self._stream.latency

    def _set(self, pitch):
        self._stream.set_pitch(pitch[0], pitch[1])
        self._stream.drop_curve()
        self._curve = None
        self._pitch = pitch

    @property
    def pitch(self):
        """Output pitch in percent of the input's (33 to 250), or the curve.

        Settable between calls: the new pitch takes effect from the engine's
        next block (N = rate * 1024 // 44100 frames), never inside a pitch
        period, so the change makes no click. A curve (pairs of seconds and
        percent, or a callable of the seconds since the stream began)
        moves the pitch period by period; a number ends it.
        """
        if self._curve is None:
            return self._pitch[2]
        return self._curve if callable(self._curve) else list(zip(*self._curve))

    @pitch.setter
    def pitch(self, pitch):
        curve = _curve_from(pitch, None, None)
        if curve is not None:
            self._follow(curve)
            return
        percent = _checked_percent(pitch)
        self._set(("percent", percent, percent))

    @property
    def formant(self):
        """The formants' place in percent of their frequency (50 to 200);
        settable between calls, from the engine's next block."""
        return self._formant

    @formant.setter
    def formant(self, formant):
        percent = _checked_formant(formant)
        self._stream.set_formant(percent)
        self._formant = percent

    @property
    def semitones(self):
        """The pitch as an interval in semitones; settable like pitch."""
        return 12.0 * math.log2(self._pitch[2] / 100.0)

    @semitones.setter
    def semitones(self, semitones):
        self._set(_pitch_from(None, semitones, None))

    @property
    def ratio(self):
        """The pitch as output pitch / input pitch; settable like pitch."""
        return self._pitch[2] / 100.0

    @ratio.setter
    def ratio(self, ratio):
        self._set(_pitch_from(None, None, ratio))

    def process(self, block):
        """Shift the next `block` of the stream and return as many frames.

        block: float32 or float64 samples, (frames,) or (frames, 1) for one
        channel, (frames, channels) for more ((channels, frames) with
        channels_first); any number of frames, including 0; a numpy array,
        a torch tensor or another array-like, as for shift(). Returns a new
        array of the block's shape, dtype and type, holding the output
        `latency` frames behind the input. A refused block (wrong type,
        shape or a non-finite sample) leaves the stream as it was, and so
        does a call that Ctrl-C stops (KeyboardInterrupt), which a long
        block lets happen within a moment.
        """
        array, back = _arrays.as_array(block, "block")
        if self._channels_first and array.ndim == 2:
            array = array.T
        if callable(self._curve):
            # The periods of this block stand for input up to its end.
            end = (self._frames + array.shape[0]) / self._rate + _CURVE_STEP
            last = self._stream.curve_end
            start = (round(last / _CURVE_STEP) + 1) * _CURVE_STEP if math.isfinite(last) else 0.0
            if end >= start:
                self._stream.extend_curve(*_sampled(self._curve, start, end), False)
        out = self._stream.process(array)
        self._frames += array.shape[0]
        self._back = back
        return self._as_given(out)

    def _as_given(self, out):
        if self._channels_first and out.ndim == 2:
            out = np.ascontiguousarray(out.T)
        return self._back(out) if self._back else out

    def flush(self):
        """Return the stream's last `latency` frames and start a new stream.

        The tail has the dtype, layout and type of the last block processed
        (float32, (frames,) for one channel, numpy, before any). Afterwards
        the Shifter is as new, at its current pitch.
        """
        tail = self._as_given(self._stream.flush())
        self._restart()
        return tail

    def reset(self):
        """Drop the stream's state without its tail; the pitch stays."""
        self._stream.reset()
        self._restart()

    def _restart(self):
        # A new stream's time starts again at 0, and a callable's samples
        # with it.
        self._frames = 0
        if callable(self._curve):
            self._follow(self._curve)

    def __repr__(self):
        layout = ", channels_first=True" if self._channels_first else ""
        return (f"Shifter(rate={self._rate}, pitch={self._pitch[2]:g}, channels={self.channels}, "
                f"analysis={self._analysis!r}{layout})")
