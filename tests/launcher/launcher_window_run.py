#!/usr/bin/env python3
"""The launcher window of the real program under Xvfb (1600x1200x24, Mesa's
llvmpipe), started as a user starts it (./scripts/run.sh without arguments)
beside the test BIOS and a test cartridge whose SHA-1s are in game.toml:

- one window "Orrivane — Launcher" of 1100x880; closing it ends with 0 and
  writes nothing but launcher-window.ini (and a first keybinds.ini);
- launcher-window.ini: resized to 1300x900 and closed, exactly three lines;
  a width of 150, "1200px", binary or huge contents open at 1100x880;
- a 1x1 and a minimised window: it runs on and loses no config.ini line;
- ZUB_SMOKE_FRAMES=3 closes by itself with 0; the boot marks come in order;
- QUENLO_NETPLAY_LAUNCH (a record, an empty one, 4 MiB + 1, a folder, a path
  too long): the refusal in the ".status" file (Python's json), no window,
  exit 1;
- ZUB_SCRIPT="wait:3;shot:d.png;quit": the shot within a small ImageMagick
  compare tolerance of our golden, exit 0;
- PLAY starts the session with both SHA-1s; config.ini holds the 21
  [Launcher] keys (configparser), rom.cfg and bios.cfg the paths;
- no display: the session's one line and exit 1.

usage: launcher_window_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TITLE = "Orrivane \u2014 Launcher"
NO_TABLE = "this build of the game cannot start a match it did not negotiate itself; update the game"


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


def png_rows(data, what):
    """The rows of an 8-bit RGB or RGBA PNG without interlace (Python's zlib), and bytes per pixel."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{what} is a PNG")
    pos, idat, width, height, step = 8, b"", 0, 0, 0
    while pos < len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and colour in (2, 6) and interlace == 0, f"{what}: depth {depth} colour {colour}")
            step = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prior = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prior[i], prior[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prior = line
    return rows, step


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def start_xvfb(screen="1600x1200x24"):
    read_end, write_end = os.pipe()
    # -noreset: a server that resets when its last client goes refuses the
    # clients that connect meanwhile (the next start of the program, xdotool).
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number.isdigit():
        proc.kill()
        proc.wait()
        raise Failure("Xvfb did not start")
    return proc, f":{number}"


def wait_for(predicate, seconds, what, proc=None, err=None):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            raise Failure(f"program ended (exit {proc.returncode}) before {what}: {err() if err else ''}")
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}: {err() if err else ''}")


