#!/usr/bin/python3
"""Cross-check of the C++ engine (neural-run) against this trainer's forward pass.

For each capture, the held-out validation input is written as a 32-bit float
WAV and run through neural-run three ways: the shipped file as it is (its bare
"LeakyReLU" string and missing "bottleneck"/"layer1x1" make it a general
WaveNet), and a copy patched the way the plug-in's model stage patches it
(which the engine recognises as the A2 shape: fast path), once more with
--general. neural-run prewarms by default, which settles the model on silence;
the PyTorch reference sees the same silent past (zeros before the signal), so
the outputs compare sample for sample from the first one.

Usage: engine_check.py [--neural-run PATH] [--dir plugin/captures]
"""
import argparse
import copy
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import a2model  # noqa: E402
import circuits  # noqa: E402
import signals  # noqa: E402
import wavio  # noqa: E402
from train import esr  # noqa: E402


def patch_like_model_stage(model):
    """The model stage's load-time patch: bottleneck = channels, layer1x1 active with 1 group,
    a bare "LeakyReLU" becomes one {"type": "LeakyReLU", "negative_slope": 0.01} per layer."""
    m = copy.deepcopy(model)
    for layer in m["config"]["layers"]:
        if "channels" in layer and "dilations" in layer:
            layer.setdefault("bottleneck", layer["channels"])
            layer.setdefault("layer1x1", {"active": True, "groups": 1})
            if layer.get("activation") == "LeakyReLU":
                layer["activation"] = [{"type": "LeakyReLU", "negative_slope": 0.01}
                                       for _ in layer["dilations"]]
    return m


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--neural-run", default=os.path.join(REPO, "build-engine", "tools", "neural-run", "neural-run"))
    ap.add_argument("--dir", default=os.path.join(REPO, "plugin", "captures"))
    ap.add_argument("--work", default=os.path.join(HERE, "runs", "engine-check"))
    ap.add_argument("--block", type=int, default=0, help="pass --block N to neural-run (0: its default)")
    args = ap.parse_args()
    import torch
    torch.set_num_threads(1)
    os.makedirs(args.work, exist_ok=True)
    _, x_va = signals.train_and_validation()
    x32 = x_va.astype(np.float32)
    in_wav = os.path.join(args.work, "validation_in.wav")
    wavio.write_wav_float(in_wav, x32)
    print("| capture | file | path | ESR engine vs PyTorch | max abs diff | ESR engine vs circuit target |")
    print("|---|---|---|---|---|---|")
    worst = 0.0
    for name in ("Primary", "BufferedBypass"):
        raw_path = os.path.join(args.dir, f"{name}.json")
        with open(raw_path) as f:
            model = json.load(f)
        patched_path = os.path.join(args.work, f"{name}.patched.json")
        with open(patched_path, "w") as f:
            json.dump(patch_like_model_stage(model), f)
        net = a2model.A2WaveNet.from_model_file(model)
        ref = net.run_numpy(x32)
        target = circuits.capture_target(name, x_va, circuits.LATENCY[name])
        for label, path, extra in (("shipped", raw_path, []), ("patched", patched_path, []),
                                   ("patched", patched_path, ["--general"])):
            info = subprocess.run([args.neural_run, "--info", path], capture_output=True, text=True)
            out_wav = os.path.join(args.work, f"{name}_{label}{'_general' if extra else ''}.wav")
            cmd = [args.neural_run, path, in_wav, out_wav] + extra
            if args.block:
                cmd += ["--block", str(args.block)]
            r = subprocess.run(cmd, capture_output=True, text=True)
            if r.returncode != 0:
                print(f"| {name} | {label} | {' '.join(extra) or 'default'} | failed: {r.stderr.strip()[:200]} | | |")
                continue
            y, rate, _ = wavio.read_wav(out_wav)
            assert rate == 48000 and len(y) == len(ref), (rate, len(y), len(ref))
            e = esr(ref, y)
            worst = max(worst, e)
            fast = '"a2_fast_path": true' in info.stdout and not extra
            path_kind = "A2 fast path" if fast else ("general WaveNet, forced" if extra else "general WaveNet")
            print(f"| {name} | {label} | {path_kind} | {e:.3e} | "
                  f"{np.max(np.abs(ref - y)):.2e} | {esr(target, y):.6f} |")
    print(f"\nworst ESR engine vs PyTorch: {worst:.3e} ({'below' if worst < 1e-6 else 'NOT below'} 1e-6)")


if __name__ == "__main__":
    main()
