"""Torch tensors in and out, where torch is installed: read where they lie,
given back as tensors with the samples numpy input gets."""

import numpy as np
import pytest

import tessivar
from tessivar import _arrays
from support import first_difference, voice

torch = pytest.importorskip("torch")

RATE = 16000
CLIP = voice(6000, RATE, 150).astype(np.float32)


def test_a_tensor_is_read_in_place_and_comes_back_a_tensor():
    for dtype in (torch.float32, torch.float64):
        tensor = torch.from_numpy(CLIP.copy()).to(dtype)
        assert _arrays.as_array(tensor, "audio")[0].ctypes.data == tensor.data_ptr(), "the tensor was copied"
        got = tessivar.shift(tensor, RATE, pitch=130)
        assert isinstance(got, torch.Tensor) and got.dtype == dtype and got.shape == tensor.shape
        expected = tessivar.shift(CLIP.astype(np.float64 if dtype == torch.float64 else np.float32), RATE, pitch=130)
        assert np.array_equal(got.numpy(), expected), first_difference(expected, got.numpy())


def test_batches_channels_first_and_gradients():
    batch = torch.from_numpy(np.stack([np.stack([CLIP, -CLIP]), np.stack([0.5 * CLIP, CLIP])]))
    batch.requires_grad_(True)
    got = tessivar.shift(batch, RATE, semitones=-3, channels_first=True)
    assert isinstance(got, torch.Tensor) and got.shape == batch.shape and not got.requires_grad
    for i in range(2):
        expected = tessivar.shift(batch[i].detach().numpy().T, RATE, semitones=-3).T
        assert np.array_equal(got[i].numpy(), expected), first_difference(expected, got[i].numpy())


def test_a_shifter_streams_tensors():
    shifter = tessivar.Shifter(RATE, 130)
    head = shifter.process(torch.from_numpy(CLIP))
    tail = shifter.flush()
    assert isinstance(head, torch.Tensor) and isinstance(tail, torch.Tensor)
    whole = torch.cat([head, tail]).numpy()[shifter.latency:]
    expected = tessivar.shift(CLIP, RATE, pitch=130)
    assert np.array_equal(whole, expected), first_difference(expected, whole)


@pytest.mark.parametrize("tensor, message", [
    (torch.zeros(100, dtype=torch.int16), "audio has dtype torch.int16; tessivar takes float32 or float64"),
    (torch.zeros(100, dtype=torch.float16), "audio has dtype torch.float16"),
    (torch.zeros(2, 2, 2, 2), "audio has shape (2, 2, 2, 2)"),
])
def test_bad_tensors_are_refused_by_name(tensor, message):
    with pytest.raises((TypeError, ValueError)) as raised:
        tessivar.shift(tensor, RATE, pitch=130)
    assert message in str(raised.value)
