#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into corpus/NAME/ beside this script.

Each seed is a small, valid example of what its target reads, laid out as the
target's header describes, so that fuzzing starts from inputs that reach deep
into the code. Run it again after changing a target's input layout.
"""
import math
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def counted(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    assert len(data) < 256
    return bytes([len(data)]) + data


def utf16le(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def text_to_double():
    return {
        "integer": b"150",
        "signed-exponent": b"  -1.5e3x",
        "point-first": b".5",
        "overflow": b"1e400",
        "underflow": b"0.0000001e-320",
        "hexadecimal": b"0x1p3",
        "long-digits": b"0." + b"0" * 120 + b"1",
    }


def profile():
    def case(section, key, other, value, flags, size, file):
        return counted(section) + counted(key) + counted(other) + counted(value) + bytes([flags, size]) + file

    preset = b"[Voice]\r\nPitch=150\r\nBase=400\r\n\r\n[Other]\r\nPitch=90\r\n"
    return {
        "ascii-write": case("Voice", "Pitch", "Base", "120", 0x00, 4, preset),
        "new-section": case("Fresh", "Key", "Pitch", "v", 0x10, 8, preset),
        "remove-key": case("voice", "BASE", "pitch", "1", 0x20, 0, preset),
        "remove-section": case("Other", "Pitch", "Pitch", "2", 0x40, 2, preset),
        "utf16-file": case("Stimme", "Höhe", "Base", "ünter", 0x30, 3, utf16le("[Stimme]\r\nHöhe=1\r\nBase=2\r\n")),
        "utf8-bom": case("S", "k", "j", "x", 0x00, 1, b"\xef\xbb\xbf[S]\nk=\xc3\xa9\nj=2"),
        "cp1252": case("S", "k", "j", "caf\u00e9", 0x00, 1, b"[S]\r\nk=caf\xe9\r\nj=\x80\r\n"),
        "headerless": case("", "k", "j", "y", 0x10, 5, b"k=1\nj=2\n[A]\nk=3"),
        "quoted": case("S", "k", "j", "z", 0x00, 6, b'[S]\r\n  k = "quoted"  \r\nj=\'a\'\r\n'),
        "not-text": case("S", "k", "j", "w", 0x00, 1, b"[S]\r\nk=1\x00\r\n"),
    }


def registry():
    def case(path, name, other, data, flags, type_byte, file):
        return counted(path) + counted(name) + counted(other) + counted(data) + bytes([flags, type_byte]) + file

    export = utf16le(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Sorvane\\Voice]\r\n"
        '"Pitch"=hex(0):96,00,00,00\r\n'
        '"Name"="Low \\"voice\\""\r\n'
        '"Count"=dword:0000002a\r\n'
        "@=hex:01,02,03,\\\r\n  04,05\r\n\r\n")
    machine = utf16le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\"a\"=\"b\"\r\n")
    pitch = struct.pack("<i", 150)
    return {
        "none-value": case("Software\\Sorvane\\Voice", "Pitch", "Name", pitch, 0x00, 0, export),
        "new-key": case("Software\\Sorvane\\New", "Base", "Pitch", struct.pack("<i", 400), 0x00, 0, export),
        "text-value": case("Software\\Sorvane\\Voice", "Name", "Count", "abc\0".encode("utf-16-le"), 0x00, 1, export),
        "dword": case("Software\\Sorvane\\Voice", "Count", "", struct.pack("<I", 7), 0x00, 4, export),
        "default-value": case("Software\\Sorvane\\Voice", "", "Pitch", b"\x01" * 90, 0x00, 3, export),
        "odd-type": case("Software\\Sorvane\\Voice", "Odd", "Pitch", b"xyz", 0x00, 0xFF,
                         struct.pack("<I", 0x12345678) + export),
        "machine": case("Software", "a", "c", b"d\0", 0x01, 1, machine),
        "regedit4": case("Software", "x", "y", b"1", 0x00, 3, b"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\"y\"=\"2\"\r\n"),
        "empty-file": case("A\\B", "v", "w", b"", 0x00, 0, b""),
    }


def xml_document():
    def case(flags, path, file):
        return bytes([flags]) + counted(path) + file

    presets = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n<!-- presets -->\r\n<Presets>\r\n'
               b'  <Voice Name="low &amp; slow">\r\n    <Pitch Value="80"/>\r\n    <Base Value="400"/>\r\n'
               b'  </Voice>\r\n  <Other><Deep><Deeper/></Deep></Other>\r\n</Presets>\r\n')
    return {
        "preset": case(0x00, "Presets/Voice", presets),
        "new-preset": case(0x01, "Presets/New/Slot", presets),
        "remove-first": case(0x02, "Presets", presets),
        "move-and-lift": case(0x0C, "Presets/Other/Deep", presets),
        "attribute-and-replace": case(0x31, "presets/VOICE", presets),
        "utf16": case(0x01, "Wurzel/Kind",
                      b"\xff\xfe" + '<?xml version="1.0" encoding="UTF-16"?>\n<Wurzel a="ä"><Kind/></Wurzel>\n'
                      .encode("utf-16-le")),
        "latin1": case(0x05, "R/S", b'<?xml version="1.0" encoding="ISO-8859-1"?><R t="\xe9"><S/><T/></R>'),
        "doctype-cdata-pi": case(0x01, "D/E", b'<!DOCTYPE D [<!ENTITY e "x">]>\n<D><?pi data?><![CDATA[<no>]]>'
                                 b'<E v="&#9;&#10;"/>text</D>\n'),
        "not-xml": case(0x00, "", b"<a><b></a>"),
        "empty": case(0x00, "", b""),
    }


def stream():
    def callback(action=0, count=None, shape=4, spare=0):
        """One call of the pull callback: action bits 0-1 the frames it
        returns (all, `count` fewer, none, more), bits 2-4 what it leaves
        in the channel list."""
        data = bytes([action])
        if action & 3 == 1:
            data += struct.pack("<H", count)
        elif action & 3 == 3:
            data += bytes([count or 0])
        return data + bytes([shape, spare])

    def process(frames, channel_code=0, callbacks=()):
        """A ProcessStream call: channel codes 0-7 the stream's own count,
        8-15 one to eight channels."""
        return bytes([0x10 | channel_code]) + struct.pack("<H", frames) + b"".join(callbacks)

    full = callback()
    last = callback(1, 300)
    return {
        "mono-pass-through": bytes([0, 0]) + process(1000, 0, [full, full]) + process(1000, 0, [full])
        + process(500, 0, [last]),
        "stereo-at-150": bytes([1, 1]) + process(2048, 9, [full, full]) + process(2048, 9, [full])
        + process(100, 9, [callback(2)]),
        "eight-channels-at-33": bytes([2, 2]) + process(512, 15, [full, full]) + process(512, 15, [callback(1, 10)]),
        "list-replaced": bytes([0, 3]) + process(700, 10, [full, callback(1 << 2, spare=12)])
        + process(700, 10, [full]),
        "list-emptied-while-priming": bytes([0, 0]) + process(256, 0, [callback(4 << 2), full]),
        "list-reversed": bytes([3, 4]) + process(300, 9, [callback(3 << 2, spare=5), full]),
        "frames-moved": bytes([0, 0]) + process(800, 0, [callback(5 << 2) + struct.pack("<H", 9000), full]),
        "reopen-close-copy": bytes([0, 0]) + process(600, 0, [full, full]) + bytes([0xA0, 4, 5])
        + process(600, 8, [full, full]) + bytes([0xE0, 50]) + bytes([0xC0]) + process(100, 0),
        "refused-rates": bytes([9, 0]) + process(100, 0) + bytes([0xA0, 11, 0]) + process(100, 0)
        + bytes([0xA0, 13, 0]) + process(100, 0),
        "odd-samples-at-100": bytes([0, 0]) + process(900, 0, [callback(shape=0xC4), callback(shape=0xC7)])
        + process(900, 0, [callback(1, 200, shape=0xC2)]),
        "odd-samples-at-150": bytes([1, 1]) + process(900, 9, [callback(shape=0xC4), callback(shape=0xC8)])
        + process(900, 9, [callback(1, 200, shape=0xC2)]),
        "entries-replaced": bytes([0, 0]) + process(500, 0, [callback(6 << 2, spare=3), callback(6 << 2, spare=1)])
        + process(500, 0, [full]),
        "null-arguments-and-callback": bytes([0, 0]) + process(300, 0, [full, full]) + bytes([0xE1, 0xE2, 40, 0xE3, 2])
        + process(300, 0, [full]),
        "channel-counts": bytes([0, 1]) + bytes([0x80, 20, 0x81, 20]) + process(400, 0x0F, [full, full])
        + process(400, 0x0F | 1, []) + process(400, 9, []) + process(400, 0, [full]),
    }


def wav(rate, channels, samples, float_samples=False, declared=None):
    """A WAV file of 16-bit or float samples (interleaved, -1 ... 1); the
    data chunk's size says `declared` frames when given."""
    if float_samples:
        data = b"".join(struct.pack("<f", x) for x in samples)
        tag, bits = 3, 32
    else:
        data = b"".join(struct.pack("<h", max(-32768, min(32767, int(x * 32767)))) for x in samples)
        tag, bits = 1, 16
    block = channels * bits // 8
    size = len(data) if declared is None else declared * block
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + size) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) \
        + fmt + b"data" + struct.pack("<I", size) + data


