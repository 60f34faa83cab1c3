#!/usr/bin/env python3
"""Stop signals against the real program in its default (self-healing) mode:
SIGTERM, SIGINT and SIGHUP end every run mode the same way, with the battery
save of the last frames on disk, the final lines and exit 128+N. The modes:
headless present-in-place, the headless loop, a paced and an uncapped window
(SDL's dummy driver), "--tcp" parked and in a long run_frames, and a replay
played back in a paced window. Also a guest whose repeating HBlank DMA is
longer than a line: bounded runs end at their frame, and a signal stops it.

usage: stop_signal_run.py PROGRAM FIXTURE_DIR
"""
import atexit
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM = FIXTURES = None
FAILURES = []
WRITER = "session_sram_writer.gba"  # stores its frame count's low byte into SRAM byte 0 every frame
FLOOD = "session_dma_hblank_flood.gba"
DEADLINE = int(os.environ.get("STOP_TEST_DEADLINE", "120"))


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Program:
    """The program with its output gathered by reader threads."""

    def __init__(self, work, cart, args, env_extra=None):
        bios = os.path.join(FIXTURES, "test_bios.bin")
        rom = os.path.join(FIXTURES, cart)
        self.save = os.path.join(work, "game.sav")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANTEL_", "QUENLO_"))}
        env.update({"QUENLO_RTC_EPOCH": "1000000000", "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                    "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_STATE_HOME": os.path.join(work, "state"),
                    "CORVANTEL_DIAGNOSTICS": "0"})
        env.update(env_extra or {})
        cmd = [PROGRAM, "--no-launcher", "--bios", bios, "--bios-sha1", sha1(bios), "--rom", rom, "--rom-sha1",
               sha1(rom), "--save", self.save] + args
        self.proc = subprocess.Popen(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.text = ""
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(pipe,), daemon=True)
                        for pipe in (self.proc.stdout, self.proc.stderr)]
        for r in self.readers:
            r.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            with self.lock:
                self.text += raw.decode("utf-8", "replace")

    def output(self):
        with self.lock:
            return self.text

    def wait_for(self, pattern, deadline=DEADLINE):
        end = time.time() + deadline
        while time.time() < end:
            m = re.search(pattern, self.output())
            if m:
                return m
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        return re.search(pattern, self.output())

    def finish(self, deadline=DEADLINE):
        try:
            self.proc.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            check(False, "the program ran on after the signal until killed")
        for r in self.readers:
            r.join(timeout=10)
        return self.proc.returncode, self.output()


class Client:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.buf = b""

    def ask(self, request, expect_reply=True):
        self.s.sendall((json.dumps(request) + "\n").encode())
        return self.reply() if expect_reply else None

    def reply(self):
        while b"\n" not in self.buf:
            try:
                chunk = self.s.recv(1 << 16)
            except OSError:
                return None
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)


def wait_frames(port, frames):
    """Asks an observing server until the session has run `frames` frames."""
    c = Client(port)
    end = time.time() + DEADLINE
    while time.time() < end:
        st = c.ask({"cmd": "run_status"})
        if st and st.get("frame", 0) >= frames:
            c.s.close()
            return True
        time.sleep(0.05)
    c.s.close()
    return False


def save_byte(path):
    try:
        with open(path, "rb") as f:
            return f.read(1)[0]
    except (OSError, IndexError):
        return None


def check_latest_save(what, save, frames):
    """The writer stores each frame's count: the save on disk holds one of the last frames."""
    b = save_byte(save)
    check(b is not None and min((frames - b) & 0xFF, (b - frames) & 0xFF) <= 3,
          f"{what}: the save on disk holds the last frames (byte {b}, {frames} frames)")


def final_frames(out):
    m = re.search(r"ppu_frames=(\d+)", out)
    return int(m.group(1)) if m else -1


def observed_mode(work, what, args, env_extra=None, sig=signal.SIGTERM, cart=WRITER):
    port = free_port()
    prog = Program(work, cart, args + ["--tcp-observe", str(port)], env_extra)
    if not check(prog.wait_for(r"windowed observe TCP on 127\.0\.0\.1") is not None, f"{what}: the server started"):
        prog.proc.kill()
        prog.finish()
        return
    check(wait_frames(port, 30), f"{what}: 30 frames ran")
    prog.proc.send_signal(sig)
    code, out = prog.finish()
    check(code == 128 + sig, f"{what}: exit {128 + sig} on {sig.name}, got {code}: {out[-600:]}")
    check(f"session interrupted by signal {int(sig)}" in out, f"{what}: the interruption is reported")
    frames = final_frames(out)
    check(frames >= 30, f"{what}: the final lines are printed ({frames})")
    check_latest_save(what, prog.save, frames)


