#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing),
# then configures and builds into build/release.
# QUENLO_BUILD_TARGETS: the targets to build (default: all of them, tests
# and benchmarks included).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang python3 libgtest-dev libgmock-dev gcc-arm-none-eabi libnewlib-arm-none-eabi
          binutils-arm-none-eabi libsdl2-dev libimgui-dev libstb-dev libgl1-mesa-dri
          libgl-dev tcc xvfb xauth xdotool x11-apps zenity libfreetype-dev fontconfig libfontconfig-dev
          fonts-noto-color-emoji fonts-lato fonts-noto-core imagemagick unicode-data python3-pil python3-numpy
          x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages need root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build_dir=${QUENLO_BUILD_DIR:-build/release}
jobs=${QUENLO_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUENLO_CMAKE_ARGS:-} >&2
targets=()
for t in ${QUENLO_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}" >&2
