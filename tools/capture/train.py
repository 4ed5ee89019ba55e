#!/usr/bin/python3
"""Capture trainer for the A2 WaveNet.

Default (no --input/--output): build the capture signal, play it through the
reference circuits, delay each result by the latency the processor assumes,
train one model per circuit (in parallel processes of one thread each),
then write plugin/captures/<name>.json and the generated C++ sources.

    nice -n 10 /usr/bin/python3 tools/capture/train.py

From a recorded pair of your own device (48 kHz; the latency is measured and
reported, and the model learns it as part of the response):

    /usr/bin/python3 tools/capture/train.py --input dry.wav --output wet.wav --name MyPedal

Training: ESR loss on the signal plus ESR on the pre-emphasised signal
(y[n] - 0.85 y[n-1], so the treble error counts as much as the bass), Adam
at 2e-3 decaying by 0.93 per epoch, gradient norm clipped to 1.0, validation
ESR on held-out audio after every epoch, the best validation checkpoint kept.
"""
import argparse
import collections
import datetime
import json
import os
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

TRAINER_VERSION = "vq6-capture 1.0 -- ESR + pre-emphasis 0.85, Adam 2e-3 x0.93/epoch, grad clip 1.0, best validation kept"
PRE_EMPHASIS = 0.85


def log(run_dir, text):
    line = f"{datetime.datetime.now().strftime('%H:%M:%S')} {text}"
    print(line, flush=True)
    if run_dir:
        with open(os.path.join(run_dir, "train.log"), "a") as f:
            f.write(line + "\n")


def esr(target, pred):
    """Error-to-signal ratio sum((y - y_hat)^2) / sum(y^2)."""
    target = np.asarray(target, np.float64)
    pred = np.asarray(pred, np.float64)
    return float(np.sum((target - pred) ** 2) / max(np.sum(target ** 2), 1e-30))


def measure_latency(x, y, max_lag=48000):
    """Lag of y behind x in samples by FFT cross-correlation, refined by a parabola through the peak."""
    n = 1 << int(np.ceil(np.log2(len(x) + len(y))))
    r = np.fft.irfft(np.fft.rfft(y, n) * np.conj(np.fft.rfft(x, n)), n)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    vals = np.concatenate([r[:max_lag + 1], r[-max_lag:]])
    i = int(np.argmax(np.abs(vals)))
    lag = int(lags[i])
    a, b, c = (r[(lag - 1) % n], r[lag % n], r[(lag + 1) % n])
    den = a - 2 * b + c
    frac = 0.5 * (a - c) / den if den != 0 else 0.0
    return lag + frac, float(vals[i] / np.sqrt(np.sum(x ** 2) * np.sum(y ** 2)))


def synthetic_data(name):
    import circuits
    import signals
    x_tr, x_va = signals.train_and_validation()
    lat = circuits.LATENCY[name]
    return x_tr, circuits.capture_target(name, x_tr, lat), x_va, circuits.capture_target(name, x_va, lat)


