#!/usr/bin/python3
"""Model versus circuit: small-signal frequency response, harmonic distortion, held-out ESR, loudness.

Reads plugin/captures/<name>.json, prints Markdown tables (paste-ready for the
README) and writes tools/capture/verification.png.

Frequency response: a -40 dBFS sine per frequency, gain from a one-frequency
DFT over an integer number of periods after 0.2 s of settling. THD: a 1 kHz sine
(48 samples per period, so every harmonic falls on a DFT bin) at -30, -18 and
-6 dBFS peak; THD = sqrt(sum of harmonics 2..23 squared) / fundamental.
Latency (16.0 / 15.9 samples) is in the model and not in the bare circuit; it
changes phase only, not these magnitudes.
"""
import argparse
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import a2model  # noqa: E402
import check_loudness  # noqa: E402
import circuits  # noqa: E402
import signals  # noqa: E402
from train import esr  # noqa: E402

FS = 48000
TABLE_FREQS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 7200, 10000, 15000, 20000]
PLOT_FREQS = np.unique(np.round(np.geomspace(20, 20000, 48)))
THD_LEVELS = [-30.0, -18.0, -6.0]


def tone_gain_db(process, freq, level_dbfs=-40.0, settle=0.2, measure=0.3):
    n_settle = int(settle * FS)
    periods = max(1, int(measure * freq))
    n_meas = int(round(periods * FS / freq))
    t = np.arange(n_settle + n_meas) / FS
    x = 10 ** (level_dbfs / 20) * np.sin(2 * math.pi * freq * t)
    y = np.asarray(process(x), np.float64)[n_settle:]
    tt = t[n_settle:]
    # Amplitude at freq by correlation over a (near) whole number of periods.
    c = 2 * np.mean(y * np.exp(-2j * math.pi * freq * tt))
    return 20 * math.log10(abs(c) / 10 ** (level_dbfs / 20))


def harmonics(process, level_dbfs, freq=1000.0):
    n_settle, n_meas = int(0.2 * FS), 24000
    t = np.arange(n_settle + n_meas) / FS
    x = 10 ** (level_dbfs / 20) * np.sin(2 * math.pi * freq * t)
    y = np.asarray(process(x), np.float64)[n_settle:]
    spectrum = np.abs(np.fft.rfft(y)) * 2 / n_meas
    k0 = int(round(freq * n_meas / FS))
    amps = [spectrum[k0 * h] for h in range(1, int((FS / 2 - 1) // freq) + 1)]
    thd = math.sqrt(sum(a * a for a in amps[1:])) / amps[0]
    return thd, amps


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default=os.path.join(REPO, "plugin", "captures"))
    ap.add_argument("--plot", default=os.path.join(HERE, "verification.png"))
    args = ap.parse_args()
    import torch
    torch.set_num_threads(1)
    names = ["Primary", "BufferedBypass"]
    models = {}
    for n in names:
        with open(os.path.join(args.dir, f"{n}.json")) as f:
            models[n] = a2model.A2WaveNet.from_model_file(json.load(f))
    procs = {n: {"circuit": (lambda x, n=n: circuits.run_circuit(n, x)), "model": models[n].run_numpy} for n in names}

    print("## Held-out validation ESR (model vs circuit target, 16.0 / 15.9 samples delayed)\n")
    _, x_va = signals.train_and_validation()
    print("| capture | validation audio | ESR |\n|---|---|---|")
    for n in names:
        y = circuits.capture_target(n, x_va, circuits.LATENCY[n])
        print(f"| {n} | {len(x_va) / FS:.1f} s | {esr(y, models[n].run_numpy(x_va)):.6f} |")

    print("\n## Loudness: calibrated \"Line\" chain minus dry, -18 dBFS RMS guitar-like signal\n")
    g = signals.guitar_signal()
    print("| capture | circuit | model |\n|---|---|---|")
    for n in names:
        d = [check_loudness.loudness_difference(n, procs[n][k], g) for k in ("circuit", "model")]
        print(f"| {n} | {d[0]:+.3f} dB | {d[1]:+.3f} dB |")

    print("\n## Small-signal frequency response (-40 dBFS sine, digital in to digital out)\n")
    print("| Hz | " + " | ".join(f"{n} circuit dB | {n} model dB" for n in names) + " |")
    print("|---|" + "---|---|" * len(names))
    fr = {}
    for n in names:
        for k in ("circuit", "model"):
            fr[n, k] = [tone_gain_db(procs[n][k], f) for f in PLOT_FREQS]
    for f in TABLE_FREQS:
        cells = []
        for n in names:
            for k in ("circuit", "model"):
                cells.append(f"{tone_gain_db(procs[n][k], f):+.2f}")
        print(f"| {f} | " + " | ".join(cells) + " |")

    print("\n## Harmonic distortion, 1 kHz sine\n")
    print("| capture | level dBFS | circuit THD % | model THD % | circuit H2, H3 dBc | model H2, H3 dBc |")
    print("|---|---|---|---|---|---|")
    thd = {}
    for n in names:
        for lvl in THD_LEVELS:
            row = {}
            for k in ("circuit", "model"):
                row[k] = harmonics(procs[n][k], lvl)
            thd[n, lvl] = row

            def hdb(a, h):
                return 20 * math.log10(max(a[h - 1], 1e-12) / a[0])
            c, m = row["circuit"], row["model"]
            print(f"| {n} | {lvl:.0f} | {100 * c[0]:.3f} | {100 * m[0]:.3f} | "
                  f"{hdb(c[1], 2):.1f}, {hdb(c[1], 3):.1f} | {hdb(m[1], 2):.1f}, {hdb(m[1], 3):.1f} |")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    for col, n in enumerate(names):
        ax = axes[0, col]
        ax.semilogx(PLOT_FREQS, fr[n, "circuit"], "k-", label="circuit")
        ax.semilogx(PLOT_FREQS, fr[n, "model"], "r--", label="model")
        ax.set_title(f"{n}: small-signal response (-40 dBFS)")
        ax.set_xlabel("Hz")
        ax.set_ylabel("gain dB")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        ax = axes[1, col]
        width = 0.12
        hs = np.arange(2, 8)
        for i, lvl in enumerate(THD_LEVELS):
            for j, k in enumerate(("circuit", "model")):
                a = thd[n, lvl][k][1]
                vals = [20 * math.log10(max(a[h - 1], 1e-12) / a[0]) for h in hs]
                ax.bar(hs + (2 * i + j - 2.5) * width, np.array(vals) + 140, width, bottom=-140,
                       color=plt.cm.viridis(i / 3), alpha=1.0 if k == "circuit" else 0.5,
                       label=f"{k} {lvl:.0f} dBFS")
        ax.set_title(f"{n}: harmonics of 1 kHz (solid circuit, light model)")
        ax.set_xlabel("harmonic")
        ax.set_ylabel("dBc")
        ax.set_ylim(-140, 0)
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(args.plot, dpi=90)
    print(f"\nplot: {os.path.relpath(args.plot, REPO)}")


if __name__ == "__main__":
    main()
