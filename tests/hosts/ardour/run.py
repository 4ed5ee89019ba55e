#!/usr/bin/env python3
"""VQ-6 in Ardour, end to end, headless (Debian's ardour7-lua on the dummy backend).

For one plug-in format and one kind of track:
  1. create.lua makes a session with one track and VQ-6 on it (depth 0, and
     rate, calibration source and level away from their defaults);
  2. this script writes a guitar-like input (plucked strings) into the
     session as source and region, since Ardour has no import without its GUI;
  3. export.lua opens it, saves it and exports the session range as float WAV;
  4. export.lua opens the saved session again, saves and exports once more.
Both exports must match `vq6-render --direct` on the same input and settings
(energy of the difference / energy of the reference below ESR_LIMIT, best
cross-correlation lag 0), and the reopened session must report the values we
set. The calibration values change the sound, so the second export also
proves the plug-in's own state came back, not only Ardour's copy of it.

Ardour 7.3's headless export sometimes corrupts its heap, with or without any
plug-in in the session, and dies soon after (glibc's "double free or
corruption", "free(): invalid next size", or a SIGSEGV inside malloc), mostly
once the export is written. A result printed before such a death counts; a
step that dies before printing its result is retried up to ATTEMPTS times;
if it keeps dying, the same step runs on a session without VQ-6 to show
whose crash it is. Nothing passes unless an export file exists, holds sound
and matches the reference.

  run.py --format vst3|lv2 --kind strict|flex|stereo --vst3 BUNDLE --lv2 DIR --render VQ6-RENDER
"""

import argparse
import array
import base64
import math
import operator
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000
ESR_LIMIT = 1e-5          # the host must not change the plug-in's output audibly
SILENCE_PEAK = 1e-3       # an export below this peak carries no signal
MAX_LAG = 64              # samples searched either side for the best alignment
STATE_TOLERANCE = 1e-4    # relative, for control values read back
ATTEMPTS = 3
STEP_TIMEOUT = 90         # seconds for one ardour7-lua run
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
LV2_URI = "urn:veltmoor:vq6"
PRESET_ID = "6c1b1a52-3f0e-4d7e-9a51-7d2f0b6a0c11"
FORMAT_ID = "0f0b8bde-5d7c-4f0a-8f0e-3a4f7e6d2b90"

# What the session sets, in the plug-in's own units. Depth 0 leaves the
# tremolo out of the comparison; the calibration pair feeds the model a
# different level than the defaults (Line), so a state that did not come back
# is heard, not only read.
SETTINGS = {"depth": 0.0, "rate": 5.0, "calibrationSource": 1.0, "calibrationLevel": 20.0}
RENDER_SETTINGS = ["depth=0", "rate=5", "calibrationSource=DI", "calibrationLevel=20"]
DEFAULT_CALIBRATION = ["depth=0", "rate=5"]

# The VST3 shows Ardour normalised values (the framework's ranges: rate is
# 0.5..10 Hz with skew 0.5, calibration level -20..40 dBu), labelled by name.
VST3_CONTROLS = {
    "depth": ("Depth", lambda v: v),
    "rate": ("Rate", lambda v: math.sqrt((v - 0.5) / 9.5)),
    "calibrationSource": ("Calibration Source", lambda v: v),
    "calibrationLevel": ("Calibration Level", lambda v: (v + 20.0) / 60.0),
}


def log(*parts):
    print("ardour-session:", *parts, flush=True)


class Failure(Exception):
    pass


# --- WAV files (float or PCM in, 32-bit float out) -------------------------