def train_one(name, x_tr, y_tr, x_va, y_va, args, run_dir):
    import torch
    import a2model
    torch.set_num_threads(args.threads)
    os.makedirs(run_dir, exist_ok=True)
    rng = np.random.default_rng(args.seed)
    model = a2model.A2WaveNet(args.channels, seed=args.seed)
    first_epoch, best = 1, (float("inf"), -1)
    if args.resume:
        # Continue from the run's best checkpoint (fresh Adam state, the given learning rate).
        with open(os.path.join(run_dir, "result.json")) as f:
            previous = json.load(f)
        model.load_flat_weights(np.load(os.path.join(run_dir, "best_weights.npy")))
        first_epoch = previous["epochs_run"] + 1
        best = (previous["best_val_esr"], previous["best_epoch"])
        rng = np.random.default_rng([args.seed, first_epoch])
    ctx = a2model.RECEPTIVE_FIELD - 1
    # A silent past before the signal: the circuit starts at rest, the engine prewarmed.
    xp = np.concatenate([np.zeros(ctx, np.float32), np.asarray(x_tr, np.float32)])
    yt = np.asarray(y_tr, np.float32)
    seg = args.segment
    steps_per_epoch = args.steps_per_epoch or max(1, len(yt) // (seg * args.batch))
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.ExponentialLR(opt, gamma=args.lr_decay)

    def pre(v):
        return v[:, 1:] - PRE_EMPHASIS * v[:, :-1]

    def esr_t(t, p):
        return torch.sum((t - p) ** 2) / (torch.sum(t ** 2) + 1e-10)

    stale = 0
    stop_reason = "epoch limit reached"
    t0 = time.time()
    log(run_dir, f"{name}: {len(x_tr) / 48000:.1f} s training, {len(x_va) / 48000:.1f} s validation, "
                 f"{steps_per_epoch} steps per epoch of {args.batch} x {seg}, seed {args.seed}, {args.threads} thread(s)")
    epoch = first_epoch - 1
    for epoch in range(first_epoch, first_epoch + args.epochs):
        model.train()
        losses = []
        for _ in range(steps_per_epoch):
            starts = rng.integers(0, len(yt) - seg + 1, size=args.batch)
            xb = torch.from_numpy(np.stack([xp[s:s + seg + ctx] for s in starts]))
            yb = torch.from_numpy(np.stack([yt[s:s + seg] for s in starts]))
            pred = model(xb)
            loss = esr_t(yb, pred) + esr_t(pre(yb), pre(pred))
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), args.clip)
            opt.step()
            losses.append(float(loss))
        sched.step()
        model.eval()
        v = esr(y_va, model.run_numpy(x_va))
        elapsed = (time.time() - t0) / 60
        mark = ""
        if v < best[0]:
            best = (v, epoch)
            stale = 0
            np.save(os.path.join(run_dir, "best_weights.npy"), model.flat_weights())
            mark = " *"
        else:
            stale += 1
        log(run_dir, f"{name}: epoch {epoch} loss {np.mean(losses):.5f} val ESR {v:.6f} "
                     f"lr {opt.param_groups[0]['lr']:.2e} {elapsed:.1f} min{mark}")
        if not np.isfinite(v):
            stop_reason = "diverged"
            break
        if args.target_esr > 0 and v <= args.target_esr:
            stop_reason = f"validation ESR below {args.target_esr}"
            break
        if stale >= args.patience:
            stop_reason = f"no improvement for {args.patience} validation checks"
            break
        if args.max_minutes > 0 and elapsed >= args.max_minutes:
            stop_reason = "time limit reached"
            break
    result = {"name": name, "best_val_esr": best[0], "best_epoch": best[1], "stop_reason": stop_reason,
              "minutes": (time.time() - t0) / 60 + (previous["minutes"] if args.resume else 0.0), "epochs_run": epoch, "seed": args.seed,
              "channels": args.channels, "steps_per_epoch": steps_per_epoch}
    with open(os.path.join(run_dir, "result.json"), "w") as f:
        json.dump(result, f, indent=2)
    log(run_dir, f"{name}: done, best val ESR {best[0]:.6f} at epoch {best[1]} ({stop_reason}), "
                 f"{result['minutes']:.1f} min")
    return result


