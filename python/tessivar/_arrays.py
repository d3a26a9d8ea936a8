"""Array-likes in and out: what callers hand the package (numpy arrays, torch
tensors, anything with the buffer protocol, __array__ or __dlpack__) as the
numpy arrays the engine reads, in the layout it reads, and the results back
as the caller's type where that costs nothing."""

import sys

import numpy as np

from . import _tessivar

MAX_CHANNELS = _tessivar.MAX_CHANNELS

_KINDS = ("a numpy array, a torch tensor, or an object with the buffer protocol, "
          "__array__ or __dlpack__")


def _torch_tensor(value):
    # Only a torch that the caller has imported can have made a tensor:
    # importing it here would cost seconds for callers who never use it.
    torch = sys.modules.get("torch")
    return torch if torch is not None and isinstance(value, torch.Tensor) else None


def as_array(value, name):
    """(numpy array, back) for `value`: the array shares the value's memory
    wherever it can (a CPU tensor, a buffer), and back(result) gives a result
    array as the caller's type (a tensor for a tensor, on its device; numpy
    for the rest)."""
    if isinstance(value, np.ndarray):
        return value, None
    torch = _torch_tensor(value)
    if torch is not None:
        if value.dtype not in (torch.float32, torch.float64):
            raise TypeError(f"{name} has dtype {value.dtype}; tessivar takes float32 or float64 samples")
        device = value.device
        # No gradient flows through the shift; the CPU copy of a tensor
        # elsewhere is the only copy made.
        array = value.detach().cpu().resolve_conj().resolve_neg().numpy()
        if device.type == "cpu":
            return array, torch.from_numpy
        return array, lambda result: torch.from_numpy(result).to(device)
    if isinstance(value, (np.generic, bool, int, float, complex, str, bytes)) or value is None:
        raise TypeError(f"{name} must be an array of float32 or float64 samples ({_KINDS}), "
                        f"not {type(value).__name__}")
    try:
        if hasattr(value, "__dlpack__"):
            return np.from_dlpack(value), None
        if hasattr(value, "__array__") or hasattr(value, "__array_interface__"):
            return np.asarray(value), None
        return np.asarray(memoryview(value)), None
    except (TypeError, ValueError, BufferError, RuntimeError) as error:
        raise TypeError(f"{name} must be an array of float32 or float64 samples ({_KINDS}), "
                        f"not {type(value).__name__} ({error})") from None


def _shape_text(shape):
    return "(" + ", ".join(str(n) for n in shape) + ("," if len(shape) == 1 else "") + ")"


def items(array, name, channels_first):
    """The (frames, channels) views (or (frames,) for mono) of `array`, one
    per item of a leading batch axis (one item when there is none), and a
    function that lays out a list of result arrays as the input was laid
    out: one new array, C-ordered in the caller's layout."""
    shape = array.shape
    layouts = ("(channels, frames) or (batch, channels, frames)" if channels_first
               else "(frames, channels) or (batch, frames, channels)")
    if array.ndim not in (1, 2, 3):
        raise ValueError(f"{name} has shape {_shape_text(shape)}; tessivar takes (frames,), {layouts}")
    if array.ndim == 1:
        return [array], lambda results: results[0]
    channel_axis = -2 if channels_first else -1
    channels = shape[channel_axis]
    if channels == 0:
        raise ValueError(f"{name} has shape {_shape_text(shape)}: no channels")
    if channels > MAX_CHANNELS:
        other = shape[-1 if channels_first else -2]
        hint = ("give channels_first=False for (frames, channels)" if channels_first
                else "give channels_first=True for (channels, frames), as torchaudio and librosa lay it out")
        if other > MAX_CHANNELS or other == 0:
            hint = f"tessivar takes 1 to {MAX_CHANNELS} channels"
        raise ValueError(f"{name} has shape {_shape_text(shape)}, {channels} channels; tessivar takes 1 to "
                         f"{MAX_CHANNELS}, as {layouts.split(' or ')[0]}: {hint}")
    views = array if array.ndim == 3 else array[np.newaxis]
    if channels_first:
        views = views.transpose(0, 2, 1)

    def assemble(results):
        out = np.empty(shape, results[0].dtype if results else array.dtype)
        target = out if out.ndim == 3 else out[np.newaxis]
        if channels_first:
            target = target.transpose(0, 2, 1)
        for place, result in zip(target, results):
            place[...] = result
        return out

    return list(views), assemble