def tcp_parked(work):
    prog = Program(work, WRITER, ["--tcp", "0"])
    m = prog.wait_for(r"listening on 127\.0\.0\.1:(\d+)")
    if not check(m is not None, "--tcp: the server started"):
        prog.proc.kill()
        prog.finish()
        return
    c = Client(int(m.group(1)))
    r = c.ask({"cmd": "run_frames", "n": 40})
    check(r and r.get("frames") == 40, f"--tcp: 40 frames ran: {r}")
    prog.proc.send_signal(signal.SIGTERM)
    code, out = prog.finish()
    check(code == 143, f"--tcp parked: exit 143, got {code}: {out[-600:]}")
    check("session interrupted by signal 15" in out, "--tcp parked: the interruption is reported")
    check_latest_save("--tcp parked", prog.save, 40)


def tcp_long_run(work):
    """A run_frames of a million frames stops between two frames at a signal."""
    prog = Program(work, WRITER, ["--tcp", "0"])
    m = prog.wait_for(r"listening on 127\.0\.0\.1:(\d+)")
    if not check(m is not None, "--tcp long run: the server started"):
        prog.proc.kill()
        prog.finish()
        return
    c = Client(int(m.group(1)))
    c.ask({"cmd": "run_frames", "n": 1000000}, expect_reply=False)
    # The request is being served once the program spends time on frames.
    start = cpu_seconds(prog.proc.pid)
    end = time.time() + DEADLINE
    while time.time() < end and cpu_seconds(prog.proc.pid) - start < 0.5:
        time.sleep(0.05)
    prog.proc.send_signal(signal.SIGTERM)
    r = c.reply()
    check(r is not None and r.get("ok") is False and 0 < r.get("frames", 0) < 1000000,
          f"--tcp long run: the run stops early with its count: {r}")
    code, out = prog.finish()
    check(code == 143, f"--tcp long run: exit 143, got {code}: {out[-600:]}")
    if r:
        check_latest_save("--tcp long run", prog.save, r.get("frames", -1))


def replay_playback(work):
    record_dir = os.path.join(work, "recording")
    os.makedirs(record_dir)
    prog = Program(work, WRITER, ["--window", "--uncapped", "--frames", "600"],
                   {"CORVANTEL_DIAGNOSTICS": "1", "CORVANTEL_DIAGNOSTICS_DIR": record_dir})
    code, out = prog.finish()
    segments = sorted(glob.glob(os.path.join(record_dir, "*-[0-9][0-9][0-9][0-9][0-9][0-9].replay")))
    if not check(code == 0 and segments, f"a window session records itself ({code}): {out[-400:]}"):
        return
    os.remove(prog.save)
    # A paced window plays the 600 frames for about ten seconds.
    observed_mode(work, "replay playback", ["--window", "--replay-diagnostic", segments[0]])


def dma_flood(work):
    prog = Program(work, FLOOD, ["--no-window", "--frames", "100"])
    code, out = prog.finish()
    check(code == 0, f"DMA flood: the bounded run ends ({code}): {out[-400:]}")
    ends = re.findall(r"(?:end_frame|ppu_frames)=\d+", out)
    check(ends == ["end_frame=100", "ppu_frames=100"], f"DMA flood: the run ends at frame 100: {ends}")
    check(save_byte(prog.save) == 100, f"DMA flood: the guest ran every frame (save byte {save_byte(prog.save)})")
    observed_mode(work, "DMA flood", ["--no-window", "--frames", "100000000"], cart=FLOOD)


def private_program(program):
    """A link to the program in a folder of its own, removed at exit: what
    the program keeps beside itself (bios.cfg, rom.cfg, diagnostics/) stays
    out of the build's folder."""
    folder = tempfile.mkdtemp(prefix="quenlo_program_")
    atexit.register(shutil.rmtree, folder, True)
    link = os.path.join(folder, os.path.basename(program))
    try:
        os.link(program, link)  # a hard link is the program itself, its diagnostics folder beside it
    except OSError:
        shutil.copy2(program, link)
    return link


def main(argv):
    global PROGRAM, FIXTURES
    PROGRAM, FIXTURES = private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    cases = [
        ("headless present-in-place", ["--no-window", "--frames", "100000000"], None, signal.SIGTERM),
        ("headless present-in-place, SIGINT", ["--no-window", "--frames", "100000000"], None, signal.SIGINT),
        ("headless present-in-place, SIGHUP", ["--no-window", "--frames", "100000000"], None, signal.SIGHUP),
        ("headless loop", ["--no-window", "--frames", "100000000"], {"CORVANTEL_PRESENT_IN_PLACE": "0"},
         signal.SIGTERM),
        ("paced window", ["--window", "--frames", "100000000"], None, signal.SIGTERM),
        ("uncapped window", ["--window", "--uncapped", "--frames", "100000000"], None, signal.SIGTERM),
    ]
    for what, args, env, sig in cases:
        work = tempfile.mkdtemp(prefix="quenlo_stop_")
        try:
            observed_mode(work, what, args, env, sig)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for case in (tcp_parked, tcp_long_run, replay_playback, dma_flood):
        work = tempfile.mkdtemp(prefix="quenlo_stop_")
        try:
            case(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
