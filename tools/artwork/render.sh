#!/usr/bin/env bash
# Regenerates the pedal artwork in plugin/resources/ from its vector source,
# plugin/resources/artwork/pedal.svg:
#
#   PedalBackground.png        472 x 848, LED lit          (opaque RGB)
#   PedalBackgroundOff.png     472 x 848, LED dark         (opaque RGB)
#   PedalBackground@2x.png     944 x 1696, LED lit         (opaque RGB)
#   PedalBackgroundOff@2x.png  944 x 1696, LED dark        (opaque RGB)
#   KnobIsolated.png           208 x 208, one knob at 2x   (RGBA, transparent)
#
# Needs these Debian packages:
#   librsvg2-bin          rsvg-convert, draws the SVG
#   python3-pil           flattens to RGB, writes the PNGs, checks the result
#   fonts-lobstertwo      "Tremolo" title
#   fonts-bebas-neue      knob and jack labels
#   fonts-league-spartan  maker's logo, LED, model plate, MODDED tape
#
# The output is deterministic: the only noise in the artwork comes from
# fixed-seed SVG turbulence, and the PNGs are written by one encoder with
# fixed settings, so running this twice gives byte-identical files.
#
# The editor swaps the two backgrounds whole when the effect switches, so
# anything outside the LED square that differed between them would flicker.
# After rendering, this script checks that the on and off pictures differ
# only inside x 197..273, y 35..111 (x 394..547, y 70..223 at 2x) and fails
# otherwise.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
art="$repo/plugin/resources/artwork"
out="$repo/plugin/resources"
# Debian's interpreter, which is where python3-pil lives; a python3 earlier
# on PATH (a virtualenv, pyenv) may not have it.
python="${PYTHON:-/usr/bin/python3}"

die() { echo "render.sh: $*" >&2; exit 1; }

command -v rsvg-convert >/dev/null || die "rsvg-convert not found (apt-get install librsvg2-bin)"
"$python" -c 'import PIL' 2>/dev/null || die "$python cannot import PIL (apt-get install python3-pil)"
# rsvg-convert silently substitutes a missing font, which would still
# "work" but give different, wrong pictures; refuse instead.
for face in "Lobster Two:style=Bold Italic" "Bebas Neue:style=Bold" \
            "League Spartan:style=Bold" "League Spartan:style=SemiBold"; do
    fc-list -q "$face" || die "font '$face' not installed (see the package list at the top)"
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

svg="$art/pedal.svg"
rsvg-convert                           "$svg" -o "$tmp/on.png"
rsvg-convert -s "$art/led-off.css"      "$svg" -o "$tmp/off.png"
rsvg-convert -z 2                      "$svg" -o "$tmp/on2.png"
rsvg-convert -z 2 -s "$art/led-off.css" "$svg" -o "$tmp/off2.png"
# One placed knob on its own; its bounding box is exactly the skirt
# (radius 52), so at zoom 2 this is 208 x 208.
rsvg-convert -z 2 -i knob-rate         "$svg" -o "$tmp/knob.png"

"$python" - "$tmp" "$out" <<'EOF'
import sys
from PIL import Image, ImageChops

tmp, out = sys.argv[1], sys.argv[2]

def fail(msg):
    sys.exit("render.sh: " + msg)

def opaque_rgb(path, size):
    im = Image.open(path).convert("RGBA")
    if im.size != size:
        fail(f"{path} is {im.size}, expected {size}")
    # The picture paints its own black surround, so this only drops the
    # alpha channel; compositing on black keeps that true even if it didn't.
    flat = Image.new("RGBA", im.size, (0, 0, 0, 255))
    flat.alpha_composite(im)
    return flat.convert("RGB")

def save(im, name):
    # One encoder, fixed settings, no metadata: reproducible bytes.
    im.save(f"{out}/{name}", format="PNG", optimize=False, compress_level=9)

def check_led_only(on, off, box, label):
    # box: inclusive x0, y0, x1, y1 of the only pixels allowed to differ.
    diff = ImageChops.difference(on, off).getbbox()
    if diff is None:
        fail(f"{label}: on and off pictures are identical; the LED does not change")
    x0, y0, x1, y1 = box
    dx0, dy0, dx1, dy1 = diff  # getbbox: right and bottom are exclusive
    if dx0 < x0 or dy0 < y0 or dx1 - 1 > x1 or dy1 - 1 > y1:
        fail(f"{label}: on and off differ over x {dx0}..{dx1 - 1}, y {dy0}..{dy1 - 1}, "
             f"outside the LED square x {x0}..{x1}, y {y0}..{y1}")
    print(f"{label}: on/off differ only within x {dx0}..{dx1 - 1}, y {dy0}..{dy1 - 1} "
          f"(allowed x {x0}..{x1}, y {y0}..{y1})")

on = opaque_rgb(f"{tmp}/on.png", (472, 848))
off = opaque_rgb(f"{tmp}/off.png", (472, 848))
on2 = opaque_rgb(f"{tmp}/on2.png", (944, 1696))
off2 = opaque_rgb(f"{tmp}/off2.png", (944, 1696))
check_led_only(on, off, (197, 35, 273, 111), "1x")
check_led_only(on2, off2, (394, 70, 547, 223), "2x")

knob = Image.open(f"{tmp}/knob.png").convert("RGBA")
if knob.size != (208, 208):
    fail(f"knob is {knob.size}, expected (208, 208)")
if knob.getpixel((0, 0))[3] != 0 or knob.getpixel((104, 104))[3] != 255:
    fail("knob should be opaque in the middle and transparent in the corners")

save(on, "PedalBackground.png")
save(off, "PedalBackgroundOff.png")
save(on2, "PedalBackground@2x.png")
save(off2, "PedalBackgroundOff@2x.png")
save(knob, "KnobIsolated.png")
EOF

# Read the written files back: opaque RGB backgrounds and the LED rule,
# as the editor will load them.
"$python" - "$out" <<'EOF'
import sys
from PIL import Image, ImageChops
out = sys.argv[1]
for name, size, mode in [("PedalBackground.png", (472, 848), "RGB"),
                         ("PedalBackgroundOff.png", (472, 848), "RGB"),
                         ("PedalBackground@2x.png", (944, 1696), "RGB"),
                         ("PedalBackgroundOff@2x.png", (944, 1696), "RGB"),
                         ("KnobIsolated.png", (208, 208), "RGBA")]:
    im = Image.open(f"{out}/{name}")
    if im.size != size or im.mode != mode:
        sys.exit(f"render.sh: {name} is {im.size} {im.mode}, expected {size} {mode}")
for a, b, box in [("PedalBackground.png", "PedalBackgroundOff.png", (197, 35, 274, 112)),
                  ("PedalBackground@2x.png", "PedalBackgroundOff@2x.png", (394, 70, 548, 224))]:
    d = ImageChops.difference(Image.open(f"{out}/{a}"), Image.open(f"{out}/{b}")).getbbox()
    if d is None or d[0] < box[0] or d[1] < box[1] or d[2] > box[2] or d[3] > box[3]:
        sys.exit(f"render.sh: {a} and {b} differ outside the LED square: {d}")
EOF
echo "render.sh: wrote PedalBackground{,Off}{,@2x}.png and KnobIsolated.png in $out"
