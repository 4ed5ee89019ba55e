#!/usr/bin/env bash
# The editor on screen in programs we did not write (run under Xvfb):
#   ui-host-check.sh jalv       PATH/LV2-FOLDER PROBE ARTWORK-DIR OUT-DIR   jalv.gtk3 shows our LV2 UI
#   ui-host-check.sh standalone PATH/VQ-6-APP   PROBE ARTWORK-DIR OUT-DIR   the standalone app shows the pedal
# PROBE is vq6-screen-probe; captures are kept in OUT-DIR.
set -euo pipefail
source "$(dirname "$0")/dummy-jack.sh"
kind=$1
target=$2
probe=$3
artwork=$4/PedalBackground.png
out=$5
scratch=$(mktemp -d)
cleanup() {
  local status=$?
  for pid in ${app_pid:-} ${jack_pid:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "ui-host-check: $*" >&2; exit 1; }
[[ -n "${DISPLAY:-}" ]] || fail "needs an X display (run under xvfb-run)"
mkdir -p "$out" "$scratch/home"

# The pedal fitted into the 360 x 647 editor: the LED square and the pad's middle.
led="150 27 58 58"
pad_x=180
pad_y=519
# Mean difference per channel (0..255) a capture may have from the artwork
# (resampling, knob pointers), and the least a toggled LED must change.
artwork_tolerance=8
led_change=8

# less_than A B: A < B for decimals.
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# check_pedal WINDOW X Y NAME: the editor at (X, Y) in WINDOW shows the
# pedal; a click on the pad turns the LED dark.
check_pedal() {
  local window=$1 x=$2 y=$3 name=$4 diff=""
  local before="$out/$name.png" after="$out/$name-pad-clicked.png"
  # The first frames may still be drawing: wait for a capture that matches.
  for _ in $(seq 50); do
    "$probe" capture "$window" "$before"
    diff=$("$probe" artwork "$before" "$artwork" "$x" "$y" 360 647)
    less_than "$diff" "$artwork_tolerance" && break
    sleep 0.1
  done
  echo "$name: difference from the artwork $diff"
  less_than "$diff" "$artwork_tolerance" || fail "$name does not show the pedal (difference $diff)"

  "$probe" click "$window" $((x + pad_x)) $((y + pad_y))
  local changed=""
  read -r lx ly lw lh <<<"$led"
  for _ in $(seq 50); do
    "$probe" capture "$window" "$after"
    changed=$("$probe" region "$before" "$after" $((x + lx)) $((y + ly)) "$lw" "$lh")
    less_than "$led_change" "$changed" && break
    sleep 0.1
  done
  echo "$name: LED region changed by $changed after a click on the pad"
  less_than "$led_change" "$changed" || fail "$name: the LED did not follow a click on the pad"
  # ...and stays so: nothing (the host's bypass, the link) switches it back.
  sleep 0.5
  "$probe" capture "$window" "$after"
  changed=$("$probe" region "$before" "$after" $((x + lx)) $((y + ly)) "$lw" "$lh")
  less_than "$led_change" "$changed" || fail "$name: the footswitch switched itself back on"
}

case "$kind" in
jalv)
  start_dummy_jack vq6-ui "$scratch/jack.log"
  HOME="$scratch/home" LV2_PATH="$target" jalv.gtk3 --print-controls urn:veltmoor:vq6 \
    >"$scratch/jalv.out" 2>"$scratch/jalv.err" &
  app_pid=$!
  window=$("$probe" find VQ-6 360 647 20) || { cat "$scratch/jalv.err"; fail "no editor window in jalv.gtk3"; }
  grep -E '^UI:' "$scratch/jalv.err" || true
  grep -q 'UI: *urn:veltmoor:vq6:UI' "$scratch/jalv.err" || fail "jalv.gtk3 did not load VQ-6's UI"
  check_pedal "$window" 0 0 jalv-gtk3
  ;;
standalone)
  HOME="$scratch/home" "$target" >"$scratch/app.log" 2>&1 &
  app_pid=$!
  window=$("$probe" find VQ-6 0 0 20) || { cat "$scratch/app.log"; fail "no standalone window"; }
  # The editor fills the bottom of the app's window, under its title and
  # audio-settings bars, inside a one-pixel border.
  geometry=$(xwininfo -id "$window")
  height=$(awk '/Height:/ { print $2 }' <<<"$geometry")
  check_pedal "$window" 1 $((height - 647 - 1)) standalone
  ;;
*)
  fail "unknown host '$kind'"
  ;;
esac
echo "ui-host-check: $kind ok"
