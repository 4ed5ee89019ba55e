"""Reference circuits of the VQ-6 pedal at 48 kHz: the engaged path and the buffered bypass.

Both work in volts. A digital sample of 1.0 at the input is the peak of a
full-scale sine whose RMS level is "input_level_dbu" (5.0 dBu):
    V_in = x * 0.7746 V * 10^(5.0/20) * sqrt(2) = x * 1.948 V.
The output is read the same way against the capture's "output_level_dbu".

Every linear part is an RC network with real poles, so each is a cascade of
first-order sections, discretised with the bilinear transform pre-warped at
its corner frequency (the corner lands exactly where the components put it).
The recursion of a first-order section is evaluated with a parallel prefix
scan (see `_one_pole`), so the whole signal is filtered in numpy at once with
the exact causal recursion, not with a block or FFT approximation.
"""
import math

import numpy as np

SAMPLE_RATE = 48000
DBU_VOLTS = 0.7745966692   # 0 dBu = sqrt(0.6) V RMS (1 mW into 600 ohms)
INPUT_LEVEL_DBU = 5.0
OUTPUT_LEVEL_DBU = {"Primary": 4.8, "BufferedBypass": 4.3}


def full_scale_volts(level_dbu):
    """Peak volts of a digital full-scale sine whose RMS level is level_dbu."""
    return DBU_VOLTS * 10.0 ** (level_dbu / 20.0) * math.sqrt(2.0)


def _one_pole(u, p):
    """y[n] = u[n] + p*y[n-1] with y[-1] = 0, |p| < 1.

    Prefix doubling: after pass j, y[n] = sum_{k < 2^j} p^k u[n-k]; pass j+1 adds
    p^(2^j) * y[n - 2^j]. Stops once p^(2^j) is below 1e-20, where the omitted
    terms are far under float64 resolution.
    """
    y = np.array(u, dtype=np.float64)
    c, s = float(p), 1
    while abs(c) > 1e-20 and s < len(y):
        shifted = np.empty_like(y)
        shifted[:s] = 0.0
        shifted[s:] = y[:-s]
        y += c * shifted
        c *= c
        s *= 2
    return y


def first_order(x, b1, b0, a1, a0, corner_hz, fs=SAMPLE_RATE):
    """Analog H(s) = (b1 s + b0) / (a1 s + a0) by the bilinear transform pre-warped at corner_hz."""
    w = 2.0 * math.pi * corner_hz
    k = w / math.tan(w / (2.0 * fs))
    n0, n1 = b1 * k + b0, b0 - b1 * k
    d0, d1 = a1 * k + a0, a0 - a1 * k
    u = (n0 / d0) * x
    u[1:] += (n1 / d0) * x[:-1]
    return _one_pole(u, -d1 / d0)


def rc_highpass(x, r_ohm, c_farad):
    """Series C into shunt R: H(s) = sRC / (sRC + 1), corner 1/(2 pi R C)."""
    tau = r_ohm * c_farad
    return first_order(x, tau, 0.0, tau, 1.0, 1.0 / (2 * math.pi * tau))


def rc_lowpass(x, r_ohm, c_farad):
    """Series R into shunt C: H(s) = 1 / (sRC + 1), corner 1/(2 pi R C)."""
    tau = r_ohm * c_farad
    return first_order(x, 0.0, 1.0, tau, 1.0, 1.0 / (2 * math.pi * tau))


def noninverting_stage(x, rf_ohm, rg_ohm, cf_farad):
    """Non-inverting amplifier with Cf across Rf: H(s) = 1 + Rf / (Rg (1 + s Rf Cf)).

    Gain 1 + Rf/Rg at low frequencies, falling towards 1 above 1/(2 pi Rf Cf)
    (a real pole and a real zero: a first-order high shelf downwards).
    """
    tau = rf_ohm * cf_farad
    return first_order(x, rg_ohm * tau, rg_ohm + rf_ohm, rg_ohm * tau, rg_ohm,
                       1.0 / (2 * math.pi * tau))


def offset_tanh(v, vc, beta):
    """Smooth asymmetric soft clipper with unit slope at 0 and f(0) = 0.

    f(v) = Vc (tanh(v/Vc + beta) - tanh(beta)) / (1 - tanh^2(beta)).
    The offset beta moves the operating point off the middle of the curve, as
    an off-centre transistor bias does: the positive swing limits at
    Vc (1 - tanh beta) / sech^2 beta, the negative at -Vc (1 + tanh beta) / sech^2 beta,
    and the curvature at 0 gives second harmonics that grow with level.
    """
    t = math.tanh(beta)
    return vc * (np.tanh(v / vc + beta) - t) / (1.0 - t * t)


