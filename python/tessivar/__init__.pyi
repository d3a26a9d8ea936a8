from typing import Any, Callable, Iterable, Literal, Optional, Tuple, TypeVar, Union

import numpy as np
import numpy.typing as npt

__version__: str

MIN_RATE: int
MAX_RATE: int
MIN_PITCH: float
MAX_PITCH: float
MAX_CHANNELS: int
LONG_CLIP_SECONDS: float

# A numpy array, a torch tensor, or anything with the buffer protocol,
# __array__ or __dlpack__; numpy arrays and tensors come back as their type.
_Audio = TypeVar("_Audio")
_Number = Union[int, float, np.integer, np.floating]
_Analysis = Literal["design", "robust"]
# A pitch that moves: (seconds, percent) pairs, or a callable of the seconds.
_Curve = Union[Iterable[Tuple[_Number, _Number]], Callable[[float], _Number]]
_Pitch = Union[_Number, _Curve]

def shift(audio: _Audio, rate: _Number, pitch: Optional[_Pitch] = None,
          semitones: Optional[_Number] = None, *, ratio: Optional[_Number] = None,
          threads: Optional[int] = None, analysis: _Analysis = "robust",
          formant: _Number = 100, pitch_range: Optional[_Number] = None,
          pitch_median: Optional[_Number] = None,
          target_contour: Optional[Iterable[Tuple[_Number, _Number]]] = None,
          channels_first: bool = False) -> _Audio: ...

class Shifter:
    def __init__(self, rate: _Number, pitch: Optional[_Pitch] = None, *,
                 semitones: Optional[_Number] = None, ratio: Optional[_Number] = None,
                 channels: int = 1, analysis: _Analysis = "robust", formant: _Number = 100,
                 channels_first: bool = False) -> None: ...
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def analysis(self) -> _Analysis: ...
    @property
    def channels_first(self) -> bool: ...
    @property
    def latency(self) -> int: ...
    @property
    def pitch(self) -> _Pitch: ...
    @pitch.setter
    def pitch(self, pitch: _Pitch) -> None: ...
    @property
    def formant(self) -> float: ...
    @formant.setter
    def formant(self, formant: _Number) -> None: ...
    @property
    def semitones(self) -> float: ...
    @semitones.setter
    def semitones(self, semitones: _Number) -> None: ...
    @property
    def ratio(self) -> float: ...
    @ratio.setter
    def ratio(self, ratio: _Number) -> None: ...
    def process(self, block: _Audio) -> _Audio: ...
    def flush(self) -> Any: ...
    def reset(self) -> None: ...