def tone(rate, channels, frames, hz=180.0):
    return [0.5 * math.sin(2 * math.pi * hz * (i // channels) / rate + (i % channels)) for i in range(frames * channels)]


def audio_file():
    def case(pitch, output, file):
        return bytes([pitch, output]) + file

    mono = wav(8000, 1, tone(8000, 1, 600))
    seeds = {
        "wav-mono-pass-through": case(0, 0, mono),
        "wav-mono-150-to-flac": case(1, 2, mono),
        "wav-float-stereo": case(2, 0, wav(16000, 2, tone(16000, 2, 500), float_samples=True)),
        "wav-float-odd-samples": case(0, 4, wav(8000, 1, [0.1, float("nan"), float("inf"), -3.4e38, 1e-40, -0.0] * 40,
                                                 float_samples=True)),
        "wav-data-shorter-than-header": case(3, 0, wav(8000, 1, tone(8000, 1, 300), declared=5000)),
        "wav-eight-channels": case(4, 7, wav(22050, 8, tone(22050, 8, 200))),
        "wav-nine-channels": case(0, 0, wav(8000, 9, tone(8000, 9, 50))),
        "wav-rate-too-low": case(0, 0, wav(3000, 1, tone(3000, 1, 100))),
        "wav-to-raw": case(5, 8, mono),
        "not-audio": case(0, 0, b"RIFF\x10\x00\x00\x00WAVEjunk"),
    }
    # Other containers, converted from the same tone by sox.
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "tone.wav")
        with open(source, "wb") as f:
            f.write(mono)
        for name, args, output in [("flac", [], 0), ("aiff", ["-b", "24"], 0), ("au", ["-e", "u-law"], 3),
                                   ("caf", [], 0), ("w64", ["-b", "8"], 1), ("ogg", [], 0), ("voc", [], 0)]:
            target = os.path.join(folder, "tone." + name)
            subprocess.run(["sox", source] + args + [target], check=True)
            with open(target, "rb") as f:
                seeds[name] = case(len(seeds) % 8, output, f.read())
    return seeds


def main():
    write("text_to_double", text_to_double())
    write("profile", profile())
    write("registry", registry())
    write("xml_document", xml_document())
    write("stream", stream())
    write("audio_file", audio_file())


if __name__ == "__main__":
    main()
