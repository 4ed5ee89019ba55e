#!/usr/bin/env bash
# Proves that a plug-in format opens no X display while no editor is shown:
# the format's headless host runs under strace, once with DISPLAY unset and
# once with DISPLAY naming a display that does not exist, and must process,
# exit normally and never try to connect to an X server.
#   display-free-check.sh vst3 PATH/VQ-6.vst3 [VALIDATOR]
#   display-free-check.sh lv2  PATH/LV2-FOLDER
#   display-free-check.sh clap PATH/VQ-6.clap RENDERER
set -euo pipefail
source "$(dirname "$0")/dummy-jack.sh"
# The plug-in's diagnostics log goes to XDG_STATE_HOME, else under HOME: with
# it unset, the plug-in keeps its files in the scratch HOME.
unset XDG_STATE_HOME
kind=$1
target=$2
tool=${3:-}
scratch=$(mktemp -d)
cleanup() {
  [[ -n "${jack_pid:-}" ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "display-free-check: $*" >&2; exit 1; }

# Connections to an X server: its local socket or TCP ports 6000-6063.
x_connects() {
  grep -E 'connect\(' "$1" | grep -c -E '\.X11-unix|htons\(60[0-6][0-9]\)' || true
}

# run LABEL COMMAND...: once per DISPLAY case, under strace.
run() {
  local label=$1
  shift
  for display in "" ":97"; do
    local trace="$scratch/trace" log="$scratch/log"
    if [[ -z "$display" ]]; then
      env -u DISPLAY HOME="$scratch/home" strace -f -qq -e trace=connect -o "$trace" "$@" >"$log" 2>&1 \
        || { cat "$log"; fail "$label failed with DISPLAY unset"; }
    else
      env DISPLAY="$display" HOME="$scratch/home" strace -f -qq -e trace=connect -o "$trace" "$@" >"$log" 2>&1 \
        || { cat "$log"; fail "$label failed with DISPLAY=$display"; }
    fi
    check_output "$log"
    local count
    count=$(x_connects "$trace")
    echo "$label, DISPLAY='${display}': $count X connection attempts"
    [[ "$count" == 0 ]] || { grep -E '\.X11-unix|htons\(60' "$trace" | head -5; fail "$label connected to X"; }
  done
}

mkdir -p "$scratch/home"
case "$kind" in
vst3)
  check_output() { grep -q 'Found Plugin: VQ-6' "$1" || { cat "$1"; fail "the scanner did not find VQ-6"; }; }
  run "ardour-vst3-scanner" env XDG_CACHE_HOME="$scratch/cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
    timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$target"
  if [[ -n "$tool" ]]; then
    # Steinberg's validator instantiates, processes and saves state, and opens no editor.
    check_output() { grep -q 'Result: .* tests passed' "$1" || { cat "$1"; fail "the validator did not run"; }; }
    run "vst3-validator" timeout 300 "$tool" "$target"
  fi
  ;;
lv2)
  start_dummy_jack vq6-display "$scratch/jack.log"
  check_output() { grep -q 'Plugin: *urn:veltmoor:vq6' "$1" || { cat "$1"; fail "jalv did not instantiate VQ-6"; }; }
  # Console jalv, no UI: two seconds of audio, then its standard input closes.
  run "jalv" bash -c "(sleep 2) | LV2_PATH='$target' timeout 30 jalv -n VQ-6 -x urn:veltmoor:vq6"
  ;;
clap)
  check_output() { :; }
  run "vq6-render" timeout 120 "$tool" --plugin "$target" --demo "$scratch/out.wav"
  [[ -s "$scratch/out.wav" ]] || fail "the renderer wrote nothing"
  ;;
*)
  fail "unknown format '$kind'"
  ;;
esac
echo "display-free-check: $kind ok"
