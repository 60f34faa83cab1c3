#!/usr/bin/env bash
# Cost of the interpreter on the CPU-bound test cartridge: host instructions
# per guest instruction, counted by callgrind over a 100-frame run with every
# instruction interpreted, then the guest frame rate that bench_headless
# measures without valgrind.
#
# usage: bench/callgrind_interp.sh [BUILD_DIR]   (default build; RelWithDebInfo)
# DEFAULT_RUN=1 counts the same run without CORVANTEL_FORCE_INTERP too.
set -euo pipefail

build=${1:-build}
F=$build/fixtures
BS=$(sha1sum "$F/test_bios.bin" | cut -d' ' -f1)
RS=$(sha1sum "$F/cart_cpu_bound.gba" | cut -d' ' -f1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One callgrind run; prints the per-guest-instruction figure.
count() {
    local label=$1
    shift
    env "$@" valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$build/OrrivaneQuenlo" \
        --no-launcher --bios "$F/test_bios.bin" --bios-sha1 "$BS" --rom "$F/cart_cpu_bound.gba" --rom-sha1 "$RS" \
        --save "$work/x.sav" --uncapped --frames 100 >"$work/out.txt" 2>"$work/err.txt"
    local host guest
    host=$(grep -o 'Collected : [0-9]*' "$work/err.txt" | grep -o '[0-9]*$')
    guest=$(grep -o 'interpreted_insns=[0-9]*' "$work/out.txt" | cut -d= -f2)
    echo "$label: host instructions $host, guest instructions $guest"
    echo "$label: host instructions per guest instruction: $((host / guest))"
}

count forced CORVANTEL_FORCE_INTERP=1
if [ "${DEFAULT_RUN:-0}" = 1 ]; then count default -u CORVANTEL_FORCE_INTERP; fi
"$build/bench/bench_headless" 600 | grep cpu-bound
