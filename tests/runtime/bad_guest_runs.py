#!/usr/bin/env python3
"""Runs the program on the misbehaving test cartridges with a 1 MiB host
stack, interpreted and as native code: every bounded run must end on time
with exit 0, and a state dumped mid-run and loaded again must continue as
the run that never stopped; a state whose CPU mode bits are garbage is
refused at load.

usage: bad_guest_runs.py PROGRAM FIXTURE_DIR
"""
import os
import resource
import struct
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import sha1, private_program  # noqa: E402

STACK = 1024 * 1024


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK, STACK))


def launch(program, fixtures, work, cart, bios, frames, forced, extra=()):
    """forced: True interprets every instruction; False runs with healing
    off; "sync" heals every missed function at once, in a cache folder of
    the run's own, so that native code runs from the first miss on."""
    bios_path = os.path.join(fixtures, bios)
    rom = os.path.join(fixtures, cart)
    args = [program, "--no-launcher", "--bios", bios_path, "--bios-sha1", sha1(bios_path), "--rom", rom,
            "--rom-sha1", sha1(rom), "--frames", str(frames), "--uncapped", *extra]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    env["QUENLO_RTC_EPOCH"] = "1000000000"
    if forced == "sync":
        env["CORVANTEL_SYNC_OVERLAY_HEAL"] = "1"
        env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    else:
        # Healing off: background compiles would make the runs depend on timing.
        env["CORVANTEL_SELFHEAL_RECOMPILE"] = "0"
    if forced is True:
        env["CORVANTEL_FORCE_INTERP"] = "1"
    p = subprocess.run(args, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                       preexec_fn=small_stack)
    return p


def run(program, fixtures, work, cart, bios, frames, forced, extra=()):
    p = launch(program, fixtures, work, cart, bios, frames, forced, extra)
    if p.returncode != 0 or f"end_frame=" not in p.stdout.decode("utf-8", "replace"):
        tail = (p.stdout + p.stderr).decode("utf-8", "replace").splitlines()[-8:]
        raise SystemExit(f"{cart} on {bios} (forced={forced}, {frames} frames): exit {p.returncode}\n" +
                         "\n".join(tail))


def machine_sections(path):
    """The sections that hold the machine; TIME and META hold host counters."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"CPU0")
    sections = {}
    while at + 8 <= len(data):
        tag = data[at:at + 4].decode("latin-1")
        size = struct.unpack_from("<I", data, at + 4)[0]
        sections[tag] = data[at + 8:at + 8 + size]
        at += 8 + size
    return {t: sections[t] for t in ("CPU0", "BUS0", "IO_0", "PPU0")}


def patched(path, pc, cpsr):
    """A copy of the state file with R15 and/or the CPSR of CPU0 replaced."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    block = data.find(b"CPU0") + 8
    if pc is not None:
        struct.pack_into("<I", data, block + 60, pc)
    if cpsr is not None:
        struct.pack_into("<I", data, block + 64, cpsr)
    out = f"{path}.{pc}.{cpsr}"
    with open(out, "wb") as f:
        f.write(data)
    return out


def main(argv):
    program, fixtures = private_program(argv[1]), argv[2]
    runs = [
        ("cart_irq_never_acked.gba", "test_bios.bin", 10000, True),
        ("cart_irq_nesting.gba", "test_bios.bin", 10000, True),
        # Native handlers entered without end, cold and then warm.
        ("cart_irq_never_acked.gba", "test_bios.bin", 600, "sync"),
        ("cart_irq_never_acked.gba", "test_bios.bin", 600, "sync"),
        ("cart_irq_nesting.gba", "test_bios.bin", 600, "sync"),
        ("cart_irq_nesting.gba", "test_bios.bin", 600, "sync"),
        # The same woken from a halt into their handlers, in each mode.
        ("cart_irq_halt_never_acked.gba", "test_bios.bin", 10000, True),
        ("cart_irq_halt_nesting.gba", "test_bios.bin", 10000, True),
        ("cart_irq_halt_never_acked.gba", "test_bios.bin", 2000, False),
        ("cart_irq_halt_nesting.gba", "test_bios.bin", 2000, False),
        ("cart_irq_halt_never_acked.gba", "test_bios.bin", 600, "sync"),
        ("cart_irq_halt_never_acked.gba", "test_bios.bin", 600, "sync"),
        ("cart_irq_halt_nesting.gba", "test_bios.bin", 600, "sync"),
        ("cart_irq_halt_nesting.gba", "test_bios.bin", 600, "sync"),
        ("cart_undefined_counter.gba", "test_bios_undef.bin", 10000, True),
        ("cart_undefined_counter.gba", "test_bios_undef.bin", 10000, False),
        ("cart_guest_fuzz.gba", "test_bios_undef.bin", 10000, True),
        ("cart_guest_fuzz.gba", "test_bios.bin", 10000, True),
    ]
    with tempfile.TemporaryDirectory(prefix="quenlo_bad_guest_") as work:
        for cart, bios, frames, forced in runs:
            run(program, fixtures, work, cart, bios, frames, forced)
        # Mid-handler at every frame boundary (or at the vector the halt
        # woke into): dumped, loaded, continued, interpreted and as native code.
        for cart, forced in (("cart_irq_halt_never_acked.gba", True), ("cart_irq_halt_never_acked.gba", "sync"),
                             ("cart_irq_never_acked.gba", True)):
            full, half, cont = (os.path.join(work, n) for n in ("full.state", "half.state", "cont.state"))
            run(program, fixtures, work, cart, "test_bios.bin", 600, forced, ("--dump-state", full))
            run(program, fixtures, work, cart, "test_bios.bin", 300, forced, ("--dump-state", half))
            run(program, fixtures, work, cart, "test_bios.bin", 300, forced, ("--load-state", half, "--dump-state", cont))
            a, b = machine_sections(full), machine_sections(cont)
            for tag in a:
                if a[tag] != b[tag]:
                    raise SystemExit(f"{cart} (forced={forced}): the loaded state continued differently: {tag} differs")
        # A CPU0 section with impossible mode bits is refused at load with
        # the snapshot message; a PC into nowhere runs into open bus.
        run(program, fixtures, work, cart, "test_bios.bin", 300, True, ("--load-state", patched(half, 0xFFFFFFFF, None)))
        for name, pc, cpsr in (("mode", None, 0x0000000B), ("both", 0xFFFFFFFF, 0xFFFFFFF5)):
            path = patched(half, pc, cpsr)
            for forced in (True, False):
                p = launch(program, fixtures, work, cart, "test_bios.bin", 10, forced, ("--load-state", path))
                err = p.stderr.decode("utf-8", "replace")
                if p.returncode != 1 or "snapshot: invalid CPU continuation" not in err:
                    raise SystemExit(f"crafted CPU0 ({name}, forced={forced}): exit {p.returncode}\n{err[-600:]}")
    print("all bounded runs ended with exit 0; crafted CPU sections were refused")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
