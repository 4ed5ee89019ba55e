"""Synthesised capture signal: sweeps, noise bursts, tone steps, plucked-string phrases, silences.

Everything is drawn from numpy's PCG64 generator with a fixed seed, so the
same seed gives the same samples on every machine. Levels are in dBFS,
where 0 dBFS is the peak of a full-scale sine (5.0 dBu at the pedal input).
"""
import math

import numpy as np

FS = 48000


def db(x):
    return 10.0 ** (x / 20.0)


def fade(x, ms=5.0):
    """Raised-cosine fade in and out so bursts start and stop without clicks."""
    n = min(len(x) // 2, int(FS * ms / 1000))
    if n > 0:
        r = 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)
        x[:n] *= r
        x[-n:] *= r[::-1]
    return x


def silence(seconds):
    return np.zeros(int(FS * seconds))


def log_sweep(f0, f1, seconds, peak_dbfs):
    """Exponential sine sweep: phase = 2 pi f0 T / ln(f1/f0) (e^(t ln(f1/f0)/T) - 1)."""
    t = np.arange(int(FS * seconds)) / FS
    k = math.log(f1 / f0)
    phase = 2 * math.pi * f0 * seconds / k * (np.exp(t * k / seconds) - 1.0)
    return fade(db(peak_dbfs) * np.sin(phase), 20.0)


def tone(freq, seconds, peak_dbfs):
    t = np.arange(int(FS * seconds)) / FS
    return fade(db(peak_dbfs) * np.sin(2 * math.pi * freq * t), 10.0)


def noise_burst(rng, seconds, rms_dbfs, colour):
    """White or pink (-3 dB per octave above 20 Hz, shaped in the frequency domain) Gaussian noise at an RMS level."""
    n = int(FS * seconds)
    w = rng.standard_normal(n)
    if colour == "pink":
        spectrum = np.fft.rfft(w)
        f = np.fft.rfftfreq(n, 1.0 / FS)
        spectrum[1:] /= np.sqrt(f[1:] / 20.0).clip(1.0, None)
        spectrum[0] = 0.0
        w = np.fft.irfft(spectrum, n)
    w *= db(rms_dbfs) / np.sqrt(np.mean(w * w))
    return fade(np.clip(w, -1.0, 1.0), 10.0)


def pluck(rng, f0, seconds, hardness):
    """One plucked string, additive: partial n at n f0 sqrt(1 + B n^2) (stiff-string inharmonicity).

    Amplitude |sin(pi n p)| / n for a pluck at relative position p, times
    exp(-n f0 / fb) for the pick's brightness; partial n decays at
    a0 + a1 (n f0)^2 nepers per second (losses grow with frequency). A short
    burst of pick noise marks the attack; the note is damped over 30 ms at its end.
    """
    n_samp = int(FS * seconds)
    t = np.arange(n_samp) / FS
    p = rng.uniform(0.08, 0.25)
    bright = 2500.0 + 4000.0 * hardness
    inharm = rng.uniform(2e-5, 1.5e-4)
    a0 = rng.uniform(0.6, 2.0)
    a1 = rng.uniform(3e-7, 1.2e-6)
    y = np.zeros(n_samp)
    n_max = int(min(40, 17000.0 / f0))
    for n in range(1, n_max + 1):
        fn = n * f0 * math.sqrt(1.0 + inharm * n * n)
        if fn > 20000.0:
            break
        amp = abs(math.sin(math.pi * n * p)) / n * math.exp(-n * f0 / bright)
        if amp < 1e-4:
            continue
        decay = a0 + a1 * (n * f0) ** 2
        y += amp * np.exp(-decay * t) * np.sin(2 * math.pi * fn * t + rng.uniform(0, 2 * math.pi))
    attack = int(0.0015 * FS)
    y[:attack] *= np.linspace(0.0, 1.0, attack)
    click = int(0.004 * FS)
    noise = rng.standard_normal(click) * np.exp(-np.arange(click) / (0.001 * FS))
    y[:click] += 0.15 * hardness * np.diff(noise, prepend=0.0)
    damp = int(0.03 * FS)
    y[-damp:] *= 0.5 + 0.5 * np.cos(np.pi * np.arange(damp) / damp)
    return y


# Open-string pitches of a guitar in standard tuning (E2 .. E4), in Hz.
STRINGS = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]


def fret(string, k):
    return STRINGS[string] * 2.0 ** (k / 12.0)


