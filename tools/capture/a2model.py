"""The A2 WaveNet in PyTorch, computing the engine's arithmetic, and its model file.

Shape: one layer array, rechannel 1 -> Q (no bias); 23 plain layers, each
    z = W_dil * h (dilated causal conv, bias) + w_mix * x   (the input is also the condition)
    a = LeakyReLU_0.01(z)
    head_acc += a;  h = h + (W_1x1 a + b_1x1)
then y = head_scale * (W_head * head_acc + b_head) with a 16-tap causal head conv.
Convolutions here are "valid": an output of length T - 6346 for T inputs, every
sample seeing its full 6347-sample receptive field. Feeding 6346 zeros first
reproduces the engine's prewarmed state (its histories settle to the response
to silence, which is what an infinite zero past gives).

Flat weight order (the engine's): rechannel (Q); per layer: dilated conv
[out][in][tap] (tap 0 oldest), its Q biases, mixer (Q), 1x1 [out][in], its Q
biases; head [in][tap], head bias; head_scale.
"""
import collections
import json
import re

import numpy as np
import torch
import torch.nn.functional as F

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
HEAD_KERNEL = 16
HEAD_SCALE = 0.01
LEAKY_SLOPE = 0.01
RECEPTIVE_FIELD = sum((k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)) + HEAD_KERNEL   # 6347


def weight_count(q):
    per_layer = sum(q * q * k + q + q + q * q + q for k in KERNEL_SIZES)
    return q + per_layer + q * HEAD_KERNEL + 1 + 1


