"""The benchmark's recordings: real speech that Debian packages install, made
into the rates and bands the effect meets (sox resamples and filters), and
synthetic voices that reproduce one difficulty each."""

import os
import subprocess

import numpy as np
from scipy.io import wavfile
from scipy.signal import butter, lfilter, sosfilt

CODEC2 = "/usr/share/codec2/wav"
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-"
ALSA = "/usr/share/sounds/alsa"
ALLISON = "/usr/share/asterisk/sounds/en_US_f_Allison"

# name: (what it is, sources, sox effects after concatenation)
# Sources are joined in order; "~" gives the output rate.
REAL = {
    "m-low-16k": ("low male reading (about 90 Hz), 16 kHz",
                  [LIBRIVOX + n + ".wav" for n in ("0870", "0890", "0920")], []),
    "m-low-44k": ("the same, resampled to 44.1 kHz",
                  [LIBRIVOX + n + ".wav" for n in ("0870", "0890", "0920")], ["rate", "-v", "44100"]),
    "m-8k": ("five male speakers (80 to 115 Hz), 8 kHz",
             [f"{CODEC2}/{n}.wav" for n in ("hts1a", "morig", "mmt1", "big_dog", "cross")], []),
    "m-8k-44k": ("the same, resampled to 44.1 kHz (band-limited input)",
                 [f"{CODEC2}/{n}.wav" for n in ("hts1a", "morig", "mmt1", "big_dog", "cross")],
                 ["rate", "-v", "44100"]),
    "m-noisy-8k": ("low male over a noisy radio channel, 8 kHz",
                   [f"{CODEC2}/ve9qrp.wav"], ["trim", "0", "20"]),
    "f-8k": ("two female speakers and a telephone prompt voice, 8 kHz",
             [f"{CODEC2}/hts2a.wav", f"{CODEC2}/forig.wav"]
             + [f"{ALLISON}/{n}.wav" for n in ("all-circuits-busy-now", "agent-newlocation",
                                                 "agent-loginok", "activated")], []),
    "x-16k": ("a read sentence (about 186 Hz), 16 kHz", ["/usr/share/codec2/raw/speech_orig_16k.wav"], []),
    "f-48k": ("female studio announcements, 48 kHz",
              [f"{ALSA}/{n}.wav" for n in ("Front_Center", "Front_Left", "Front_Right", "Rear_Center",
                                          "Rear_Left", "Rear_Right", "Side_Left", "Side_Right")], []),
    "f-48k-44k": ("the same, resampled to 44.1 kHz",
                  [f"{ALSA}/{n}.wav" for n in ("Front_Center", "Front_Left", "Front_Right", "Rear_Center",
                                              "Rear_Left", "Rear_Right", "Side_Left", "Side_Right")],
                  ["rate", "-v", "44100"]),
    "m-tel-8k": ("the low male reader in the telephone band (300 to 3400 Hz), 8 kHz",
                 [LIBRIVOX + n + ".wav" for n in ("0870", "0890", "0920")],
                 ["sinc", "300-3400", "rate", "-v", "8000"]),
}

SYNTHETIC = {
    "s-low-8k": "steady synthetic voice gliding 65 to 95 Hz, weak fundamental, 8 kHz",
    "s-low-44k": "the same voice at 44.1 kHz",
    "s-noise-44k": "synthetic voice (110 to 160 Hz) under steady white noise (12 dB SNR), 44.1 kHz",
    "s-tel-8k": "synthetic voice (90 to 200 Hz) in the telephone band, 8 kHz",
}

PACKAGES = ["codec2-examples", "pocketsphinx-testdata", "alsa-utils", "asterisk-core-sounds-en-wav"]

# Vowel formants (Hz) and bandwidths, cycled syllable by syllable.
VOWELS = [
    ((730, 1090, 2440, 3400), (80, 90, 120, 200)),   # a
    ((270, 2290, 3010, 3600), (60, 100, 120, 200)),  # i
    ((300, 870, 2240, 3300), (60, 80, 120, 200)),    # u
    ((530, 1840, 2480, 3500), (70, 100, 120, 200)),  # e
]