def write_wav(path, channels):
    n = len(channels[0])
    frames = array.array("f", [0.0]) * (n * len(channels))
    for c, data in enumerate(channels):
        frames[c::len(channels)] = array.array("f", data)
    if sys.byteorder != "little":
        frames.byteswap()
    body = frames.tobytes()
    nch = len(channels)
    fmt = struct.pack("<HHIIHH", 3, nch, RATE, RATE * 4 * nch, 4 * nch, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise Failure(f"{path} is not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid = blob[pos:pos + 4]
        size = struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        chunk = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
            if fmt[0] == 0xFFFE:  # extensible: the real format is in the sub-format GUID
                fmt = (struct.unpack("<H", chunk[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            data = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise Failure(f"{path} has no fmt or data chunk")
    tag, nch, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        frames = array.array("f")
        frames.frombytes(data[:len(data) // 4 * 4])
    elif tag == 1 and bits in (16, 32):
        frames = array.array("h" if bits == 16 else "i")
        frames.frombytes(data[:len(data) // (bits // 8) * (bits // 8)])
        scale = 1.0 / (1 << (bits - 1))
        frames = array.array("f", (x * scale for x in frames))
    else:
        raise Failure(f"{path}: unsupported WAV format {tag}/{bits} bit")
    if sys.byteorder != "little":
        frames.byteswap()
    return rate, [list(frames[c::nch]) for c in range(nch)]


# --- The input: plucked strings ----------------------------------------------

def plucked(notes, seconds):
    """Karplus-Strong strings: noise bursts through a damped delay loop, decaying
    like a guitar's notes. notes: (start s, frequency Hz, level)."""
    n = int(seconds * RATE)
    out = [0.0] * n
    rng = random.Random(6)
    for start, freq, level in notes:
        period = max(2, int(round(RATE / freq)))
        line = [rng.uniform(-1.0, 1.0) for _ in range(period)]
        # A gentle low-pass on the excitation: a pick, not a hammer.
        for i in range(1, period):
            line[i] = 0.5 * (line[i] + line[i - 1])
        begin = int(start * RATE)
        for k in range(min(n - begin, int(2.0 * RATE))):
            j = k % period
            v = line[j]
            line[j] = 0.4985 * (v + line[(j + 1) % period])
            out[begin + k] += level * v
    return out


def make_input():
    seconds = 4.0
    left = plucked([(0.10, 82.41, 0.45), (0.85, 110.0, 0.40), (1.60, 146.83, 0.40),
                    (2.35, 196.0, 0.35), (2.40, 246.94, 0.30), (2.45, 329.63, 0.25)], seconds)
    right = plucked([(0.30, 164.81, 0.40), (1.10, 220.0, 0.35), (1.90, 293.66, 0.35),
                     (2.70, 392.0, 0.30)], seconds)
    return left, right


# --- Measures ----------------------------------------------------------------

def energy(x):
    return math.fsum(v * v for v in x)


def esr(out, ref):
    n = min(len(out), len(ref))
    ref_energy = energy(ref[:n])
    err = math.fsum((a - b) * (a - b) for a, b in zip(out[:n], ref[:n]))
    return err / ref_energy if ref_energy > 0 else float("inf")


def best_lag(out, ref):
    """The shift of out against ref with the largest cross-correlation (positive:
    out is late)."""
    n = min(len(out), len(ref))
    best, best_value = 0, -math.inf
    for lag in range(-MAX_LAG, MAX_LAG + 1):
        if lag >= 0:
            value = sum(map(operator.mul, out[lag:n], ref[:n - lag]))
        else:
            value = sum(map(operator.mul, out[:n + lag], ref[-lag:n]))
        if value > best_value:
            best, best_value = lag, value
    return best


def peak(x):
    return max((abs(v) for v in x), default=0.0)


def rms(x):
    return math.sqrt(energy(x) / len(x)) if x else 0.0


# --- Session file ------------------------------------------------------------

def add_region(session_dir, name, files, samples):
    """Adds the input files as sources and one region on the (only) track's
    playlist at the session start, and the session range around it."""
    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    next_id = int(root.get("id-counter")) + 100

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    superclock = int(root.find("TempoMap").get("superclocks-per-second"))
    end = f"a{samples * superclock // RATE}"
    length = end + "@a0"  # a duration is written with the position it starts from
    audiofiles = os.path.join(session_dir, "interchange", name, "audiofiles")
    sources = root.find("Sources")
    source_ids = []
    for f in files:
        shutil.copy(f, audiofiles)
        sid = new_id()
        source_ids.append(sid)
        ET.SubElement(sources, "Source", {"name": os.path.basename(f), "type": "audio", "flags": "",
                                          "id": sid, "captured-for": "", "channel": "0", "origin": ""})

    def region(whole):
        attrs = {"name": "guitar", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
                 "automatic": "0", "whole-file": "1" if whole else "0", "import": "0", "external": "0",
                 "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
                 "position-locked": "0", "valid-transients": "0", "start": "a0", "length": length,
                 "position": "a0", "sync-position": "a0", "ancestral-start": "a0", "ancestral-length": "a0@a0",
                 "stretch": "1", "shift": "1", "layering-index": "0", "tags": "", "contents": "0",
                 "id": new_id(), "type": "audio", "envelope-active": "0", "default-fade-in": "0",
                 "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
                 "scale-amplitude": "1", "channels": str(len(source_ids))}
        for c, sid in enumerate(source_ids):
            attrs[f"source-{c}"] = sid
            attrs[f"master-source-{c}"] = sid
        return attrs

    ET.SubElement(root.find("Regions"), "Region", region(True))
    playlists = root.find("Playlists").findall("Playlist")
    if len(playlists) != 1:
        raise Failure(f"expected one playlist in the new session, found {len(playlists)}")
    ET.SubElement(playlists[0], "Region", region(False))
    ET.SubElement(root.find("Locations"), "Location",
                  {"id": new_id(), "name": "session", "start": "a0", "end": end,
                   "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(next_id + 1))
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def plugin_layout(session_dir, name):
    """What Ardour configured around VQ-6, from the saved session: the track
    channels into the insert, the plug-in's pins, which pin takes which channel."""
    root = ET.parse(os.path.join(session_dir, name + ".ardour")).getroot()
    for proc in root.iter("Processor"):
        if proc.get("type") not in ("vst3", "lv2"):
            continue

        def count(tag):
            node = proc.find(f"{tag}/Channels[@type='audio']")
            return int(node.get("count")) if node is not None else None

        def mapping(tag):
            node = proc.find(tag)
            return {int(c.get("from")): int(c.get("to"))
                    for c in (node if node is not None else []) if c.get("type") == "audio"}

        return {"configured_in": count("ConfiguredInput"), "sinks": count("CustomSinks"),
                "configured_out": count("ConfiguredOutput"), "in_map": mapping("InputMap-0"),
                "out_map": mapping("OutputMap-0")}
    return None


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    """The framework's own base64 ("SIZE.DATA", its alphabet, bits little-endian
    first), in which its LV2 wrapper stores the plug-in's state."""
    size, _, data = text.partition(".")
    bits = 0
    for i, ch in enumerate(data):
        bits |= JUCE_BASE64.index(ch) << (6 * i)
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def parameters_in_blob(blob):
    """The parameter values in VQ-6's state blob: the framework's binary XML
    ('VC2!', size, text) holding one PARAM element per parameter."""
    at = blob.find(b"VC2!")
    if at < 0:
        raise Failure("no VQ-6 state in the saved plug-in state")
    size = struct.unpack("<I", blob[at + 4:at + 8])[0]
    xml = ET.fromstring(blob[at + 8:at + 8 + size].rstrip(b"\0").decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in xml.iter("PARAM")}


def saved_plugin_state(session_dir, name):
    """VQ-6's parameters as the plug-in itself last gave them to Ardour: the
    VST3 chunk in the session file, or the LV2 state Ardour keeps beside it."""
    root = ET.parse(os.path.join(session_dir, name + ".ardour")).getroot()
    for proc in root.iter("Processor"):
        if proc.get("type") == "vst3":
            chunk = proc.find("vst3/chunk")
            if chunk is None:
                raise Failure("the session holds no VST3 state for VQ-6")
            return parameters_in_blob(base64.b64decode(chunk.text))
        if proc.get("type") == "lv2":
            folder = os.path.join(session_dir, "plugins", proc.get("id"))
            states = sorted((d for d in os.listdir(folder) if d.startswith("state")), key=lambda d: int(d[5:]))
            with open(os.path.join(folder, states[-1], "state.ttl")) as f:
                m = re.search(r'<urn:veltmoor:vq6:StateString>\s+"(\d+\.[^"]*)"', f.read())
            if m is None:
                raise Failure("the saved LV2 state holds no VQ-6 state string")
            return parameters_in_blob(juce_base64(m.group(1)))
    raise Failure("no VQ-6 in the saved session")


# --- Running Ardour ----------------------------------------------------------

def describe_exit(code):
    if code < 0:
        try:
            return "killed by " + signal.Signals(-code).name
        except ValueError:
            return f"killed by signal {-code}"
    return f"exit status {code}"


class Ardour:
    def __init__(self, scratch):
        self.scratch = scratch
        home = os.path.join(scratch, "home")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                         "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                         "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                         "LV2_PATH": os.path.join(scratch, "lv2")})
        for d in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "LV2_PATH"):
            os.makedirs(self.env[d], exist_ok=True)
        self.crashes = []
        self.counter = 0

    def install(self, vst3, lv2):
        """The plug-ins where Ardour looks, and the export format we want."""
        home = self.env["HOME"]
        if vst3:
            os.makedirs(os.path.join(home, ".vst3"), exist_ok=True)
            link = os.path.join(home, ".vst3", "VQ-6.vst3")
            os.symlink(os.path.abspath(vst3), link)
            # A headless Ardour never scans VST3 by itself; it reads the
            # scanner's cache in XDG_CACHE_HOME.
            scan = subprocess.run([SCANNER, "-v", "-f", link], env=dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7"),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
            if "Found Plugin: VQ-6" not in scan.stdout:
                raise Failure("Ardour's VST3 scanner did not find VQ-6:\n" + scan.stdout)
        if lv2:
            os.symlink(os.path.abspath(os.path.join(lv2, "VQ-6.lv2")),
                       os.path.join(self.env["LV2_PATH"], "VQ-6.lv2"))
        export_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "ardour7", "export")
        os.makedirs(export_dir, exist_ok=True)
        # Ardour's default export is 16-bit; the comparison needs the float
        # samples, without dither, normalisation or a broadcast chunk.
        with open(os.path.join(export_dir, "vq6-float.format"), "w") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="VQ-6 float WAV" id="{FORMAT_ID}" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
""")
        with open(os.path.join(export_dir, "vq6-float.preset"), "w") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="{PRESET_ID}" name="VQ-6 float WAV">
  <ExportFormat id="{FORMAT_ID}"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""")

    def run(self, what, script, args, marker, check=None, before=None):
        """Runs one ardour7-lua step until it prints `marker` (and `check`, if
        given, accepts what it left behind), at most ATTEMPTS times, calling
        `before` ahead of each attempt. Returns its output, or None if every
        attempt died. A script error is final."""
        for attempt in range(1, ATTEMPTS + 1):
            if before is not None:
                before()
            self.counter += 1
            logfile = os.path.join(self.scratch, f"{self.counter:02d}-{what.replace(' ', '-')}.log")
            started = time.monotonic()
            try:
                proc = subprocess.run(["ardour7-lua", os.path.join(HERE, script)] + args, env=self.env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      errors="replace", timeout=STEP_TIMEOUT)
                output, code = proc.stdout, proc.returncode
            except subprocess.TimeoutExpired as e:
                output = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
                code = None
            with open(logfile, "w") as f:
                f.write(output)
            took = time.monotonic() - started
            done = re.search(rf"^VQ6 {marker}$", output, re.M) is not None
            if done and (check is None or check()):
                if code != 0:
                    # The result is in hand; Ardour died tearing down after it.
                    self.crashes.append(f"{what}: {describe_exit(code) if code is not None else 'timed out'} after finishing")
                    log(f"{what}: Ardour died after finishing ({self.crashes[-1]}), result kept; log {logfile}")
                return output
            errors = re.findall(r"^Error: .*$", output, re.M)
            if errors and code is not None and code >= 0:
                raise Failure(f"{what}: the script failed: {errors[-1]} (log {logfile})")
            reason = describe_exit(code) if code is not None else f"no result after {STEP_TIMEOUT} s"
            self.crashes.append(f"{what}: {reason} after {took:.1f} s (attempt {attempt})")
            tail = "\n    ".join(output.strip().splitlines()[-6:])
            log(f"RETRY {what}: attempt {attempt}/{ATTEMPTS} died before its result: {reason}; log {logfile}\n    {tail}")
        return None


# --- One case ----------------------------------------------------------------

def controls_for(fmt):
    """(name Ardour shows, value to set) per setting."""
    if fmt == "vst3":
        return {key: (VST3_CONTROLS[key][0], VST3_CONTROLS[key][1](v)) for key, v in SETTINGS.items()}
    if fmt == "lv2":
        return {key: (f"property-{LV2_URI}:{key}", v) for key, v in SETTINGS.items()}
    return {}


def render(renderer, scratch, source, out, settings, stereo=False):
    cmd = [renderer, "--direct"]
    for s in settings:
        cmd += ["--set", s]
    if stereo:
        cmd.append("--stereo")
    cmd += [source, out]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=scratch,
                          env=dict(os.environ, HOME=os.path.join(scratch, "render-home")))
    if proc.returncode != 0:
        raise Failure(f"vq6-render failed: {' '.join(cmd)}\n{proc.stdout}")
    return read_wav(out)[1]


def session_cycle(ardour, scratch, tag, fmt, kind, files, samples, block, controls):
    """Create, fill, open, save, export, reopen, save, export. Returns what
    the steps printed, the layout, both exports and the plug-in's saved
    parameters; None if a step kept dying."""
    name = f"vq6-{tag}"
    session_dir = os.path.join(scratch, name)
    shutil.rmtree(session_dir, ignore_errors=True)
    args = [session_dir, name, fmt, kind] + [f"{n}={v!r}" for n, v in controls.values()]

    def created():
        return os.path.exists(os.path.join(session_dir, name + ".ardour"))

    out = ardour.run(f"{tag} create", "create.lua", args, "created", created)
    if out is None:
        return None
    layout_line = re.search(r"^VQ6 layout (.*)$", out, re.M)
    add_region(session_dir, name, files, samples)

    exports, outputs = [], [out]
    for label in ("first", "reopened"):
        out_dir = os.path.join(scratch, f"{name}-export-{label}")

        def exported():
            """One WAV file, as long as the session range: a crash while the
            encoder is torn down must not pass off a cut file."""
            wavs = [f for f in os.listdir(out_dir) if f.endswith(".wav")] if os.path.isdir(out_dir) else []
            if len(wavs) != 1:
                return False
            try:
                _, channels = read_wav(os.path.join(out_dir, wavs[0]))
            except Failure:
                return False
            return len(channels[0]) >= samples

        def prepare():
            shutil.rmtree(out_dir, ignore_errors=True)
            os.makedirs(out_dir)
            # A calibration a plug-in instance wrote for the machine would be
            # loaded by the next instance whatever the session says; the
            # reopened session must get its values from its own state.
            shutil.rmtree(os.path.join(ardour.env["XDG_CONFIG_HOME"], "VQ-6"), ignore_errors=True)

        out = ardour.run(f"{tag} export {label}", "export.lua",
                         [session_dir, name, out_dir, "vq6", PRESET_ID, str(block)]
                         + [n for n, _ in controls.values()],
                         "exported", exported, prepare)
        if out is None:
            return None
        outputs.append(out)
        wav = [f for f in os.listdir(out_dir) if f.endswith(".wav")][0]
        exports.append((label, read_wav(os.path.join(out_dir, wav))[1]))
    return {"create": outputs[0], "first": outputs[1], "reopened": outputs[2],
            "layout_line": layout_line.group(1) if layout_line else None,
            "layout": plugin_layout(session_dir, name), "exports": exports,
            "saved": saved_plugin_state(session_dir, name) if fmt != "none" else {}}


def check_export(label, channels, expected, extra_refs):
    """Compares an export with the expected render; returns (ok, report lines)."""
    ok, lines = True, []
    if len(channels) != 2:
        return False, [f"{label}: {len(channels)} channels exported, expected the master's 2"]
    n = len(expected[0])
    for c, out in enumerate(channels):
        ref = expected[c if len(expected) > 1 else 0]
        p = peak(out)
        if len(out) < n:
            ok = False
            lines.append(f"{label} ch{c}: {len(out)} samples, expected {n}")
        if p < SILENCE_PEAK:
            ok = False
            lines.append(f"{label} ch{c}: SILENT (peak {p:.3g}), no audio came through VQ-6")
            continue
        e = esr(out, ref)
        lag = best_lag(out, ref)
        level = 20 * math.log10(rms(out[:n]) / rms(ref)) if rms(ref) > 0 else float("nan")
        good = e < ESR_LIMIT and lag == 0
        ok = ok and good
        others = "".join(f", ESR vs {k} {esr(out, r[c if len(r) > 1 else 0]):.3g}" for k, r in extra_refs.items())
        lines.append(f"{label} ch{c}: peak {p:.4f}, ESR {e:.3g} (limit {ESR_LIMIT:g}), lag {lag}, "
                     f"level {level:+.2f} dB vs reference{others} -> {'ok' if good else 'MISMATCH'}")
    return ok, lines


def close(got, want):
    return abs(got - want) <= STATE_TOLERANCE * max(1.0, abs(want))


def check_state(fmt, output, controls, saved):
    """The reopened session's view of the settings: the VST3's controls as
    Ardour reads them from the plug-in, and, for both formats, the state the
    reopened plug-in handed Ardour when the session was saved again."""
    ok, lines = True, []
    shown = []
    for key, (name, value) in controls.items():
        m = re.search(rf"^VQ6 control {re.escape(name)}=(\S+)$", output, re.M)
        got = float(m.group(1)) if m else None
        if fmt == "vst3":
            good = got is not None and close(got, value)
            ok = ok and good
            lines.append(f"Ardour reads {name} = {got}, set {value:.6g} (normalised) -> {'ok' if good else 'WRONG'}")
        else:
            shown.append(f"{key}={got}")
    if shown:
        # Ardour shows an LV2 patch property only once the plug-in has
        # announced its value, which this one does not do; not checked.
        lines.append("Ardour's own view of the LV2 properties (not checked): " + ", ".join(shown))
    for key, value in SETTINGS.items():
        got = saved.get(key)
        good = got is not None and close(got, value)
        ok = ok and good
        lines.append(f"saved plug-in state {key} = {got}, set {value:g} -> {'ok' if good else 'WRONG'}")
    return ok, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--format", choices=("vst3", "lv2"), required=True)
    parser.add_argument("--kind", choices=("strict", "flex", "stereo"), required=True)
    parser.add_argument("--vst3", help="VQ-6.vst3 bundle")
    parser.add_argument("--lv2", help="folder holding VQ-6.lv2")
    parser.add_argument("--render", required=True, help="vq6-render")
    parser.add_argument("--block", type=int, default=1024, help="dummy backend buffer size")
    parser.add_argument("--keep", help="keep the sessions, exports and logs in this folder")
    args = parser.parse_args()
    if args.format == "vst3" and not args.vst3:
        parser.error("--vst3 is needed")
    if args.format == "lv2" and not args.lv2:
        parser.error("--lv2 is needed")

    started = time.monotonic()
    if args.keep:
        shutil.rmtree(args.keep, ignore_errors=True)
        os.makedirs(args.keep)
        scratch = os.path.abspath(args.keep)
    else:
        scratch = tempfile.mkdtemp(prefix="vq6-ardour-")
    ok = False
    try:
        ok = run_case(args, scratch)
    except Failure as e:
        log(f"FAIL: {e}")
    finally:
        log(f"{'PASS' if ok else 'FAIL'} {args.format} {args.kind} in {time.monotonic() - started:.1f} s"
            + (f"; files kept in {scratch}" if args.keep or not ok else ""))
        if not args.keep and ok:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


def run_case(args, scratch):
    ardour = Ardour(scratch)
    ardour.install(args.vst3 if args.format == "vst3" else None, args.lv2 if args.format == "lv2" else None)

    left, right = make_input()
    mono_in = os.path.join(scratch, "guitar-mono.wav")
    write_wav(mono_in, [left])
    files = [mono_in]
    if args.kind == "stereo":
        left_in, right_in = os.path.join(scratch, "guitar-L.wav"), os.path.join(scratch, "guitar-R.wav")
        write_wav(left_in, [left])
        write_wav(right_in, [right])
        stereo_in = os.path.join(scratch, "guitar-stereo.wav")
        write_wav(stereo_in, [left, right])
        files = [left_in, right_in]

    # The references: what VQ-6 makes of the same input outside any host.
    source = stereo_in if args.kind == "stereo" else mono_in
    expected = render(args.render, scratch, source, os.path.join(scratch, "expected.wav"), RENDER_SETTINGS,
                      stereo=args.kind == "flex")
    default_cal = render(args.render, scratch, source, os.path.join(scratch, "expected-default-calibration.wav"),
                         DEFAULT_CALIBRATION, stereo=args.kind == "flex")
    extra = {}
    if args.kind == "strict":
        # Ardour may feed a stereo-input plug-in's second pin silence on a
        # mono strict-I/O track; the mean of the pins is then half the input.
        half = os.path.join(scratch, "guitar-half.wav")
        write_wav(half, [[0.5 * v for v in left]])
        extra["half-level input"] = render(args.render, scratch, half, os.path.join(scratch, "expected-half.wav"),
                                           RENDER_SETTINGS)
    state_matters = esr(default_cal[0], expected[0])
    log(f"input {len(left) / RATE:.1f} s, peak {peak(left):.3f}; reference peak {peak(expected[0]):.3f}; "
        f"ESR between the references with and without the calibration settings {state_matters:.3g}")
    if state_matters < 1000 * ESR_LIMIT:
        raise Failure("the calibration settings do not change the sound enough to prove the state")

    controls = controls_for(args.format)
    tag = f"{args.format}-{args.kind}"
    result = session_cycle(ardour, scratch, tag, args.format, args.kind, files, len(left), args.block, controls)
    if result is None:
        # Whose crash is it? The same steps without VQ-6.
        log(f"{tag}: a step kept dying; running the same session without VQ-6")
        control = session_cycle(ardour, scratch, f"none-{args.kind}", "none", args.kind, files, len(left),
                                args.block, {})
        if control is None:
            raise Failure("Ardour keeps dying without VQ-6 in the session too: Ardour's own crash, "
                          "but no audio went through VQ-6, so this is no pass")
        raise Failure("without VQ-6 the same steps finish: the deaths come with VQ-6 in the session")

    ok = True
    log(f"{tag}: Ardour configured {result['layout_line']}")
    layout = result["layout"]
    if layout:
        unfed = [pin for pin in range(layout["sinks"] or 0) if pin not in layout["in_map"]]
        log(f"{tag}: session file: track channels into VQ-6 {layout['configured_in']}, plug-in inputs "
            f"{layout['sinks']}, outputs {layout['configured_out']}; input pins <- track channels "
            f"{layout['in_map']}, output pins -> channels {layout['out_map']}"
            + (f"; input pin(s) {unfed} unconnected (Ardour feeds them silence)" if unfed else ""))
    for line in re.findall(r"^VQ6 (block=.*|plugin .*)$", result["first"], re.M):
        log(f"{tag}: {line}")

    silent = False
    for label, channels in result["exports"]:
        good, lines = check_export(label, channels, expected,
                                   dict(extra, **{"default calibration": default_cal}))
        for line in lines:
            log(f"{tag}: {line}")
        ok = ok and good
        silent = silent or any("SILENT" in line for line in lines)
    if (silent and args.format == "vst3" and layout and layout["configured_out"] is not None
            and layout["configured_out"] < 2):
        log(f"{tag}: hint: Ardour 7.3 asks a VST3 for the arrangement it configured here (a mono output) "
            "but still hands it as many buffers per bus as the bus had when loaded (two); the framework's "
            "VST3 wrapper clears its outputs when the buffers it gets do not match the layout it accepted")

    good, lines = check_state(args.format, result["reopened"], controls, result["saved"])
    for line in lines:
        log(f"{tag}: reopened: {line}")
    ok = ok and good
    if ardour.crashes:
        log(f"{tag}: Ardour crashes on the way ({len(ardour.crashes)}): " + "; ".join(ardour.crashes))
    return ok


if __name__ == "__main__":
    sys.exit(main())
