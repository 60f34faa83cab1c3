#!/usr/bin/env bash
# Set up, build the program (only it: tests and benchmarks come with
# ./scripts/test.sh), then run OrrivaneQuenlo with the arguments given.
# QUENLO_BUILD_DIR: the build directory (relative to the tree, or absolute);
# QUENLO_NO_BUILD=1: run what is built there, without set-up or build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${QUENLO_BUILD_DIR:-build/release}
case "$build_dir" in
  /*) ;;
  *) build_dir="$here/$build_dir" ;;
esac
if [ "${QUENLO_NO_BUILD:-0}" != 1 ]; then
  QUENLO_BUILD_TARGETS=OrrivaneQuenlo "$here/scripts/setup.sh"
fi
exec "$build_dir/OrrivaneQuenlo" "$@"
