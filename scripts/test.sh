#!/usr/bin/env bash
# Set up, build, then run the whole test suite headless.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${QUENLO_BUILD_DIR:-build/release}
case "$build_dir" in
  /*) ;;
  *) build_dir="$here/$build_dir" ;;
esac
"$here/scripts/setup.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
cd "$build_dir"
ctest --output-on-failure -j "${QUENLO_JOBS:-$(nproc)}" --timeout 1200 "$@"