def _voice(rate, seconds, f0_from, f0_to, first_harmonic, seed):
    """Syllables of 360 ms with 120 ms pauses; the pitch glides linearly over
    the whole file; harmonics fall at 6 dB per octave, the first scaled by
    first_harmonic; each syllable through one vowel's formant resonators."""
    rng = np.random.default_rng(seed)
    total = int(seconds * rate)
    t = np.arange(total) / rate
    f0 = f0_from + (f0_to - f0_from) * t / seconds
    f0 = f0 * (1 + 0.004 * np.sin(2 * np.pi * 5.1 * t))  # a little vibrato
    phase = 2 * np.pi * np.cumsum(f0) / rate
    source = np.zeros(total)
    top = 0.45 * rate
    for k in range(1, int(top / f0.min()) + 1):
        amp = (first_harmonic if k == 1 else 1.0) / k
        source += np.where(k * f0 < top, amp * np.sin(k * phase), 0.0)
    out = np.zeros(total)
    syllable, pause = int(0.36 * rate), int(0.12 * rate)
    start, v = 0, 0
    while start + syllable <= total:
        seg = source[start:start + syllable].copy()
        formants, widths = VOWELS[v % len(VOWELS)]
        y = seg
        for f, bw in zip(formants, widths):
            if f >= 0.45 * rate:
                continue
            r = np.exp(-np.pi * bw / rate)
            a = [1, -2 * r * np.cos(2 * np.pi * f / rate), r * r]
            y = lfilter([sum(a)], a, y)
        ramp = int(0.03 * rate)
        env = np.ones(syllable)
        env[:ramp] = np.linspace(0, 1, ramp)
        env[-ramp:] = np.linspace(1, 0, ramp)
        out[start:start + syllable] = y * env
        start += syllable + pause
        v += 1
    out += 1e-4 * rng.standard_normal(total)  # a floor, so nothing is digital silence
    return out / np.max(np.abs(out)) * 0.5


def _synthetic(name, rate_hint=None):
    if name == "s-low-8k":
        return 8000, _voice(8000, 6.0, 65, 95, 0.1, 1)
    if name == "s-low-44k":
        return 44100, _voice(44100, 6.0, 65, 95, 0.1, 1)
    if name == "s-noise-44k":
        rate = 44100
        x = _voice(rate, 6.0, 110, 160, 1.0, 2)
        rms = np.sqrt(np.mean(x[np.abs(x) > 1e-3] ** 2))
        noise = np.random.default_rng(3).standard_normal(x.size) * rms / 10 ** (12 / 20)
        y = x + noise
        return rate, y / np.max(np.abs(y)) * 0.5
    if name == "s-tel-8k":
        rate = 8000
        x = _voice(rate, 6.0, 90, 200, 1.0, 4)
        sos = butter(6, [300, 3400], btype="bandpass", fs=rate, output="sos")
        y = sosfilt(sos, x)
        return rate, y / np.max(np.abs(y)) * 0.5
    raise KeyError(name)


def missing_sources():
    return sorted({s for _, sources, _ in REAL.values() for s in sources if not os.path.exists(s)})


def build(work):
    """Writes every recording as 16-bit mono WAV into work; returns
    {name: (path, description)}."""
    os.makedirs(work, exist_ok=True)
    made = {}
    for name, (what, sources, effects) in REAL.items():
        path = os.path.join(work, name + ".wav")
        subprocess.run(["sox", *sources, "-b", "16", "-c", "1", path, *effects, "norm", "-3"],
                       check=True, stderr=subprocess.DEVNULL)
        made[name] = (path, what)
    for name, what in SYNTHETIC.items():
        path = os.path.join(work, name + ".wav")
        rate, x = _synthetic(name)
        wavfile.write(path, rate, np.round(x * 32767).astype(np.int16))
        made[name] = (path, what)
    return made
