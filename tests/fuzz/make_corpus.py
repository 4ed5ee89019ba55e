#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: one small valid model file of each shape
the engine loads (plain, gated/blended with FiLMs and head 1x1, two arrays with
a post-stack head, a condition model, and the A2 shape with 3 channels; the
8-channel A2 file would be 80 kB, which slows every fuzz iteration, and runs
the same model class as Q = 3), and of every other architecture: LSTM,
ConvNet, Linear (direct, FFT with tiers, several channels, a training rate
that makes Reset resample), Sequential, SlimmableContainer and a slimmable
WaveNet.

Weight counts follow the documented order; weights are seeded random values
with few digits so the files stay small.  Run from anywhere:
    python3 tests/fuzz/make_corpus.py
"""
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "model")
FILMS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def conv(cin, cout, kernel, bias, groups=1):
    if cin == cout == groups:
        return cin * kernel + (cout if bias else 0)
    return groups * (cout // groups) * (cin // groups) * kernel + (cout if bias else 0)


def array_count(a):
    r = a["channels"]
    b = a.get("bottleneck", r)
    cond = a["condition_size"]
    n = len(a["dilations"])
    kernels = a.get("kernel_sizes") or [a["kernel_size"]] * n
    modes = a.get("gating_mode", "gated" if a.get("gated", False) else "none")
    modes = modes if isinstance(modes, list) else [modes] * n
    l1_params = a.get("layer1x1", {"active": True})
    l1 = l1_params.get("active", True)
    h1 = a.get("head1x1", {"active": False})
    h1_active = h1.get("active", False)
    h1_out = h1.get("out_channels", r)
    count = conv(a["input_size"], r, 1, False)
    for layer in range(n):
        mb = (1 if modes[layer] == "none" else 2) * b
        count += conv(r, mb, kernels[layer], True, a.get("groups_input", 1))
        count += conv(cond, mb, 1, False, a.get("groups_input_mixin", 1))
        if l1:
            count += conv(b, r, 1, True, l1_params.get("groups", 1))
        if h1_active:
            count += conv(b, h1_out, 1, True, h1.get("groups", 1))
        sizes = {"conv_pre_film": r, "conv_post_film": mb, "input_mixin_pre_film": cond,
                 "input_mixin_post_film": mb, "activation_pre_film": mb, "activation_post_film": b,
                 "layer1x1_post_film": r, "head1x1_post_film": h1_out}
        for key in FILMS:
            film = a.get(key)
            if isinstance(film, dict) and film.get("active", True):
                count += conv(cond, (2 if film.get("shift", True) else 1) * sizes[key], 1, True,
                              film.get("groups", 1))
    head_in = h1_out if h1_active else b
    if "head" in a:
        h = a["head"]
        count += conv(head_in, h["out_channels"], h["kernel_size"], h["bias"])
    else:
        count += conv(head_in, a["head_size"], 1, a["head_bias"])
    return count


def wavenet_count(config):
    count = sum(array_count(a) for a in config["layers"])
    head = config.get("head")
    if head:
        kernels = head["kernel_sizes"]
        last = config["layers"][-1]
        cin = last["head"]["out_channels"] if "head" in last else last["head_size"]
        for j, k in enumerate(kernels):
            cout = head["out_channels"] if j == len(kernels) - 1 else head["channels"]
            count += conv(cin, cout, k, True)
            cin = head["channels"]
    return count + 1  # head_scale


def model_file(config, rng, scale=0.3):
    weights = [round(rng.uniform(-scale, scale), 3) for _ in range(wavenet_count(config))]
    return {"version": "0.5.4", "architecture": "WaveNet", "config": config, "weights": weights,
            "sample_rate": 48000, "metadata": {"input_level_dbu": 4.0, "output_level_dbu": 2.5}}


def a2_config(q):
    kernels = [6] * 14 + [15, 15] + [6] * 7
    dilations = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
    return {"layers": [{
        "input_size": 1, "condition_size": 1, "channels": q, "bottleneck": q,
        "kernel_sizes": kernels, "dilations": dilations,
        "activation": [{"type": "LeakyReLU", "negative_slope": 0.01}] * 23,
        "layer1x1": {"active": True, "groups": 1},
        "head": {"out_channels": 1, "kernel_size": 16, "bias": True}}],
        "head_scale": 0.02}


def weights(rng, n, scale=0.3):
    return [round(rng.uniform(-scale, scale), 3) for _ in range(n)]


def other_file(architecture, config, w, rate=48000):
    f = {"version": "0.5.4", "architecture": architecture, "config": config, "weights": w}
    if rate is not None:
        f["sample_rate"] = rate
    return f


def lstm_file(rng, layers=1, hidden=3, out=1):
    n = sum(4 * hidden * ((1 if l == 0 else hidden) + hidden) + 6 * hidden for l in range(layers))
    n += out * (hidden + 1)
    return other_file("LSTM", {"num_layers": layers, "input_size": 1, "hidden_size": hidden, "out_channels": out},
                      weights(rng, n, 0.5))


def convnet_file(rng, channels=2, dilations=(1, 2, 4), batchnorm=True):
    w = []
    for b in range(len(dilations)):
        w += weights(rng, channels * (1 if b == 0 else channels) * 2)
        if batchnorm:
            w += weights(rng, channels) + [round(1 + rng.uniform(0, 0.5), 3) for _ in range(channels)]
            w += weights(rng, 2 * channels) + [0.00001]
        else:
            w += weights(rng, channels)
    w += weights(rng, channels + 1)
    return other_file("ConvNet", {"channels": channels, "dilations": list(dilations), "batchnorm": batchnorm,
                                  "activation": "Tanh"}, w)


def linear_file(rng, rf, implementation="auto", cin=1, cout=1, rate=48000):
    responses = 1 if cin == cout else max(cin, cout)
    biases = 1 if cin == cout else cout
    return other_file("Linear", {"receptive_field": rf, "bias": True, "in_channels": cin, "out_channels": cout,
                                 "implementation": implementation},
                      weights(rng, rf * responses, 0.05) + weights(rng, biases), rate)


def main():
    rng = random.Random(6)
    os.makedirs(OUT, exist_ok=True)
    files = {}
    files["wavenet_tiny.json"] = model_file({"layers": [{
        "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 3, "dilations": [1, 2],
        "activation": "Tanh", "head_size": 1, "head_bias": True}], "head_scale": 0.5}, rng)
    files["wavenet_gated_film.json"] = model_file({"layers": [{
        "input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2,
        "kernel_sizes": [2, 3, 2], "dilations": [1, 3, 5],
        "activation": ["Tanh", {"type": "LeakyReLU", "negative_slope": 0.2}, "Fasttanh"],
        "gating_mode": ["gated", "blended", "none"],
        "secondary_activation": ["Sigmoid", {"type": "LeakyHardtanh"}, None],
        "head1x1": {"active": True, "out_channels": 2, "groups": 2},
        "conv_post_film": {"active": True, "shift": True},
        "activation_post_film": {"active": True, "shift": False},
        "head1x1_post_film": {"active": True},
        "head": {"out_channels": 1, "kernel_size": 2, "bias": True, "head_dilation": 2}}],
        "head_scale": 0.3}, rng)
    files["wavenet_two_arrays_post_head.json"] = model_file({"layers": [
        {"input_size": 1, "condition_size": 1, "channels": 3, "kernel_size": 2, "dilations": [1, 2, 4],
         "activation": "ReLU", "gated": True, "head": {"out_channels": 2, "kernel_size": 1, "bias": False}},
        {"input_size": 3, "condition_size": 1, "channels": 2, "kernel_size": 3, "dilations": [1, 3],
         "activation": {"type": "PReLU", "negative_slopes": [0.1, 0.2]}, "groups_input": 2,
         "head_size": 1, "head_bias": True}],
        "head": {"channels": 2, "out_channels": 1, "kernel_sizes": [2, 1], "activation": "SiLU"},
        "head_scale": 0.4}, rng)
    condition = model_file({"layers": [{
        "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 2, "dilations": [1],
        "activation": "Hardtanh", "head_size": 2, "head_bias": True}], "head_scale": 1.0}, rng)
    conditioned = {"layers": [{
        "input_size": 1, "condition_size": 2, "channels": 2, "kernel_size": 2, "dilations": [1, 2],
        "activation": "Softsign", "head_size": 1, "head_bias": True,
        "input_mixin_pre_film": {"active": True}}], "head_scale": 0.5}
    files["wavenet_condition.json"] = model_file(conditioned, rng)
    files["wavenet_condition.json"]["config"]["condition_dsp"] = condition
    files["a2_q3.json"] = model_file(a2_config(3), rng, scale=0.2)
    files["lstm.json"] = lstm_file(rng, layers=2, hidden=3)
    files["convnet_batchnorm.json"] = convnet_file(rng)
    files["linear_direct.json"] = linear_file(rng, 40, "direct")
    files["linear_fft_tiers.json"] = linear_file(rng, 700, "fft")
    files["linear_one_in_two_out_resampled.json"] = linear_file(rng, 30, "fft", 1, 2, rate=44100)
    files["sequential.json"] = other_file("Sequential", {"models": [lstm_file(rng), linear_file(rng, 20)]}, [],
                                          None)
    files["container.json"] = other_file("SlimmableContainer", {"submodels": [
        {"max_value": 0.5, "model": convnet_file(rng, batchnorm=False)},
        {"max_value": 1.0, "model": lstm_file(rng)}]}, [])
    slim = {"layers": [{
        "input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2, "kernel_size": 2,
        "dilations": [1, 2], "activation": "Tanh", "gated": True, "head_size": 1, "head_bias": True,
        "conv_post_film": {"active": True},
        "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 4]}}}],
        "head_scale": 0.5}
    files["wavenet_slimmable.json"] = model_file(slim, rng)
    for name, content in files.items():
        with open(os.path.join(OUT, name), "w") as f:
            json.dump(content, f, separators=(",", ":"))
            f.write("\n")


if __name__ == "__main__":
    main()
