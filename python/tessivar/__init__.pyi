from typing import Literal, Optional, TypeVar, Union

import numpy as np
import numpy.typing as npt

__version__: str

MIN_RATE: int
MAX_RATE: int
MIN_PITCH: float
MAX_PITCH: float
MAX_CHANNELS: int

_Audio = TypeVar("_Audio", npt.NDArray[np.float32], npt.NDArray[np.float64])
_Number = Union[int, float, np.integer, np.floating]
_Analysis = Literal["design", "robust"]

def shift(audio: _Audio, rate: _Number, pitch: Optional[_Number] = None,
          semitones: Optional[_Number] = None, *, threads: Optional[int] = None,
          analysis: _Analysis = "robust") -> _Audio: ...

class Shifter:
    def __init__(self, rate: _Number, pitch: Optional[_Number] = None, *,
                 semitones: Optional[_Number] = None, channels: int = 1,
                 analysis: _Analysis = "robust") -> None: ...
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def analysis(self) -> _Analysis: ...
    @property
    def latency(self) -> int: ...
    @property
    def pitch(self) -> float: ...
    @pitch.setter
    def pitch(self, pitch: _Number) -> None: ...
    @property
    def semitones(self) -> float: ...
    @semitones.setter
    def semitones(self, semitones: _Number) -> None: ...
    def process(self, block: _Audio) -> _Audio: ...
    def flush(self) -> Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]: ...
    def reset(self) -> None: ...
