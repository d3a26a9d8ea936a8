"""The benchmark's recordings: real speech that Debian packages install, made
into the rates and bands the effect meets (sox resamples and filters), and
synthetic voices that reproduce one difficulty each."""

import glob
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

# The held-out part: recordings no tuning of the engine looks at (other
# languages, a child, high and low voices, 8 to 44.1 kHz, a noisy and a
# reverberant room, a hum in the pauses). name: (what it is, sources, rate,
# seconds at most, treatment). Each source is made mono at the rate before
# they are joined; the treatment is applied to the joined recording.
KLETTRES = "/usr/share/klettres"
KTUBERLING = "/usr/share/ktuberling/sounds"
ASTERISK = "/usr/share/asterisk/sounds"
HELD_OUT = {
    "h-child-fi-8k": ("a child's words, Finnish, about 400 Hz, 8 kHz (ktuberling-data)",
                      (KTUBERLING + "/fi", "*"), 8000, 20, None),
    "h-high-sv-8k": ("a high voice's words, Swedish, about 280 Hz, 8 kHz (ktuberling-data)",
                     (KTUBERLING + "/sv", "*"), 8000, 20, None),
    "h-high-sr-22k": ("a high voice's words, Serbian, about 290 Hz, 22.05 kHz (ktuberling-data)",
                      (KTUBERLING + "/sr", "*"), 22050, 20, None),
    "h-high-tn-44k": ("a high voice's letters, Tswana, about 310 Hz, 44.1 kHz (klettres-data)",
                      (KLETTRES + "/tn/alpha", "*"), 44100, 20, None),
    "h-f-ar-44k": ("a female voice's letters, Arabic, about 270 Hz, 44.1 kHz (klettres-data)",
                   (KLETTRES + "/ar/alpha", "*"), 44100, 20, None),
    "h-f-it-44k": ("a female voice's syllables, Italian, about 220 Hz, 44.1 kHz (klettres-data)",
                   (KLETTRES + "/it/syllab", "*"), 44100, 20, None),
    "h-f-uk-44k": ("a female voice's syllables, Ukrainian, about 230 Hz, 44.1 kHz (klettres-data)",
                   (KLETTRES + "/uk/syllab", "*"), 44100, 20, None),
    "h-m-el-44k": ("a male voice's words, Greek, about 150 Hz, 44.1 kHz (ktuberling-data)",
                   (KTUBERLING + "/el", "*"), 44100, 20, None),
    "h-m-fr-44k": ("a male voice's syllables, French, about 120 Hz, 44.1 kHz (klettres-data)",
                   (KLETTRES + "/fr/syllab", "*"), 44100, 20, None),
    "h-m-low-de-44k": ("a low male voice's syllables, German, about 110 Hz, 44.1 kHz (klettres-data)",
                       (KLETTRES + "/de/syllab", "*"), 44100, 20, None),
    "h-m-low-hu-16k": ("a low male voice's letters, Hungarian, about 105 Hz, 16 kHz (klettres-data)",
                       (KLETTRES + "/hu/alpha", "*"), 16000, 20, None),
    "h-f-es-tel-8k": ("telephone prompts, Mexican Spanish, female, 8 kHz (asterisk-core-sounds-es-wav)",
                      (ASTERISK + "/es_MX_f_Allison", "*"), 8000, 20, None),
    "h-f-ru-tel-8k": ("telephone prompts, Russian, female, 8 kHz (asterisk-core-sounds-ru-wav)",
                      (ASTERISK + "/ru_RU_f_IvrvoiceRU", "*"), 8000, 20, None),
    "h-f-fr-tel-8k": ("telephone prompts, Canadian French, female, 8 kHz (asterisk-core-sounds-fr-wav)",
                      (ASTERISK + "/fr_CA_f_June", "*"), 8000, 20, None),
    "h-m-reverb-44k": ("a male voice's syllables, Malayalam, about 100 Hz, in a reverberant room (sox reverb), "
                       "44.1 kHz (klettres-data)", (KLETTRES + "/ml/syllab", "*"), 44100, 20, "reverb"),
    "h-m-noisy-44k": ("a male voice's words, German, about 150 Hz, under pink noise at 10 dB SNR, 44.1 kHz "
                      "(ktuberling-data)", (KTUBERLING + "/de", "*"), 44100, 20, "noise"),
    "h-m-hum-16k": ("a low male voice's syllables, Low German, about 100 Hz, with a steady 63 Hz hum, "
                    "16 kHz (klettres-data)", (KLETTRES + "/nds/syllab", "*"), 16000, 20, "hum"),
}

