#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: packages already present are skipped, so a warm machine pays
# only for one dpkg query.
#
#   tools/bootstrap.sh              what building the plug-ins needs
#   tools/bootstrap.sh --tests      also the tests' (libraries, sanitizers, hosts)
#   tools/bootstrap.sh --training   also the capture trainer's (PyTorch, NumPy)
set -euo pipefail

# What building the plug-ins needs: the main job (make demo) installs only these.
packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # framework and its Linux build dependencies
  juce-modules-source juce-tools
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
  libgl-dev ladspa-sdk fonts-dejavu-core
  # codec and image libraries Debian's framework package links instead of bundling
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  # the engine
  libeigen3-dev nlohmann-json3-dev
  # CLAP core headers
  dpf-source
)

# What the tests add (make test): test and benchmark libraries, the sanitizer
# toolchain, headless windows, and the hosts we did not write.
test_packages=(
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils strace libxtst-dev
  qtractor jalv jackd2 lilv-utils lv2-dev ardour
)

for option in "$@"; do
  case "$option" in
  --tests) packages+=("${test_packages[@]}") ;;
  --training) packages+=(python3-torch python3-numpy python3-matplotlib) ;;
  *) echo "bootstrap: unknown option $option" >&2; exit 2 ;;
  esac
done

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
