#!/usr/bin/env bash
# Applies .clang-format in place to every tracked C/C++ source and header
# (not the .inc files: some are assembly).
# usage: scripts/format.sh [path...]   (default: src tests bench)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$format" >/dev/null; then
    echo "format.sh: $format not found (apt-get install clang-format)" >&2
    exit 1
fi
if [ $# -eq 0 ]; then set -- src tests bench; fi
git ls-files -z -- "$@" | grep -zE '\.(c|cc|cpp|h|hpp)$' | xargs -0 -r "$format" -i --style=file