def write_model(name, run_dir, out_path, x_va, y_va, input_dbu, output_dbu):
    """Builds the model file from a run's best checkpoint, measuring its validation ESR and loudness."""
    import a2model
    import signals
    with open(os.path.join(run_dir, "result.json")) as f:
        result = json.load(f)
    model = a2model.A2WaveNet(result["channels"])
    model.load_flat_weights(np.load(os.path.join(run_dir, "best_weights.npy")))
    val_esr = esr(y_va, model.run_numpy(x_va))
    g = model.run_numpy(signals.guitar_signal())
    loudness = float(10 * np.log10(np.mean(np.square(g.astype(np.float64)))))
    meta = collections.OrderedDict([
        ("date", datetime.datetime.now().isoformat(timespec="seconds")),
        ("sample_rate", 48000),
        ("notebook_version", TRAINER_VERSION),
        ("training_esr", val_esr),
        ("best_epoch", result["best_epoch"]),
        ("architecture", "A2-Full"),
        ("loudness", loudness),
        ("stop_reason", result["stop_reason"]),
        ("input_level_dbu", input_dbu),
        ("output_level_dbu", output_dbu),
    ])
    assert list(meta) == a2model.METADATA_KEYS
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    a2model.dump_model_file(model.model_file(meta), out_path)
    print(f"{name}: wrote {out_path}: validation ESR {val_esr:.6f}, loudness {loudness:.2f} dBFS", flush=True)
    return val_esr


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--input", help="dry recording (WAV, 48 kHz) for a capture of your own device")
    ap.add_argument("--output", help="the device's recorded output (WAV, 48 kHz), same start as --input")
    ap.add_argument("--name", default="Capture", help="name of a user capture (its run folder and file)")
    ap.add_argument("--model-out", help="model file to write for a user capture (default: its run folder)")
    ap.add_argument("--input-level-dbu", type=float, default=5.0, help="dBu of a full-scale sine at the input")
    ap.add_argument("--output-level-dbu", type=float, default=None, help="dBu of a full-scale sine at the output")
    ap.add_argument("--capture", nargs="*", default=["Primary", "BufferedBypass"], help="reference circuits to capture")
    ap.add_argument("--jobs", type=int, default=2, help="reference captures trained at once (one process each)")
    ap.add_argument("--channels", type=int, default=8)
    ap.add_argument("--seed", type=int, default=20261212)
    ap.add_argument("--epochs", type=int, default=25)
    ap.add_argument("--steps-per-epoch", type=int, default=0, help="0: one pass over the training audio's length")
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--segment", type=int, default=8192, help="output samples per batch item")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--lr-decay", type=float, default=0.93, help="learning-rate factor per epoch")
    ap.add_argument("--clip", type=float, default=1.0, help="gradient norm limit")
    ap.add_argument("--patience", type=int, default=10, help="epochs without validation improvement before stopping")
    ap.add_argument("--target-esr", type=float, default=0.0, help="stop once validation ESR is at or below this")
    ap.add_argument("--max-minutes", type=float, default=0.0, help="wall-clock limit per model (0: none)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--runs", default=os.path.join(HERE, "runs"))
    ap.add_argument("--out-dir", default=os.path.join(REPO, "plugin", "captures"))
    ap.add_argument("--export-only", action="store_true", help="rewrite model files from existing runs")
    ap.add_argument("--resume", action="store_true",
                    help="continue each run from its best checkpoint for --epochs more epochs at --lr")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.input or args.output:
        if not (args.input and args.output):
            ap.error("--input and --output go together")
        train_user_pair(args)
        return

    import circuits
    if args.worker or len(args.capture) == 1 or args.jobs <= 1:
        for name in args.capture:
            run_dir = os.path.join(args.runs, name)
            if not args.export_only:
                train_one(name, *synthetic_data(name), args, run_dir)
    else:
        t0 = time.time()
        procs = []
        base = [a for a in sys.argv[1:]]
        for name in args.capture:
            cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--capture", name] + \
                  [a for a in strip_capture(base)]
            procs.append(subprocess.Popen(cmd))
            if len(procs) >= args.jobs:
                procs.pop(0).wait()
        for p in procs:
            p.wait()
        print(f"training wall time {(time.time() - t0) / 60:.1f} min", flush=True)
    if args.worker:
        return
    for name in args.capture:
        _, _, x_va, y_va = synthetic_data(name)
        write_model(name, os.path.join(args.runs, name), os.path.join(args.out_dir, f"{name}.json"), x_va, y_va,
                    circuits.INPUT_LEVEL_DBU, circuits.OUTPUT_LEVEL_DBU[name])
    if set(args.capture) == {"Primary", "BufferedBypass"}:
        subprocess.check_call([sys.executable, os.path.join(HERE, "export_cpp.py"), "--dir", args.out_dir])


def strip_capture(argv):
    """argv without a --capture option and its values."""
    out, skip = [], False
    for a in argv:
        if a == "--capture":
            skip = True
            continue
        if skip and not a.startswith("--"):
            continue
        skip = False
        out.append(a)
    return out


def train_user_pair(args):
    import wavio
    x, fx, _ = wavio.read_wav(args.input)
    y, fy, _ = wavio.read_wav(args.output)
    if fx != 48000 or fy != 48000:
        sys.exit(f"both recordings must be at 48000 Hz (got {fx} and {fy}); resample them first")
    n = min(len(x), len(y))
    x, y = x[:n], y[:n]
    lat, corr = measure_latency(x, y)
    print(f"measured latency: {lat:.2f} samples ({lat / 48:.3f} ms), normalised correlation {corr:.3f}", flush=True)
    import a2model
    if lat < 0 or lat > a2model.RECEPTIVE_FIELD - 1:
        print("warning: the latency is outside what a causal A2 model can learn; align the files first", flush=True)
    split = int(n * 0.85)
    run_dir = os.path.join(args.runs, args.name)
    train_one(args.name, x[:split], y[:split], x[split:], y[split:], args, run_dir)
    out = args.model_out or os.path.join(run_dir, f"{args.name}.json")
    out_dbu = args.output_level_dbu if args.output_level_dbu is not None else args.input_level_dbu
    val = write_model(args.name, run_dir, out, x[split:], y[split:], args.input_level_dbu, out_dbu)
    print(f"{args.name}: validation ESR {val:.6f} on the last 15 % of the recording", flush=True)


if __name__ == "__main__":
    main()