def soft_rail(v, v_pos, v_neg):
    """Near-linear buffer saturation: f(v) = v (1 + (v/Vr)^4)^(-1/4), Vr = v_pos or v_neg by sign.

    Below about Vr/2 the deviation is under 0.2 % (it starts as -v^5 / (4 Vr^4)),
    so only signals near the top of the buffer's range are rounded off, and the
    two rails differ slightly as a single-supply follower's do.
    """
    vr = np.where(v >= 0.0, v_pos, v_neg)
    return v * (1.0 + (v / vr) ** 4) ** -0.25


# Output trimmers: the ratio of each path's output divider, in dB. Set so that
# the plug-in's "Line" calibration gains around the capture leave a -18 dBFS RMS
# guitar signal at its own loudness (check_loudness.py measures it).
PRIMARY_TRIM_DB = -13.13
BUFFERED_TRIM_DB = -6.58


def primary_volts(v):
    """Engaged pedal, input volts to output volts (tremolo at rest, depth 0)."""
    # Input coupling: 100 nF into the 1 Mohm bias resistor, corner 1.6 Hz.
    v = rc_highpass(v, 1.0e6, 100e-9)
    # Gain stage: 1 + 15k/10k = 2.5 (+8.0 dB); 1 nF across the 15k feedback
    # resistor shelves the gain back to 1 above 10.6 kHz.
    v = noninverting_stage(v, 15e3, 10e3, 1e-9)
    # The stage's collector swing is biased off-centre: soft limits at about
    # +2.3 V and -3.0 V (Vc 2.6 V, beta 0.12).
    v = offset_tanh(v, 2.6, 0.12)
    # Coupling into the tremolo's divider: 220 nF into 47 kohm, corner 15.4 Hz.
    v = rc_highpass(v, 47e3, 220e-9)
    # Treble roll-off: 10 kohm and 2.2 nF, corner 7.2 kHz.
    v = rc_lowpass(v, 10e3, 2.2e-9)
    # Insertion loss of the modulation divider at rest plus the output trimmer.
    return v * 10.0 ** (PRIMARY_TRIM_DB / 20.0)


def buffered_volts(v):
    """Buffered bypass, input volts to output volts."""
    # Input coupling: 47 nF into 1 Mohm, corner 3.4 Hz (a gentle high-pass).
    v = rc_highpass(v, 1.0e6, 47e-9)
    # Unity follower on a 9 V supply; rounds off only near its rails.
    v = soft_rail(v, 3.3, 3.8)
    # Output resistor 2.2 kohm into 4.7 nF of jack and cable capacitance: 15.4 kHz.
    v = rc_lowpass(v, 2.2e3, 4.7e-9)
    # Output divider (the same output trimmer network as the engaged path).
    return v * 10.0 ** (BUFFERED_TRIM_DB / 20.0)


CIRCUITS = {"Primary": primary_volts, "BufferedBypass": buffered_volts}


def run_circuit(name, x):
    """Digital input (full scale = INPUT_LEVEL_DBU) to digital output (full scale = the capture's output level)."""
    v_in = np.asarray(x, dtype=np.float64) * full_scale_volts(INPUT_LEVEL_DBU)
    v_out = CIRCUITS[name](v_in)
    return v_out / full_scale_volts(OUTPUT_LEVEL_DBU[name])


def fractional_delay(x, delay, half_taps=16, beta=8.0):
    """Delays x by `delay` samples (may be fractional) with a causal Kaiser-windowed sinc.

    Taps n = 0 .. 2*half_taps - 1 hold h[n] = sinc(n - delay) * w(n - delay), where
    w is a Kaiser window of half-width half_taps centred on the delay. For a delay
    near half_taps every tap lies at or behind the current sample, so the target
    stays causal and inside what the network can see; an integer delay gives
    h = unit impulse (an exact shift). The taps are normalised to unit DC gain.
    """
    n = np.arange(2 * half_taps, dtype=np.float64)
    t = n - delay
    w = np.i0(beta * np.sqrt(np.clip(1.0 - (t / half_taps) ** 2, 0.0, None))) / np.i0(beta)
    h = np.sinc(t) * w
    h /= h.sum()
    if abs(delay - round(delay)) < 1e-12:
        h = np.zeros_like(h)
        h[int(round(delay))] = 1.0
    y = np.convolve(np.asarray(x, dtype=np.float64), h)[:len(x)]
    return y, h


def capture_target(name, x, latency):
    """Circuit output delayed by the model latency the processor assumes."""
    y, _ = fractional_delay(run_circuit(name, x), latency)
    return y


LATENCY = {"Primary": 16.0, "BufferedBypass": 15.9}
