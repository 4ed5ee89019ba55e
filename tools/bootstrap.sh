#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: packages already present are skipped, so a warm machine pays
# only for one dpkg query.
#
#   tools/bootstrap.sh              build + test dependencies
#   tools/bootstrap.sh --training   also the capture trainer's (PyTorch, NumPy)
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang-14 libclang-rt-14-dev
  # framework and its Linux build dependencies
  juce-modules-source juce-tools
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
  libgl-dev ladspa-sdk fonts-dejavu-core
  # codec and image libraries Debian's framework package links instead of bundling
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  # the engine, tests and benchmarks
  libeigen3-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  # CLAP core headers
  dpf-source
  # headless windows for tests that open one
  xvfb xauth
  # hosts we did not write, to prove the plug-in formats against
  qtractor jalv jackd2 lilv-utils ardour
)

if [[ "${1:-}" == "--training" ]]; then
  packages+=(python3-torch python3-numpy python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
