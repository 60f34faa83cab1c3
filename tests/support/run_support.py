"""Pieces every script that runs the real program shares: the failure list
and its check, file digests, folder modes, the machine a state file holds, and a private
copy of the program."""

import atexit
import hashlib
import os
import shutil
import struct
import tempfile

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def confined():
    """The prefix that runs the program as a user without root's way past
    file modes (so read-only folders hold for root too): empty when not
    root, None when setpriv is missing."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all"]


def set_folder_modes(root, mode):
    """Every folder below `root` to `mode`: 0o555 makes a tree read-only,
    0o755 gives it back so it can be removed."""
    for base, dirs, _ in os.walk(root):
        for d in dirs:
            os.chmod(os.path.join(base, d), mode)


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


# Where a state file's sections start: magic, version, the cartridge's SHA-1
# field and the section count.
STATE_HEADER = 4 + 4 + 40 + 4


def state_machine(path):
    """{section tag: digest} of a state file, with what only the host's
    bookkeeping makes differ between ways of running the same machine left
    out: the step count, whose step is one instruction when interpreted and
    one call into native code otherwise. None when there is no such file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    if data[:4] != b"GBAS" or len(data) < STATE_HEADER:
        return {"file": "not a state file"}
    (count,) = struct.unpack_from("<I", data, STATE_HEADER - 4)
    at, out = STATE_HEADER, {}
    for _ in range(count):
        tag, length = struct.unpack_from("<4sI", data, at)
        body = bytearray(data[at + 8:at + 8 + length])
        if tag == b"META":
            body[0:8] = bytes(8)
        out[tag.decode("ascii", "replace")] = hashlib.sha1(body).hexdigest()
        at += 8 + length
    if at != len(data):
        out["file"] = "trailing bytes"
    return out
