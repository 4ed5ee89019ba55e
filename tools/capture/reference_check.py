#!/usr/bin/python3
"""Second code path for the A2 arithmetic: a block-streaming numpy model that reads a model
file's flat weight list on its own, against the PyTorch forward pass used for training.

The streaming model keeps each layer's last dilation*(kernel-1) input frames as
history, processes blocks of 64 frames, and is prewarmed on 6347 samples of
silence as the engine does, so both see a silent past. Pass: ESR < 1e-10 between
the two over 1 s of the validation audio (float32 in both; only summation order
differs).

Usage: reference_check.py [MODEL.json ...]   (default: plugin/captures/*.json)
"""
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)


class StreamingA2:
    def __init__(self, model):
        layer = model["config"]["layers"][0]
        q = layer["channels"]
        self.q = q
        self.kernels = layer["kernel_sizes"]
        self.dilations = layer["dilations"]
        hk = layer["head"]["kernel_size"]
        w = np.asarray(model["weights"], dtype=np.float32)
        pos = 0

        def take(n):
            nonlocal pos
            v = w[pos:pos + n]
            pos += n
            return v
        self.rechannel = take(q)
        self.layers = []
        for k, d in zip(self.kernels, self.dilations):
            conv = take(q * q * k).reshape(q, q, k)          # [out][in][tap]
            self.layers.append(dict(k=k, d=d, span=d * (k - 1), conv=conv, bias=take(q), mix=take(q),
                                    w11=take(q * q).reshape(q, q), b11=take(q)))
        self.head_w = take(q * hk).reshape(q, hk)             # [in][tap]
        self.head_b = take(1)[0]
        self.head_scale = take(1)[0]
        assert pos == len(w), (pos, len(w))
        self.hk = hk
        self.hist = [np.zeros((q, L["span"]), np.float32) for L in self.layers]
        self.head_hist = np.zeros((q, hk - 1), np.float32)

    def block(self, x):
        x = x.astype(np.float32)
        n = len(x)
        h = np.outer(self.rechannel, x).astype(np.float32)
        acc = np.zeros((self.q, n), np.float32)
        for i, L in enumerate(self.layers):
            ext = np.concatenate([self.hist[i], h], axis=1)
            self.hist[i] = ext[:, n:] if L["span"] else self.hist[i]
            z = np.zeros((self.q, n), np.float32)
            for k in range(L["k"]):
                start = L["span"] - (L["k"] - 1 - k) * L["d"]
                z += L["conv"][:, :, k] @ ext[:, start:start + n]
            z += L["bias"][:, None] + np.outer(L["mix"], x)
            a = np.where(z >= 0, z, np.float32(0.01) * z)
            acc += a
            h = h + (L["w11"] @ a + L["b11"][:, None])
        ext = np.concatenate([self.head_hist, acc], axis=1)
        self.head_hist = ext[:, n:]
        y = np.full(n, self.head_b, np.float32)
        for k in range(self.hk):
            y += self.head_w[:, k] @ ext[:, k:k + n]
        return y * self.head_scale

    def run(self, x, block=64, prewarm=6347):
        for s in range(0, prewarm, block):
            self.block(np.zeros(block))
        return np.concatenate([self.block(x[s:s + block]) for s in range(0, len(x), block)])


def main():
    import torch
    import a2model
    import signals
    from train import esr
    torch.set_num_threads(1)
    paths = sys.argv[1:] or [os.path.join(REPO, "plugin", "captures", f"{n}.json")
                             for n in ("Primary", "BufferedBypass")]
    _, x_va = signals.train_and_validation()
    x = x_va[200000:248000]
    ok = True
    for p in paths:
        with open(p) as f:
            model = json.load(f)
        ref = StreamingA2(model).run(x)
        out = a2model.A2WaveNet.from_model_file(model).run_numpy(x)
        e = esr(ref, out)
        ok &= e < 1e-10
        print(f"{os.path.basename(p)}: ESR streaming numpy vs PyTorch {e:.3e}, max |diff| {np.max(np.abs(ref - out)):.2e}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
