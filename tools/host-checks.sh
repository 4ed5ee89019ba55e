#!/usr/bin/env bash
# Proves the built plug-ins in hosts we did not write (Debian's packages):
#   host-checks.sh qtractor PATH/VQ-6.clap   qtractor's CLAP scanner (a host offering no extensions)
#   host-checks.sh ardour   PATH/VQ-6.vst3   Ardour's VST3 scanner (not built on JUCE)
#   host-checks.sh jalv     PATH/LV2-FOLDER  jalv running the LV2 for a few seconds on a dummy JACK server
set -euo pipefail
source "$(dirname "$0")/dummy-jack.sh"
# The plug-in's diagnostics log goes to XDG_STATE_HOME, else under HOME: with
# it unset, every check keeps its files in the scratch HOME.
unset XDG_STATE_HOME
kind=$1
target=$2
scratch=$(mktemp -d)
cleanup() {
  [[ -n "${jack_pid:-}" ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "host-checks: $*" >&2; exit 1; }

case "$kind" in
qtractor)
  scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
  line=$(echo "CLAP:$target" | HOME="$scratch" timeout 120 "$scanner")
  echo "$line"
  IFS='|' read -r type name audio notes params flags file _ <<<"$line"
  [[ "$type" == CLAP ]] || fail "type '$type'"
  [[ "$name" == VQ-6 ]] || fail "name '$name'"
  [[ "$audio" == 2:2 ]] || fail "audio ports '$audio'"
  [[ "${params%%:*}" == 8 ]] || fail "parameters '$params'"
  [[ "$file" == "$target" ]] || fail "file '$file'"
  ;;
ardour)
  out=$(HOME="$scratch" XDG_CACHE_HOME="$scratch/cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
        timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$target" 2>&1)
  echo "$out"
  grep -q 'Found Plugin: VQ-6' <<<"$out" || fail "the VST3 scanner did not find VQ-6"
  grep -q 'n_inputs="2" n_outputs="2"' <<<"$out" || fail "unexpected bus layout"
  grep -q 'vendor="Veltmoor Studio LLC"' <<<"$out" || fail "unexpected vendor"
  ;;
jalv)
  start_dummy_jack vq6-check "$scratch/jack.log"
  # jalv runs until its standard input closes: three seconds of audio.
  out=$( (sleep 3) | HOME="$scratch" LV2_PATH="$target" timeout 30 jalv -n VQ-6 -x urn:veltmoor:vq6 2>&1) \
    || fail "jalv failed: $out"
  echo "$out"
  grep -q 'Plugin: *urn:veltmoor:vq6' <<<"$out" || fail "jalv did not instantiate VQ-6"
  grep -q 'Sample rate: *48000' <<<"$out" || fail "jalv did not run at 48 kHz"
  # The diagnostics log of the run, where a user finds it.
  log="$scratch/.local/state/Veltmoor Studio LLC/VQ-6-diagnostics.log"
  [[ -f "$log" ]] || fail "no diagnostics log at $log"
  cat "$log"
  grep -q '\] PREPARE  sr=48000 block=[0-9]* in/out ch=2/2 latency=[0-9]* host=' "$log" \
    || fail "the log has no PREPARE line for the 48 kHz run"
  grep -q '\] RELEASE'$'\r''$' "$log" || fail "the log has no RELEASE line"
  # LV2 hosts sort plug-ins by class (lilv needs the core bundle's class list).
  class=$(LV2_PATH="$target:/usr/lib/lv2" lv2info urn:veltmoor:vq6 | grep 'Class:')
  echo "$class"
  grep -q 'Modulator Plugin' <<<"$class" || fail "the LV2 is not filed as a modulator: $class"
  ;;
*)
  fail "unknown check '$kind'"
  ;;
esac
echo "host-checks: $kind ok"