class A2WaveNet(torch.nn.Module):
    def __init__(self, channels=8, seed=None):
        super().__init__()
        q = channels
        self.channels = q
        gen = torch.Generator().manual_seed(seed) if seed is not None else None

        def uniform(shape, fan_in):
            # PyTorch's conv default: U(-1/sqrt(fan_in), 1/sqrt(fan_in)).
            bound = 1.0 / np.sqrt(fan_in)
            return torch.nn.Parameter((torch.rand(shape, generator=gen) * 2 - 1) * bound)

        self.rechannel = uniform((q, 1, 1), 1)
        self.conv_w = torch.nn.ParameterList()
        self.conv_b = torch.nn.ParameterList()
        self.mix_w = torch.nn.ParameterList()
        self.l11_w = torch.nn.ParameterList()
        self.l11_b = torch.nn.ParameterList()
        for k in KERNEL_SIZES:
            self.conv_w.append(uniform((q, q, k), q * k))
            self.conv_b.append(uniform((q,), q * k))
            self.mix_w.append(uniform((q, 1, 1), 1))
            self.l11_w.append(uniform((q, q, 1), q))
            self.l11_b.append(uniform((q,), q))
        self.head_w = uniform((1, q, HEAD_KERNEL), q * HEAD_KERNEL)
        self.head_b = uniform((1,), q * HEAD_KERNEL)
        self.register_buffer("head_scale", torch.tensor(HEAD_SCALE, dtype=torch.float32))

    def forward(self, x):
        """x: (batch, T) -> (batch, T - RECEPTIVE_FIELD + 1)."""
        x = x.unsqueeze(1)
        h = F.conv1d(x, self.rechannel)
        acc = None
        for i, (k, d) in enumerate(zip(KERNEL_SIZES, DILATIONS)):
            z = F.conv1d(h, self.conv_w[i], self.conv_b[i], dilation=d)
            n = z.shape[-1]
            z = z + F.conv1d(x[..., -n:], self.mix_w[i])
            a = F.leaky_relu(z, LEAKY_SLOPE)
            acc = a if acc is None else acc[..., -n:] + a
            h = h[..., -n:] + F.conv1d(a, self.l11_w[i], self.l11_b[i])
        y = F.conv1d(acc, self.head_w, self.head_b)
        return (y * self.head_scale).squeeze(1)

    # ---- flat weights in the engine's order ----
    def _tensors(self):
        q = self.channels
        yield self.rechannel.reshape(q)
        for i in range(len(KERNEL_SIZES)):
            yield self.conv_w[i].reshape(-1)      # [out][in][tap], tap fastest
            yield self.conv_b[i]
            yield self.mix_w[i].reshape(q)
            yield self.l11_w[i].reshape(-1)       # [out][in]
            yield self.l11_b[i]
        yield self.head_w.reshape(-1)             # [in][tap] for the single output
        yield self.head_b
        yield self.head_scale.reshape(1)

    def flat_weights(self):
        w = torch.cat([t.detach().reshape(-1) for t in self._tensors()]).numpy().astype(np.float32)
        assert len(w) == weight_count(self.channels), (len(w), weight_count(self.channels))
        return w

    def load_flat_weights(self, w):
        w = torch.as_tensor(np.asarray(w, dtype=np.float32))
        if len(w) != weight_count(self.channels):
            raise ValueError(f"A2 with {self.channels} channels takes {weight_count(self.channels)} weights, got {len(w)}")
        pos = 0
        with torch.no_grad():
            for t in self._tensors():
                n = t.numel()
                t.copy_(w[pos:pos + n].reshape(t.shape)) if t.dim() else t.fill_(w[pos])
                pos += n
        # _tensors yields reshaped views of the parameters, so the copies above land in them.

    # ---- inference on whole signals ----
    @torch.no_grad()
    def run_numpy(self, x, chunk=1 << 17):
        """Output for a whole signal after a silent past (the engine's prewarmed state); same length as x."""
        x = np.asarray(x, dtype=np.float32)
        ctx = RECEPTIVE_FIELD - 1
        padded = np.concatenate([np.zeros(ctx, np.float32), x])
        out = np.empty(len(x), np.float32)
        for s in range(0, len(x), chunk):
            e = min(len(x), s + chunk)
            seg = torch.from_numpy(padded[s:e + ctx]).unsqueeze(0)
            out[s:e] = self(seg)[0].numpy()
        return out

    # ---- model files ----
    def config(self):
        layer = collections.OrderedDict([
            ("input_size", 1),
            ("condition_size", 1),
            ("channels", self.channels),
            ("kernel_sizes", list(KERNEL_SIZES)),
            ("dilations", list(DILATIONS)),
            ("activation", "LeakyReLU"),
            ("gated", False),
            ("head", collections.OrderedDict([("out_channels", 1), ("kernel_size", HEAD_KERNEL), ("bias", True)])),
        ])
        return collections.OrderedDict([("layers", [layer]), ("head", None), ("head_scale", HEAD_SCALE)])

    def model_file(self, metadata):
        return collections.OrderedDict([
            ("version", "0.5.4"),
            ("metadata", metadata),
            ("architecture", "WaveNet"),
            ("config", self.config()),
            ("weights", [float(v) for v in self.flat_weights()]),
        ])

    @classmethod
    def from_model_file(cls, model):
        layer = model["config"]["layers"][0]
        if list(layer["kernel_sizes"]) != KERNEL_SIZES or list(layer["dilations"]) != DILATIONS:
            raise ValueError("not an A2-shaped WaveNet")
        m = cls(layer["channels"])
        m.load_flat_weights(model["weights"])
        return m


METADATA_KEYS = ["date", "sample_rate", "notebook_version", "training_esr", "best_epoch", "architecture",
                 "loudness", "stop_reason", "input_level_dbu", "output_level_dbu"]


def dump_model_file(model, path):
    """Writes a model file with its keys in the given order: the header indented, number lists on one
    line, one weight per line."""
    weights = model["weights"]
    head = {k: v for k, v in model.items() if k != "weights"}
    text = json.dumps(head, indent=2)
    text = re.sub(r"\[\s*([-0-9.,\s]+?)\s*\]", lambda m: "[" + ", ".join(m.group(1).split()).replace(",,", ",") + "]", text)
    wtext = ",\n".join("    " + float32_text(v) for v in weights)
    text = text[:-2] + ',\n  "weights": [\n' + wtext + "\n  ]\n}\n"
    with open(path, "w") as f:
        f.write(text)


def float32_text(v):
    """Nine significant digits of a float32 value: reads back to the same float32 directly or through a
    double (the decimal sits within 1e-9 relative of the value, far from any float32 rounding midpoint)."""
    return f"{float(np.float32(v)):.9g}"
