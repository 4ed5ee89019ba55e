"""Mono WAV reading and writing without third-party audio libraries.

Reads 16/24/32-bit PCM and 32/64-bit IEEE float files (first channel kept);
writes 32-bit IEEE float so that model outputs compare bit for bit.
"""
import struct

import numpy as np


def read_wav(path):
    """Returns (samples as float64 in [-1, 1), sample rate, channel count); channel 0 only."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    pos = 12
    fmt = None
    payload = None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:   # WAVE_FORMAT_EXTENSIBLE: real tag in the GUID
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise ValueError(f"{path}: missing fmt or data chunk")
    tag, channels, rate, _, align, bits = fmt
    frames = len(payload) // align
    raw = np.frombuffer(payload[:frames * align], dtype=np.uint8).reshape(frames, align)
    width = bits // 8
    first = raw[:, :width].copy()
    if tag == 3 and bits == 32:
        x = first.view("<f4")[:, 0].astype(np.float64)
    elif tag == 3 and bits == 64:
        x = first.view("<f8")[:, 0].copy()
    elif tag == 1 and bits == 16:
        x = first.view("<i2")[:, 0] / 32768.0
    elif tag == 1 and bits == 24:
        b = first.astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        v = np.where(v & 0x800000, v - (1 << 24), v)
        x = v / 8388608.0
    elif tag == 1 and bits == 32:
        x = first.view("<i4")[:, 0] / 2147483648.0
    else:
        raise ValueError(f"{path}: unsupported WAV format tag {tag} with {bits} bits")
    return x, rate, channels


def write_wav_float(path, x, rate=48000):
    """Writes mono 32-bit IEEE float samples."""
    pcm = np.asarray(x, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(pcm)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(pcm)) + pcm)
