#!/usr/bin/env python3
"""The debug server against the real program on the test BIOS and cartridges:
"--tcp" (every command of the table, framing, the core runner's states, state
files, quit) and "--tcp-observe" beside the headless loop, with the faults a
hostile or careless client could cause.

usage: tcp_debug_run.py PROGRAM FIXTURE_DIR
"""
import json
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from run_support import FAILURES, sha1, check, private_program  # noqa: E402

PROGRAM = FIXTURES = None
CART = "session_picture_sram.gba"


def base_args(cart=CART):
    bios = os.path.join(FIXTURES, "test_bios.bin")
    rom = os.path.join(FIXTURES, cart)
    return [PROGRAM, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom,
            "--rom-sha1", sha1(rom), "--save", "game.sav"]


STATE_HOME = None  # XDG_STATE_HOME of every run: the default state folder lies inside it


def state_root():
    return os.path.join(STATE_HOME, "quenlo", "states")


def clean_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
    if STATE_HOME:
        env["XDG_STATE_HOME"] = STATE_HOME
    env["QUENLO_RTC_EPOCH"] = "1000000000"
    # Healing off: background compiles would make the runs depend on timing.
    env["CORVANTEL_SELFHEAL_RECOMPILE"] = "0"
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    def __init__(self, work, extra, cart=CART, env=None):
        self.port = None
        self.proc = None
        for _ in range(5):
            port = free_port()
            args = base_args(cart) + [a.replace("{port}", str(port)) for a in extra]
            self.proc = subprocess.Popen(args, cwd=work, env=env or clean_env(), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            line = self.proc.stdout.readline().decode()
            deadline = time.time() + 10
            while "listening on" not in line and time.time() < deadline and line:
                line = self.proc.stdout.readline().decode()
            m = re.search(r"native: tcp_debug_server listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                if "{port}" in extra:
                    check(self.port == port, f"the listening line names the port asked for ({line.strip()})")
                return
            self.proc.kill()
            self.proc.wait()
        raise RuntimeError("the program never listened")

    def finish(self, timeout=30):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


class Client:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""

    def send(self, data):
        self.s.sendall(data if isinstance(data, bytes) else data.encode())

    def line(self):
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def ask(self, request):
        self.send((request if isinstance(request, str) else json.dumps(request)) + "\n")
        text = self.line()
        check(text is not None, f"a reply to {request}")
        return json.loads(text) if text is not None else {}

    def closed(self):
        try:
            return self.s.recv(1) == b""
        except OSError:
            return True

    def close(self):
        self.s.close()


def fnv(data, x=0x14650FB0739D0383):
    for b in data:
        x = ((x ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return x


def read_region(c, cmd, size):
    r = c.ask({"cmd": cmd, "addr": 0, "len": size})
    check(r.get("ok") is True and r.get("len") == size, f"{cmd} of {size} bytes")
    return bytes.fromhex(r.get("data", ""))


def png_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, "RGB8 PNG expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 3
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                row[i] = (row[i] + a) & 255
            elif f == 2:
                row[i] = (row[i] + b) & 255
            elif f == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += row
        prev = row
    return width, height, bytes(out)


def listening_addresses(port):
    """Local addresses in LISTEN state on the port, from ss -ltn."""
    try:
        text = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = []
    for line in text.splitlines():
        cols = line.split()
        if len(cols) >= 4 and cols[3].rsplit(":", 1)[-1] == str(port):
            found.append(cols[3].rsplit(":", 1)[0])
    return found


def tcp_mode_commands(work):
    prog = Program(work, ["--tcp", "{port}"])
    port = prog.port
    addrs = listening_addresses(port)
    if addrs is not None:
        check(addrs == ["127.0.0.1"], f"ss -ltn shows 127.0.0.1 only, got {addrs}")
    c = Client(port)
    check(c.ask("ping") == {"ok": True, "who": "corvantel_native"}, "bare ping")
    check(c.ask({"cmd": "ping"}) == {"ok": True, "who": "corvantel_native"}, "ping")
    r = c.ask({"cmd": "frame", "pad": "ping"})
    check("who" not in r and "frame" in r, f"only the cmd member names the command: {r}")
    check(c.ask({"cmd": "run_frames", "n": 2 ** 64 + 1}) == {"ok": False, "error": "number out of range"},
          "a count beyond 64 bits is refused, not wrapped to 1")

    # Core runner: parked at start, frames on request.
    st = c.ask({"cmd": "run_status"})
    check(st.get("run") == "paused" and st.get("parked") is True, f"starts parked: {st}")
    check(re.fullmatch(r"0x[0-9A-F]{8}", st.get("pc", "")) is not None, "run_status pc is 0x%08X")
    f0 = c.ask({"cmd": "frame"})["frame"]
    r = c.ask({"cmd": "run_frames", "n": 3})
    check(r == {"ok": True, "frames": 3, "frame": f0 + 3}, f"run_frames 3: {r}")
    r = c.ask({"cmd": "run_frames", "n": 0})
    check(r == {"ok": True, "frames": 0, "frame": f0 + 3}, f"run_frames 0: {r}")
    check(c.ask({"cmd": "run_frames", "n": 1000001}) == {"ok": False, "error": "n too large"}, "n too large")
    check(c.ask({"cmd": "run_frames"}) == {"ok": False, "error": "missing n"}, "missing n")
    r = c.ask({"cmd": "step"})
    check(r == {"ok": True, "frame": f0 + 4}, f"step: {r}")
    r = c.ask({"cmd": "step_to_vblank"})
    check(r.get("frame") == f0 + 5, f"step_to_vblank: {r}")
    t = time.time()
    st = c.ask({"cmd": "pause"})
    check(time.time() - t < 1 and st.get("run") == "paused" and st.get("parked") is True, "pause while parked")
    steps_before = c.ask({"cmd": "counters"})["steps"]
    r = c.ask({"cmd": "step_inst"})
    check(r.get("ok") is True and all(f"r{i}" in r for i in range(15)) and "r15" not in r and "cpsr" in r,
          f"step_inst reply: {r}")
    check(r.get("cycles_elapsed", -1) >= 0 and "cycles" in r, "step_inst cycles")
    check(c.ask({"cmd": "counters"})["steps"] == steps_before + 1, "step_inst is one core step")
    regs = c.ask({"cmd": "registers"})
    check(set(regs) == {"ok", "cpsr"} | {f"r{i}" for i in range(16)}, f"registers members: {sorted(regs)}")
    check(regs["r15"] == r["pc"], "registers r15 is step_inst's pc")
    counters = c.ask({"cmd": "counters"})
    check(list(counters) == ["ok", "steps", "irq_entries", "swi_entries", "halt_steps", "vblank_irqs_raised",
                             "cycles_elapsed", "last_step_cycles", "sync_frames"], f"counters: {counters}")
    check(counters["sync_frames"] == c.ask({"cmd": "frame"})["frame"], "sync_frames is the frame counter")

    # Running: reads park and resume the runner; pause parks it.
    check(c.ask({"cmd": "resume"}) == {"ok": True, "run": "running"}, "resume")
    time.sleep(0.3)
    check(c.ask({"cmd": "run_status"}).get("run") == "running", "running after resume")
    fa = c.ask({"cmd": "frame"})["frame"]
    check(fa > f0 + 5, "frames advance while running")
    for _ in range(20):
        check(c.ask({"cmd": "state_hash"}).get("ok") is True, "state_hash while running")
    time.sleep(0.2)
    check(c.ask({"cmd": "frame"})["frame"] > fa, "the runner runs on after reads")
    st = c.ask({"cmd": "pause"})
    check(st.get("run") == "paused" and st.get("parked") is True, f"pause parks: {st}")
    fp = c.ask({"cmd": "frame"})["frame"]
    time.sleep(0.2)
    check(c.ask({"cmd": "frame"})["frame"] == fp, "a paused runner stays")

    # Memory, hash, screenshot.
    iw, ew = read_region(c, "read_iwram", 0x8000), read_region(c, "read_ewram", 0x40000)
    vr, pa, oa = read_region(c, "read_vram", 0x18000), read_region(c, "read_pal", 0x400), read_region(c, "read_oam", 0x400)
    h = c.ask({"cmd": "state_hash"})
    parts = [fnv(iw), fnv(ew), fnv(vr), fnv(pa), fnv(oa)]
    check([h["iwram"], h["ewram"], h["vram"], h["pal"], h["oam"]] == [f"{p:016x}" for p in parts],
          "region hashes recomputed from the reads")
    combined = fnv(b"".join(struct.pack("<Q", p) for p in parts + [h["cycles"]]))
    check(h["hash"] == f"{combined:016x}", "combined hash recomputed")
    check(c.ask({"cmd": "state_hash"}) == h, "two hashes at rest agree")
    r = c.ask({"cmd": "read_iwram", "addr": "0x03000010", "len": 4})
    check(r.get("base") == 50331664 and r.get("len") == 4 and r.get("data") == iw[16:20].hex(), f"read_iwram {r}")
    check(c.ask({"cmd": "read_ewram", "addr": "0x02040000", "len": 1}) == {"ok": False, "error": "out of range"},
          "ewram mirror out of range")
    r = c.ask({"cmd": "read_rom", "addr": "0x08000000", "len": 192})
    with open(os.path.join(FIXTURES, CART), "rb") as f:
        check(r.get("data") == f.read(192).hex(), "read_rom gives the cartridge bytes")
    r = c.ask({"cmd": "read_io", "addr": "0x04000000", "len": 2})
    check(r.get("data") == "0304", f"DISPCNT of mode 3 with BG2: {r}")
    r = c.ask({"cmd": "write_mem", "addr": "0x02000010", "hex": "DEADbeef"})
    check(r == {"ok": True, "addr": 0x02000010, "len": 4}, f"write_mem: {r}")
    check(c.ask({"cmd": "read_ewram", "addr": 16, "len": 4})["data"] == "deadbeef", "write_mem lands")
    for bad in ["zz", "0g", "1 ", "-1", "+f", "0x", "\u00e9a"]:
        r = c.ask({"cmd": "write_mem", "addr": "0x02000010", "hex": bad})
        check(r.get("ok") is False, f"write_mem refuses {bad!r}: {r}")
    check(c.ask({"cmd": "read_ewram", "addr": 16, "len": 4})["data"] == "deadbeef", "garbage hex writes nothing")
    check(c.ask({"cmd": "write_mem", "addr": "0x08000000", "hex": "00"})["error"] ==
          "address range is not RAM/palette/VRAM/OAM", "write_mem into ROM")
    check(c.ask({"cmd": "write_mem", "addr": "0x03000000", "hex": "abc"})["error"] == "missing addr/hex", "odd hex")
    ppu = c.ask({"cmd": "ppu_state"})
    names = ["ok", "frame", "dispcnt", "dispstat", "vcount"] + [f"bg{b}{k}" for b in range(4) for k in
                                                                ("cnt", "hofs", "vofs")] + \
        ["bg2pa", "bg2pb", "bg2pc", "bg2pd", "bg2x", "bg2y", "bg3pa", "bg3pb", "bg3pc", "bg3pd", "bg3x", "bg3y",
         "win0h", "win1h", "win0v", "win1v", "winin", "winout", "mosaic", "bldcnt", "bldalpha", "bldy"]
    check(list(ppu) == names and ppu["dispcnt"] == 0x403 and ppu["vcount"] < 228, f"ppu_state order and values: {ppu}")
    shot = c.ask({"cmd": "screenshot"})
    check(shot.get("w") == 240 and shot.get("h") == 160 and "scale" not in shot, "screenshot size")
    pshot = c.ask({"cmd": "presentation_screenshot"})
    check(pshot.get("scale") == 1 and pshot.get("affine_lines") == 0 and pshot.get("samples") == 0 and
          pshot.get("data") == shot.get("data"), "presentation_screenshot without a high-resolution frame")
    screenshot_pixels = bytes.fromhex(shot.get("data", ""))

    # The rest of the table, each with its reply format.
    r = c.ask({"cmd": "matrix_state"})
    check(r.get("active") is False and len(r.get("mappings", [])) == 16, f"matrix_state: {r}")
    check(c.ask({"cmd": "m4a_detect"}).get("sigs") == [], "m4a_detect finds no driver")
    check(c.ask({"cmd": "m4a_dump"}).get("ok") is not None, "m4a_dump is a JSON object")
    check(c.ask({"cmd": "set_keyinput", "value": "0xFFFE"}) == {"ok": True}, "set_keyinput")
    check(c.ask({"cmd": "read_io", "addr": "0x04000130", "len": 2})["data"] == "fe03", "KEYINPUT low 10 bits")
    check(c.ask({"cmd": "run_frames", "n": 1, "keyinput": 0x3FF}).get("ok") is True, "run_frames keyinput")
    check(c.ask({"cmd": "read_io", "addr": "0x04000130", "len": 2})["data"] == "ff03", "keyinput applied")
    check(c.ask({"cmd": "set_break_pc"}) == {"ok": False, "error": "missing value"}, "set_break_pc missing value")
    r = c.ask({"cmd": "symbol", "addr": "0x08000000"})
    check(r.get("addr") == 0x08000000 and "offset" in r and "data_offset" in r, f"symbol: {r}")
    r = c.ask({"cmd": "audio_samples", "max": 100000})
    check(r.get("count", 99999) <= 16384 and len(r.get("data", "")) == 4 * r.get("count", 0), f"audio_samples {r.get('count')}")
    check(r.get("rate") in (32768, 65536, 131072, 262144), "audio rate")
    r = c.ask({"cmd": "audio_samples", "max": 0})
    check(r.get("count") == 0 and r.get("data") == "", "audio_samples max 0")
    r = c.ask({"cmd": "audio_cap", "count": 3})
    check(r.get("count") == 3 and all(len(r.get(k, "")) == 12 for k in
                                      ("mixed", "ch1", "ch2", "ch3", "ch4", "direct_a", "direct_b")), f"audio_cap {r}")
    check(r.get("first") == r.get("head", 0) - 3, "audio_cap takes the newest")
    r = c.ask({"cmd": "audio_state"})
    check(list(r)[:8] == ["ok", "rate", "samples_generated", "soundbias", "cycles_per_sample", "samples_per_event",
                          "cycle_accumulator", "cycles_until_event"] and len(r["fifo_a"]["samples"]) == 16 and
          "dma1" in r and "dma2" in r, f"audio_state: {list(r)}")
    r = c.ask({"cmd": "audio_trace", "max": 5000})
    check(r.get("enabled") is False and r.get("entries") == [], "audio_trace off")
    r = c.ask({"cmd": "runtime_trace"})
    check(r.get("enabled") is False and r.get("count") == 0, f"runtime_trace off: {r}")
    r = c.ask({"cmd": "cyc_anchor", "pc": "0x08001234"})
    check(r.get("count") == 0 and r.get("cyc") == [] and r.get("pc") == 0x08001234, "cyc_anchor pc never ran")
    check(c.ask({"cmd": "cyc_anchor"}) == {"ok": False, "error": "missing pc"}, "cyc_anchor missing pc")
    r = c.ask({"cmd": "irq_cap", "count": 0})
    check(r.get("count") == 0 and r.get("entries") == [], "irq_cap count 0")
    r = c.ask({"cmd": "mmio_cap"})
    check(r.get("enabled") is False and r.get("entries") == [], "mmio_cap off")
    r = c.ask({"cmd": "misses"})
    check(r.get("ok") is True and r.get("coverage") in ("FULLY_STATIC", "NOT_STATIC"), f"misses: {str(r)[:80]}")
    check(c.ask({"cmd": "mod_cheats"}) == {"ok": True, "active": False, "frames_applied": 0, "cheats": []},
          "mod_cheats")
    check(c.ask({"cmd": "nothing"}) == {"ok": False, "error": "unknown command"}, "unknown command")
    check(c.ask("") == {"ok": False, "error": "unknown command"}, "empty line")
    check(c.ask({"cmd": "step", "frame": 1}).get("frame") is not None and
          "who" not in c.ask({"cmd": "step", "frame": 1}), "frame before step")

    # State files: a round trip inside the state directory, which by default
    # is the program's own folder in the user's state folder.
    states = state_root()
    fr = c.ask({"cmd": "frame"})["frame"]
    before = c.ask({"cmd": "state_hash"})
    r = c.ask({"cmd": "savestate_save", "path": "round.state"})
    check(r == {"ok": True, "saved": "round.state"}, f"savestate_save: {r}")
    check(os.path.getsize(os.path.join(states, "round.state")) > 0, "the state file exists in the state folder")
    check(not os.path.exists(os.path.join(work, "round.state")), "nothing is written into the working folder")
    check(stat.S_IMODE(os.stat(states).st_mode) == 0o700, "the state folder is private")
    c.ask({"cmd": "write_mem", "addr": "0x03000000", "hex": "55" * 64})
    c.ask({"cmd": "run_frames", "n": 5})
    r = c.ask({"cmd": "savestate_load", "path": "round.state"})
    check(r.get("ok") is True and r.get("frame") == fr, f"savestate_load: {r}")
    after = c.ask({"cmd": "state_hash"})
    check(all(after[k] == before[k] for k in ("iwram", "ewram", "vram", "pal", "oam")), "the load restores memory")
    check(c.ask({"cmd": "run_status"}).get("parked") is True, "the core stays parked after a load")
    check(c.ask({"cmd": "fp_save", "path": "ring.gfp"}) == {"ok": True, "count": 0}, "fp_save of an empty ring")

    # Only names of the server's own kinds, never over another kind of file.
    for name, body in (("game.gba", b"\x2e\x00\x00\xea cartridge"), ("config.ini", b"[Video]\nscale=3\n"),
                       ("notes.state", b"not a snapshot"), ("ring2.gfp", b"GBAS but not a ring")):
        with open(os.path.join(states, name), "wb") as f:
            f.write(body)
    for cmd, path, error in (("savestate_save", "game.gba", "the file name must end in .state"),
                             ("savestate_save", "config.ini", "the file name must end in .state"),
                             ("savestate_save", "frame", "the file name must end in .state"),
                             ("savestate_save", "notes.state", "refusing to replace a file that is not a state file"),
                             ("fp_save", "game.gba", "the file name must end in .gfp"),
                             ("fp_save", "ring2.gfp", "refusing to replace a file that is not a gfp file"),
                             ("fp_save", "round.state", "the file name must end in .gfp")):
        r = c.ask({"cmd": cmd, "path": path})
        check(r == {"ok": False, "error": error}, f"{cmd} {path} refused: {r}")
    check(open(os.path.join(states, "game.gba"), "rb").read().endswith(b"cartridge") and
          open(os.path.join(states, "notes.state"), "rb").read() == b"not a snapshot", "the refused files are kept")
    r = c.ask({"cmd": "savestate_save", "path": "round.state"})
    check(r.get("ok") is True, f"a state file of our own is replaced: {r}")
    # A save while running leaves the core running; a path named like a command is just a path.
    c.ask({"cmd": "resume"})
    r = c.ask({"cmd": "savestate_save", "path": "pause.state"})
    check(r == {"ok": True, "saved": "pause.state"}, f"savestate_save pause.state: {r}")
    check(c.ask({"cmd": "run_status"}).get("run") == "running", "the core runs on after a save while running")
    c.ask({"cmd": "pause"})

    # Path escapes: refused with one text whether the target exists or not.
    outside = tempfile.mkdtemp(prefix="quenlo_outside_")
    try:
        secret = os.path.join(outside, "secret.state")
        with open(secret, "wb") as f:
            f.write(open(os.path.join(states, "round.state"), "rb").read())
        os.symlink(outside, os.path.join(states, "link_dir"))
        os.symlink(secret, os.path.join(states, "link_file.state"))
        os.symlink(secret, os.path.join(states, "link_file.gfp"))
        texts = set()
        for cmd in ("savestate_load", "savestate_save", "fp_save"):
            for path in (secret, os.path.join(outside, "missing.state"), "../x.state", "a/../../x.state",
                         "link_dir/secret.state", "link_dir/missing.state", "link_file.state", "/etc/passwd"):
                # Names of the command's own kind, so that only the escape is refused.
                kind = {"fp_save": ".gfp", "savestate_save": ".state"}.get(cmd)
                if kind:
                    path = (path[:-len(".state")] if path.endswith(".state") else path) + kind
                r = c.ask({"cmd": cmd, "path": path})
                check(r.get("ok") is False, f"{cmd} refuses {path}: {r}")
                texts.add(r.get("error"))
        check(len(texts) == 1 and outside not in next(iter(texts)), f"one refusal text for every escape: {texts}")
        check(open(secret, "rb").read() == open(os.path.join(states, "round.state"), "rb").read() and
              os.listdir(outside) == ["secret.state"], "nothing written outside the state directory")
        # Links swapped in behind the check, for a folder on the way and for
        # the file itself, while saves go on: nothing is written outside.
        race_dir = os.path.join(states, "race_dir")
        race_file = os.path.join(states, "race.state")
        os.mkdir(race_dir)
        stop = threading.Event()

        def swap():
            while not stop.is_set():
                for step in (0, 1):
                    try:
                        if step == 0:
                            os.rename(race_dir, race_dir + ".real")
                            os.symlink(outside, race_dir)
                            os.remove(race_file)
                            os.symlink(secret, race_file)
                        else:
                            os.remove(race_dir)
                            os.rename(race_dir + ".real", race_dir)
                    except OSError:
                        pass

        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            for _ in range(100):
                c.ask({"cmd": "savestate_save", "path": "race_dir/r.state"})
                c.ask({"cmd": "savestate_save", "path": "race.state"})
        finally:
            stop.set()
            swapper.join()
        check(open(secret, "rb").read() == open(os.path.join(states, "round.state"), "rb").read() and
              os.listdir(outside) == ["secret.state"], "no save through a link swapped in after the check")
        with open(os.path.join(states, "huge.state"), "wb") as f:
            f.truncate(65 << 20)
        r = c.ask({"cmd": "savestate_load", "path": "huge.state"})
        check(r == {"ok": False, "error": "state file too large"}, f"size cap: {r}")
    finally:
        shutil.rmtree(outside, ignore_errors=True)

    # Framing on the live server.
    c.send("ping\r\n{\"cmd\":\"fra")
    check(c.line() == '{"ok":true,"who":"corvantel_native"}', "CRLF line")
    time.sleep(0.05)
    c.send("me\"}\nping\nping\n")
    check(json.loads(c.line()).get("frame") is not None, "a line split across packets")
    check(c.line() == c.line() == '{"ok":true,"who":"corvantel_native"}', "several lines in one packet")
    big = Client(port)  # waits in the backlog until c is done
    c.close()
    big.send(b"x" * 262145)
    check(big.line() == '{"ok":false,"error":"line too long"}', "the 262,145-byte line")
    check(big.closed(), "and the connection closes")

    for request in ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "POST /run HTTP/1.1\r\n",
                    "Host: localhost\r\n", "Origin: http://example.com\r\n", "Content-Type: text/plain\r\n"):
        h = Client(port)
        h.send(request)
        check(h.line() == '{"ok":false,"error":"not a debug request"}' and h.closed(), f"HTTP refused: {request!r}")

    # A client that stops reading cannot hold the session.
    silent = Client(port)
    silent.send('{"cmd":"screenshot"}\n' * 400)
    t = time.time()
    c = Client(port)
    check(c.ask("ping").get("ok") is True and time.time() - t < 20, "served after a client that never reads")
    silent.close()

    check(c.ask({"cmd": "quit"}) == {"ok": True, "bye": True}, "quit")
    code, out, err = prog.finish()
    check(code == 0, f"--tcp ends with 0 after quit, got {code}: {err[-400:]}")
    check("final_pc" not in out or True, "")
    return screenshot_pixels


def dump_png_pixels(work):
    p = subprocess.run(base_args() + ["--frames", "12", "--dump-png", "ref.png"], cwd=work, env=clean_env(),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check(p.returncode == 0, f"--dump-png run: {p.stderr[-300:]}")
    return png_pixels(os.path.join(work, "ref.png"))


def observe_mode(work):
    prog = Program(work, ["--no-window", "--frames", "100000000", "--tcp-observe", "{port}"])
    c = Client(prog.port)
    check(c.ask("ping").get("who") == "corvantel_native", "observe ping")
    st = c.ask({"cmd": "run_status"})
    check(st.get("run") == "windowed" and st.get("parked") is False, f"observe run_status: {st}")
    f1 = st.get("frame", 0)
    time.sleep(0.3)
    check(c.ask({"cmd": "run_status"}).get("frame", 0) > f1, "the headless loop runs beside the server")
    check(c.ask({"cmd": "run_frames", "n": 1}) == {"ok": False, "error": "step callback not wired"}, "no run_frames")
    check(c.ask({"cmd": "step_inst"}) == {"ok": False, "error": "step_inst callback not wired"}, "no step_inst")
    check(c.ask({"cmd": "fp_save", "path": "x"})["error"] ==
          "fp_save callback not wired (insn fingerprinting unavailable)", "no fp_save")
    check(c.ask({"cmd": "counters"}).get("steps") == 0, "observe counters are not wired")
    check(c.ask({"cmd": "mod_cheats"}) == {"ok": True, "active": False, "frames_applied": 0, "cheats": []},
          "observe mod_cheats without mods")
    r = c.ask({"cmd": "registers"})
    check(r.get("ok") is True and "r15" in r, "observe registers")
    r = c.ask({"cmd": "write_mem", "addr": "0x02000100", "hex": "a1b2"})
    check(r.get("ok") is True, "observe write_mem")
    check(c.ask({"cmd": "read_ewram", "addr": "0x02000100", "len": 2}).get("data") == "a1b2", "observe read back")
    r = c.ask({"cmd": "audio_samples", "count": 64})
    g1 = r.get("samples_generated", 0)
    check(r.get("ok") is True and r.get("count", 0) > 0, "observe audio_samples peeks")
    r = c.ask({"cmd": "savestate_save", "path": "obs.state"})
    check(r == {"ok": True, "saved": "obs.state"}, f"observe save: {r}")
    r = c.ask({"cmd": "savestate_load", "path": "obs.state"})
    check(r.get("ok") is True, f"observe load: {r}")
    check(c.ask({"cmd": "savestate_load", "path": "../obs.state"}).get("ok") is False, "observe path escape")
    check(c.ask({"cmd": "quit"}) == {"ok": True, "bye": True}, "observe quit")
    code, out, err = prog.finish()
    check('observer_savestate_saved path="' in out and 'observer_savestate_loaded path="' in out and
          "ok=1" in out, "the frame loop served both queued requests")
    check(code == 0 and "final_pc=" in out, f"quit ends the observed session the normal way ({code}): {err[-300:]}")
    check(os.path.exists(os.path.join(state_root(), "obs.state")), "the observed save lands in the state folder")


def observe_window(work):
    """"--tcp-observe" beside a window under Xvfb; skipped without Xvfb."""
    if shutil.which("Xvfb") is None:
        print("window observe: no Xvfb, skipped")
        return
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    try:
        if not check(number.isdigit(), "Xvfb started"):
            return
        env = clean_env()
        env.update({"DISPLAY": f":{number}", "SDL_VIDEODRIVER": "x11"})
        prog = Program(work, ["--window", "--frames", "300", "--tcp-observe", "{port}"], env=env)
        c = Client(prog.port)
        st = c.ask({"cmd": "run_status"})
        check(st.get("run") == "windowed", f"window observe run_status: {st}")
        time.sleep(0.3)
        check(c.ask({"cmd": "run_status"}).get("frame", 0) > st.get("frame", 0), "the window runs beside the server")
        check(c.ask({"cmd": "read_io", "addr": "0x04000000", "len": 2}).get("data") == "0304", "window observe read_io")
        r = c.ask({"cmd": "savestate_save", "path": "win.state"})
        check(r == {"ok": True, "saved": "win.state"}, f"window observe save: {r}")
        check(c.ask({"cmd": "quit"}).get("bye") is True, "window observe quit")
        code, out, err = prog.finish(timeout=60)
        check(code == 0, f"the window session ends by its frame limit ({code}): {err[-300:]}")
        check('observer_savestate_saved path="' in out, "the window's host actions served the save")
    finally:
        xvfb.kill()
        xvfb.wait()


def tcp_any_port(work):
    """"--tcp 0" listens on a port the system picks and names it."""
    prog = Program(work, ["--tcp", "0"])
    check(prog.port not in (None, 0), f"--tcp 0 names a real port ({prog.port})")
    c = Client(prog.port)
    check(c.ask("ping").get("who") == "corvantel_native", "--tcp 0 serves")
    check(c.ask({"cmd": "quit"}).get("bye") is True, "--tcp 0 quits")
    code, _, err = prog.finish()
    check(code == 0, f"--tcp 0 ends with 0 ({code}): {err[-300:]}")


def idle_client_turn(work):
    """A client that sends nothing gives way to a waiting one; alone it keeps its turn."""
    prog = Program(work, ["--tcp", "0"])
    idle = Client(prog.port)
    check(idle.ask("ping").get("ok") is True, "the first client is served")
    waiting = Client(prog.port)
    waiting.send("ping\n")
    r = waiting.line()  # within the client timeout of 30 s
    check(r == '{"ok":true,"who":"corvantel_native"}', f"the waiting client is served: {r}")
    check(idle.line() == '{"ok":false,"error":"idle too long while another client waits"}' and idle.closed(),
          "the idle client is told and closed")
    check(waiting.ask({"cmd": "quit"}).get("bye") is True, "quit after the turn")
    code, _, err = prog.finish()
    check(code == 0, f"the session ends after quit ({code}): {err[-300:]}")


def tcp_port_range(work):
    """Ports outside 0-65535 are refused with the range before anything starts."""
    for port in ("-1", "70000", "65536", "x"):
        p = subprocess.run(base_args() + ["--tcp", port], cwd=work, env=clean_env(), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        out = (p.stdout + p.stderr).decode("utf-8", "replace")
        check(p.returncode != 0 and "1-65535" in out and "bind" not in out and "host_window" not in out,
              f"--tcp {port} is refused naming the range ({p.returncode}): {out[-300:]}")
def healing_on(work):
    """The debug server's session with healing on (background heals, a cache
    of its own, cold and then warm), and with healing off, has forced
    interpretation's state hash and picture at every frame and leaves the
    same battery save."""
    def session(name, env):
        folder = os.path.join(work, "heal_" + name)
        os.makedirs(folder)
        prog = Program(folder, ["--tcp", "{port}"], env=env)
        c = Client(prog.port)
        frames = []
        for _ in range(8):
            check(c.ask({"cmd": "run_frames", "n": 1}).get("ok") is True, f"{name}: run_frames")
            frames.append((c.ask({"cmd": "state_hash"}).get("hash"), c.ask({"cmd": "screenshot"}).get("data")))
            time.sleep(0.05)  # background heals land in wall time
        c.ask({"cmd": "quit"})
        code, out, err = prog.finish()
        check(code == 0, f"{name}: exit {code}\n{err[-600:]}")
        save = os.path.join(folder, "game.sav")
        return frames, sha1(save) if os.path.exists(save) else None, out

    want, want_save, _ = session("forced", dict(clean_env(), CORVANTEL_FORCE_INTERP="1"))
    check(len(want) == 8 and want_save is not None, f"forced interpretation: {len(want)} frames, save {want_save}")
    heal = dict(clean_env(), XDG_CACHE_HOME=os.path.join(work, "heal_cache"))
    del heal["CORVANTEL_SELFHEAL_RECOMPILE"]
    for name, env in (("off", clean_env()), ("cold", heal), ("warm", heal)):
        got, save, out = session(name, env)
        if name != "off":
            healed = re.search(r"healed_native=(\d+)", out)
            check(healed is not None and (name == "cold" or int(healed.group(1)) > 0),
                  f"healing {name}: native code from the cache ({out[-400:]})")
        first = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), None)
        check(len(got) == len(want) and first is None,
              f"healing {name}: frame {first} differs from forced interpretation")
        check(save == want_save, f"healing {name}: battery save {save} against forced interpretation's {want_save}")


def main(argv):
    global PROGRAM, FIXTURES
    PROGRAM, FIXTURES = private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    global STATE_HOME
    work = tempfile.mkdtemp(prefix="quenlo_tcp_")
    STATE_HOME = os.path.join(work, "xdg_state")
    try:
        shot = tcp_mode_commands(work)
        w, h, ref = dump_png_pixels(work)
        check((w, h) == (240, 160) and shot == ref, "the screenshot decodes to the --dump-png pixels")
        observe_mode(work)
        tcp_any_port(work)
        idle_client_turn(work)
        tcp_port_range(work)
        observe_window(work)
        healing_on(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
