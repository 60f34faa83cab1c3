#!/usr/bin/env bash
# Set up, build, then run the whole test suite headless.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
cd "$here/${QUENLO_BUILD_DIR:-build/release}"
ctest --output-on-failure -j "${QUENLO_JOBS:-$(nproc)}" --timeout 1200 "$@"