SYNTHETIC = {
    "s-low-8k": "steady synthetic voice gliding 65 to 95 Hz, weak fundamental, 8 kHz",
    "s-low-44k": "the same voice at 44.1 kHz",
    "s-noise-44k": "synthetic voice (110 to 160 Hz) under steady white noise (12 dB SNR), 44.1 kHz",
    "s-tel-8k": "synthetic voice (90 to 200 Hz) in the telephone band, 8 kHz",
    "s-yodel-44k": "synthetic yodel: each syllable jumps between a chest note (230 to 260 Hz) and its octave, 44.1 kHz",
    "s-hum-16k": "synthetic voice (100 to 140 Hz) with a steady 63 Hz hum (-30 dB) in its pauses too, 16 kHz",
}

PACKAGES = ["codec2-examples", "pocketsphinx-testdata", "alsa-utils", "asterisk-core-sounds-en-wav",
            "klettres-data", "ktuberling-data", "asterisk-core-sounds-es-wav", "asterisk-core-sounds-ru-wav",
            "asterisk-core-sounds-fr-wav"]
VOICE_WAV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "voice.wav")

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
    total = int(seconds * rate)
    t = np.arange(total) / rate
    f0 = f0_from + (f0_to - f0_from) * t / seconds
    return _voice_track(rate, f0, first_harmonic, seed)


def _voice_track(rate, f0, first_harmonic, seed):
    """The voice of _voice along any pitch track f0 (Hz per sample)."""
    rng = np.random.default_rng(seed)
    total = f0.size
    t = np.arange(total) / rate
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
    if name == "s-yodel-44k":
        rate = 44100
        seconds = 6.0
        t = np.arange(int(seconds * rate)) / rate
        # Each 480 ms syllable: 160 ms chest note, 160 ms its octave, 160 ms back.
        base = 230 + 30 * t / seconds
        phase_in = (t % 0.48) / 0.48
        f0 = np.where((phase_in > 1 / 3) & (phase_in < 2 / 3), 2 * base, base)
        return rate, _voice_track(rate, f0, 1.0, 5)
    if name in ("s-hum-16k", "s-hum-16k.truth"):
        rate = 16000
        x = _voice(rate, 6.0, 100, 140, 1.0, 6)
        t = np.arange(x.size) / rate
        hum = 10 ** (-30 / 20) * np.max(np.abs(x)) * (np.sin(2 * np.pi * 63 * t) + 0.3 * np.sin(2 * np.pi * 126 * t))
        y = x + (0 if name.endswith(".truth") else hum)
        return rate, y / np.max(np.abs(x + hum)) * 0.5
    if name == "s-tel-8k":
        rate = 8000
        x = _voice(rate, 6.0, 90, 200, 1.0, 4)
        sos = butter(6, [300, 3400], btype="bandpass", fs=rate, output="sos")
        y = sosfilt(sos, x)
        return rate, y / np.max(np.abs(y)) * 0.5
    raise KeyError(name)


def _held_out_sources(folder, pattern):
    return sorted(f for f in glob.glob(os.path.join(folder, pattern)) if f.endswith((".wav", ".ogg")))


def truth_path(path):
    """Where the clean voice of a recording made noisy lies, if it has one."""
    return path[:-len(".wav")] + ".truth.wav"


def missing_sources():
    missing = {s for _, sources, _ in REAL.values() for s in sources if not os.path.exists(s)}
    missing |= {folder for _, (folder, pattern), *_ in HELD_OUT.values() if not _held_out_sources(folder, pattern)}
    return sorted(missing)


