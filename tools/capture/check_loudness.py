#!/usr/bin/python3
"""Loudness check: dry input -> "Line" input gain -> capture -> output gain, against the dry input.

The plug-in in "Line" mode (target 4.0 dBu) multiplies by 10^((4.0 - 5.0)/20)
before a capture and by 10^((correction + output_level_dbu - 4.0)/20) after it,
with correction 5.87 dB (Primary) and 6.59 dB (BufferedBypass). A footswitch
click is level-neutral when the chain's RMS over a -18 dBFS RMS guitar-like
signal equals the dry signal's; this prints the difference in dB for the
reference circuits and, with --models, for the trained model files.

Usage: check_loudness.py [--models plugin/captures]
"""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import circuits  # noqa: E402
import signals  # noqa: E402

LINE_DBU = 4.0
CORRECTION_DB = {"Primary": 5.87, "BufferedBypass": 6.59}


def chain_gains(name, input_dbu=circuits.INPUT_LEVEL_DBU, output_dbu=None):
    out_dbu = circuits.OUTPUT_LEVEL_DBU[name] if output_dbu is None else output_dbu
    g_in = 10.0 ** ((LINE_DBU - input_dbu) / 20.0)
    g_out = 10.0 ** ((CORRECTION_DB[name] + (out_dbu - LINE_DBU)) / 20.0)
    return g_in, g_out


def rms_db(x):
    return 10.0 * np.log10(np.mean(np.square(x)))


def loudness_difference(name, process, x):
    """RMS of the calibrated chain minus RMS of the dry input, in dB."""
    g_in, g_out = chain_gains(name)
    y = g_out * process(g_in * x)
    return rms_db(y) - rms_db(x)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", help="folder holding Primary.json and BufferedBypass.json")
    args = ap.parse_args()
    x = signals.guitar_signal()
    print(f"test signal: {len(x) / signals.FS:.0f} s guitar-like phrases, RMS {rms_db(x):.2f} dBFS")
    for name in ("Primary", "BufferedBypass"):
        d = loudness_difference(name, lambda v, n=name: circuits.run_circuit(n, v), x)
        print(f"{name:15s} circuit: chain minus dry = {d:+.3f} dB")
        if args.models:
            import a2model
            path = os.path.join(args.models, f"{name}.json")
            with open(path) as f:
                model = a2model.A2WaveNet.from_model_file(json.load(f))
            d = loudness_difference(name, model.run_numpy, x)
            print(f"{name:15s} model:   chain minus dry = {d:+.3f} dB")


if __name__ == "__main__":
    main()
