#!/usr/bin/env bash
# Set up, build, then run OrrivaneQuenlo with the arguments given.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
exec "$here/${QUENLO_BUILD_DIR:-build/release}/OrrivaneQuenlo" "$@"