def _held_out(name, path, work):
    """Joins the sources (each made mono at the rate, up to `seconds` in
    all), then treats the whole."""
    _, (folder, pattern), rate, seconds, treatment = HELD_OUT[name]
    parts, total = [], 0.0
    for n, source in enumerate(_held_out_sources(folder, pattern)):
        part = os.path.join(work, f".{name}.{n}.wav")
        subprocess.run(["sox", source, "-b", "16", "-c", "1", part, "rate", "-v", str(rate)],
                       check=True, stderr=subprocess.DEVNULL)
        parts.append(part)
        total += float(subprocess.run(["soxi", "-D", part], capture_output=True, text=True, check=True).stdout)
        if total >= seconds:
            break
    joined = os.path.join(work, f".{name}.wav")
    subprocess.run(["sox", *parts, joined, "trim", "0", str(seconds), "norm", "-3"], check=True,
                   stderr=subprocess.DEVNULL)
    for part in parts:
        os.remove(part)
    r, x = wavfile.read(joined)
    os.remove(joined)
    x = x.astype(np.float64) / 32768.0
    rng = np.random.default_rng(11)
    if treatment == "reverb":
        # A room of about 0.6 s: sox's reverberation, wet and dry.
        wet = path + ".dry.wav"
        wavfile.write(wet, r, np.round(x * 32767).astype(np.int16))
        subprocess.run(["sox", wet, path, "reverb", "70", "50", "100", "100", "10", "norm", "-3"], check=True,
                       stderr=subprocess.DEVNULL)
        os.remove(wet)
        return
    if treatment in ("noise", "hum"):
        # The voice before the noise or hum: its pitch is the truth the
        # outputs are judged against (a tracker takes a hum for a voice).
        wavfile.write(truth_path(path), r, np.round(x / np.max(np.abs(x)) * 0.7 * 32767).astype(np.int16))
    if treatment == "noise":
        # Pink noise (white through a 1/f filter) at 10 dB below the voice.
        white = rng.standard_normal(x.size + 4096)
        spectrum = np.fft.rfft(white)
        spectrum /= np.sqrt(np.maximum(np.arange(spectrum.size), 1))
        pink = np.fft.irfft(spectrum, white.size)[:x.size]
        rms = np.sqrt(np.mean(x[np.abs(x) > 1e-2] ** 2))
        x = x + pink * rms / np.sqrt(np.mean(pink ** 2)) / 10 ** (10 / 20)
    if treatment == "hum":
        t = np.arange(x.size) / r
        x = x + 10 ** (-32 / 20) * (np.sin(2 * np.pi * 63 * t) + 0.3 * np.sin(2 * np.pi * 126 * t + 0.4))
    wavfile.write(path, r, np.round(x / np.max(np.abs(x)) * 0.7 * 32767).astype(np.int16))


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
    path = os.path.join(work, "voice-22k.wav")
    subprocess.run(["sox", VOICE_WAV, "-b", "16", "-c", "1", path], check=True, stderr=subprocess.DEVNULL)
    made["voice-22k"] = (path, "the bundled demo voice, male, about 94 Hz, 22.05 kHz (data/voice.wav)")
    for name, what in SYNTHETIC.items():
        path = os.path.join(work, name + ".wav")
        rate, x = _synthetic(name)
        wavfile.write(path, rate, np.round(x * 32767).astype(np.int16))
        made[name] = (path, what)
        if name == "s-hum-16k":
            rate, x = _synthetic(name + ".truth")
            wavfile.write(truth_path(path), rate, np.round(x * 32767).astype(np.int16))
    for name, (what, *_) in HELD_OUT.items():
        path = os.path.join(work, name + ".wav")
        _held_out(name, path, work)
        made[name] = (path, what)
    return made


def names():
    """Every recording, the tuning part first, with its part."""
    tuning = list(REAL) + ["voice-22k"] + list(SYNTHETIC)
    return [(n, "tuning") for n in tuning] + [(n, "held-out") for n in HELD_OUT]
