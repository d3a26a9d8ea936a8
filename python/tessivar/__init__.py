"""Change the pitch of a voice, keeping its timing and its formants.

Tessivar tracks the voice's fundamental period, cuts the signal into pitch
periods, models each period by linear prediction and resynthesises it at a
new length. The voice sounds higher or lower while its length and its
character (the formants) stay as they were.

Audio is a numpy array of float32 or float64 samples, shaped (frames,) for
mono or (frames, channels), the layout soundfile reads and writes. Results
have the input's shape and dtype. The engine computes in single precision,
so float64 input is processed as float32 and returned as float64.

Pitch is given in percent of the input pitch, MIN_PITCH (33) to MAX_PITCH
(250), fractions allowed; 100 returns float32 input unchanged, bit for bit
(float64 input as single precision holds it).
Alternatively semitones s give the percent 100 * 2 ** (s / 12), exactly
(the command line rounds it to a whole percent; this module does not).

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

shift(audio, rate, pitch=...)  a whole signal, aligned with the input, on
                               every core this process may run on.
Shifter(rate, pitch=...)       a stream, block by block, for live use.

The work runs without the interpreter lock: threads that each have their
own Shifter (or call shift) run on separate cores. shift itself runs on
every core unless told otherwise.
"""

import math
import numbers

from . import _tessivar

__all__ = ["shift", "Shifter", "MIN_RATE", "MAX_RATE", "MIN_PITCH", "MAX_PITCH", "MAX_CHANNELS"]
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
        raise ValueError(f"pitch {pitch!r} is outside {MIN_PITCH:g} to {MAX_PITCH:g} (percent)")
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


def _checked_threads(threads):
    # None: the engine counts the cores this process may run on (taskset,
    # cgroup cpusets, a cgroup's processor-time quota), as the command line
    # does, not all the machine has.
    if threads is None:
        return 0
    if not isinstance(threads, numbers.Integral) or isinstance(threads, bool):
        raise TypeError(f"threads must be a whole number or None, not {type(threads).__name__}")
    if not 1 <= threads <= _MAX_THREADS:
        raise ValueError(f"threads {threads} is outside 1 to {_MAX_THREADS}")
    return int(threads)


def _checked_analysis(analysis):
    if not isinstance(analysis, str):
        raise TypeError(f"analysis must be 'design' or 'robust', not {type(analysis).__name__}")
    if analysis not in _ANALYSES:
        raise ValueError(f"analysis {analysis!r} is neither 'design' nor 'robust'")
    return analysis


def _percent_from(pitch, semitones):
    if pitch is not None and semitones is not None:
        raise TypeError("give pitch or semitones, not both")
    if semitones is not None:
        return _semitones_to_percent(semitones)
    if pitch is None:
        raise TypeError("give pitch (percent) or semitones")
    return _checked_percent(pitch)


def shift(audio, rate, pitch=None, semitones=None, *, threads=None, analysis="robust"):
    """Return `audio` with its pitch changed, as long as it and aligned with it.

    audio      numpy array, float32 or float64, shape (frames,) or
               (frames, channels); not changed.
    rate       sample rate in Hz, a whole number from 4000 to 192000.
    pitch      output pitch in percent of the input's, 33 to 250
               (fractions allowed); 100 returns the input unchanged
               (float64 rounded to single precision).
    semitones  instead of pitch: the interval, about -19.19 to +15.86;
               the pitch is then 100 * 2 ** (semitones / 12) percent.
    threads    threads to work on, 1 to 256; None (the default) for one
               per core this process may use. The result is the same for
               any count. Give 1 when you run several shifts in parallel
               yourself.
    analysis   how the voice's periods are measured: "robust" (the
               default, which holds the asked pitch on the most voices)
               or "design" (the plug-in's own; see the module's help).
               Either runs on `threads`, with the same samples for any
               count.

    Returns a new array of the input's shape and dtype. Output frame t
    belongs to input frame t: the engine's delay is compensated. The
    samples are those a Shifter gives for the same input.

    Raises TypeError for a non-array, a dtype other than float32/float64
    or a missing or doubled pitch, and ValueError for a wrong shape, a rate
    or pitch out of range, an unknown analysis, or a sample that is NaN,
    infinite or beyond single-precision range.

    Example (a fifth higher):
        audio, rate = soundfile.read("voice.wav", dtype="float32")
        higher = tessivar.shift(audio, rate, pitch=150)
    """
    return _tessivar.shift(audio, _checked_rate(rate), _percent_from(pitch, semitones), _checked_threads(threads),
                           _ANALYSES[_checked_analysis(analysis)])


