#!/usr/bin/env bash
# Installs the built plug-ins for the current user, where Linux hosts look:
# ~/.vst3, ~/.lv2 and ~/.clap. A previous install is replaced whole.
set -euo pipefail
build=${1:-build}
artefacts="$build/plugin/VQ6_artefacts/Release"

install_bundle() {
  local source=$1 folder=$2
  [[ -e "$source" ]] || { echo "install: $source was not built" >&2; exit 1; }
  mkdir -p "$folder"
  local target="$folder/$(basename "$source")"
  rm -rf "$target.installing"
  cp -R "$source" "$target.installing"
  rm -rf "$target"
  mv "$target.installing" "$target"
  echo "installed $target"
}

install_bundle "$artefacts/VST3/VQ-6.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/VQ-6.lv2" "$HOME/.lv2"
if [[ -e "$build/bridge/VQ-6.clap" ]]; then
  install_bundle "$build/bridge/VQ-6.clap" "$HOME/.clap"
fi