class Run:
    """One start of the program in a fresh folder."""

    def __init__(self, tools, display, extra_env=None, prepare=None, args=()):
        self.tools = tools
        self.display = display
        self.work = tempfile.mkdtemp(prefix="quenlo-launcher-window-")
        os.symlink(tools["program"], os.path.join(self.work, "OrrivaneQuenlo"))
        os.mkdir(os.path.join(self.work, "images"))
        rom = os.path.join(self.work, "images", "game.gba")
        bios = os.path.join(self.work, "images", "bios.bin")
        shutil.copy2(os.path.join(tools["fixtures"], "session_key_probe.gba"), rom)
        shutil.copy2(os.path.join(tools["fixtures"], "test_bios.bin"), bios)
        with open(os.path.join(self.work, "game.toml"), "w") as f:
            f.write(f'[rom]\npath = "images/game.gba"\nsha1 = "{sha1(rom)}"\n'
                    f'[bios]\npath = "images/bios.bin"\nsha1 = "{sha1(bios)}"\n')
        if prepare:
            prepare(self.work)
        self.before = self.listing()
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("CORVANTEL_", "QUENLO_", "SDL_", "ZUB_", "PSX_"))}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({"QUENLO_BUILD_DIR": self.work, "QUENLO_NO_BUILD": "1", "SDL_AUDIODRIVER": "dummy",
                    "CORVANTEL_DIAGNOSTICS": "0"})
        if display:
            env["DISPLAY"] = display
        env.update(extra_env or {})
        self.err_path = os.path.join(self.work, "..", os.path.basename(self.work) + ".err")
        self.out_path = self.err_path[:-4] + ".out"
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen([tools["run"], *args], cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)

    def listing(self):
        return sorted(os.listdir(self.work))

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def x(self, *args):
        return subprocess.run(list(args), env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True)

    def windows(self):
        return self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)).stdout.split()

    def window(self):
        ids = wait_for(self.windows, 60, "the launcher window", self.proc, lambda: self.stderr()[-2000:])
        check(len(ids) == 1, f"one window, got {ids}")
        return ids[0]

    def geometry(self, wid):
        out = self.x("xdotool", "getwindowgeometry", wid).stdout
        m = re.search(r"Geometry: (\d+)x(\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def close(self, wid):
        subprocess.run([sys.executable, self.tools["close"], wid], env=dict(os.environ, DISPLAY=self.display),
                       check=True)

    def wait(self, seconds=60):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end: {self.stderr()[-2000:]}")

    def new_files(self):
        return sorted(set(self.listing()) - set(self.before))

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def done(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)
        for p in (self.err_path, self.out_path):
            if os.path.exists(p):
                os.remove(p)


def size_file(text):
    def prepare(work):
        with open(os.path.join(work, "launcher-window.ini"), "wb") as f:
            f.write(text)
    return prepare


def opens_closes(tools, display):
    """No launcher-window.ini: 1100x880 and nothing else written on close."""
    r = Run(tools, display)
    try:
        wid = r.window()
        check(r.x("xdotool", "getwindowname", wid).stdout.strip() == TITLE, "window title")
        check(r.geometry(wid) == (1100, 880), f"default size, got {r.geometry(wid)}")
        r.close(wid)
        code = r.wait()
        check(code == 0, f"closing ends with 0, got {code}: {r.stderr()[-800:]}")
        written = [n for n in r.new_files() if n != "keybinds.ini"]
        check(written == ["launcher-window.ini"], f"only launcher-window.ini is written, got {r.new_files()}")
        check(r.read("launcher-window.ini") ==
              b"# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n",
              f"the size file: {r.read('launcher-window.ini')!r}")
        check("[corvantel:launcher]" not in r.stderr(), f"launcher complaints: {r.stderr()[-800:]}")
    finally:
        r.done()


def resized(tools, display):
    r = Run(tools, display)
    try:
        wid = r.window()
        r.x("xdotool", "windowsize", wid, "1300", "900")
        wait_for(lambda: r.geometry(wid) == (1300, 900), 30, "the resized window", r.proc)
        # The resize arrives before the close, so the last frame saw the new size.
        r.close(wid)
        r.wait()
        text = r.read("launcher-window.ini")
        check(text == b"# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=900\n",
              f"three lines with 1300 and 900, got {text!r}")
        check(r.proc.returncode == 0, f"exit 0, got {r.proc.returncode}")
    finally:
        r.done()


def remembered(tools, display):
    cases = [
        (b"logical_width=1000\nlogical_height=700\n", (1000, 700)),
        (b"logical_width=150\nlogical_height=700\n", (1100, 880)),
        (b"logical_width=1200px\nlogical_height=700\n", (1100, 880)),
        (b"logical_width=1200 \nlogical_height=700\n", (1200, 700)),
        (bytes(range(256)) * 8, (1100, 880)),
        (b"logical_width=1000\nlogical_height=700\n" + b"#" * (5 << 20), (1100, 880)),
    ]
    for text, size in cases:
        r = Run(tools, display, prepare=size_file(text))
        try:
            wid = r.window()
            check(r.geometry(wid) == size, f"{text[:40]!r}: size {r.geometry(wid)}, expected {size}")
            r.close(wid)
            check(r.wait() == 0, f"{text[:40]!r}: exit {r.proc.returncode}")
            check(r.read("launcher-window.ini").count(b"\n") == 3, f"{text[:40]!r}: rewritten")
        finally:
            r.done()


def smoke_and_marks(tools, display):
    r = Run(tools, display, {"ZUB_SMOKE_FRAMES": "3", "ZUB_BOOT_TIMING": "1"})
    try:
        code = r.wait()
        check(code == 0, f"smoke frames end with 0, got {code}: {r.stderr()[-800:]}")
        tags = re.findall(r"^\[boot-timing\] \+ *[\d.]+ ms  total +[\d.]+ ms  (\S+)$", r.stderr(), re.M)
        order = ["vui:run_window:enter", "vui:model+binds_ready", "vui:backend_run:begin", "vui:imgui_gl_ready",
                 "vui:textures_loaded", "vui:fonts_built", "vui:first_swap", "vui:action_requested",
                 "vui:input_closed", "vui:backend_closed", "vui:platform_closed"]
        seen = [t for t in tags if t in order]
        check(seen == order, f"boot marks in order, got {tags}")
        check(r.stderr().count("vui:fonts_built") == 1, "fonts built once")
        check(r.new_files() == ["launcher-window.ini"] or r.new_files() == ["keybinds.ini", "launcher-window.ini"],
              f"files: {r.new_files()}")
    finally:
        r.done()


def netplay_records(tools, display):
    def make(kind):
        def prepare(work):
            path = os.path.join(work, "match.rec")
            if kind == "folder":
                os.mkdir(path)
                return
            with open(path, "wb") as f:
                if kind == "record":
                    f.write(b"lobby=1\nseat=0\n")
                elif kind == "huge":
                    f.truncate(4 * 1024 * 1024 + 1)
        return prepare

    for kind in ("record", "empty", "huge", "folder"):
        r = Run(tools, display, {"QUENLO_NETPLAY_LAUNCH": "match.rec"}, prepare=make(kind))
        try:
            code = r.wait()
            check(code == 1, f"{kind}: a refused record ends with 1, got {code}: {r.stderr()[-600:]}")
            check(r.windows() == [], f"{kind}: no window")
            status = json.loads(r.read("match.rec.status").decode("utf-8"))
            check(status == {"ok": False, "why": NO_TABLE}, f"{kind}: status {status}")
            check(r.read("match.rec.status").endswith(b"}\n"), f"{kind}: one line")
            check(f"netplay handoff: {NO_TABLE}" in r.stderr(), f"{kind}: said on standard error")
            check("launcher-window.ini" not in r.listing(), f"{kind}: no window size written")
        finally:
            r.done()
    # A path too long for its buffer is refused whole, never cut.
    r = Run(tools, display, {"QUENLO_NETPLAY_LAUNCH": "x" * 1024})
    try:
        check(r.wait() == 1, f"long path: exit {r.proc.returncode}")
        check(r.new_files() == [], f"long path: nothing written, got {r.new_files()}")
        check("longer than 1023 bytes" in r.stderr(), f"long path: {r.stderr()[-400:]}")
    finally:
        r.done()
    # An empty variable is no record: the window opens.
    r = Run(tools, display, {"QUENLO_NETPLAY_LAUNCH": ""})
    try:
        r.close(r.window())
        check(r.wait() == 0, "empty variable: the window opens and closes")
    finally:
        r.done()


def no_display(tools, _display):
    """Without a display the launcher stays silent: the session says why, as it does with --no-launcher."""
    def lines(run):
        return [l for l in run.stderr().splitlines() if l.strip() and "XDG_RUNTIME_DIR" not in l]

    plain = Run(tools, None, args=("--no-launcher",))
    try:
        check(plain.wait() == 1, f"the session alone ends with 1, got {plain.proc.returncode}")
        expected = lines(plain)
    finally:
        plain.done()
    r = Run(tools, None)
    try:
        code = r.wait()
        check(code == 1, f"no display ends with 1, got {code}: {r.stderr()[-600:]}")
        got = lines(r)
        check(got == expected, f"the session's lines {expected}, got {got}")
        check(sum("no display to open the window on" in l for l in got) == 1, f"one display line in {got}")
    finally:
        r.done()


def tiny_and_minimised(tools, display):
    """A 1x1 and then a minimised window: the launcher runs on, closes with 0
    and loses no config.ini line; an out-of-range size is not remembered."""
    config = "[Launcher]\nscale = 3\nvolume = 40\n; a comment the user wrote\n[Other]\nkey = value\n"

    def prepare(work):
        with open(os.path.join(work, "config.ini"), "w") as f:
            f.write(config)

    r = Run(tools, display, prepare=prepare)
    try:
        wid = r.window()
        r.x("xdotool", "windowsize", wid, "1", "1")
        wait_for(lambda: (r.geometry(wid) or (0, 0))[0] < 200, 30, "the tiny window", r.proc)
        r.x("xdotool", "windowminimize", wid)
        # Still answering: the close request is taken and the program ends.
        r.close(wid)
        code = r.wait()
        check(code == 0, f"exit 0, got {code}: {r.stderr()[-600:]}")
        with open(os.path.join(r.work, "config.ini")) as f:
            check(f.read() == config, "config.ini unchanged")
        if os.path.exists(os.path.join(r.work, "launcher-window.ini")):
            sizes = re.findall(rb"logical_(?:width|height)=(\d+)", r.read("launcher-window.ini"))
            check(all(200 <= int(v) <= 16384 for v in sizes), f"no out-of-range size kept: {sizes}")
    finally:
        r.done()


def play(tools, display):
    """PLAY (an X click) closes the launcher and hands ROM, BIOS and settings
    to the session in the same process."""
    r = Run(tools, display)
    try:
        wid = r.window()
        # The launcher draws its first frame before it asks for input; PLAY
        # is the footer's right-hand button.
        wait_for(lambda: "vui" in r.stderr() or "[launcher]" in r.stderr(), 30, "the launcher's start", r.proc)

        def session_started():
            r.x("xdotool", "mousemove", "--window", wid, "970", "818", "click", "1")
            return "bios_loaded sha1=" in open(r.out_path).read()

        wait_for(session_started, 60, "the session after PLAY", r.proc, lambda: r.stderr()[-1500:])
        out = open(r.out_path).read()
        rom, bios = os.path.join(r.work, "images", "game.gba"), os.path.join(r.work, "images", "bios.bin")
        check(f"rom_loaded sha1={sha1(rom)}" in out and f"bios_loaded sha1={sha1(bios)}" in out,
              f"both SHA-1s in the session's lines: {out[:600]}")
        import configparser
        c = configparser.ConfigParser()
        c.read(os.path.join(r.work, "config.ini"))
        check(len(c["Launcher"]) == 21, f"21 [Launcher] keys, got {list(c['Launcher'])}")
        check(r.read("rom.cfg").decode().strip() == rom, f"rom.cfg: {r.read('rom.cfg')!r}")
        check(r.read("bios.cfg").decode().strip() == bios, f"bios.cfg: {r.read('bios.cfg')!r}")
    finally:
        r.done()


def golden_shot(tools, display):
    """The debug script's shot of the dashboard matches our golden within a small tolerance."""
    golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "launcher_dashboard.png")
    r = Run(tools, display, {"ZUB_SCRIPT": "wait:3;shot:d.png;quit"})
    try:
        code = r.wait()
        check(code == 0, f"the script ends with 0, got {code}: {r.stderr()[-600:]}")
        written = [n for n in r.new_files() if n not in ("keybinds.ini", "d.png")]
        check(written == ["launcher-window.ini"], f"only the shot and launcher-window.ini, got {r.new_files()}")
        if not shutil.which("compare"):
            print("SKIP golden comparison: ImageMagick's compare missing")
            return
        p = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", os.path.join(r.work, "d.png"), golden,
                            "null:"], capture_output=True, text=True)
        different = float(p.stderr.split()[0]) if p.stderr.split() else -1
        check(0 <= different <= 1100 * 880 // 500, f"pixels off the golden: {p.stderr.strip()}")
    finally:
        r.done()


SKIP = 77


def run_cases(argv, cases, need=("Xvfb", "xdotool")):
    """The program's tools from the test's arguments (run.sh, the program,
    the fixtures, the window closer), one Xvfb for all cases, each case
    reported apart; 77 when a tool is missing."""
    tools = {"run": os.path.abspath(argv[1]), "program": os.path.abspath(argv[2]),
             "fixtures": os.path.abspath(argv[3]), "close": os.path.abspath(argv[4])}
    for t in need:
        if not shutil.which(t):
            print(f"SKIP: {t} missing")
            return SKIP
    xvfb, display = start_xvfb()
    failures = 0
    try:
        for case in cases:
            try:
                case(tools, display)
                print(f"ok {case.__name__}")
            except Failure as e:
                failures += 1
                print(f"FAIL {case.__name__}: {e}")
    finally:
        xvfb.kill()
        xvfb.wait()
    return 1 if failures else 0


def main(argv):
    return run_cases(argv, (opens_closes, resized, remembered, tiny_and_minimised, smoke_and_marks, golden_shot, play,
                            netplay_records, no_display))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