class Shifter:
    """A pitch shifter for a stream of audio, fed block by block.

    rate, pitch, semitones and analysis are as for shift(); channels (1 to
    64) and analysis are fixed for the Shifter's life (make a new Shifter
    for the other analysis). process(block) takes a block of any
    length and returns as many frames, delayed by `latency` frames: output
    frame t is the processed input frame t - latency. At the end of the
    input, flush() returns the last `latency` frames, so that the whole
    output, less its first `latency` frames, is what shift() returns for
    the whole input.

    Each Shifter has engines of its own: threads that each drive their own
    Shifter run in parallel. One Shifter may be called from several
    threads; its calls then run one at a time.
    """

    __slots__ = ("_stream", "_rate", "_percent", "_analysis")

    def __init__(self, rate, pitch=None, *, semitones=None, channels=1, analysis="robust"):
        self._rate = _checked_rate(rate)
        self._percent = _percent_from(pitch, semitones)
        self._analysis = _checked_analysis(analysis)
        if not isinstance(channels, numbers.Integral) or isinstance(channels, bool):
            raise TypeError(f"channels must be a whole number, not {type(channels).__name__}")
        if not 1 <= channels <= MAX_CHANNELS:
            raise ValueError(f"channels {channels} is outside 1 to {MAX_CHANNELS}")
        self._stream = _tessivar.Stream(self._rate, self._percent, int(channels), _ANALYSES[self._analysis])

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
    def latency(self):
        """Frames from an input frame to its output: 5N + 1, N = rate * 1024 // 44100."""
        return self._stream.latency

    @property
    def pitch(self):
        """Output pitch in percent of the input's (33 to 250).

        Settable between calls: the new pitch takes effect from the engine's
        next block (N = rate * 1024 // 44100 frames), never inside a pitch
        period, so the change makes no click.
        """
        return self._percent

    @pitch.setter
    def pitch(self, pitch):
        percent = _checked_percent(pitch)
        self._stream.set_pitch(percent)
        self._percent = percent

    @property
    def semitones(self):
        """The pitch as an interval in semitones; settable like pitch."""
        return 12.0 * math.log2(self._percent / 100.0)

    @semitones.setter
    def semitones(self, semitones):
        percent = _semitones_to_percent(semitones)
        self._stream.set_pitch(percent)
        self._percent = percent

    def process(self, block):
        """Shift the next `block` of the stream and return as many frames.

        block: numpy array, float32 or float64, (frames,) or (frames, 1) for
        one channel, (frames, channels) for more; any number of frames,
        including 0. Returns a new array of the block's shape and dtype
        holding the output `latency` frames behind the input. A refused
        block (wrong type, shape or a non-finite sample) leaves the stream
        as it was.
        """
        return self._stream.process(block)

    def flush(self):
        """Return the stream's last `latency` frames and start a new stream.

        The tail has the dtype and layout of the last block processed
        (float32, (frames,) for one channel, before any). Afterwards the
        Shifter is as new, at its current pitch.
        """
        return self._stream.flush()

    def reset(self):
        """Drop the stream's state without its tail; the pitch stays."""
        self._stream.reset()

    def __copy__(self):
        # A shallow copy would share the stream (processing either advances
        # both), and a fresh stream in the copy would silently drop the
        # state the caller copied for: a Shifter is refused, as a file is.
        raise TypeError("a Shifter cannot be copied: its stream is its own; make another with " + self._remake())

    def __deepcopy__(self, memo):
        raise TypeError("a Shifter cannot be copied: its stream is its own; make another with " + self._remake())

    def _remake(self):
        return (f"tessivar.Shifter({self._rate}, {self._percent:g}, channels={self.channels}, "
                f"analysis={self._analysis!r})")

    def __repr__(self):
        return (f"Shifter(rate={self._rate}, pitch={self._percent:g}, channels={self.channels}, "
                f"analysis={self._analysis!r})")
