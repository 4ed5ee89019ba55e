#!/usr/bin/env bash
# Runs one of the industry's VST3 validators on the built plug-in:
#   validator-check.sh pluginval PATH/VQ-6.vst3   Tracktion's pluginval, strictness 10, editor tests included
#   validator-check.sh vst3      PATH/VQ-6.vst3   Steinberg's validator, extensive mode
# The validators are prebuilt test tools kept beside the project (shared/tools/
# validators, or VQ6_VALIDATORS). A clone without them reports the test skipped
# (exit 77); in CI their absence is a failure, so they never silently stop running.
set -euo pipefail
# The plug-in's diagnostics log goes to XDG_STATE_HOME, else under HOME: with
# it unset, the plug-in keeps its files in the scratch HOME.
unset XDG_STATE_HOME
kind=$1
target=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
folder=${VQ6_VALIDATORS:-$here/../../shared/tools/validators}
skip() {
  if [[ "${CI:-}" == true ]]; then
    echo "validator-check: $* (CI must run the validators)" >&2
    exit 1
  fi
  echo "validator-check: skipped: $*"
  exit 77
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log="$scratch/log"

case "$kind" in
pluginval)
  tool="$folder/pluginval"
  [[ -x "$tool" ]] || skip "no pluginval at $tool"
  [[ -n "${DISPLAY:-}" ]] || skip "pluginval's editor tests need an X display (run under xvfb-run)"
  status=0
  HOME="$scratch" timeout 1500 "$tool" --strictness-level 10 --validate "$target" >"$log" 2>&1 || status=$?
  grep -E '^(Starting test|.*FAILED|.*!!!)' "$log" | head -200 || true
  tail -5 "$log"
  [[ $status == 0 ]] && grep -q '^SUCCESS' "$log" || { cat "$log" | tail -100; echo "validator-check: pluginval failed ($status)" >&2; exit 1; }
  ;;
vst3)
  tool="$folder/vst3-validator"
  [[ -x "$tool" ]] || skip "no vst3-validator at $tool"
  status=0
  HOME="$scratch" timeout 900 "$tool" -e "$target" >"$log" 2>&1 || status=$?
  grep -E 'Result:|\[Failed\]|!!!' "$log" || true
  [[ $status == 0 ]] && grep -q 'Result: .* tests passed, 0 tests failed' "$log" \
    || { grep -B5 -E '\[Failed\]|!!!' "$log" | head -60; echo "validator-check: vst3-validator failed ($status)" >&2; exit 1; }
  ;;
*)
  echo "validator-check: unknown validator '$kind'" >&2
  exit 2
  ;;
esac
echo "validator-check: $kind ok"