def phrase(rng, seconds):
    """A guitar-like phrase: single-note lines, arpeggios or strummed chords."""
    n = int(FS * seconds)
    out = np.zeros(n + FS * 3)
    kind = rng.choice(["line", "arpeggio", "strum"])
    pos = 0
    while pos < n:
        hardness = rng.uniform(0.2, 1.0)
        if kind == "line":
            dur = rng.uniform(0.12, 0.6)
            s = rng.integers(0, 6)
            notes = [(fret(s, rng.integers(0, 15)), 0)]
            ring = dur + rng.uniform(0.0, 0.2)
        elif kind == "arpeggio":
            dur = rng.uniform(0.15, 0.4)
            s = rng.integers(0, 6)
            notes = [(fret(s, rng.integers(0, 12)), 0)]
            ring = rng.uniform(0.8, 2.5)
        else:
            dur = rng.uniform(0.4, 1.8)
            base = rng.integers(0, 8)
            shape = rng.integers(0, 3, size=6)
            first = rng.integers(0, 3)
            down = rng.random() < 0.7
            order = range(first, 6) if down else range(5, first - 1, -1)
            gap = rng.uniform(0.006, 0.025)
            notes = [(fret(s, base + shape[s]), int(i * gap * FS)) for i, s in enumerate(order)]
            ring = dur + rng.uniform(0.0, 0.8)
        for f0, off in notes:
            y = pluck(rng, f0, ring, hardness) * hardness * rng.uniform(0.7, 1.0)
            a = pos + off
            out[a:a + len(y)] += y[:max(0, len(out) - a)]
        pos += int(dur * FS)
    out = out[:pos + int(0.5 * FS)]
    return out


def phrase_at(rng, seconds, peak_dbfs):
    y = phrase(rng, seconds)
    return y * (db(peak_dbfs) / np.max(np.abs(y)))


def guitar_signal(seed=2026, seconds=30.0, rms_dbfs=-18.0):
    """A guitar-like test signal at a given RMS level (used by the loudness check)."""
    rng = np.random.default_rng(seed)
    parts = []
    total = 0
    while total < seconds * FS:
        p = phrase_at(rng, rng.uniform(2.0, 5.0), rng.uniform(-12.0, -3.0))
        parts.append(p)
        total += len(p)
    x = np.concatenate(parts)[:int(seconds * FS)]
    return x * (db(rms_dbfs) / np.sqrt(np.mean(x * x)))


def capture_signal(seed, phrase_seconds=120.0, full=True):
    """The capture signal. full=True: the training part (sweeps at four levels,
    noise at six, tone steps, phrases); full=False: the shorter held-out part."""
    rng = np.random.default_rng(seed)
    parts = [silence(0.5)]
    sweep_levels = [-30.0, -18.0, -6.0, -1.0] if full else [-12.0]
    for lvl in sweep_levels:
        parts += [log_sweep(20.0, 20000.0, 6.0, lvl), silence(0.5)]
    noise_levels = [-45.0, -35.0, -25.0, -18.0, -12.0, -8.0] if full else [-40.0, -20.0, -10.0]
    for lvl in noise_levels:
        for colour in ("white", "pink"):
            parts += [noise_burst(rng, 1.5, lvl, colour), silence(0.3)]
    if full:
        for f in (110.0, 440.0, 1000.0, 2500.0):
            for lvl in (-30.0, -18.0, -6.0):
                parts.append(tone(f, 0.4, lvl))
            parts.append(silence(0.3))
    total = 0
    while total < phrase_seconds * FS:
        lvl = rng.uniform(-32.0, -1.0)
        p = phrase_at(rng, rng.uniform(2.0, 8.0), lvl)
        parts += [p, silence(rng.uniform(0.1, 1.0))]
        total += len(p)
    return np.concatenate(parts)


TRAIN_SEED = 5001
VALIDATION_SEED = 5002


def train_and_validation():
    """(training input, validation input): validation comes from its own seed, never trained on."""
    return capture_signal(TRAIN_SEED, 120.0, True), capture_signal(VALIDATION_SEED, 25.0, False)


if __name__ == "__main__":
    import argparse
    import os
    import sys
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import wavio
    ap = argparse.ArgumentParser(description="Write the capture signal (training part, 1 s of silence, "
                                             "validation part) as a 48 kHz 32-bit float WAV to play into a device.")
    ap.add_argument("out", help="output WAV path")
    a = ap.parse_args()
    tr, va = train_and_validation()
    x = np.concatenate([tr, silence(1.0), va])
    wavio.write_wav_float(a.out, x)
    print(f"wrote {a.out}: {len(x) / FS:.1f} s")
